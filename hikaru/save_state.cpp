// Whole-board save states: the header, the items in their fixed order, and
// the loader's two passes (check everything, then reset and restore).

#include "hikaru/save_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "hikaru/hikaru.h"
#include "sh4/sh4_state.h"

namespace vesk {

namespace {

constexpr char kSaveHeader[] = "ERROR: save state: cannot save header\n";
constexpr char kSaveBuffer[] = "ERROR: save state: cannot save buffer\n";
constexpr char kSaveDevice[] = "ERROR: save state: cannot save device\n";
constexpr char kSaveMachine[] = "ERROR: save state: cannot save machine\n";
constexpr char kLoadHeader[] = "ERROR: load state: cannot load header\n";
constexpr char kLoadBuffer[] = "ERROR: load state: cannot load buffer\n";
constexpr char kLoadDevice[] = "ERROR: load state: cannot load device\n";
constexpr char kLoadMachine[] = "ERROR: load state: cannot load machine\n";
constexpr char kLoadOptional[] = "ERROR: load state: cannot load the drive or network board\n";
constexpr char kLoadSilence[] = "ERROR: load state: cannot load the silence of the sound boards\n";
constexpr char kOtherSize[] = "ERROR: state: item of another size, made by another build?\n";

bool fail(const char* message) {
  std::fputs(message, stderr);
  return false;
}

// The 32 bytes of the game item: the set name, at most 31 characters, then zeros.
std::array<char, 32> game_item(const std::string& name) {
  std::array<char, 32> item{};
  std::memcpy(item.data(), name.data(), std::min<size_t>(name.size(), item.size() - 1));
  return item;
}

// What Sh4::restore_state accepts, asked before the board is reset: a chosen
// source among the 45 or none, a pending interrupt only with a source, a run
// state of running, held or sleeping.
bool sh4_record_acceptable(const Sh4State& s) {
  return s.chosen_source >= -1 && s.chosen_source < int32_t(sh4_source_count) &&
         (s.interrupt_pending == 0 || s.chosen_source >= 0) && s.run_state <= 2;
}

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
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

// The network frames item: a count n and n records of (u32 length, payload)
// waiting for the receiver, then records of (u64 due, u64 end, u32 length,
// payload) on their way, up to the item's end. Every length is held against
// the bytes left, so nothing is taken beyond the item.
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

// ---- StateItems ----

uint64_t StateItems::left() const {
  const long at = std::ftell(stream_->file);
  if (at < 0 || uint64_t(at) > end_) return 0;
  return end_ - uint64_t(at);
}

bool StateItems::fits(uint32_t size) const {
  // The count's 4 bytes and then the item's, compared against what is left
  // rather than added to the position, so no sum can wrap.
  const uint64_t rest = left();
  return rest >= 4 && size <= rest - 4;
}

bool StateItems::read(void* buffer, uint32_t size) {
  if (peek() != size) return fail(kOtherSize);
  if (!fits(size)) return fail("ERROR: state: an item runs past the end of the file\n");
  return stream_->read_item(buffer, size);
}

bool StateItems::memory(std::span<uint8_t> memory) {
  const uint32_t size = uint32_t(memory.size());
  if (apply_) return read(memory.data(), size);
  if (peek() != size) return fail(kOtherSize);
  return skip();
}

bool StateItems::skip() {
  if (!fits(peek())) return fail("ERROR: state: an item runs past the end of the file\n");
  return stream_->skip_item();
}

// ---- Saving ----

bool Hikaru::save_state(const std::string& path) {
  // The state goes to a file beside the old one, which it replaces only when
  // it is whole: a failed save leaves the previous state in place.
  bool items_refused = false;  // told by the item writer itself
  const bool ok = replace_file_with(path, [&](std::FILE* f) {
    const auto header = state_header();
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return false;
    sound[0]->settle_idle_loop();
    sound[1]->settle_idle_loop();
    StateStream stream{f, StateStream::kWrite};
    items_refused = !save_items(stream);
    return !items_refused;
  });
  if (!ok && !items_refused) std::fprintf(stderr, "ERROR: save state: cannot write '%s'\n", path.c_str());
  return ok;
}

bool Hikaru::save_items(StateStream& s) {
  if (net_runner) return fail("ERROR: save state: not with the network board linked to other cabinets\n");

  const std::array<char, 32> name = game_item(game_->name);
  if (!s.write_item(name.data(), 32) || !s.write_value(frame_count)) return fail(kSaveHeader);

  const std::span<const uint8_t> memories[] = {
      master_ram.span(),     slave_ram.span(),      command_ram.span(),     framebuffer.span(),
      texture_ram[0].span(), texture_ram[1].span(), sound_memory[0].span(), sound_memory[1].span(),
      mie_ram.span(),        backup_ram.span()};
  for (const auto memory : memories) {
    if (!s.write_item(memory.data(), uint32_t(memory.size()))) return fail(kSaveBuffer);
  }
  if (!s.write_value(master_memctl.registers()) || !s.write_value(slave_memctl.registers()) ||
      !s.write_value(box) || !s.write_item(onchip[0].data(), uint32_t(onchip[0].size())) ||
      !s.write_item(onchip[1].data(), uint32_t(onchip[1].size()))) {
    return fail(kSaveBuffer);
  }

  {
    std::vector<uint8_t> record(MieBoard::kRecordBytes, 0);
    mie->save_record(std::span<uint8_t, MieBoard::kRecordBytes>(record.data(), record.size()));
    if (!s.write_item(record.data(), uint32_t(record.size()))) return fail(kSaveDevice);
  }
  {
    std::vector<uint8_t> record(HikaruGpu::kRecordBytes, 0);
    gpu->save_record(std::span<uint8_t, HikaruGpu::kRecordBytes>(record.data(), record.size()));
    if (!s.write_item(record.data(), uint32_t(record.size()))) return fail(kSaveDevice);
  }
  for (auto& board : sound) {
    board->settle_idle_loop();
    auto state = std::make_unique<SoundBoardState>();
    std::memset(state.get(), 0, sizeof(SoundBoardState));
    board->save_state(*state);
    if (!s.write_value(*state)) return fail(kSaveDevice);
  }
  if (!save_sh4(s, *master_cpu) || !save_sh4(s, *slave_cpu)) return fail(kSaveDevice);

  RomBoard::Record rom{};
  rom_board.save_record(rom);
  Eeprom93c46::Record chip{};
  eeprom.save_record(chip);
  if (!s.write_value(port_a[0]) || !s.write_value(port_a[1]) || !s.write_value(rom) || !s.write_value(chip)) {
    return fail(kSaveMachine);
  }
  if (screen && !screen->save(s)) return fail(kSaveMachine);
  std::array<uint64_t, 1 + kEventSlots> scheduler{};
  scheduler[0] = now;
  std::copy(events.begin(), events.end(), scheduler.begin() + 1);
  static_assert(sizeof(scheduler) == kStateSchedulerBytes);
  if (!s.write_value(scheduler)) return fail(kSaveMachine);
  for (const uint32_t value : {line, dots_per_line, lines_per_frame, shown_lines, dot_remainder}) {
    if (!s.write_value(value)) return fail(kSaveMachine);
  }
  if (drive) {
    std::vector<uint8_t> record(Drive838_13366::kRecordBytes, 0);
    drive->save_record(std::span<uint8_t, Drive838_13366::kRecordBytes>(record.data(), record.size()));
    if (!s.write_item(record.data(), uint32_t(record.size()))) return fail(kSaveMachine);
  }
  if (net) {
    std::vector<uint8_t> image(kStateNetBytes, 0);
    net->save_image(
        std::span<uint8_t, NetBoard837_13404::kImageBytes>(image.data(), NetBoard837_13404::kImageBytes));
    std::memcpy(&image[NetBoard837_13404::kImageBytes], &net_remainder, 8);
    std::memcpy(&image[NetBoard837_13404::kImageBytes + 8], &net_time, 8);
    if (!s.write_item(image.data(), uint32_t(image.size()))) return fail(kSaveMachine);
    std::vector<uint8_t> frames;
    const auto received = net->received_frames();
    put(frames, uint32_t(received.size()));
    for (const auto& payload : received) {
      put(frames, uint32_t(payload.size()));
      frames.insert(frames.end(), payload.begin(), payload.end());
    }
    for (const NetFrame& frame : net->arriving_frames()) {
      put(frames, frame.due);
      put(frames, frame.end);
      put(frames, uint32_t(frame.payload.size()));
      frames.insert(frames.end(), frame.payload.begin(), frame.payload.end());
    }
    if (frames.size() > UINT32_MAX || !s.write_item(frames.data(), uint32_t(frames.size()))) {
      return fail(kSaveMachine);
    }
  }
  const uint64_t silence[2] = {sound[0]->silence_remainder(), sound[1]->silence_remainder()};
  if (!s.write_value(silence)) return fail(kSaveMachine);
  return true;
}

// ---- Loading ----

bool Hikaru::load_state(const std::string& path) {
  std::FILE* f = open_regular_file(path);
  std::array<uint8_t, kStateHeaderBytes> header{};
  const bool header_read = f && std::fread(header.data(), 1, header.size(), f) == header.size();
  if (!header_read || header != state_header()) {
    if (f) std::fclose(f);
    std::fprintf(stderr, "ERROR: load state: '%s' is missing or is not a state of this build\n",
                 path.c_str());
    std::fprintf(stderr, "ERROR: load state: '%s' not loaded: the game goes on\n", path.c_str());
    return false;
  }
  uint64_t end = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) end = uint64_t(size);
  }
  StateStream stream{f, StateStream::kRead};

  // First pass: every item read and checked, nothing changed.
  StateItems check(stream, end, false);
  if (std::fseek(f, kStateHeaderBytes, SEEK_SET) != 0 || !load_items(check)) {
    std::fclose(f);
    std::fprintf(stderr, "ERROR: load state: '%s' not loaded: the game goes on\n", path.c_str());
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
  StateItems items(stream, end, true);
  const bool ok = std::fseek(f, kStateHeaderBytes, SEEK_SET) == 0 && load_items(items);
  std::fclose(f);
  if (ok) return true;
  std::fputs("ERROR: load state: resetting machine\n", stderr);
  reset();
  std::copy(kept_backup.begin(), kept_backup.end(), backup_ram.span().begin());
  eeprom.load_record(kept_eeprom);
  std::copy(kept_mie_eeprom.begin(), kept_mie_eeprom.end(), mie->eeprom().image().begin());
  return false;
}

bool Hikaru::load_items(StateItems& items) {
  if (net_runner) return fail("ERROR: load state: not with the network board linked to other cabinets\n");
  const bool apply = items.apply();

  // 1-2: the game and the frame count.
  std::array<char, 32> name{};
  if (!items.read(name.data(), 32)) return fail(kLoadHeader);
  if (name != game_item(game_->name)) {
    std::fprintf(stderr, "ERROR: load state: made with the game '%s'\n", printable_name(name).c_str());
    return fail(kLoadHeader);
  }
  uint32_t frames = 0;
  if (!items.read(&frames, 4)) return fail(kLoadHeader);
  if (apply) frame_count = frames;

  // 3-17: the memories and the registers kept as bytes.
  const std::span<uint8_t> memories[] = {
      master_ram.span(),     slave_ram.span(),      command_ram.span(),     framebuffer.span(),
      texture_ram[0].span(), texture_ram[1].span(), sound_memory[0].span(), sound_memory[1].span(),
      mie_ram.span(),        backup_ram.span()};
  for (const auto memory : memories) {
    if (!items.memory(memory)) return fail(kLoadBuffer);
  }
  MemCtl::Registers registers[2]{};
  std::array<uint8_t, kBoxBytes> box_bytes{};
  if (!items.read(registers[0].data(), uint32_t(registers[0].size())) ||
      !items.read(registers[1].data(), uint32_t(registers[1].size())) ||
      !items.read(box_bytes.data(), kBoxBytes)) {
    return fail(kLoadBuffer);
  }
  if (apply) {
    master_memctl.set_registers(registers[0]);
    slave_memctl.set_registers(registers[1]);
    box = box_bytes;
    // The renderer reads the whole framebuffer again.
    framebuffer_watch.stamp_all();
  }
  if (!items.memory(onchip[0].span()) || !items.memory(onchip[1].span())) return fail(kLoadBuffer);

  // 18-23: the devices, each record checked by its owner before it is used.
  {
    std::vector<uint8_t> record(MieBoard::kRecordBytes);
    const std::span<const uint8_t, MieBoard::kRecordBytes> view(record.data(), record.size());
    if (!items.read(record.data(), uint32_t(record.size())) || !mie->check_record(view))
      return fail(kLoadDevice);
    if (apply) mie->load_record(view);
  }
  {
    std::vector<uint8_t> record(HikaruGpu::kRecordBytes);
    const std::span<const uint8_t, HikaruGpu::kRecordBytes> view(record.data(), record.size());
    if (!items.read(record.data(), uint32_t(record.size())) || !gpu->check_record(view))
      return fail(kLoadDevice);
    if (apply) gpu->load_record(view);
  }
  for (auto& board : sound) {
    auto state = std::make_unique<SoundBoardState>();
    std::memset(state.get(), 0, sizeof(SoundBoardState));
    if (!items.read(state.get(), sizeof(SoundBoardState)) || !board->check_state(*state)) {
      return fail(kLoadDevice);
    }
    if (apply) board->load_state(*state);
  }
  for (Sh4* cpu : {master_cpu.get(), slave_cpu.get()}) {
    Sh4State state{};
    if (!items.read(&state, sizeof state)) return fail(kLoadDevice);
    if (!sh4_record_acceptable(state)) {
      std::fprintf(stderr, "ERROR: state: sh4 %c record is corrupt (run state %u, interrupt %u, source %d)\n",
                   cpu == master_cpu.get() ? 'M' : 'S', state.run_state, state.interrupt_pending,
                   state.chosen_source);
      return fail(kLoadDevice);
    }
    if (apply && !cpu->restore_state(state)) return fail(kLoadDevice);
  }

  // 24-34: ports, the ROM board, the main board's EEPROM, the screen, the
  // scheduler and the video timing.
  uint16_t ports[2] = {};
  RomBoard::Record rom{};
  Eeprom93c46::Record chip{};
  if (!items.read(&ports[0], 2) || !items.read(&ports[1], 2) ||
      !items.read(rom.data(), RomBoard::kRecordBytes) ||
      !items.read(chip.data(), Eeprom93c46::kRecordBytes)) {
    return fail(kLoadMachine);
  }
  // The ROM board's banks and EPROM size are the game's: a record that
  // differs is of another board and is refused, not taken over.
  if (!rom_board.check_record(rom) || !Eeprom93c46::check_record(chip)) return fail(kLoadMachine);
  if (apply) {
    port_a[0] = ports[0];
    port_a[1] = ports[1];
    rom_board.load_record(rom);
    eeprom.load_record(chip);
  }
  if (screen && !(apply ? screen->load(items.stream()) : screen->check(items.stream())))
    return fail(kLoadMachine);
  std::array<uint64_t, 1 + kEventSlots> scheduler{};
  uint32_t timing[5] = {};
  if (!items.read(scheduler.data(), kStateSchedulerBytes)) return fail(kLoadMachine);
  for (uint32_t& value : timing) {
    if (!items.read(&value, 4)) return fail(kLoadMachine);
  }
  if (!timing_acceptable(scheduler, timing)) {
    std::fputs("ERROR: state: the scheduler or the video timing is out of range\n", stderr);
    return fail(kLoadMachine);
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

  // 35-38: the optional items, told apart by their sizes.
  if (items.peek() == Drive838_13366::kRecordBytes) {
    if (drive) {
      std::vector<uint8_t> record(Drive838_13366::kRecordBytes);
      const std::span<const uint8_t, Drive838_13366::kRecordBytes> view(record.data(), record.size());
      if (!items.read(record.data(), uint32_t(record.size())) || !drive->check_record(view)) {
        return fail(kLoadOptional);
      }
      if (apply) drive->load_record(view);
    } else if (!items.skip()) {
      return fail(kLoadOptional);
    }
  } else if (drive && apply) {
    std::printf("load state: no drive board in it: the board starts again\n");
  }
  if (items.peek() == kStateNetBytes) {
    if (net) {
      std::vector<uint8_t> image(kStateNetBytes);
      const std::span<const uint8_t, NetBoard837_13404::kImageBytes> view(image.data(),
                                                                          NetBoard837_13404::kImageBytes);
      if (!items.read(image.data(), kStateNetBytes) || !net->check_image(view)) return fail(kLoadOptional);
      // The frames item follows; its count is bounded by the file before
      // anything is allocated for it.
      const uint32_t size = items.peek();
      std::vector<std::vector<uint8_t>> received;
      std::vector<NetFrame> arriving;
      if (size < 4 || size > items.left()) return fail(kLoadOptional);
      std::vector<uint8_t> frames(size);
      if (!items.read(frames.data(), size) || !parse_frames(frames, received, arriving))
        return fail(kLoadOptional);
      if (apply) {
        net->load_image(view);
        std::memcpy(&net_remainder, &image[NetBoard837_13404::kImageBytes], 8);
        std::memcpy(&net_time, &image[NetBoard837_13404::kImageBytes + 8], 8);
        for (auto& payload : received) net->queue_received(std::move(payload));
        for (auto& frame : arriving) net->queue_arriving(std::move(frame));
      }
    } else if (!items.skip() || !items.skip()) {
      return fail(kLoadOptional);
    }
  } else if (net && apply) {
    std::printf("load state: no network board in it: the board starts again\n");
  }
  uint64_t silence[2] = {0, 0};
  if (items.peek() == kStateSilenceBytes && !items.read(silence, kStateSilenceBytes))
    return fail(kLoadSilence);
  if (items.left() != 0) {
    std::fprintf(stderr, "ERROR: load state: %llu bytes after the last item\n",
                 (unsigned long long)items.left());
    return false;
  }
  if (!apply) return true;

  // The board follows what was restored.
  sound[0]->set_silence_remainder(silence[0]);
  sound[1]->set_silence_remainder(silence[1]);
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
  if (dots != kDotsPerLine || shown == 0 || shown >= lines || line_at >= lines || remainder >= kDotClock) {
    return false;
  }
  const uint64_t one_line = uint64_t{sh4_clock} * kDotsPerLine / kDotClock + 1;
  if (scheduler[1] == kNoEvent || scheduler[1] < at || scheduler[1] - at > one_line) return false;
  // Any other event is either unused or not yet due; none lies in the past.
  for (uint32_t slot = 2; slot <= kEventSlots; ++slot) {
    if (scheduler[slot] != kNoEvent && scheduler[slot] < at) return false;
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
