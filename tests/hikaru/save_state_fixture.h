#pragma once

// Helpers of the save-state tests, the fuzz harness and the benchmark: a
// board with something in every memory, a fingerprint of everything a state
// holds, and the items of a state file by their places.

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
