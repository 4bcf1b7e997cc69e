/*
 * Carries JVS frames between the main board and a chain of imitated I/O boards. exchange unframes
 * the request in place, checks its length and checksum, and passes the data to the first device.
 * answer then forwards it along next until the addressed device runs the commands. exchange
 * escapes the reply into a frame and drops any frame too long for the reply buffer. JvsIoBoard
 * holds the coin and analog handling both boards share, and each imitation adds its identity,
 * switch and output formats; the 837-13741 also adds measured command times.
 */
#include "io/jvs.h"

#include <algorithm>

namespace vesk {

JvsInputs::~JvsInputs() = default;
JvsDevice::~JvsDevice() = default;

namespace {

constexpr uint8_t kSync = 0xE0;
constexpr uint8_t kMark = 0xD0;

// A reply under construction: bytes past the 509 of a reply's data are never
// written; the commands still take effect but no reply goes out.
struct ReplyWriter {
  std::span<uint8_t, JvsIoBoard::kReplyData> out;
  uint32_t length = 0;
  bool overflow = false;
  void put(uint8_t byte) {
    if (length < out.size()) {
      out[length++] = byte;
    } else {
      overflow = true;
    }
  }
  void put(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) put(b);
  }
};

}  // namespace

// ---- The chain ----

bool jvs_chain_addressed(const JvsIoBoard* device, uint8_t address) {
  // A device with address 0xFF has no address. The result is true only if every device from this
  // one to the end of the chain has one.
  if (address == 0xFF) return false;
  for (const JvsIoBoard* d = device; d; d = d->next) {
    if (d->address == 0xFF) return false;
  }
  return true;
}

void JvsBus::attach(JvsIoBoard& device) {
  // A pointer to the link is walked to the null at the end, so the first device and later ones are
  // appended the same way. Clearing next cuts off any chain the device carried.
  JvsIoBoard** at = &first;
  while (*at) at = &(*at)->next;
  *at = &device;
  device.next = nullptr;
}

// ---- Framing ----

void JvsBus::exchange() {
  // Unframe in place: the sync byte dropped, each mark dropped and the byte
  // after it taken plus one; a mark as the last byte ends the data.
  uint32_t n = 0;
  // Unframing in place works because the write index n never passes the read index i. The pair D0
  // DF becomes E0.
  uint32_t i = request_length > 0 && request[0] == kSync ? 1 : 0;
  for (; i < request_length; ++i) {
    uint8_t b = request[i];
    if (b == kMark) {
      if (i + 1 >= request_length) break;
      b = uint8_t(request[++i] + 1);
    }
    request[n++] = b;
  }
  // Request and reply are cleared first, so every early return below leaves no reply.
  request_length = 0;
  reply_length = 0;
  reply_time = 0;

  // node, length, data, checksum
  uint8_t sum = 0;
  for (uint32_t k = 0; k + 1 < n; ++k) sum = uint8_t(sum + request[k]);
  // request[1] counts the data plus the checksum. For 01 02 10 13, n is 4 and request[1] equals n
  // − 2; node 0 is refused.
  const bool framed = n >= 4 && request[0] != 0 && request[1] == n - 2;
  const bool checksum_ok = n >= 1 && sum == request[n - 1];

  std::array<uint8_t, JvsIoBoard::kReplyData> data{};
  uint32_t data_length = 0;
  uint8_t status = 1;
  if (framed && checksum_ok) {
    if (!first) return;
    // The data excludes the node, length and checksum: request[1] − 1 bytes from index 2. A zero
    // result (no device addressed, or a reply overflow) sends nothing.
    data_length = first->answer(request[0], std::span<const uint8_t>(&request[2], request[1] - 1u), data,
                                reply_time);
    if (data_length == 0) return;
  } else {
    // Any request that is badly framed or has a wrong sum gets a status 3 reply, but it has a time
    // only when framed and a device exists.
    status = 3;  // checksum error
    if (first && framed) reply_time = first->error_time(n - 3);
  }

  // 0x00 (the master's node), the length, the data, the checksum; every sync
  // or mark among them escaped; the sync in front.
  std::array<uint8_t, JvsIoBoard::kReplyData + 3> plain{};
  uint32_t p = 0;
  plain[p++] = 0x00;
  if (status == 3) {
    plain[p++] = 0x02;
    plain[p++] = 0x03;
  } else {
    // The length counts the data plus the checksum; data[0] is the status that answer wrote.
    plain[p++] = uint8_t(data_length + 1);
    for (uint32_t k = 0; k < data_length; ++k) plain[p++] = data[k];
  }
  uint8_t check = 0;
  for (uint32_t k = 0; k < p; ++k) check = uint8_t(check + plain[k]);
  plain[p++] = check;

  uint32_t r = 0;
  // Bytes past kFrameBytes are counted but not written, so the full escaped length is known.
  auto put = [&](uint8_t b) {
    if (r < kFrameBytes) reply[r] = b;
    ++r;
  };
  put(kSync);
  for (uint32_t k = 0; k < p; ++k) {
    if (plain[k] == kMark || plain[k] == kSync) {
      put(kMark);
      // Escaping mirrors unframing: an E0 goes out as D0 DF.
      put(uint8_t(plain[k] - 1));
    } else {
      put(plain[k]);
    }
  }
  // A frame that does not fit the MIE's reply buffer is not sent at all.
  if (r > kFrameBytes) {
    reply_length = 0;
    reply_time = 0;
    return;
  }
  reply_length = r;
}

// ---- The command interpreter ----

uint32_t JvsIoBoard::answer(uint8_t node, std::span<const uint8_t> data, std::span<uint8_t, kReplyData> reply,
                            uint32_t& time) {
  time = 0;
  // Set address: the farthest device without one takes it.
  if (data.size() == 2 && data[0] == 0xF1) {
    // Set-address passes down while any later device lacks an address, so the farthest unaddressed
    // device takes it. With A then B both unaddressed, B takes the first address and A the second.
    if (next && !jvs_chain_addressed(next, next->address)) return next->answer(node, data, reply, time);
    address = data[1];
    reply[0] = 1;  // status
    reply[1] = 1;  // report
    time = command_time(data, 0);
    if (const uint32_t r = reply_time(2, 2)) time += r;
    return 2;
  }
  const bool broadcast = node == 0xFF;
  // A device that ignores broadcasts acts only on the reset F0 D9, clearing its address and state.
  // It never replies and passes the request on.
  if (broadcast && !takes_broadcast()) {
    if (data.size() >= 2 && data[0] == 0xF0 && data[1] == 0xD9) {
      address = 0xFF;
      reset();
    }
    return next ? next->answer(node, data, reply, time) : 0;
  }
  if (!broadcast && node != address) return next ? next->answer(node, data, reply, time) : 0;

  ReplyWriter w{reply};
  w.put(1);  // status: normal
  uint32_t sum = 0;
  size_t i = 0;
  // The largest result, 8 analog channels, is 16 bytes.
  uint8_t buffer[32];
  // Each command writes a report (1 normal, 2 refused) and then its data. take is clamped to the
  // bytes left, so subspan stays inside the request.
  while (i < data.size()) {
    const uint8_t command = data[i];
    const size_t left = data.size() - i;
    switch (command) {
      case 0x10:
        w.put(1);
        w.put(std::span(reinterpret_cast<const uint8_t*>(identify().data()), identify().size()));
        w.put(0);
        sum += command_time(data.subspan(i, 1), 0);
        i += 1;
        break;
      case 0x11:
      case 0x12:
      case 0x13:
        w.put(1);
        w.put(command == 0x11 ? command_revision() : command == 0x12 ? jvs_revision() : comm_version());
        sum += command_time(data.subspan(i, 1), 0);
        i += 1;
        break;
      case 0x14:
        w.put(1);
        w.put(features());
        w.put(0);
        sum += command_time(data.subspan(i, 1), 0);
        i += 1;
        break;
      case 0x20: {
        const size_t take = std::min<size_t>(3, left);
        // A command cut short reads as -1 and is reported as refused.
        const int n = left >= 3 ? switches(buffer, data[i + 1], data[i + 2]) : -1;
        if (n < 0) {
          w.put(2);
        } else {
          w.put(1);
          w.put(std::span<const uint8_t>(buffer, size_t(n)));
        }
        sum += command_time(data.subspan(i, take), n < 0 ? 1 : 0);
        i += take;
        break;
      }
      case 0x21:
      case 0x22: {
        const size_t take = std::min<size_t>(2, left);
        const int n = left < 2 ? -1 : command == 0x21 ? coins(buffer, data[i + 1]) : analog(buffer, data[i + 1]);
        if (n < 0) {
          w.put(2);
        } else {
          w.put(1);
          w.put(std::span<const uint8_t>(buffer, size_t(n)));
        }
        sum += command_time(data.subspan(i, take), n < 0 ? 1 : 0);
        i += take;
        break;
      }
      case 0x30:
      case 0x35: {
        const size_t take = std::min<size_t>(4, left);
        bool ok = false;
        if (left >= 4) {
          // The amount is big-endian: 30 01 00 05 takes 5 from the counter of slot 1, and 0x35
          // adds instead.
          const int amount = data[i + 2] << 8 | data[i + 3];
          ok = change_coins(data[i + 1], command == 0x30 ? -amount : amount);
        }
        w.put(ok ? 1 : 2);
        sum += command_time(data.subspan(i, take), ok ? 0 : 1);
        i += take;
        break;
      }
      case 0x32: {
        const size_t count = left >= 2 ? data[i + 1] : 0;
        const bool whole = left >= 2 && left >= count + 2;
        const bool ok = whole && outputs(data.subspan(i + 2, count));
        // A refused output block is skipped whole only if skips_refused_output is true. Otherwise
        // only the command and count are consumed, and the output bytes are read as commands.
        const size_t take = ok || skips_refused_output() ? std::min(count + 2, left) : std::min<size_t>(2, left);
        w.put(ok ? 1 : 2);
        sum += command_time(data.subspan(i, take), ok ? 0 : 1);
        i += take;
        break;
      }
      case 0xF0:
        // This device resets and returns the next device's answer in place of its own.
        if (takes_broadcast()) {
          address = 0xFF;
          reset();
          return next ? next->answer(node, data, reply, time) : 0;
        }
        [[fallthrough]];
      default:
        // reply[0] is the overall status written first. Reports already written stay, and the rest
        // of the request is skipped.
        reply[0] = 2;  // status: command not supported; the rest is not read
        sum += command_time(data.subspan(i, 1), 2);
        i = data.size();
        break;
    }
  }
  // Every device runs a broadcast, and the farthest device's answer is what goes out.
  if (broadcast && next) return next->answer(node, data, reply, time);
  // On overflow the commands have taken effect, but exchange sends no reply.
  if (w.overflow) return 0;
  // If every command time is 0, the reply time stays 0.
  if (sum != 0) time = reply_time(uint32_t(data.size()), w.length) + sum;
  return w.length;
}

// ---- What both imitations share ----

void JvsIoBoard::add_coin(unsigned slot) {
  // The counter stops at kMaxCoins, and an unknown slot is ignored.
  if (slot < coin_counters.size() && coin_counters[slot] < kMaxCoins) ++coin_counters[slot];
}

int JvsIoBoard::coins(uint8_t* out, unsigned slots) {
  if (slots < 1 || slots > 2) return -1;
  for (unsigned s = 0; s < slots; ++s) {
    // A counter of 0x0105 reads 01 05.
    out[2 * s] = uint8_t(coin_counters[s] >> 8 & 0x3F);  // the top two bits: coin condition normal
    out[2 * s + 1] = uint8_t(coin_counters[s]);
  }
  return int(slots * 2);
}

bool JvsIoBoard::change_coins(unsigned slot, int amount) {
  // coin_counter maps the slot to a counter, with a negative result for none. A result outside 0
  // to kMaxCoins is refused and leaves the counter unchanged.
  const int counter = coin_counter(slot);
  if (counter < 0) return false;
  const int value = coin_counters[size_t(counter)] + amount;
  if (value < 0 || value > kMaxCoins) return false;
  coin_counters[size_t(counter)] = uint16_t(value);
  return true;
}

int JvsIoBoard::analog(uint8_t* out, unsigned channels) {
  if (channels < 1 || channels > 8) return -1;
  for (unsigned c = 0; c < channels; ++c) {
    // This sends the high byte of each 16-bit value followed by a 0 byte.
    out[2 * c] = uint8_t(inputs->analog(c) >> 8);
    out[2 * c + 1] = 0;
  }
  return int(channels * 2);
}

void JvsIoBoard::reset() {
  coin_counters.fill(0);
  output_bytes.fill(0);
}

// ---- 837-13551 ----

std::string_view Io837_13551Imitation::identify() const {
  return "SEGA ENTERPRISES,LTD.;I/O BD JVS;837-13551 ;Ver1.00;98/10";
}

std::span<const uint8_t> Io837_13551Imitation::features() const {
  // two players of 13 switches, two coin slots, eight analog channels, six
  // general-purpose outputs
  static constexpr uint8_t kFeatures[] = {0x01, 0x02, 0x0D, 0x00, 0x02, 0x02, 0x00, 0x00,
                                          0x03, 0x08, 0x00, 0x00, 0x12, 0x06, 0x00, 0x00};
  return kFeatures;
}

int Io837_13551Imitation::switches(uint8_t* out, unsigned players, unsigned bytes) {
  if (players > 2 || bytes > 2) return -1;
  int n = 0;
  // The system byte is sent whole, then each player's high byte and low byte; 2 players of 2 bytes
  // give 5 bytes.
  out[n++] = inputs->system();
  for (unsigned p = 0; p < players; ++p) {
    const uint16_t word = inputs->player(p);
    if (bytes >= 1) out[n++] = uint8_t(word >> 8);
    if (bytes >= 2) out[n++] = uint8_t(word);
  }
  return n;
}

bool Io837_13551Imitation::outputs(std::span<const uint8_t> data) {
  if (data.size() != 1) return false;
  output_bytes[0] = data[0] & 0xFC;  // two outputs the board does not have
  return true;
}

// ---- 837-13741 ----

std::string_view Io837_13741Imitation::identify() const {
  return "SEGA ENTERPRISES,LTD.;837-13741  I/O CONTROL BD2;Ver0.15;99/06";
}

std::span<const uint8_t> Io837_13741Imitation::features() const {
  static constexpr uint8_t kFeatures[] = {0x01, 0x02, 0x0C, 0x00, 0x02, 0x02, 0x00, 0x00,
                                          0x03, 0x08, 0x00, 0x00, 0x12, 0x16, 0x00, 0x00};
  return kFeatures;
}

int Io837_13741Imitation::switches(uint8_t* out, unsigned players, unsigned bytes) {
  // Players and bytes must be both zero or both nonzero. Only the top two bits of the system byte
  // are sent.
  if (players > 2 || bytes > 2 || ((players == 0) != (bytes == 0))) return -1;
  int n = 0;
  out[n++] = inputs->system() & 0xC0;
  for (unsigned p = 0; p < players; ++p) {
    const uint16_t word = inputs->player(p);
    if (bytes >= 1) out[n++] = uint8_t(word >> 8);
    if (bytes >= 2) out[n++] = uint8_t(word) & 0xF0;  // twelve switches a player
  }
  return n;
}

bool Io837_13741Imitation::outputs(std::span<const uint8_t> data) {
  if (data.empty() || data.size() > 3) return false;
  // One to three bytes are stored from byte 0, and bytes not sent keep their old values.
  for (size_t k = 0; k < data.size(); ++k) output_bytes[k] = data[k];
  return true;
}

uint32_t Io837_13741Imitation::command_time(std::span<const uint8_t> command, unsigned status) const {
  // Measured on the board: its firmware's time per command, by parameters.
  static constexpr uint32_t kSwitches[3][3] = {{716, 677, 677}, {892, 965, 1'041}, {909, 1'040, 1'175}};
  static constexpr uint32_t kAnalog[10] = {661, 775, 901, 1'026, 1'153, 1'279, 1'406, 1'532, 1'643, 677};
  static constexpr uint32_t kOutputs[4] = {747, 809, 873, 937};
  // Any command answered with status 2 costs 483 whatever it is.
  if (status == 2) return 483;
  const uint8_t b = command.size() > 1 ? command[1] : 0;
  const uint8_t c = command.size() > 2 ? command[2] : 0;
  switch (command.empty() ? 0 : command[0]) {
    case 0x10:
      return 1'730;
    case 0x11:
      return 442;
    case 0x12:
      return 458;
    case 0x13:
      return 478;
    case 0x14:
      return 938;
    case 0x20:
      // b is the player count and c the byte count: 20 02 02 costs 1,175. More than 2 players
      // costs 697; more than 2 bytes uses column 0, or 677 with no players.
      if (b > 2) return 697;
      if (c < 3) return kSwitches[b][c];
      return b != 0 ? kSwitches[b][0] : 677;
    case 0x21:
      return b == 1 ? 923 : b == 2 ? 1'159 : b == 0 ? 644 : 662;
    case 0x22:
      // The channel count is clamped to 9: 22 08 costs 1,643, and anything above 8 costs 677.
      return kAnalog[std::min<unsigned>(b, 9)];
    case 0x30:
      if (b == 0) return 780;
      // Here status 1 means the change was refused.
      if (status == 1) return b == 1 ? 862 : 881;
      return b == 1 ? 853 : 858;
    case 0x32:
      return b > 3 ? 764 : kOutputs[b];
    case 0x35:
      if (b == 0) return 815;
      if (status == 1) return b == 1 ? 923 : 939;
      return b == 1 ? 914 : 922;
    case 0xF1:
      return 559;
    default:
      return 483;
  }
}

}  // namespace vesk
