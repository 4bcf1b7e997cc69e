// Construction, reset, the snapshot record and the fatal stop of the SH-4.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/state_stream.h"
#include "sh4/sh4.h"
#include "support/sh4_test_board.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::sh4_fatal;
using test::Sh4TestBoard;

// Every hook of this bus is inert: reads and writes return false, both DMA spans are empty, the
// port reads 0xFFFF and the reports are ignored, so an Sh4 can be constructed without a test
// board.
class NullBus final : public Sh4Bus {
 public:
  bool read(uint32_t, unsigned, uint64_t&) override { return false; }
  bool write(uint32_t, unsigned, uint64_t) override { return false; }
  std::span<const uint8_t> dma_source(uint32_t) override { return {}; }
  std::span<uint8_t> dma_destination(uint32_t) override { return {}; }
  void dma_wrote(uint32_t, uint64_t) override {}
  uint16_t read_port() override { return 0xFFFF; }
  void write_port(uint16_t) override {}
  void report_unanswered(bool, uint32_t, unsigned, uint64_t) override {}
  void reached_hook() override {}
};

// Both sizes are one byte off the 0x10000-byte image used everywhere else, one short and one long,
// and each must stop construction with the fatal message carrying the size that was given.
TEST(Sh4Construction, ImageOfTheWrongSizeIsFatal) {
  for (size_t size : {size_t(0xFFFF), size_t(0x10001)}) {
    EXPECT_DEATH(
        {
          NullBus bus;
          std::vector<uint8_t> image(size);
          Sh4 cpu(bus, image, true, 1, 5);
        },
        sh4_fatal("on-chip register image of the wrong size", uint32_t(size)));
  }
}

// The last constructor argument is the clock mode; 5 is accepted by the size test above, and 6
// must stop construction with the mode in the message.
TEST(Sh4Construction, ClockModeAboveFiveIsFatal) {
  EXPECT_DEATH(
      {
        NullBus bus;
        std::vector<uint8_t> image(0x10000);
        Sh4 cpu(bus, image, true, 1, 6);
      },
      sh4_fatal("clock operating mode that is not implemented", 6));
}

// One row of the power-on table: the board options to build with, then the run_state, BCR1 word
// and FRQCR half-word that reset must leave.
struct ResetCase {
  bool master;
  uint8_t slave_endian;
  uint32_t clock_mode;
  uint32_t run_state;
  uint32_t bcr1;
  uint16_t frqcr;
};

// Only the slave rows start with run_state 1, and the one slave with slave_endian 0 is the only
// row whose bcr1 is 0; every other row expects 0x80000000.
TEST(Sh4Reset, PowerOnStateInEveryClockModeForMasterAndSlave) {
  const ResetCase cases[] = {
      {true, 1, 5, 0, 0x80000000, 0x0E0A},  {true, 0, 3, 0, 0x80000000, 0x0E13},
      {false, 1, 5, 1, 0x80000000, 0x0E0A}, {false, 0, 3, 1, 0x00000000, 0x0E13},
      {true, 1, 0, 0, 0x80000000, 0x0E1A},  {true, 1, 1, 0, 0x80000000, 0x0E23},
      {true, 1, 2, 0, 0x80000000, 0x0E13},  {false, 1, 4, 1, 0x80000000, 0x0E0A},
  };
  for (const auto& c : cases) {
    // Eight boards run in one test, so the trace names the row behind any failure.
    SCOPED_TRACE(testing::Message() << "master " << c.master << " endian " << int(c.slave_endian) << " mode "
                                    << c.clock_mode);
    Sh4TestBoard::Options options;
    options.master = c.master;
    options.slave_endian = c.slave_endian;
    options.clock_mode = c.clock_mode;
    Sh4TestBoard board(options);
    Sh4& cpu = board.cpu();
    EXPECT_EQ(cpu.run_state, c.run_state);
    EXPECT_EQ(cpu.pc(), 0xA0000000u);
    EXPECT_EQ(cpu.full_sr(), 0x700000F0u);
    EXPECT_EQ(cpu.reg[sh4r::fpscr], 0x00040001u);
    // The loop covers every register word, not a list, so a word added to sh4r is checked too
    // unless it is pc, sr or fpscr.
    for (unsigned w = 0; w < sh4r::count; ++w) {
      if (w != sh4r::pc && w != sh4r::sr && w != sh4r::fpscr) {
        EXPECT_EQ(cpu.reg[w], 0u) << "word " << w;
      }
    }

    // The whole image: zero but for the reset values.
    std::vector<uint8_t> expect(0x10000);
    // The lambda copies the first size bytes of value as the host stores them, the same byte order
    // the image is then compared in.
    auto put = [&](uint32_t index, uint64_t value, unsigned size) {
      std::memcpy(&expect[index], &value, size);
    };
    put(0x8000, c.bcr1, 4);
    put(0x8004, 0x3FFC, 2);
    put(0x8008, 0x77777777, 4);
    put(0x800C, 0xFFFEEFFF, 4);
    put(0x8010, 0x07777777, 4);
    put(0xC000, c.frqcr, 2);
    // Three groups 12 bytes apart, each with two all-ones words: 0xD808/0xD80C, 0xD814/0xD818 and
    // 0xD820/0xD824.
    for (uint32_t k = 0; k < 3; ++k) {
      put(0xD808 + 12 * k, 0xFFFFFFFF, 4);
      put(0xD80C + 12 * k, 0xFFFFFFFF, 4);
    }
    put(0xE004, 0xFF, 1);
    put(0xE00C, 0xFF, 1);
    put(0xE010, 0x84, 1);
    put(0xE804, 0xFF, 1);
    put(0xE810, 0x60, 2);
    put(0xF000, 0xFFFF, 2);
    // ASSERT stops at the first differing byte of the 64 KiB image and names its hex index instead
    // of reporting thousands of failures.
    for (uint32_t i = 0; i < 0x10000; ++i)
      ASSERT_EQ(board.onchip()[i], expect[i]) << "image index " << std::hex << i;

    EXPECT_EQ(cpu.interrupt_pending, 0);
    // chosen_source -1 with nothing pending is the combination restore_state accepts; pending with
    // -1 is refused below.
    EXPECT_EQ(cpu.chosen_source, -1);
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(cpu.tmu_count[k], 0xFFFFFFFFu);
  }
}

// Only the listed sources are checked for priority and intevt, but every source must start not
// pending with vector_offset 0x600.
TEST(Sh4Reset, SourceTableAfterReset) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  struct Row {
    unsigned index;
    uint32_t priority, intevt;
  };
  const Row rows[] = {{0, 16, 0x1C0},          {1, 15, 0x200},          {15, 1, 0x3C0},
                      {16, 13, 0x240},         {17, 10, 0x2A0},         {18, 7, 0x300},
                      {19, 4, 0x360},          {20, 0xFFFFFFFF, 0x600}, {22, 0xFFFFFFFF, 0x640},
                      {26, 0xFFFFFFFF, 0x6C0}, {27, 0xFFFFFFFF, 0x400}, {30, 0xFFFFFFFF, 0x460},
                      {38, 0xFFFFFFFF, 0x700}, {42, 0xFFFFFFFF, 0x560}, {44, 0xFFFFFFFF, 0x5A0}};
  for (const auto& row : rows) {
    EXPECT_EQ(cpu.sources[row.index].priority, row.priority) << row.index;
    EXPECT_EQ(cpu.sources[row.index].intevt, row.intevt) << row.index;
  }
  for (const auto& s : cpu.sources) {
    EXPECT_EQ(s.pending, 0u);
    EXPECT_EQ(s.vector_offset, 0x600u);
  }
}

// The write sets several bits of the half-word at 0xD00000; after reset only bit 15 may remain,
// and only when the NMI pin level was 1 (0x8000), so reset rebuilds that bit from the pin.
TEST(Sh4Reset, NmiPinLevelSurvivesTheReset) {
  for (uint32_t level : {0u, 1u}) {
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    cpu.set_nmi(level);
    cpu.write_memory(0xFFD00000, 2, 0x4380);  // NMIB, NMIE, IRLM and bit 14
    cpu.reset();
    EXPECT_EQ(cpu.read_onchip16(0xD00000), level ? 0x8000 : 0x0000);
  }
}

// Reset clears registers, now, and the timer and DMA run flags, but keeps the page maps, the hook,
// the analyser and serial switches, the statistics and the generation as they were.
TEST(Sh4Reset, KeepsMapsHookSwitchesAndStatistics) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  cpu.pc() = 0x8C000010;
  cpu.r(3) = 7;
  cpu.hook_armed = 1;
  cpu.hook_address = 0x0C002030;
  cpu.analyser_on = 0;
  cpu.serial_answered = 1;
  cpu.stats.instructions_run = 99;
  cpu.generation = 12;
  cpu.now = 5000;
  cpu.tmu_running[1] = 1;
  cpu.dma_armed[2] = 1;
  // The pointer is saved before the reset so the check after it shows the map entry is the same
  // pointer, not merely non-null.
  uint8_t* page = cpu.read_pages[0x8C000];
  cpu.reset();
  EXPECT_EQ(cpu.pc(), 0xA0000000u);
  EXPECT_EQ(cpu.r(3), 0u);
  EXPECT_EQ(cpu.read_pages[0x8C000], page);
  EXPECT_NE(page, nullptr);
  EXPECT_EQ(cpu.hook_armed, 1);
  EXPECT_EQ(cpu.hook_address, 0x0C002030u);
  EXPECT_EQ(cpu.analyser_on, 0);
  EXPECT_EQ(cpu.serial_answered, 1);
  EXPECT_EQ(cpu.stats.instructions_run, 99u);
  EXPECT_EQ(cpu.generation, 12u);
  EXPECT_EQ(cpu.now, 0u);
  EXPECT_EQ(cpu.tmu_running[1], 0);
  EXPECT_EQ(cpu.dma_armed[2], 0);
}

// A CPU with every field of the record set to a distinct value.
void scramble(Sh4& cpu, uint32_t seed) {
  // Seeding mt19937 makes each seed give the same record on every run, so two boards scrambled
  // alike can be compared.
  std::mt19937 random(seed);
  for (unsigned w = 0; w < sh4r::count; ++w) cpu.reg[w] = random();
  // T is set through reg[t] rather than SR; capture_state stores it as bit 0 of the saved sr, as
  // LayoutOffsetByOffset shows.
  cpu.reg[sh4r::sr] &= sh4_sr_mask;
  // The mask also keeps FPSCR within the 22 bits that restore_state keeps, so a captured record of
  // this CPU restores unchanged.
  cpu.reg[sh4r::fpscr] &= 0x003FFFFF & ~(1u << 20);  // a value a program can set: no SZ with PR
  cpu.reg[sh4r::t] = 1;
  cpu.run_state = 2;
  cpu.interrupt_pending = 1;
  cpu.chosen_source = 27;
  // pending is kept to 0 or 1 because restore_state reads it as a flag; a round trip of any other
  // value would not compare equal.
  for (auto& s : cpu.sources)
    s = {uint32_t(random() & 1), uint32_t(random()), uint32_t(random()), uint32_t(random())};
  cpu.dma_armed[1] = 1;
  cpu.dma_armed[3] = 1;
  cpu.tmu_running[0] = 1;
  cpu.tmu_running[2] = 1;
  for (auto& count : cpu.tmu_count) count = random();
  cpu.pmc_running[1] = 1;
  cpu.pmc[0] = 0x123456789ABCull;
  cpu.pmc[1] = 0xFEDCBA987654ull;
  cpu.overrun = 17;
}

// The record is filled with 0xCC first, so the checks on padding at 0x3F4, 0x404 and 0x41C prove
// capture_state writes zeros there rather than leaving stale bytes.
TEST(Sh4State, LayoutOffsetByOffset) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  scramble(cpu, 1);
  Sh4State state;
  std::memset(&state, 0xCC, sizeof(state));
  cpu.capture_state(state);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
  // Reads size bytes at offset into a zeroed 64-bit value, so a 4-byte field compares as its
  // number on a little-endian host.
  auto at = [&](size_t offset, unsigned size) {
    uint64_t v = 0;
    std::memcpy(&v, bytes + offset, size);
    return v;
  };
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(at(0x000 + 4 * i, 4), cpu.r(i));
  EXPECT_EQ(at(0x040, 4), cpu.pc());
  // scramble set T to 1, so the stored word is sr() with bit 0 set.
  EXPECT_EQ(at(0x044, 4), cpu.sr() | 1);
  const unsigned after_sr[] = {sh4r::pr,   sh4r::gbr, sh4r::vbr, sh4r::dbr, sh4r::mach,
                               sh4r::macl, sh4r::spc, sh4r::ssr, sh4r::sgr};
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(at(0x048 + 4 * i, 4), cpu.reg[after_sr[i]]) << i;
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(at(0x06C + 4 * i, 4), cpu.reg[sh4r::r_bank + i]);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(at(0x08C + 4 * i, 4), cpu.reg[sh4r::fr + i]);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(at(0x0CC + 4 * i, 4), cpu.reg[sh4r::xf + i]);
  EXPECT_EQ(at(0x10C, 4), cpu.reg[sh4r::fpul]);
  EXPECT_EQ(at(0x110, 4), cpu.reg[sh4r::fpscr]);
  EXPECT_EQ(at(0x114, 4), 2u);
  EXPECT_EQ(at(0x118, 4), 1u);
  EXPECT_EQ(at(0x11C, 4), 27u);
  // Forty-five sources of 16 bytes each, in field order pending, priority, vector_offset, intevt,
  // run from 0x120 to 0x3F0, where the DMA flag bytes begin: 0x120 + 45 * 16 = 0x3F0.
  for (unsigned i = 0; i < 45; ++i) {
    EXPECT_EQ(at(0x120 + 16 * i, 4), cpu.sources[i].pending);
    EXPECT_EQ(at(0x124 + 16 * i, 4), cpu.sources[i].priority);
    EXPECT_EQ(at(0x128 + 16 * i, 4), cpu.sources[i].vector_offset);
    EXPECT_EQ(at(0x12C + 16 * i, 4), cpu.sources[i].intevt);
  }
  // One flag byte per channel, read little-endian: bytes 1 and 3 set give 0x01000100.
  EXPECT_EQ(at(0x3F0, 4), 0x01000100u);  // channels 1 and 3 armed
  EXPECT_EQ(at(0x3F4, 4), 0x00010001u);  // timers 0 and 2 running, then a zero byte
  for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(at(0x3F8 + 4 * k, 4), cpu.tmu_count[k]);
  EXPECT_EQ(at(0x404, 4), 0x00000100u);  // counter 2 running, then two zero bytes
  EXPECT_EQ(at(0x408, 8), 0x123456789ABCull);
  EXPECT_EQ(at(0x410, 8), 0xFEDCBA987654ull);
  EXPECT_EQ(at(0x418, 4), 17u);
  EXPECT_EQ(at(0x41C, 4), 0u);
  // The last field ends at 0x41C + 4 = 0x420 = 1056, so the record is exactly this size with its
  // trailing word zero.
  EXPECT_EQ(sizeof(Sh4State), 1056u);
}

// A record from a, restored into b and captured again, must match byte for byte; restoring a onto
// itself must change nothing as well.
TEST(Sh4State, CaptureRestoreRoundTripChangesNothing) {
  Sh4TestBoard a_board;
  Sh4TestBoard b_board;
  Sh4& a = a_board.cpu();
  Sh4& b = b_board.cpu();
  scramble(a, 2);
  Sh4State first;
  a.capture_state(first);
  ASSERT_TRUE(b.restore_state(first));
  EXPECT_EQ(std::memcmp(a.reg, b.reg, sizeof(a.reg)), 0);
  EXPECT_EQ(b.t(), 1u);
  EXPECT_EQ(b.interrupt_pending, 1);
  EXPECT_EQ(b.chosen_source, 27);
  Sh4State second;
  b.capture_state(second);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
  // Restoring into the same CPU changes nothing either.
  ASSERT_TRUE(a.restore_state(first));
  a.capture_state(second);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
}

// Restore moves bit 0 of the stored sr into t and clears it from sr, so 0x700000F1 becomes sr
// 0x700000F0 with T 1.
TEST(Sh4State, StoredSrCarriesT) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  Sh4State state;
  cpu.capture_state(state);
  state.sr = 0x700000F1;
  ASSERT_TRUE(cpu.restore_state(state));
  EXPECT_EQ(cpu.sr(), 0x700000F0u);
  EXPECT_EQ(cpu.t(), 1u);
  // No bank exchange: the record already holds the selected bank.
  state.r[0] = 0x11;
  state.r_bank[0] = 0x22;
  state.sr = 0x00000000;
  ASSERT_TRUE(cpu.restore_state(state));
  EXPECT_EQ(cpu.r(0), 0x11u);
  EXPECT_EQ(cpu.reg[sh4r::r_bank], 0x22u);
}

// Restore replaces only the record's fields: the on-chip image, the write page map and the hook
// stay, while generation changes and idle_map is emptied.
TEST(Sh4State, RestoreKeepsImageMapsAndHookAndMakesCodeStale) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  Sh4State state;
  cpu.capture_state(state);
  cpu.write_onchip32(0x000038, 0x1C);  // QACR0
  cpu.hook_armed = 1;
  cpu.hook_address = 0x0C002030;
  cpu.idle_map[0x8C000000] = 0x8C000000;
  const uint32_t generation = cpu.generation;
  uint8_t* page = cpu.write_pages[0x0C000];
  ASSERT_TRUE(cpu.restore_state(state));
  EXPECT_EQ(cpu.read_onchip32(0x000038), 0x1Cu);
  EXPECT_EQ(cpu.write_pages[0x0C000], page);
  EXPECT_EQ(cpu.hook_armed, 1);
  EXPECT_EQ(cpu.hook_address, 0x0C002030u);
  EXPECT_NE(cpu.generation, generation);
  EXPECT_TRUE(cpu.idle_map.empty());
}

// A record from a file is not trusted: what would index past a table is
// refused with the CPU left as it was; flag bytes are read as 0 or 1.
TEST(Sh4State, CorruptRecordsAreRefusedOrClamped) {
  // A corruption applied to a captured record, whether restore_state must accept it, and a check
  // run only when it is accepted.
  struct Case {
    const char* name;
    void (*corrupt)(Sh4State&);
    bool accepted;
    void (*check)(Sh4&);
  };
  const Case cases[] = {
      {"source index 45", [](Sh4State& s) { s.chosen_source = 45; }, false, nullptr},
      {"source index -2", [](Sh4State& s) { s.chosen_source = -2; }, false, nullptr},
      {"source index huge", [](Sh4State& s) { s.chosen_source = 0x7FFFFFFF; }, false, nullptr},
      {"pending without a source", [](Sh4State& s) { s.interrupt_pending = 1, s.chosen_source = -1; }, false,
       nullptr},
      {"run state 3", [](Sh4State& s) { s.run_state = 3; }, false, nullptr},
      // SZ and PR together: no program can set it, translated code assumes it away.
      {"FPSCR with SZ and PR", [](Sh4State& s) { s.fpscr = (1u << 20) | (1u << 19); }, false, nullptr},
      {"FPSCR with SZ, PR and more", [](Sh4State& s) { s.fpscr = 0xFFFFFFFF; }, false, nullptr},
      // Bits above the 22 that exist are dropped, the rest kept.
      {"FPSCR bits 22-31", [](Sh4State& s) { s.fpscr = 0xFFC40001; }, true,
       [](Sh4& cpu) { EXPECT_EQ(cpu.reg[sh4r::fpscr], 0x00040001u); }},
      {"FPSCR with SZ alone and bit 31", [](Sh4State& s) { s.fpscr = 0x80100000; }, true,
       [](Sh4& cpu) { EXPECT_EQ(cpu.reg[sh4r::fpscr], 0x00100000u); }},
      {"DMA armed byte 7", [](Sh4State& s) { s.dma_armed[2] = 7; }, true,
       [](Sh4& cpu) { EXPECT_EQ(cpu.dma_armed[2], 1); }},
      {"DMA armed byte 0xFF", [](Sh4State& s) { s.dma_armed[0] = 0xFF; }, true,
       [](Sh4& cpu) { EXPECT_EQ(cpu.dma_armed[0], 1); }},
      {"timer running 2", [](Sh4State& s) { s.tmu_running[1] = 2; }, true,
       [](Sh4& cpu) { EXPECT_EQ(cpu.tmu_running[1], 1); }},
      {"counter running 0x80", [](Sh4State& s) { s.pmc_running[0] = 0x80; }, true,
       [](Sh4& cpu) { EXPECT_EQ(cpu.pmc_running[0], 1); }},
      {"interrupt pending 5", [](Sh4State& s) { s.interrupt_pending = 5, s.chosen_source = 3; }, true,
       [](Sh4& cpu) {
         EXPECT_EQ(cpu.interrupt_pending, 1);
         EXPECT_EQ(cpu.chosen_source, 3);
       }},
      {"source pending 9", [](Sh4State& s) { s.sources[30].pending = 9; }, true,
       [](Sh4& cpu) { EXPECT_EQ(cpu.sources[30].pending, 1u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sh4TestBoard board;
    Sh4& cpu = board.cpu();
    scramble(cpu, 3);
    // Pending is cleared so the record starts valid and each case's corruption is the only thing
    // wrong with it.
    cpu.interrupt_pending = 0;
    cpu.chosen_source = -1;
    Sh4State before;
    cpu.capture_state(before);
    Sh4State record = before;
    record.pc = 0x8C00BEEF;  // would show a partial restore
    c.corrupt(record);
    // stderr is captured so a refusal can be shown to print a line containing "ERROR: ".
    testing::internal::CaptureStderr();
    const bool accepted = cpu.restore_state(record);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted);
    // A refused record must leave the captured state equal to the one before, byte for byte, so
    // every check runs before any field is written; an accepted one must carry its new pc, showing
    // the whole record went in.
    if (!c.accepted) {
      EXPECT_NE(err.find("ERROR: "), std::string::npos);
      Sh4State after;
      cpu.capture_state(after);
      EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    } else {
      EXPECT_EQ(cpu.pc(), 0x8C00BEEFu);
      c.check(cpu);
    }
  }
}

// save_sh4 writes one item: 4 bytes ahead of the 1056-byte record, which the file size checks
// exactly.
TEST(Sh4State, SaveAndLoadAsOneItem) {
  test::TempDir dir;
  const std::string path = dir.file("cpu.state");
  Sh4TestBoard a_board;
  scramble(a_board.cpu(), 4);
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    StateStream out{f, StateStream::kWrite};
    EXPECT_TRUE(save_sh4(out, a_board.cpu()));
    std::fclose(f);
  }
  EXPECT_EQ(std::filesystem::file_size(path), 4u + 1056u);
  Sh4TestBoard b_board;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    StateStream in{f, StateStream::kRead};
    EXPECT_TRUE(load_sh4(in, b_board.cpu()));
    std::fclose(f);
  }
  Sh4State a, b;
  a_board.cpu().capture_state(a);
  b_board.cpu().capture_state(b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

  // A truncated item restores nothing.
  std::filesystem::resize_file(path, 4 + 1000);
  Sh4TestBoard c_board;
  Sh4State before, after;
  c_board.cpu().capture_state(before);
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    StateStream in{f, StateStream::kRead};
    // With the file cut to 4 + 1000 bytes, load_sh4 must fail and c_board must keep its state
    // unchanged.
    EXPECT_FALSE(load_sh4(in, c_board.cpu()));
    std::fclose(f);
  }
  c_board.cpu().capture_state(after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
}

// fail_at_op reports block.start plus two bytes per op index: op 5 of a block at 0x8C001000 gives
// 0x8C00100A. With sh4_in_slot it reports the current pc instead, the target the branch already
// set.
TEST(Sh4Fail, FailAtOpReportsTheInstructionsAddress) {
  Sh4TestBoard board;
  Sh4& cpu = board.cpu();
  Sh4Block block{};
  block.start = 0x8C001000;
  block.length = 8;
  cpu.current_block = &block;
  cpu.pr() = 0x8C000123;
  EXPECT_DEATH(cpu.fail_at_op(5, 0, "illegal"),
               "FATAL: sh4 M pc 8C00100A pr 8C000123 sr 700000F0: illegal \\(8C00100A\\)");
  cpu.pc() = 0x8C004000;  // the target a branch set
  EXPECT_DEATH(cpu.fail_at_op(5, sh4_in_slot, "in the slot"),
               "FATAL: sh4 M pc 8C004000 pr 8C000123 sr 700000F0: in the slot \\(8C004000\\)");
}

// The context shows S for a slave and the sr with T folded into bit 0, 0x700000F0 becoming
// 700000F1; fail prints its value as eight hex digits in parentheses.
TEST(Sh4Fail, SlaveAndTAppearInTheContext) {
  Sh4TestBoard::Options options;
  options.master = false;
  Sh4TestBoard board(options);
  board.cpu().t() = 1;
  EXPECT_DEATH(board.cpu().fail("what", 0x1234),
               "FATAL: sh4 S pc A0000000 pr 00000000 sr 700000F1: what \\(00001234\\)");
}

// A slave starts held with run_state 1; release sets it to 0 and raises exit_request so the run
// loop notices.
TEST(Sh4Release, HeldSlaveRunsAfterRelease) {
  Sh4TestBoard::Options options;
  options.master = false;
  Sh4TestBoard board(options);
  Sh4& cpu = board.cpu();
  EXPECT_EQ(cpu.run_state, 1u);
  cpu.exit_request = 0;
  cpu.release();
  EXPECT_EQ(cpu.run_state, 0u);
  EXPECT_EQ(cpu.exit_request, 1);
}

// A table's range is cleared exactly: whole pages handed back read as zeros,
// ragged ends cleared by hand, and nothing outside the range changes.
TEST(Sh4Tables, ClearingARangeZeroesExactlyThatRange) {
  // Five 4096-byte pages. The cases cover the whole table, whole pages at a page boundary, an
  // unaligned start spanning pages, a range inside one page crossing into the next, both ends
  // ragged, and the single last byte of the second page.
  constexpr size_t bytes = 5 * 4096;
  struct Case {
    size_t from, count;
  };
  for (const Case& c : {Case{0, bytes}, Case{4096, 2 * 4096}, Case{100, 3 * 4096}, Case{4000, 200},
                        Case{1, bytes - 2}, Case{8191, 1}}) {
    // Sh4FreeDelete is given the byte count the table was allocated with.
    Sh4Table<uint8_t> table(static_cast<uint8_t*>(sh4_zeroed_table(bytes)), Sh4FreeDelete{bytes});
    // Every byte is first set to 0xA5 so cleared and untouched bytes can be told apart.
    std::memset(table.get(), 0xA5, bytes);
    sh4_clear_table(table.get(), c.from, c.count);
    for (size_t i = 0; i < bytes; ++i) {
      const bool inside = i >= c.from && i < c.from + c.count;
      ASSERT_EQ(table[i], inside ? 0 : 0xA5) << "byte " << i << " clearing " << c.count << " from " << c.from;
    }
  }
}

}  // namespace
}  // namespace vesk
