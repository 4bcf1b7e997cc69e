/*
 * Emulates the card reader's end of a serial exchange. receive gathers STX frames and checks their
 * ETX and BCC. A good frame is acknowledged and stored as the command (phase 2), and the next ENQ
 * runs write_card or read_card and queues the reply frame that reply built. A read with no card in
 * an enabled reader waits in phase 3, where only a few command codes are kept for the next
 * enquiry. Outgoing bytes wait in a queue that next_reply drains one at a time. The player's card
 * is loaded from a file at construction, goes in through insert_or_take, and is written back by
 * keep_card.
 */
#include "io/card_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"

namespace vesk {

namespace {

// The mechanism's sensors along the card's path, by position.
constexpr uint8_t kSensors[10] = {0x00, 0x01, 0x03, 0x07, 0x06, 0x0E, 0x0C, 0x1C, 0x18, 0x10};
// Track codes '0'-'6': the tracks they select (bit 0 track 1).
constexpr uint8_t kTracks[7] = {1, 2, 4, 3, 5, 6, 7};

// XORs every byte from index 1 up to, but not including, the last one. For a whole frame that is
// LEN through ETX: STX and the BCC slot itself are skipped. The span must therefore include the
// BCC position. Spans shorter than 3 bytes give 0.
uint8_t bcc_of(std::span<const uint8_t> frame) {
  uint8_t x = 0;
  for (size_t k = 1; k + 1 < frame.size(); ++k) x ^= frame[k];
  return x;
}

}  // namespace

// The card file is read before reset. reset leaves has_card and player_card alone and builds the
// first reply from the status it has just set.
CardReader::CardReader(std::string file, std::FILE* trace, std::FILE* errors)
    : trace_(trace), errors_(errors) {
  use_card_file(std::move(file));
  reset();
}

void CardReader::use_card_file(std::string path) {
  card_file = std::move(path);
  has_card = 0;
  file_fault = ReadFault::none;
  player_card.fill(0);
  // An empty path means no card file, so has_card stays 0.
  if (card_file.empty()) return;
  CardImage card{};
  // A result of 2 is taken as a whole card, and any other nonzero result as a card that is present
  // but damaged. file_fault keeps the main file's fault even when the copy is used.
  int result = load_card(card_file, card, &file_fault);
  if (result != 2) {
    CardImage copy{};
    // The copy is tried only when the main file gave no whole card, and it replaces the main
    // file's result only when the copy itself is whole.
    if (load_card(card_file + ".bak", copy) == 2) {
      tell_line(errors_ ? errors_ : stderr, LogLevel::warning, nullptr,
                "card: '" + card_file + "' " +
                    (file_fault == ReadFault::missing ? "not found" : "holds no whole card") +
                    ": its copy '" + card_file + ".bak' taken\n");
      card = copy;
      result = 2;
    }
  }
  // A damaged card is still the player's: the game finds out as it reads it.
  has_card = result != 0;
  if (has_card) player_card = card;
}

// Returns an empty string when a card was loaded or no file is set. Otherwise the text follows
// file_fault, and the default case covers a missing file.
const char* CardReader::card_file_note() const {
  if (has_card || card_file.empty()) return "";
  switch (file_fault) {
    case ReadFault::not_regular:
      return " is no regular file: the player has no card";
    case ReadFault::unreadable:
      return " cannot be read: the player has no card";
    case ReadFault::other_size:
      return " holds no card: the player has no card";
    default:
      return " not found: the player has no card";
  }
}

CardReader::Hand CardReader::insert_or_take() {
  // Position 1 is the slot: an ejected card waits there for the hand.
  if (position == 1) {
    position = 0;
    ejecting = 0;
    return Hand::taken;
  }
  // Any other nonzero position is a card inside, so nothing can be inserted or taken.
  if (position != 0) return Hand::card_in;
  if (!has_card) return Hand::no_card;
  // The mechanism draws the card in to where an issued card lies, ready for
  // the read that may be waiting (it runs at the next enquiry).
  image = player_card;
  // Position 7 is the same spot that command 0xB0 issues a fresh card to. issued is cleared so the
  // card is the player's and is saved when written.
  position = 7;
  issued = 0;
  ejecting = 0;
  return Hand::inserted;
}

// image, has_card and player_card survive. The prepared reply has reply_sent 0, so the first ENQ
// sends it unchanged.
void CardReader::reset() {
  position = issued = ejecting = enabled = 0;
  stock = 1;
  c1_digit = 4;
  phase = 0;
  received_length = command_length = kept_length = 0;
  queue_start = queue_length = 0;
  error_told = 0;
  reply(0x10, '0', '0');
}

uint8_t CardReader::status() const {
  // Bit 7 when enabled, else bit 6; bit 5 when stock remains; the low bits come from kSensors by
  // position. A position of 10 or more reads entry 0. For example, enabled with stock and no card
  // gives 0xA0 ORed with kSensors[0].
  return uint8_t((enabled ? 0x80 : 0x40) | (stock ? 0x20 : 0) | kSensors[position < 10 ? position : 0]);
}

void CardReader::reply(uint8_t code, uint8_t b, uint8_t c, std::span<const uint8_t> data) {
  // Capping data at kDataMax keeps the frame within 256 bytes (8 + 248).
  const uint32_t n = std::min<uint32_t>(uint32_t(data.size()), kDataMax);
  frame[0] = kStx;
  // LEN counts every byte after itself, BCC included. With no data LEN is 6 and the frame is 8
  // bytes, matching receive's LEN + 2 test.
  frame[1] = uint8_t(6 + n);
  frame[2] = code;
  frame[3] = status();
  frame[4] = b;
  frame[5] = c;
  std::copy_n(data.begin(), n, frame.begin() + 6);
  frame[6 + n] = kEtx;
  frame_length = 8 + n;
  frame[7 + n] = bcc_of({frame.data(), frame_length});
  // reply_sent 0 marks a new frame, so send_reply sends it as built instead of refreshing it as a
  // resend.
  reply_sent = 0;
  if (position == 0) ejecting = 0;
}

// ---- Bytes from the MIE ----

uint8_t CardReader::next_reply() {
  // Returns 0 when nothing is queued. Taking the last byte rewinds both indices so later appends
  // start at the front.
  if (queue_start >= queue_length) return 0;
  const uint8_t b = queue[queue_start++];
  if (queue_start == queue_length) queue_start = queue_length = 0;
  return b;
}

void CardReader::queue_bytes(std::span<const uint8_t> bytes) {
  // Moves unsent bytes to the front before appending. Bytes beyond kQueueBytes are dropped.
  if (queue_start != 0) {
    std::copy(queue.begin() + queue_start, queue.begin() + queue_length, queue.begin());
    queue_length -= queue_start;
    queue_start = 0;
  }
  const uint32_t n = std::min<uint32_t>(uint32_t(bytes.size()), kQueueBytes - queue_length);
  std::copy_n(bytes.begin(), n, queue.begin() + queue_length);
  queue_length += n;
}

void CardReader::receive(uint8_t b) {
  // Inside a frame every byte is stored, even STX.
  if (received_length > 0) {
    received[received_length++] = b;
    // The second byte is LEN. Below 6 it cannot hold code, status, two parameter bytes, ETX and
    // BCC, so the frame is abandoned.
    if (received_length == 2 && b < 6) {
      received_length = 0;  // too short to be a frame
    } else if (received_length >= 2 && received_length == uint32_t(received[1]) + 2) {
      frame_received();
    } else if (received_length == kFrameBytes) {
      received_length = 0;
      if (!error_told)
        tell_line(errors_, LogLevel::warning, nullptr, "card: frame longer than 256 bytes dropped\n");
      error_told = 1;
    }
    return;
  }
  // Outside a frame only STX, ENQ and NAK matter, and every other byte is ignored. A new STX
  // discards a frame kept while a read waits.
  if (b == kStx) {
    received[0] = b;
    received_length = 1;
    kept_length = 0;
  } else if (b == kEnq || b == kNak) {
    if (trace_) std::fprintf(trace_, b == kEnq ? "card: rx ENQ\n" : "card: rx NAK\n");
    enquiry(b == kNak);
  }
}

void CardReader::frame_received() {
  const uint32_t n = received_length;
  received_length = 0;
  trace_frame("rx", {received.data(), n});
  // n is at least 8 because LEN is at least 6, so the ETX and BCC indices are in range.
  if (received[n - 2] != kEtx || received[n - 1] != bcc_of({received.data(), n})) {
    const uint8_t nak = kNak;
    // A NAK leaves phase alone, so a command already acknowledged still runs at the next ENQ.
    queue_bytes({&nak, 1});
    if (trace_) std::fprintf(trace_, "card: tx NAK\n");
    if (!error_told) {
      char line[40];
      std::snprintf(line, sizeof line, "card: bad frame, BCC %02x\n", unsigned(received[n - 1]));
      tell_line(errors_, LogLevel::warning, nullptr, line);
    }
    error_told = 1;
    return;
  }
  const uint8_t ack = kAck;
  queue_bytes({&ack, 1});
  if (trace_) std::fprintf(trace_, "card: tx ACK\n");
  // In phase 3 the waiting read stays in command. Kept frames are cut to 16 bytes, and other codes
  // are acknowledged but dropped.
  if (phase == 3) {
    // While a read waits for a card only these are taken, to be carried
    // out at the next enquiry.
    const uint8_t code = received[2];
    if (code == 0x10 || code == 0x1C || code == 0x20 || code == 0x40 || code == 0xE0 || code == 0xFF) {
      kept_length = std::min(n, kShortBytes);
      std::copy_n(received.begin(), kept_length, kept.begin());
    }
    return;
  }
  // A new frame in phase 0 or 2 replaces any command not yet run.
  std::copy_n(received.begin(), n, command.begin());
  command_length = n;
  phase = 2;
}

void CardReader::enquiry(bool nak) {
  // A NAK while a command waits sends nothing. An ENQ runs the command, which sets phase 0 and
  // builds the reply.
  if (phase == 2) {
    if (nak) return;
    write_card();
    send_reply();
    return;
  }
  if (phase == 3 && !nak) {
    if (kept_length != 0) {
      const uint8_t code = kept[2];
      // 0x40 ends the wait; 0x20 repeats the wait answer and stays in phase 3; 0xFF resets most
      // state, empties the queue and sends nothing until the next enquiry. Other kept codes run
      // through write_card.
      if (code == 0x40) {
        kept_length = 0;
        phase = 0;
        reply(0x40, '0', '0');
      } else if (code == 0x20) {
        kept_length = 0;
        reply(0x33, '0', '4');
      } else if (code == 0xFF) {
        kept_length = 0;
        ejecting = enabled = 0;
        c1_digit = 4;
        phase = 0;
        reply(0x10, '0', '0');
        received_length = 0;
        queue_start = queue_length = 0;
        return;
      } else {
        std::copy_n(kept.begin(), kept_length, command.begin());
        command_length = kept_length;
        kept_length = 0;
        write_card();
      }
    } else if (position != 0) {
      // command still holds the 0x33 frame, because phase 3 never overwrites it, so the read is
      // retried with its own parameters.
      const uint32_t k = command_length >= 8 ? command_length - 8 : 0;
      read_card({command.data() + 6, k});
    } else {
      reply(0x33, '0', '4');
    }
    send_reply();
    return;
  }
  // Phase 0, or a NAK in phase 3, resends the current frame.
  send_reply();
}

void CardReader::send_reply() {
  // A resend carries the present status, b becomes '0', and c becomes '0' unless it is '3', with
  // the BCC recomputed. For example, a 0x33 'T' '0' reply resends as 0x33 '0' '0' with its data.
  if (reply_sent) {
    // A resend tells the present state.
    frame[3] = status();
    frame[4] = '0';
    if (frame[5] != '3') frame[5] = '0';
    frame[frame_length - 1] = bcc_of({frame.data(), frame_length});
    if (position == 0) ejecting = 0;
  }
  queue_bytes({frame.data(), frame_length});
  reply_sent = 1;
  trace_frame("tx", {frame.data(), frame_length});
}

void CardReader::trace_frame(const char* direction, std::span<const uint8_t> bytes) {
  if (!trace_) return;
  std::fprintf(trace_, "card: %s (%zu bytes)", direction, bytes.size());
  // At most 32 bytes are shown, with " ..." marking the rest.
  for (size_t k = 0; k < bytes.size() && k < 32; ++k) std::fprintf(trace_, " %02x", unsigned(bytes[k]));
  std::fprintf(trace_, bytes.size() > 32 ? " ...\n" : "\n");
}

void CardReader::note(uint8_t code, const char* text) {
  // Each code is noted once per reader, because reset does not clear noted_.
  if (!trace_ || noted_[code]) return;
  noted_[code] = true;
  std::fprintf(trace_, "card: command %02x: %s\n", unsigned(code), text);
}

// ---- Commands ----

void CardReader::keep_card() {
  // issued is read before it is cleared, so the new-card notice fires only for a card from the
  // stock.
  const bool was_issued = issued;
  issued = 0;
  player_card = image;
  has_card = 1;
  // Without a card file the card is kept only in player_card.
  if (card_file.empty()) return;
  std::string moved_to;
  const bool saved = save_card(card_file, image, errors_ ? errors_ : stderr, &moved_to);
  if (!moved_to.empty()) {
    file_moved_to = std::move(moved_to);
    notices_ |= kNoticeMovedAside;
  }
  if (!saved) {
    notices_ |= kNoticeNotSaved;
  } else if (was_issued) {
    notices_ |= kNoticeNewCard;
  }
}

// A disabled reader refuses. Callers check position first, so eject never moves an empty reader's
// state.
bool CardReader::eject() {
  if (!enabled) return false;
  position = 1;
  ejecting = 1;
  notices_ |= kNoticeEjected;
  // The card goes out to the player: one issued from the stock is the
  // player's new card, kept as a card file keeps the player's card.
  keep_card();
  return true;
}

void CardReader::write_card() {
  // phase is cleared first, so every reply below closes the exchange.
  phase = 0;
  const uint8_t code = command[2];
  // Parameters start at byte 6 and exclude ETX and BCC; an 8-byte frame gives an empty span.
  const uint32_t count = command_length >= 8 ? command_length - 8 : 0;
  const std::span<const uint8_t> p{command.data() + 6, count};
  // '0' means done and '2' means refused.
  auto answer = [&](bool done) { reply(code, '0', done ? '0' : '2'); };
  // Command 0x10 and its forms: "0" does nothing, "1" ejects a card that is in.
  auto eject_command = [&](uint8_t reply_code, uint8_t mode) {
    bool done = true;
    if (mode == '1') {
      if (position != 0) done = eject();
    } else if (mode != '0') {
      done = false;
    }
    reply(reply_code, '0', done ? '0' : '2');
  };
  switch (code) {
    case 0x10:
    case 0x1C:
      if (p.empty()) {
        reply(0x10, '0', '2');
      } else {
        eject_command(0x10, p[0]);
      }
      break;
    case 0xE0:
      reply(0x10, '0', p.empty() ? '2' : '0');
      break;
    case 0x20:
      answer(true);
      break;
    case 0x33:
      read_card(p);
      break;
    case 0x40:
      answer(false);
      break;
    case 0x53: {
      const uint8_t mode = p.size() >= 3 ? p[0] : 0;
      if (mode == '1') note(code, "variable length write refused");
      // p[0] must be '0', p[1] is '0' for parity or '1' without it, and p[2] is a track code
      // '0'-'6'.
      const bool codes = p.size() >= 3 && mode == '0' && (p[1] == '0' || p[1] == '1') && p[2] >= '0' && p[2] <= '6';
      const bool parity = codes && p[1] == '0';
      const std::span<const uint8_t> data = codes ? p.subspan(3) : std::span<const uint8_t>{};
      // With parity on, a data byte that already has bit 7 set refuses the write.
      const bool clean = !parity || std::none_of(data.begin(), data.end(), [](uint8_t b) { return b & 0x80; });
      if (!codes || !clean || position < 2 || position == 9) {
        answer(false);
        break;
      }
      size_t taken = 0;
      // Each selected track takes the next kCardDataBytes data bytes in order, padded with zeros.
      // taken keeps counting past the data's end.
      for (unsigned track = 0; track < 3; ++track) {
        if (!(kTracks[p[2] - '0'] & (1u << track))) continue;
        std::array<uint8_t, kCardDataBytes> bytes{};
        for (uint8_t& b : bytes) {
          b = taken < data.size() ? data[taken] : 0;
          ++taken;
          // Bit 7 is set when the low seven bits have an odd count, giving every byte an even
          // count, which read_card checks. For example, 0x01 is written as 0x81.
          if (parity && (std::popcount(unsigned(b & 0x7F)) & 1)) b |= 0x80;
        }
        format_card_track(image, track, bytes);
      }
      position = 8;
      // An issued card is the cabinet's until it goes out: kept at the eject.
      if (!issued) keep_card();
      answer(true);
      break;
    }
    case 0x7A:
      // p[0] is compared as a raw value 1-20, not as an ASCII digit.
      answer(!p.empty() && p[0] >= 1 && p[0] <= 20);
      break;
    case 0x7C:
      answer(position >= 2);
      break;
    case 0x80:
      answer(position != 0 && eject());
      break;
    case 0xA0:
      if (enabled && !ejecting) note(code, "cleaning card given at once");
      answer(enabled && !ejecting);
      break;
    case 0xB0:
      // Answer '5' when the stock is out; a card can be issued only with no card in or at position
      // 9.
      if (!stock) {
        reply(code, '0', '5');
      } else if (position == 0 || position == 9) {
        // A fresh card from the stock: track 1 formatted empty, 2 and 3 blank.
        image.fill(0);
        format_card_track(image, 0, std::array<uint8_t, kCardDataBytes>{});
        position = 7;
        issued = 1;
        answer(true);
      } else {
        answer(false);
      }
      break;
    case 0xC1:
      if (!p.empty() && p[0] >= '1' && p[0] <= '9') {
        c1_digit = uint8_t(p[0] - '0');
        answer(true);
      } else {
        answer(false);
      }
      break;
    case 0xD0: {
      // Any parameter other than '1' disables. Done only when the state changes, so enabling an
      // enabled reader answers '2'.
      const bool want = !p.empty() && p[0] == '1';
      const bool changes = !p.empty() && want != (enabled != 0);
      if (changes) enabled = want;
      answer(changes);
      break;
    }
    default:
      note(code, "not answered as the program does: refused");
      answer(false);
      break;
  }
}

void CardReader::read_card(std::span<const uint8_t> p) {
  phase = 0;
  // While ejecting, every read is refused.
  if (p.size() < 3 || p[0] < '0' || p[0] > '2' || (p[1] != '0' && p[1] != '1') || p[2] < '0' || p[2] > '6' ||
      ejecting) {
    reply(0x33, '0', '2');
    return;
  }
  if (p[0] != '0') note(0x33, "read mode other than '0' answered as '0'");
  // Enabled with no card, the read waits in phase 3 and answers '4'; disabled, it is refused.
  if (position == 0) {
    if (enabled) {
      phase = 3;  // the read waits for a card
      reply(0x33, '0', '4');
    } else {
      reply(0x33, '0', '2');
    }
    return;
  }
  const bool parity = p[1] == '0';
  const uint8_t tracks = kTracks[p[2] - '0'];
  std::array<uint8_t, 3 * kCardDataBytes> data{};
  uint32_t length = 0;
  unsigned selected = 0, good = 0;
  uint8_t failed = 0;
  for (unsigned track = 0; track < 3; ++track) {
    if (!(tracks & (1u << track))) continue;
    ++selected;
    // A track is a 0xFF start marker, kCardDataBytes of data, a 0xFF end marker and
    // card_check_byte of the data.
    const uint8_t* t = image.data() + track * kCardTrackBytes;
    const uint8_t* d = t + 1;
    bool ok = false;
    if (t[0] == 0xFF) {
      // Data is copied only behind a start marker, yet length always advances, so each selected
      // track fills kCardDataBytes in the reply. Parity mode strips bit 7.
      for (uint32_t k = 0; k < kCardDataBytes; ++k) data[length + k] = parity ? uint8_t(d[k] & 0x7F) : d[k];
      ok = t[1 + kCardDataBytes] == 0xFF && t[2 + kCardDataBytes] == card_check_byte({d, kCardDataBytes}) &&
           !(parity && std::any_of(d, d + kCardDataBytes, [](uint8_t b) { return std::popcount(unsigned(b)) & 1; }));
    }
    length += kCardDataBytes;
    if (ok) {
      ++good;
    } else {
      failed |= uint8_t(1u << track);
    }
  }
  // With every selected track good, the card moves to position 8 and all data is sent.
  if (failed == 0) {
    position = 8;
    reply(0x33, '0', '0', {data.data(), length});
    return;
  }
  position = 2;
  // One selected track, or none good, answers '1' '0' with no data.
  if (selected == 1 || good == 0) {
    reply(0x33, '1', '0');
    return;
  }
  // The failed tracks by letter: Q 1, R 2, S 3, T 1+2, U 1+3, V 2+3.
  const uint8_t letter = failed == 1 ? 'Q' : failed == 2 ? 'R' : failed == 4 ? 'S' : failed == 3 ? 'T' : failed == 5 ? 'U' : 'V';
  reply(0x33, letter, '0', {data.data(), length});
}

// ---- Save state ----

namespace {
// Offsets: 8 flag bytes, the image, three 256-byte frames around the 16-byte kept frame, the
// 258-byte queue, then 24 bytes of lengths.
constexpr uint32_t kFlags = 0, kImage = 8, kReceived = kImage + kCardImageBytes, kCommand = kReceived + 256,
                   kKept = kCommand + 256, kFrame = kKept + 16, kQueue = kFrame + 256, kLengths = kQueue + 258,
                   kCardEnd = kLengths + 24;
static_assert(kCardEnd <= CardReader::kGroupBytes);
}  // namespace

void CardReader::save_group(std::span<uint8_t, kGroupBytes> g) const {
  // The group is zeroed first, so unused bytes are always zero.
  std::fill(g.begin(), g.end(), 0);
  const uint8_t flags[8] = {has_card, position, issued, ejecting, enabled, stock, c1_digit, phase};
  std::memcpy(&g[kFlags], flags, 8);
  std::memcpy(&g[kImage], image.data(), image.size());
  std::memcpy(&g[kReceived], received.data(), 256);
  std::memcpy(&g[kCommand], command.data(), 256);
  std::memcpy(&g[kKept], kept.data(), 16);
  std::memcpy(&g[kFrame], frame.data(), 256);
  std::memcpy(&g[kQueue], queue.data(), kQueueBytes);
  uint8_t* l = &g[kLengths];
  store_le32(l + 0, received_length);
  store_le32(l + 4, command_length);
  store_le32(l + 8, kept_length);
  store_le32(l + 12, frame_length);
  store_le16(l + 16, uint16_t(queue_start));
  store_le16(l + 18, uint16_t(queue_length));
  l[20] = reply_sent;
  l[21] = error_told;
}

bool CardReader::check_group(std::span<const uint8_t, kGroupBytes> g) const {
  const uint8_t* l = &g[kLengths];
  const char* what = nullptr;
  unsigned long long value = 0;
  // Only the first bad field found is reported.
  auto bad = [&](const char* w, unsigned long long v) {
    if (!what) what = w, value = v;
  };
  for (unsigned k : {0u, 2u, 3u, 4u, 5u}) {
    if (g[kFlags + k] > 1) bad("flag", g[kFlags + k]);
  }
  if (g[kFlags + 1] > 9) bad("card position", g[kFlags + 1]);
  if (g[kFlags + 7] != 0 && g[kFlags + 7] != 2 && g[kFlags + 7] != 3) bad("phase", g[kFlags + 7]);
  if (load_le32(l + 0) >= kFrameBytes) bad("received length", load_le32(l + 0));
  if (load_le32(l + 4) > kFrameBytes || (load_le32(l + 4) != 0 && load_le32(l + 4) < 8))
    bad("command length", load_le32(l + 4));
  if (load_le32(l + 8) > kShortBytes || (load_le32(l + 8) != 0 && load_le32(l + 8) < 3))
    bad("kept frame length", load_le32(l + 8));
  if (load_le32(l + 12) < 8 || load_le32(l + 12) > kDataMax + 8) bad("reply length", load_le32(l + 12));
  if (load_le16(l + 18) > kQueueBytes || load_le16(l + 16) > load_le16(l + 18)) bad("reply queue", load_le16(l + 18));
  // Both flags are packed into one value, low byte first.
  if (l[20] > 1 || l[21] > 1) bad("flag", l[20] | l[21] << 8);
  if (what) {
    log_error("load state: card reader: %s %llu out of range\n", what, value);
    return false;
  }
  return true;
}

void CardReader::load_group(std::span<const uint8_t, kGroupBytes> g) {
  // A group that fails the check changes nothing. error_told is restored along with the rest.
  if (!check_group(g)) return;
  // has_card (flag 0) is the player's, as the card file is: not taken back.
  position = g[kFlags + 1];
  issued = g[kFlags + 2];
  ejecting = g[kFlags + 3];
  enabled = g[kFlags + 4];
  stock = g[kFlags + 5];
  c1_digit = g[kFlags + 6];
  phase = g[kFlags + 7];
  std::memcpy(image.data(), &g[kImage], image.size());
  std::memcpy(received.data(), &g[kReceived], 256);
  std::memcpy(command.data(), &g[kCommand], 256);
  std::memcpy(kept.data(), &g[kKept], 16);
  std::memcpy(frame.data(), &g[kFrame], 256);
  std::memcpy(queue.data(), &g[kQueue], kQueueBytes);
  const uint8_t* l = &g[kLengths];
  received_length = load_le32(l + 0);
  command_length = load_le32(l + 4);
  kept_length = load_le32(l + 8);
  frame_length = load_le32(l + 12);
  queue_start = load_le16(l + 16);
  queue_length = load_le16(l + 18);
  reply_sent = l[20];
  error_told = l[21];
}

}  // namespace vesk
