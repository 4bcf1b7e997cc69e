// The Gaelco board's flash image ("VEVOROR1"), kept.bin, and its save state.

#include "gaelco/gaelco_persist.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "common/byte_order.h"
#include "common/files.h"
#include "common/log.h"
#include "common/state_stream.h"
#include "common/state_walk.h"
#include "gaelco/atvtrack.h"
#include "sh4/sh4_state.h"

namespace vesk {

// ---- Flash image ----

std::vector<uint8_t> AtvTrack::flash_image() const {
  std::vector<uint8_t> image(gaelco_flash_magic, gaelco_flash_magic + 8);
  image.reserve(8 + nor_changed.size() * nor_record_bytes + nand.changed.size() * nand_record_bytes);
  auto head = [&](uint32_t first, uint32_t second) {
    uint8_t bytes[8];
    store_le<uint32_t>(bytes, first);
    store_le<uint32_t>(bytes + 4, second);
    image.insert(image.end(), bytes, bytes + 8);
  };
  for (uint32_t sector : nor_changed) {
    if (size_t{sector + 1} * nor_sector_bytes > nor_flash.size()) continue;
    head(0xFFFFFFFF, sector);
    const auto from = nor_flash.begin() + size_t{sector} * nor_sector_bytes;
    image.insert(image.end(), from, from + nor_sector_bytes);
  }
  for (auto [chip, block] : nand.changed) {
    if (chip >= NandFlash::chips || block >= NandFlash::blocks || !nand.present()) continue;
    head(chip, block);
    const auto from = nand.chip[chip].image.begin() + size_t{block} * NandFlash::block_bytes;
    image.insert(image.end(), from, from + NandFlash::block_bytes);
  }
  return image;
}

namespace {

// Walks an image's records in order, handing each that the board can take
// to take(first, second, body); false at the first it cannot take (the
// records before it were handed on), true when the records end exactly at
// the image's end.
template <typename Take>
bool each_record(const AtvTrack& b, std::span<const uint8_t> image, Take&& take) {
  if (image.size() < 8 || std::memcmp(image.data(), gaelco_flash_magic, 8) != 0) return false;
  size_t at = 8;
  if (at == image.size()) return true;
  while (image.size() - at >= 8) {
    const uint32_t first = load_le<uint32_t>(image.data() + at);
    const uint32_t second = load_le<uint32_t>(image.data() + at + 4);
    const size_t left = image.size() - at - 8;
    if (first == 0xFFFFFFFF) {
      // The sector must lie inside the flash; counted in 64 bits so that no
      // sector number wraps.
      if (left < nor_sector_bytes || b.nor_flash.empty() ||
          uint64_t{second} >= b.nor_flash.size() / nor_sector_bytes)
        return false;
      take(first, second, image.subspan(at + 8, nor_sector_bytes));
      at += nor_record_bytes;
    } else {
      if (left < NandFlash::block_bytes || second >= NandFlash::blocks || first >= NandFlash::chips ||
          !b.nor_flash.empty() || !b.nand.present())
        return false;
      take(first, second, image.subspan(at + 8, NandFlash::block_bytes));
      at += nand_record_bytes;
    }
    if (at == image.size()) return true;
  }
  return false;
}

// True when restore_flash would take the whole image.
bool flash_fits(const AtvTrack& b, std::span<const uint8_t> image) {
  return each_record(b, image, [](uint32_t, uint32_t, std::span<const uint8_t>) {});
}

}  // namespace

bool AtvTrack::restore_flash(std::span<const uint8_t> image) {
  return each_record(*this, image, [&](uint32_t first, uint32_t second, std::span<const uint8_t> body) {
    if (first == 0xFFFFFFFF) {
      std::copy(body.begin(), body.end(), nor_flash.begin() + size_t{second} * nor_sector_bytes);
      nor_changed.insert(second);
    } else {
      std::copy(body.begin(), body.end(),
                nand.chip[first].image.begin() + size_t{second} * NandFlash::block_bytes);
      nand.changed.insert({first, second});
    }
  });
}

// ---- kept.bin ----

void AtvTrack::load_nvram(const std::string& path) {
  kept_untaken.clear();
  kept_beside.clear();
  const uint64_t limit = nor_flash.empty() ? largest_nand_image : largest_nor_image;
  ReadFault fault = ReadFault::none;
  const std::optional<Bytes> bytes = read_whole_file(path, limit, &fault);
  if (fault == ReadFault::missing) return;
  // A name that cannot be opened or read (no right to it, a folder, a pipe,
  // a failing disk) is told and left as it is: its bytes were never seen,
  // and may be good.
  if (fault == ReadFault::unreadable || fault == ReadFault::not_regular) {
    log_error("atvtrack: cannot read '%s'\n", path.c_str());
    kept_untaken = path;
    return;
  }
  if (bytes && restore_flash(*bytes)) return;
  // What was refused, or applied only up to a bad record, is kept aside:
  // the next save writes only what the board holds, and the rest of the
  // file would be lost for good. When it cannot be moved it stays where it
  // is, and the board saves beside it.
  const std::optional<std::string> aside = move_aside(path, "bad");
  if (!aside) kept_untaken = path;
  log_error("atvtrack: '%s' is not what this board keeps; %s%s\n", path.c_str(),
            aside ? "kept as " : "it cannot be moved aside and is not written over",
            aside ? aside->c_str() : "");
}

bool AtvTrack::save_nvram(const std::string& path) {
  if (path.empty() || (nor_changed.empty() && nand.changed.empty())) return true;
  const std::vector<uint8_t> image = flash_image();
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  // The board never took that file's records, so its image holds none of
  // them: written over, they would be lost. The flash the game changed goes
  // to a fresh name beside it instead (the same one at every later save of
  // this board), told once, and the save counts as failed: the next session
  // does not load it.
  if (path == kept_untaken) {
    const bool first = kept_beside.empty();
    bool kept = false;
    if (first) {
      const std::optional<std::string> beside = write_aside(path, "unsaved", image);
      if (beside) kept_beside = *beside;
      kept = beside.has_value();
    } else {
      kept = replace_file(kept_beside, image);
    }
    if (kept && first) {
      log_error(
          "atvtrack: '%s' was not taken at load: not written over; the flash the game changed is kept "
          "in '%s'\n",
          path.c_str(), kept_beside.c_str());
    } else if (!kept) {
      log_error(
          "atvtrack: '%s' was not taken at load: not written over; the flash the game changed cannot "
          "be kept\n",
          path.c_str());
    }
    return false;
  }
  // A fresh temporary beside it ("kept.bin.new-" and six letters, never a
  // name that exists), moved over it once written whole: the old file stays
  // when anything fails.
  ReplaceFault fault;
  const bool ok = replace_file_with(
      path, [&](std::FILE* f) { return std::fwrite(image.data(), 1, image.size(), f) == image.size(); },
      &fault);
  if (ok) return true;
  if (fault.moving)
    log_error("atvtrack: cannot write '%s': %s\n", path.c_str(), std::strerror(fault.error));
  else
    log_error("atvtrack: cannot write '%s'\n", fault.temporary.c_str());
  return false;
}

// ---- Save state ----

std::array<uint8_t, gaelco_state_header_bytes> gaelco_state_header() {
  std::array<uint8_t, gaelco_state_header_bytes> header{};
  char text[gaelco_state_header_bytes + 1] = {};
  std::snprintf(text, sizeof text, "vesk state %08X\n", gaelco_state_version);
  std::memcpy(header.data(), text, std::strlen(text));
  return header;
}

namespace {

// Items 12-15, 19 and 20, which are read aside and put in place only when
// the whole state was read and they passed their checks.
struct Temps {
  uint8_t flags[5];
  uint32_t words[10];
  Pmx1Registers pmx1;
  uint64_t clocks[2];
  uint16_t latches[3];
  uint8_t motor_levels[2];
};

void temps_from(AtvTrack& b, Temps& t) {
  const bool flags[5] = {b.adc_clock, b.sound_irq, b.slave_armed, b.slave_runs, b.kick_clock};
  for (int i = 0; i < 5; ++i) t.flags[i] = flags[i] ? 1 : 0;
  const uint32_t words[10] = {b.control,      b.port_out,     b.adc_count,   b.adc_address, b.adc_latch,
                              b.sample_clock, b.sample_index, b.sample_half, b.nor_state,   b.kick_count};
  std::memcpy(t.words, words, sizeof words);
  t.pmx1 = b.pmx1->regs;
  t.clocks[0] = b.master().now;
  t.clocks[1] = b.slave().now;
  t.latches[0] = b.motor_shift;
  t.latches[1] = b.out_pins;
  t.latches[2] = b.lamps;
  t.motor_levels[0] = b.motor_clock;
  t.motor_levels[1] = b.motor_strobe;
}

// Fields that index arrays or bound loops, in the ranges the board itself
// leaves them in.
bool temps_fit(const Temps& t) {
  const Pmx1Registers& r = t.pmx1;
  for (int i = 0; i < 4; ++i)
    if (r.fifo_read[i] >= 16 || r.fifo_count[i] > 16 || r.nzcv[i] > 15) return false;
  if (r.busy_waiter > 4) return false;
  const Pmx1TaState& ta = r.ta_state;
  if (ta.header_words != 0 && ta.header_words != 3 && ta.header_words != 5) return false;
  if (ta.input_length > 4096 || ta.input_read > ta.input_length) return false;
  if (ta.cursor[0] < 0 || ta.cursor[0] > 63 || ta.cursor[1] < 0 || ta.cursor[1] > 128) return false;
  const bool empty = ta.bounds[0] > ta.bounds[1] || ta.bounds[2] > ta.bounds[3];
  if (!empty && (ta.bounds[0] < 0 || ta.bounds[1] > 63 || ta.bounds[2] < 0 || ta.bounds[3] > 127))
    return false;
  // sample_clock, sample_index, sample_half.
  return t.words[5] < AtvTrack::sample_period && t.words[6] < 4 && t.words[7] < 2;
}

void temps_into(AtvTrack& b, const Temps& t) {
  b.adc_clock = t.flags[0] != 0;
  b.sound_irq = t.flags[1] != 0;
  b.slave_armed = t.flags[2] != 0;
  b.slave_runs = t.flags[3] != 0;
  b.kick_clock = t.flags[4] != 0;
  b.control = t.words[0];
  b.port_out = uint16_t(t.words[1]);
  b.adc_count = t.words[2];
  b.adc_address = t.words[3];
  b.adc_latch = t.words[4];
  b.sample_clock = t.words[5];
  b.sample_index = t.words[6];
  b.sample_half = t.words[7];
  b.nor_state = t.words[8];
  b.kick_count = t.words[9];
  b.pmx1->regs = t.pmx1;
  b.pmx1->recheck_threads = true;
  b.pmx1->update_interrupt();
  for (unsigned i = 0; i < 2; ++i) {
    Sh4& cpu = i == 0 ? b.master() : b.slave();
    cpu.now = t.clocks[i];
    cpu.tmu_time = t.clocks[i];
  }
  b.motor_shift = t.latches[0];
  b.out_pins = t.latches[1];
  b.lamps = t.latches[2];
  b.motor_clock = t.motor_levels[0] != 0;
  b.motor_strobe = t.motor_levels[1] != 0;
}

template <typename T>
std::span<uint8_t> bytes_of(T& object) {
  static_assert(std::is_trivially_copyable_v<T>);
  return {reinterpret_cast<uint8_t*>(&object), sizeof(T)};
}

std::array<char, 32> name_item(const std::string& set) {
  std::array<char, 32> name{};
  std::memcpy(name.data(), set.data(), std::min<size_t>(set.size(), 31));
  return name;
}

// The flash item: the board's image when saving; when reading, the image as
// it came, checked against the board but applied by the caller only once
// every other item passed (`image` holds it then).
bool walk_flash(AtvTrack& b, StateWalk& w, std::vector<uint8_t>& image) {
  if (w.saving()) {
    const std::vector<uint8_t> out = b.flash_image();
    return w.stream().write_item(out.data(), uint32_t(out.size()));
  }
  // Never more than the board could have written.
  const uint64_t limit = b.nor_flash.empty() ? largest_nand_image : largest_nor_image;
  const uint32_t size = w.peek();
  if (size < 8 || size > limit || size > w.left()) return false;
  image.resize(size);
  return w.read(image.data(), size) && flash_fits(b, image);
}

// Items 1-22 in file order. Board fields are taken only while loading;
// items 12-15, 19 and 20 go to `t` in either reading mode and the flash
// image to `image`, to be checked whole and put in place by the caller.
bool walk_gaelco_state(AtvTrack& b, Temps& t, std::vector<uint8_t>& image, StateWalk& w) {
  const std::array<char, 32> expected = name_item(b.set_name);
  std::array<char, 32> name = expected;
  if (!w.local(name) || std::memcmp(name.data(), expected.data(), 31) != 0) return false;
  bool restored[2] = {true, true};
  auto cpu = [&](unsigned i) {
    Sh4& c = i == 0 ? b.master() : b.slave();
    return w.item<Sh4State>([&](Sh4State& out) { c.capture_state(out); },
                            [&](const Sh4State& in) { return c.check_state(in); },
                            [&](const Sh4State& in) { restored[i] = c.restore_state(in); }) &&
           restored[i];
  };
  return w.value(b.frames) && w.memory(b.boot_page) && w.memory(b.master_sdram) && w.memory(b.slave_sdram) &&
         w.memory(b.video_ram) && w.memory(b.onchip_image[0]) && w.memory(b.onchip_image[1]) &&
         w.memory(b.cache_ram[0]) && w.memory(b.cache_ram[1]) && w.memory(b.sound_block) &&
         w.local(t.flags) && w.local(t.words) && w.local(t.pmx1) && w.local(t.clocks) && cpu(0) && cpu(1) &&
         w.memory(b.motor) && w.local(t.latches) && w.local(t.motor_levels) &&
         w.memory(bytes_of(b.platform)) && walk_flash(b, w, image) && (w.saving() || temps_fit(t));
}

static_assert(sizeof(Temps::pmx1) == 7644 && sizeof(AtvTrack::platform) == 16);

}  // namespace

bool write_gaelco_state(AtvTrack& board, std::FILE* file) {
  const auto header = gaelco_state_header();
  return std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
         write_gaelco_items(board, file);
}

bool write_gaelco_items(AtvTrack& board, std::FILE* file) {
  StateStream stream{file, StateStream::kWrite};
  StateWalk walk(stream, StateWalk::Mode::save);
  auto temps = std::make_unique<Temps>();
  temps_from(board, *temps);
  std::vector<uint8_t> unused;
  return walk_gaelco_state(board, *temps, unused, walk);
}

bool AtvTrack::load_state(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_regular_file(path), std::fclose);
  uint8_t header[gaelco_state_header_bytes];
  if (!file || std::fread(header, 1, sizeof header, file.get()) != sizeof header ||
      std::memcmp(header, gaelco_state_header().data(), sizeof header) != 0) {
    log_error("load state: '%s' is missing or is not a state of this build\n", path.c_str());
    return false;
  }
  std::FILE* f = file.get();
  StateStream stream{f, StateStream::kRead};
  {
    std::array<char, 32> name{};
    if (!stream.read_item(name.data(), 32) || std::memcmp(name.data(), name_item(set_name).data(), 31) != 0) {
      log_error("load state: '%s' is a state of another game\n", path.c_str());
      return false;
    }
  }
  uint64_t end = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) end = uint64_t(size);
  }
  auto temps = std::make_unique<Temps>();
  std::vector<uint8_t> image;

  // First pass: every item read and checked (the memories' sizes against the
  // file), the flash image against the board; nothing changes. A refused
  // state leaves the board running as it was, and its flash, which the
  // next kept.bin is written from, holds nothing of the file.
  StateWalk check(stream, StateWalk::Mode::check, end);
  if (std::fseek(f, gaelco_state_header_bytes, SEEK_SET) != 0 ||
      !walk_gaelco_state(*this, *temps, image, check)) {
    log_error("load state: '%s' could not be read: the game goes on\n", path.c_str());
    return false;
  }

  // Second pass, into a reset board. Only a change of the file between the
  // passes can make it fail; the flash is written last, after every check,
  // so even then it keeps nothing of the file.
  reset();
  StateWalk load(stream, StateWalk::Mode::load, end);
  if (std::fseek(f, gaelco_state_header_bytes, SEEK_SET) == 0 &&
      walk_gaelco_state(*this, *temps, image, load)) {
    restore_flash(image);
    temps_into(*this, *temps);
    return true;
  }
  log_error("load state: '%s' could not be read: resetting the board\n", path.c_str());
  reset();
  return false;
}

}  // namespace vesk
