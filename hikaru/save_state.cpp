// Whole-board save states: the header, the items in their fixed order, and
// the loader's two passes (check everything, then reset and restore).

#include "hikaru/save_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/log.h"
#include "common/state_walk.h"
#include "hikaru/hikaru.h"
#include "sh4/sh4_state.h"

namespace vesk {

namespace {

// The 32 bytes of the game item: the set name, at most 31 characters, then zeros.
std::array<char, 32> game_item(const std::string& name) {
  std::array<char, 32> item{};
  std::memcpy(item.data(), name.data(), std::min<size_t>(name.size(), item.size() - 1));
  return item;
}

// Device records as the walk holds them.
using MieRecord = std::array<uint8_t, MieBoard::kRecordBytes>;
using GpuRecord = std::array<uint8_t, HikaruGpu::kRecordBytes>;
using DriveRecord = std::array<uint8_t, Drive838_13366::kRecordBytes>;
using NetImage = std::array<uint8_t, kStateNetBytes>;

constexpr auto accept = [](const auto&) { return true; };

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The network frames item: a count n and n records of (u32 length, payload)
// waiting for the receiver, then records of (u64 due, u64 end, u32 length,
// payload) on their way.
std::vector<uint8_t> frames_item(const std::vector<std::vector<uint8_t>>& received,
                                 const std::vector<NetFrame>& arriving) {
  std::vector<uint8_t> frames;
  put(frames, uint32_t(received.size()));
  for (const auto& payload : received) {
    put(frames, uint32_t(payload.size()));
    frames.insert(frames.end(), payload.begin(), payload.end());
  }
  for (const NetFrame& frame : arriving) {
    put(frames, frame.due);
    put(frames, frame.end);
    put(frames, uint32_t(frame.payload.size()));
    frames.insert(frames.end(), frame.payload.begin(), frame.payload.end());
  }
  return frames;
}

// A little-endian reader over one item's bytes that refuses to run past them.
struct ItemCursor {
  std::span<const uint8_t> bytes;
  size_t at = 0;

  size_t left() const { return bytes.size() - at; }
  template <typename T>
  bool take(T& value) {
    if (left() < sizeof(T)) return false;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
  }
  bool take_bytes(uint32_t count, std::vector<uint8_t>& out) {
    if (left() < count) return false;
    out.assign(bytes.begin() + at, bytes.begin() + at + count);
    at += count;
    return true;
  }
};

// The network frames item read back, up to the item's end. Every length is
// held against the bytes left, so nothing is taken beyond the item.
bool parse_frames(std::span<const uint8_t> item, std::vector<std::vector<uint8_t>>& received,
                  std::vector<NetFrame>& arriving) {
  ItemCursor c{item};
  uint32_t n = 0;
  if (!c.take(n)) return false;
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t length = 0;
    std::vector<uint8_t> payload;
    if (!c.take(length) || !c.take_bytes(length, payload)) return false;
    received.push_back(std::move(payload));
  }
  while (c.left() != 0) {
    NetFrame frame;
    uint32_t length = 0;
    if (!c.take(frame.due) || !c.take(frame.end) || !c.take(length) || !c.take_bytes(length, frame.payload)) {
      return false;
    }
    arriving.push_back(std::move(frame));
  }
  return true;
}

// A name from a file, printable whatever bytes it holds.
std::string printable_name(const std::array<char, 32>& item) {
  std::string name;
  for (const char ch : item) {
    if (ch == 0) break;
    name += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
  }
  return name;
}

}  // namespace

std::array<uint8_t, kStateHeaderBytes> state_header() {
  std::array<uint8_t, kStateHeaderBytes> header{};
  char text[kStateHeaderBytes + 1] = {};
  std::snprintf(text, sizeof text, "vesk state %08X\n", kStateVersion);
  std::memcpy(header.data(), text, std::strlen(text));
  return header;
}

// ---- Saving ----

namespace {

// The header, then the board's items.
bool write_state(Hikaru& board, std::FILE* f, bool& items_refused) {
  const auto header = state_header();
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return false;
  board.sound[0]->settle_idle_loop();
  board.sound[1]->settle_idle_loop();
  StateStream stream{f, StateStream::kWrite};
  StateWalk walk(stream, StateWalk::Mode::save);
  items_refused = !board.walk_items(walk);
  return !items_refused;
}

}  // namespace

bool Hikaru::save_state(const std::string& path) {
  // The state goes to a file beside the old one, which it replaces only when
  // it is whole: a failed save leaves the previous state in place.
  bool items_refused = false;  // told by the item writer itself
  const bool ok = replace_file_with(path, [&](std::FILE* f) { return write_state(*this, f, items_refused); });
  if (!ok && !items_refused) log_error("save state: cannot write '%s'\n", path.c_str());
  return ok;
}

bool Hikaru::save_state_to(std::FILE* file, const std::string& name) {
  bool items_refused = false;
  const bool ok = write_state(*this, file, items_refused) && std::fflush(file) == 0;
  if (!ok && !items_refused) log_error("save state: cannot write '%s'\n", name.c_str());
  return ok;
}

// ---- Loading ----

bool Hikaru::load_state(const std::string& path) {
  std::FILE* f = open_regular_file(path);
  if (!f) {
    log_error("load state: '%s' is missing or is not a state of this build\n", path.c_str());
    log_error("load state: '%s' not loaded: the game goes on\n", path.c_str());
    return false;
  }
  const bool ok = load_state_from(f, path);
  std::fclose(f);
  return ok;
}

bool Hikaru::load_state_from(std::FILE* f, const std::string& name) {
  const char* path = name.c_str();
  std::array<uint8_t, kStateHeaderBytes> header{};
  const bool header_read = std::fseek(f, 0, SEEK_SET) == 0 && std::fread(header.data(), 1, header.size(), f) == header.size();
  if (!header_read || header != state_header()) {
    log_error("load state: '%s' is missing or is not a state of this build\n", path);
    log_error("load state: '%s' not loaded: the game goes on\n", path);
    return false;
  }
  uint64_t end = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) end = uint64_t(size);
  }
  StateStream stream{f, StateStream::kRead};

  // First pass: every item read and checked, nothing changed.
  StateWalk check(stream, StateWalk::Mode::check, end);
  if (std::fseek(f, kStateHeaderBytes, SEEK_SET) != 0 || !walk_items(check)) {
    log_error("load state: '%s' not loaded: the game goes on\n", path);
    return false;
  }

  // Second pass, into the board. Only a change of the file between the two
  // passes can make it fail; then the board starts again, and what it keeps
  // between runs (backup RAM, both EEPROMs) is put back as it was, so that
  // nothing of a broken file reaches the saves folder.
  const std::vector<uint8_t> kept_backup(backup_ram.span().begin(), backup_ram.span().end());
  Eeprom93c46::Record kept_eeprom{};
  eeprom.save_record(kept_eeprom);
  const std::array<uint8_t, Eeprom93c46::kImageBytes> kept_mie_eeprom = [this] {
    std::array<uint8_t, Eeprom93c46::kImageBytes> image{};
    std::copy_n(mie->eeprom().image().begin(), image.size(), image.begin());
    return image;
  }();

  reset();
  StateWalk items(stream, StateWalk::Mode::load, end);
  const bool ok = std::fseek(f, kStateHeaderBytes, SEEK_SET) == 0 && walk_items(items);
  if (ok) return true;
  log_error("load state: resetting machine\n");
  reset();
  std::copy(kept_backup.begin(), kept_backup.end(), backup_ram.span().begin());
  eeprom.load_record(kept_eeprom);
  std::copy(kept_mie_eeprom.begin(), kept_mie_eeprom.end(), mie->eeprom().image().begin());
  return false;
}

// ---- The items ----

bool Hikaru::walk_items(StateWalk& w) {
  if (net_runner) return w.fail("not with the network board linked to other cabinets");
  const bool apply = w.applying();

  // 1-2: the game and the frame count.
  std::array<char, 32> name = game_item(game_->name);
  if (!w.local(name)) return w.cannot("header");
  if (name != game_item(game_->name)) {
    std::string text = "made with the game '" + printable_name(name) + "'";
    w.fail(text);
    return w.cannot("header");
  }
  if (!w.value(frame_count)) return w.cannot("header");

  // 3-17: the memories and the registers kept as bytes.
  for (const std::span<uint8_t> memory :
       {master_ram.span(), slave_ram.span(), command_ram.span(), framebuffer.span(), texture_ram[0].span(),
        texture_ram[1].span(), sound_memory[0].span(), sound_memory[1].span(), mie_ram.span(),
        backup_ram.span()}) {
    if (!w.memory(memory)) return w.cannot("buffer");
  }
  for (MemCtl* memctl : {&master_memctl, &slave_memctl}) {
    if (!w.item<MemCtl::Registers>([&](auto& r) { r = memctl->registers(); }, accept,
                                   [&](const auto& r) { memctl->set_registers(r); })) {
      return w.cannot("buffer");
    }
  }
  if (!w.value(box) || !w.memory(onchip[0].span()) || !w.memory(onchip[1].span())) return w.cannot("buffer");

  // 18-23: the devices, each record checked by its owner before it is used.
  if (!w.item<MieRecord>([&](auto& r) { mie->save_record(r); },
                         [&](const auto& r) { return mie->check_record(r); },
                         [&](const auto& r) { mie->load_record(r); }) ||
      !w.item<GpuRecord>([&](auto& r) { gpu->save_record(r); },
                         [&](const auto& r) { return gpu->check_record(r); },
                         [&](const auto& r) { gpu->load_record(r); })) {
    return w.cannot("device");
  }
  for (auto& board : sound) {
    if (!w.item<SoundBoardState>(
            [&](auto& state) {
              board->settle_idle_loop();
              board->save_state(state);
            },
            [&](const auto& state) { return board->check_state(state); },
            [&](const auto& state) { board->load_state(state); })) {
      return w.cannot("device");
    }
  }
  for (Sh4* cpu : {master_cpu.get(), slave_cpu.get()}) {
    bool restored = true;
    const bool ok = w.item<Sh4State>(
        [&](auto& state) { cpu->capture_state(state); },
        [&](const auto& state) { return cpu->check_state(state); },
        [&](const auto& state) { restored = cpu->restore_state(state); });
    if (!ok || !restored) return w.cannot("device");
  }

  // 24-34: ports, the ROM board, the main board's EEPROM, the screen, the
  // scheduler and the video timing. The ROM board's banks and EPROM size
  // are the game's: a record that differs is of another board and is
  // refused, not taken over.
  if (!w.value(port_a[0]) || !w.value(port_a[1]) ||
      !w.item<RomBoard::Record>([&](auto& r) { rom_board.save_record(r); },
                                [&](const auto& r) { return rom_board.check_record(r); },
                                [&](const auto& r) { rom_board.load_record(r); }) ||
      !w.item<Eeprom93c46::Record>([&](auto& r) { eeprom.save_record(r); },
                                   [](const auto& r) { return Eeprom93c46::check_record(r); },
                                   [&](const auto& r) { eeprom.load_record(r); })) {
    return w.cannot("machine");
  }
  if (screen) {
    StateStream& s = w.stream();
    if (!(w.saving() ? screen->save(s) : apply ? screen->load(s) : screen->check(s)))
      return w.cannot("machine");
  }
  std::array<uint64_t, 1 + kEventSlots> scheduler{};
  scheduler[0] = now;
  std::copy(events.begin(), events.end(), scheduler.begin() + 1);
  static_assert(sizeof(scheduler) == kStateSchedulerBytes);
  uint32_t timing[5] = {line, dots_per_line, lines_per_frame, shown_lines, dot_remainder};
  if (!w.local(scheduler)) return w.cannot("machine");
  for (uint32_t& value : timing) {
    if (!w.local(value)) return w.cannot("machine");
  }
  // Read into the locals whatever the mode: checked here, taken below.
  if (w.reading() && !timing_acceptable(scheduler, timing)) {
    log_error("state: the scheduler or the video timing is out of range\n");
    return w.cannot("machine");
  }
  if (apply) {
    now = scheduler[0];
    std::copy(scheduler.begin() + 1, scheduler.end(), events.begin());
    line = timing[0];
    dots_per_line = timing[1];
    lines_per_frame = timing[2];
    shown_lines = timing[3];
    dot_remainder = timing[4];
  }

  // 35-38: the optional items, told apart by their sizes when read.
  if (w.saving() ? drive != nullptr : w.peek() == Drive838_13366::kRecordBytes) {
    if (!drive) {
      if (!w.skip()) return w.cannot("machine", "the drive or network board");
    } else if (!w.item<DriveRecord>([&](auto& r) { drive->save_record(r); },
                                    [&](const auto& r) { return drive->check_record(r); },
                                    [&](const auto& r) { drive->load_record(r); })) {
      return w.cannot("machine", "the drive or network board");
    }
  } else if (drive && apply) {
    log_info("load state: no drive board in it: the board starts again\n");
    drive->reset();
  }
  if (w.saving() ? net != nullptr : w.peek() == kStateNetBytes) {
    if (!net) {
      if (!w.skip() || !w.skip()) return w.cannot("machine", "the drive or network board");
    } else if (!walk_net_items(w)) {
      return w.cannot("machine", "the drive or network board");
    }
  } else if (net && apply) {
    log_info("load state: no network board in it: the board starts again\n");
  }
  uint64_t silence[2] = {sound[0]->silence_remainder(), sound[1]->silence_remainder()};
  if (w.saving() || w.peek() == kStateSilenceBytes) {
    if (!w.local(silence)) return w.cannot("machine", "the silence of the sound boards");
    // A remainder of the SH-4 clock's conversion lies below that clock; a
    // larger one would make a frame's silence gigabytes long.
    if (w.reading() && (silence[0] >= sh4_clock || silence[1] >= sh4_clock)) {
      log_error("state: a sound board's silence remainder is out of range\n");
      return w.cannot("machine", "the silence of the sound boards");
    }
  } else {
    silence[0] = silence[1] = 0;
  }
  if (w.saving()) return true;
  if (w.left() != 0) {
    log_error("load state: %llu bytes after the last item\n", (unsigned long long)w.left());
    return false;
  }
  if (!apply) return true;

  // The board follows what was restored.
  sound[0]->set_silence_remainder(silence[0]);
  sound[1]->set_silence_remainder(silence[1]);
  // The renderer reads the whole framebuffer again.
  framebuffer_watch.stamp_all();
  if (drive) drive_target = drive->cycles();
  remap_banks();
  for (Sh4* cpu : {master_cpu.get(), slave_cpu.get()}) {
    cpu->now = now;
    cpu->tmu_time = now;
  }
  mie_port_d = (mie->port_direction() & 0x08) ? 0xFF : mie->port_d_latch();
  gpu_follow_port_d(mie_port_d);
  if (!in_reset) update_interrupts();
  return true;
}

bool Hikaru::walk_net_items(StateWalk& w) {
  // The network board's image with the board's remainder and time after it.
  const bool image_ok = w.item<NetImage>(
      [&](auto& image) {
        net->save_image(
            std::span<uint8_t, NetBoard837_13404::kImageBytes>(image.data(), NetBoard837_13404::kImageBytes));
        store_le64(&image[NetBoard837_13404::kImageBytes], net_remainder);
        store_le64(&image[NetBoard837_13404::kImageBytes + 8], net_time);
      },
      [&](const auto& image) {
        return net->check_image(std::span<const uint8_t, NetBoard837_13404::kImageBytes>(
            image.data(), NetBoard837_13404::kImageBytes));
      },
      [&](const auto& image) {
        net->load_image(std::span<const uint8_t, NetBoard837_13404::kImageBytes>(
            image.data(), NetBoard837_13404::kImageBytes));
        net_remainder = load_le64(&image[NetBoard837_13404::kImageBytes]);
        net_time = load_le64(&image[NetBoard837_13404::kImageBytes + 8]);
      });
  if (!image_ok) return false;

  // The frames item, of a size of its own.
  if (w.saving()) {
    const std::vector<uint8_t> frames = frames_item(net->received_frames(), net->arriving_frames());
    return frames.size() <= UINT32_MAX && w.stream().write_item(frames.data(), uint32_t(frames.size()));
  }
  // Its count is bounded by the file before anything is allocated for it.
  const uint32_t size = w.peek();
  if (size < 4 || size > w.left()) return false;
  std::vector<uint8_t> frames(size);
  std::vector<std::vector<uint8_t>> received;
  std::vector<NetFrame> arriving;
  if (!w.read(frames.data(), size) || !parse_frames(frames, received, arriving)) return false;
  if (w.applying()) {
    for (auto& payload : received) net->queue_received(std::move(payload));
    for (auto& frame : arriving) net->queue_arriving(std::move(frame));
  }
  return true;
}

bool Hikaru::timing_acceptable(const std::array<uint64_t, 1 + kEventSlots>& scheduler,
                               const uint32_t (&timing)[5]) const {
  const uint64_t at = scheduler[0];
  const uint32_t line_at = timing[0], dots = timing[1], lines = timing[2], shown = timing[3],
                 remainder = timing[4];
  // The frame loop knows only the 31 kHz screen, always has its line event
  // pending no further than one line ahead, and divides by the dot clock.
  // Time far beyond any run (2^62 cycles are 730 years at 200 MHz) would
  // wrap the frame loop's sums.
  if (at > (uint64_t{1} << 62)) return false;
  if (dots != kDotsPerLine || shown == 0 || shown >= lines || lines > kMostLinesPerFrame || line_at >= lines ||
      remainder >= kDotClock) {
    return false;
  }
  // A line in SH-4 cycles, rounded up whatever the remainder.
  uint32_t no_remainder = 0;
  const uint64_t one_line = dot_ratio.convert(kDotsPerLine, no_remainder) + 1;
  if (scheduler[1] == kNoEvent || scheduler[1] < at || scheduler[1] - at > one_line) return false;
  // Any other event is either unused or not yet due; none lies in the past,
  // and none is in a slot that no device schedules.
  for (uint32_t slot = 2; slot <= kEventSlots; ++slot) {
    if (scheduler[slot] == kNoEvent) continue;
    if (!known_event_slot(slot - 1) || scheduler[slot] < at) return false;
  }
  return true;
}

void Hikaru::gpu_follow_port_d(uint8_t value) {
  const bool bit1 = value & 0x02;
  const bool bit4 = value & 0x10;
  if (bit1 || gpu->held()) {
    const bool display_was_held = gpu->display_held();
    if (bit4) {
      gpu->set_held(!bit1, false);
    } else {
      gpu->set_held(!bit1, true);
      if (!display_was_held) gpu->clear_transfers();
    }
  } else {
    // Holding the GPU resets it.
    gpu->reset();
    gpu->clear_transfers();
    gpu->set_held(true, !bit4);
  }
}

}  // namespace vesk
