#pragma once

// The ARM7's idle-loop analyser: what it keeps of one recorded turn of a
// loop. A sound program waits for the AICA or the main CPU in a short loop;
// once one turn is recorded and proved to leave the processor and memory as
// they were (apart from at most one word that grows by the same amount each
// turn), whole turns are passed over without running them. The tables bound
// a turn to 8,192 instructions, 16 reads of the AICA's registers, 256 bytes
// changed and 32,768 logged wave-RAM accesses.

#include <cstdint>
#include <vector>

#include "sound/arm7.h"

namespace vesk {

struct Arm7Analysis {
  static constexpr uint32_t kMaxLength = 0x2000;
  static constexpr uint32_t kMaxRegisterReads = 16;
  static constexpr uint32_t kMaxChangedBytes = 256;
  static constexpr uint32_t kMaxAccesses = 32768;  // 0x60000 bytes of 12-byte records
  static constexpr uint32_t kNoCounter = 0xFFFFFFFF;

  struct RegisterRead {
    uint32_t index;  // instruction of the turn
    uint32_t address;
    uint32_t size;
    uint32_t value;
  };
  struct ChangedByte {
    uint32_t address;  // masked wave-RAM address
    uint8_t before;    // the byte before the turn first changed it
  };
  // One instruction of the turn; a range with end 0 is empty. Fetches are not
  // part of the ranges: they describe the instruction's own data accesses.
  struct Instruction {
    uint32_t word;
    uint32_t read_start, read_end;
    uint32_t write_start, write_end;
    uint8_t passed;  // its condition held
  };
  struct Access {
    uint32_t address;  // masked wave-RAM address
    uint32_t value;
    uint8_t size;
    uint8_t write;
  };
  struct ByteValue {
    uint32_t address;
    uint8_t value;
  };
  struct Range {
    uint32_t start, length;
  };

  uint32_t loop_length = 0;
  uint32_t mismatches = 0;
  uint32_t position = 0;
  uint32_t register_read_count = 0;
  uint32_t replay_index = 0;
  uint32_t changed_count = 0;
  Arm7Registers start{};
  int32_t cycle_table[kMaxLength + 1] = {};
  uint16_t count_table[kMaxLength + 1] = {};
  uint8_t changed_pages[256] = {};
  uint8_t touched_pages[256] = {};
  RegisterRead register_reads[kMaxRegisterReads] = {};
  ChangedByte changed[kMaxChangedBytes] = {};
  Instruction instructions[kMaxLength] = {};
  uint32_t counter_address = kNoCounter;
  int32_t counter_increment = 0;
  uint32_t turns_skipped = 0;
  bool overflow = false;
  bool single_mode = true;
  uint32_t skip_start = 0;
  bool exit_allowed = false;
  uint32_t exit_position = 0;
  Arm7Registers exit{};
  std::vector<Access> log;            // the turn's wave-RAM accesses in order
  std::vector<Access> external_reads;  // reads of memory the turn did not write
  std::vector<ByteValue> reentry_bytes;  // what the turn leaves in the bytes it writes
  std::vector<Range> exit_ranges;        // the bytes the turn accesses, merged
  std::vector<uint8_t> exit_bytes;
  bool exit_ranges_built = false;
  Instruction* current = nullptr;  // the instruction being recorded

  static void mark(uint8_t* pages, uint32_t a) { pages[a >> 15] |= uint8_t(1u << ((a >> 12) & 7)); }
  static bool marked(const uint8_t* pages, uint32_t a) { return (pages[a >> 15] >> ((a >> 12) & 7)) & 1; }
};

}  // namespace vesk
