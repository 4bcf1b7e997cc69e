#pragma once

// Helpers of the save-state tests, the fuzz harness and the benchmark: a
// board with something in every memory, a fingerprint of everything a state
// holds, and the items of a state file by their places.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "hikaru/hikaru.h"
#include "hikaru/save_state.h"
#include "sh4/sh4_state.h"
#include "tests/hikaru/board_fixture.h"

namespace vesk::test {

// One item of a state file: where its count is and how many bytes follow it.
struct StateItem {
  size_t offset;  // of the count
  uint32_t size;
};

inline std::vector<StateItem> state_items(const std::string& file) {
  std::vector<StateItem> items;
  size_t at = kStateHeaderBytes;
  while (at + 4 <= file.size()) {
    uint32_t size;
    std::memcpy(&size, file.data() + at, 4);
    items.push_back({at, size});
    if (size > file.size() - at - 4) break;
    at += 4 + size;
  }
  return items;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(size_t(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

inline void write_text(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A state file without the bodies of its memories: what the loader checks
// lies outside them, so tests and the fuzz harness change and write this
// (about 4 MB) and leave the memories as holes of a sparse file that read as
// zeros. `holes` are (position in `bytes`, body length), in order.
struct CompactState {
  std::string bytes;
  std::vector<std::pair<size_t, uint32_t>> holes;

  static constexpr uint32_t kHoleFrom = 4u << 20;  // the memories; the GPU's record is below

  static CompactState of(const std::string& file) {
    CompactState c;
    size_t from = 0;
    for (const StateItem& item : state_items(file)) {
      const size_t body = item.offset + 4;
      if (item.size < kHoleFrom || item.size > file.size() - body) continue;
      c.bytes.append(file, from, body - from);
      c.holes.push_back({c.bytes.size(), item.size});
      from = body + item.size;
    }
    c.bytes.append(file, from, std::string::npos);
    return c;
  }
  // The items with their places in `bytes` (a hole's body takes no bytes there).
  std::vector<StateItem> items() const {
    std::vector<StateItem> out;
    size_t at = kStateHeaderBytes;
    size_t hole = 0;
    while (at + 4 <= bytes.size()) {
      uint32_t size;
      std::memcpy(&size, bytes.data() + at, 4);
      out.push_back({at, size});
      if (hole < holes.size() && holes[hole].first == at + 4) {
        at += 4;
        ++hole;
        continue;
      }
      if (size > bytes.size() - at - 4) break;
      at += 4 + size;
    }
    return out;
  }
  // Inserting or removing bytes at `at` moves the holes after it.
  void moved(size_t at, ptrdiff_t by) {
    for (auto& [position, length] : holes) {
      if (position > at) position = size_t(ptrdiff_t(position) + by);
    }
  }
  uint64_t file_size() const {
    uint64_t n = bytes.size();
    for (const auto& hole : holes) n += hole.second;
    return n;
  }
  // Writes the file: the bytes around the holes, the holes left unwritten.
  bool write(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    size_t from = 0;
    uint64_t at = 0;
    auto put = [&](size_t end) {
      if (end <= from) return;
      ok = ok && std::fwrite(bytes.data() + from, 1, end - from, f) == end - from;
      at += end - from;
      from = end;
    };
    for (const auto& [position, length] : holes) {
      put(std::min(position, bytes.size()));
      at += length;
      ok = ok && std::fseek(f, long(at), SEEK_SET) == 0;
    }
    put(bytes.size());
    // A file that ends in a hole gets its length all the same.
    ok = ok && std::fflush(f) == 0 && ftruncate(fileno(f), off_t(at)) == 0;
    return std::fclose(f) == 0 && ok;
  }
};

// Streams two files and compares them.
inline bool same_files(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    fa.read(x.data(), std::streamsize(x.size()));
    fb.read(y.data(), std::streamsize(y.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (std::memcmp(x.data(), y.data(), size_t(fa.gcount())) != 0) return false;
    if (fa.gcount() == 0 || !fa) return !fb || fb.peek() == EOF;
  }
}

// A CRC of what a state holds of the board, with the large memories only
// sampled (one byte in 65,488, where fill_memories writes), for loops that
// compare many times.
inline uint32_t quick_fingerprint(Hikaru& b) {
  uint32_t c = 0;
  auto add = [&c](const void* p, size_t n) { c = crc32(c, p, n); };
  for (ZeroMemory* m : {&b.master_ram, &b.slave_ram, &b.command_ram, &b.framebuffer, &b.texture_ram[0],
                        &b.texture_ram[1], &b.sound_memory[0], &b.sound_memory[1], &b.mie_ram}) {
    for (size_t i = 0; i < m->size(); i += 4093 * 16) add(m->data() + i, 1);
  }
  add(b.backup_ram.data(), b.backup_ram.size());
  add(b.master_memctl.registers().data(), 64);
  add(b.slave_memctl.registers().data(), 64);
  add(b.box.data(), b.box.size());
  std::vector<uint8_t> mie(MieBoard::kRecordBytes, 0);
  b.mie->save_record(std::span<uint8_t, MieBoard::kRecordBytes>(mie.data(), mie.size()));
  add(mie.data(), mie.size());
  for (uint32_t k = 0; k < 2; ++k) {
    Sh4State state{};
    b.cpu(k).capture_state(state);
    add(&state, sizeof state);
  }
  Eeprom93c46::Record chip{};
  b.eeprom.save_record(chip);
  add(chip.data(), chip.size());
  add(b.port_a, sizeof b.port_a);
  add(&b.now, 8);
  add(b.events.data(), sizeof b.events);
  for (uint32_t v :
       {b.frame_count, b.line, b.dots_per_line, b.lines_per_frame, b.shown_lines, b.dot_remainder})
    add(&v, 4);
  add(&b.net_time, 8);
  add(&b.net_remainder, 8);
  return c;
}

// A CRC of everything that a state holds of the board, and of what the
// saves folder keeps: equal fingerprints mean a refused load changed nothing.
inline uint32_t fingerprint(Hikaru& b) {
  uint32_t c = 0;
  auto add = [&c](const void* p, size_t n) { c = crc32(c, p, n); };
  for (ZeroMemory* m :
       {&b.master_ram, &b.slave_ram, &b.command_ram, &b.framebuffer, &b.texture_ram[0], &b.texture_ram[1],
        &b.sound_memory[0], &b.sound_memory[1], &b.mie_ram, &b.backup_ram, &b.onchip[0], &b.onchip[1]}) {
    add(m->data(), m->size());
  }
  add(b.master_memctl.registers().data(), 64);
  add(b.slave_memctl.registers().data(), 64);
  add(b.box.data(), b.box.size());
  std::vector<uint8_t> mie(MieBoard::kRecordBytes, 0);
  b.mie->save_record(std::span<uint8_t, MieBoard::kRecordBytes>(mie.data(), mie.size()));
  add(mie.data(), mie.size());
  add(b.mie->eeprom().image().data(), 128);
  auto sound = std::make_unique<SoundBoardState>();
  for (auto& s : b.sound) {
    std::memset(sound.get(), 0, sizeof(SoundBoardState));
    s->save_state(*sound);
    add(sound.get(), sizeof(SoundBoardState));
    const uint64_t silence = s->silence_remainder();
    add(&silence, 8);
  }
  for (uint32_t k = 0; k < 2; ++k) {
    Sh4State state{};
    b.cpu(k).capture_state(state);
    add(&state, sizeof state);
  }
  RomBoard::Record rom{};
  b.rom_board.save_record(rom);
  add(rom.data(), rom.size());
  Eeprom93c46::Record chip{};
  b.eeprom.save_record(chip);
  add(chip.data(), chip.size());
  add(b.port_a, sizeof b.port_a);
  add(&b.now, 8);
  add(b.events.data(), sizeof b.events);
  for (uint32_t v :
       {b.frame_count, b.line, b.dots_per_line, b.lines_per_frame, b.shown_lines, b.dot_remainder})
    add(&v, 4);
  add(&b.net_time, 8);
  return c;
}

// Puts a recognisable pattern into the memories that a state keeps, so that
// a restore that missed one shows.
inline void fill_memories(Hikaru& b, uint8_t seed) {
  uint32_t k = 1;
  for (ZeroMemory* m :
       {&b.master_ram, &b.slave_ram, &b.command_ram, &b.framebuffer, &b.texture_ram[0], &b.texture_ram[1],
        &b.sound_memory[0], &b.sound_memory[1], &b.mie_ram, &b.backup_ram}) {
    uint8_t* p = m->data();
    for (size_t i = 0; i < m->size(); i += 4093 * 16) p[i] = uint8_t(seed + k + i);
    ++k;
  }
  b.eeprom.image()[5] = uint8_t(seed ^ 0x5A);
  b.mie->eeprom().image()[7] = uint8_t(seed ^ 0xA5);
  b.box[3] = seed;
}

}  // namespace vesk::test
