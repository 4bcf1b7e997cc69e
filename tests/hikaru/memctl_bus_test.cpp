/*
 * Checks MemctlBus, the address map behind the memory controller, which turns bus reads, writes,
 * word copies and span requests into accesses to the master, slave and command RAMs, the two
 * texture banks, the ROM board and the sound and network windows. Device side effects go to
 * FakeDevices, which records each call as one formatted line, and tests drain it with take() so
 * each check sees only its own calls. The fixture builds zero-filled memories of the board's
 * sizes, an EPROM whose every word holds its own offset and a mask ROM of 0x77 bytes, and hands
 * their spans to the bus. The last tests put a MemCtl on top of the map through MapHost, to see
 * its DMA and windows reach the map.
 */
#include "hikaru/memctl_bus.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hikaru/memctl.h"

namespace vesk {
namespace {

// One mebibyte, the unit of every memory size below.
constexpr uint32_t kMemctlMiB = 1 << 20;

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 160-byte buffer, where vsnprintf cuts longer text short; the attribute lets the
// compiler check the arguments against the format.
std::string format(const char* f, ...) {
  char text[160];
  va_list args;
  va_start(args, f);
  std::vsnprintf(text, sizeof text, f, args);
  va_end(args);
  return text;
}

// Zero-filled memory whose untouched pages are never committed.
struct ZeroMemory {
  explicit ZeroMemory(size_t n) : bytes(static_cast<uint8_t*>(std::calloc(n, 1)), &std::free), size(n) {}
  std::span<uint8_t> span() { return {bytes.get(), size}; }
  // memcpy reads the four bytes at any offset in host order, with no alignment needed.
  uint32_t word(size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes.get() + offset, 4);
    return w;
  }
  void set_word(size_t offset, uint32_t w) { std::memcpy(bytes.get() + offset, &w, 4); }
  // Released with std::free, to match the calloc that allocated it.
  std::unique_ptr<uint8_t, decltype(&std::free)> bytes;
  size_t size;
};

using Calls = std::vector<std::string>;

// Every overridden call is appended to calls as one line in a fixed format, so tests compare the
// order and the arguments of device calls as strings.
class FakeDevices final : public MemctlBus::Devices {
 public:
  void texture_bank_written(unsigned bank) override {
    calls.push_back(format("texture_bank_written %u", bank));
  }
  void store_texture_ram(unsigned bank, uint32_t offset, unsigned size, uint64_t value) override {
    calls.push_back(format("store_texture_ram %u %06X %u = %" PRIX64, bank, offset, size, value));
  }
  bool read_sound(unsigned board, uint32_t address, unsigned size, uint64_t& value) override {
    calls.push_back(format("read_sound %u %08X %u", board, address, size));
    // The value is set even when the access goes unanswered, so a test can see whether the bus
    // passes it on.
    value = 0x5050;
    return sound_answers;
  }
  bool write_sound(unsigned board, uint32_t address, unsigned size, uint64_t value) override {
    calls.push_back(format("write_sound %u %08X %u = %" PRIX64, board, address, size, value));
    return sound_answers;
  }
  // Both spans start empty, and an empty span yields no wave span.
  std::span<uint8_t> sound_memory(unsigned board) override { return sound[board]; }
  // 0x7FFFFF folds window offsets into 8 MB.
  uint32_t sound_memory_mask(unsigned board) override { return sound_mask[board]; }
  void before_wave_access(unsigned board, uint32_t offset, uint32_t length, bool write) override {
    calls.push_back(format("before_wave_access %u %06X %X %s", board, offset, length, write ? "W" : "R"));
  }
  bool has_network_board() override { return network; }
  uint32_t network_read(uint32_t offset, unsigned size) override {
    calls.push_back(format("network_read %05X %u", offset, size));
    // The offset in the answer shows which offset each half of a split access read.
    return 0xA0000000 | offset;
  }
  void network_write(uint32_t offset, unsigned size, uint32_t value) override {
    calls.push_back(format("network_write %05X %u = %08X", offset, size, value));
  }
  void invalidate_code(uint32_t address, uint64_t length) override {
    calls.push_back(format("invalidate_code %08X %" PRIu64, address, length));
  }
  void warn_cpu(const char* key, std::string_view text) override {
    // The key is a format string such as "MEMCTL R%u %08X", recorded unformatted ahead of the
    // warning's text.
    calls.push_back("warn_cpu [" + std::string(key) + "] " + std::string(text));
    keys.push_back(key);
  }
  bool bus_tracing() override { return tracing; }
  // Fixed texts that open the trace lines on stdout: cpu_context for the ROM board register page,
  // board_context for the sound windows.
  std::string cpu_context() override { return "M @0C001000 @0C000F00 40000001"; }
  std::string board_context() override { return "[M @0C001000] [S @0C002000] [gpu]"; }

  // Returns the recorded calls and leaves the list empty.
  Calls take() { return std::exchange(calls, {}); }

  Calls calls;
  std::vector<const char*> keys;  // the limiter counts by the key's identity
  std::span<uint8_t> sound[2];
  uint32_t sound_mask[2] = {0x7FFFFF, 0x7FFFFF};
  bool sound_answers = true;
  bool network = false;
  bool tracing = false;
};

class MemctlBusTest : public ::testing::Test {
 protected:
  MemctlBusTest() {
    // Each EPROM word holds its own byte offset, so a read's value says where it came from; for
    // example the word at offset 0x400010 is 0x400010.
    for (uint32_t p = 0; p < eprom.size(); p += 4) std::memcpy(eprom.data() + p, &p, 4);
  }

  uint64_t read(uint32_t address, unsigned size, bool answered = true) {
    // An untouched 0xBAD would show the bus left the value alone; the tests expect 0 from
    // unanswered accesses, except the sound windows, which pass on the device's 0x5050.
    uint64_t value = 0xBAD;
    EXPECT_EQ(bus.read(address, size, value), answered) << std::hex << address;
    return value;
  }

  // Master and slave RAM are 32 MB, command RAM and each texture bank 4 MB, each sound memory 8
  // MB.
  ZeroMemory master{32 * kMemctlMiB}, slave{32 * kMemctlMiB}, command{4 * kMemctlMiB}, texture0{4 * kMemctlMiB}, texture1{4 * kMemctlMiB};
  ZeroMemory sound0{8 * kMemctlMiB}, sound1{8 * kMemctlMiB};
  std::vector<uint8_t> eprom = std::vector<uint8_t>(8 * kMemctlMiB);
  std::vector<uint8_t> maskrom = std::vector<uint8_t>(kMemctlMiB, 0x77);
  Calls reports;
  // The lambda collects the ROM board's reports for the tests to count.
  RomBoard rom{true, 2, eprom, maskrom, [this](std::string_view t) { reports.emplace_back(t); }};
  FakeDevices devices;
  // Declared after the memories, rom and devices, so those are built before the bus takes their
  // spans and references.
  MemctlBus bus{
      {master.span(), slave.span(), command.span(), {texture0.span(), texture1.span()}}, rom, devices};
};

TEST_F(MemctlBusTest, ReadOfExactly0x8C000000Answers4) {
  // Only this exact address, at sizes 1, 2 and 4, answers 4 without calling any device.
  for (unsigned size : {1u, 2u, 4u}) EXPECT_EQ(read(0x8C000000, size), 4u);
  EXPECT_EQ(devices.take(), Calls{});
  // Anything else there is the sound board's window with bit 31 dropped.
  EXPECT_EQ(read(0x8C000004, 4), 0x5050u);
  // An eight-byte read of the same address is not the special case and goes to sound board 0.
  EXPECT_EQ(read(0x8C000000, 8), 0x5050u);
  EXPECT_EQ(devices.take(), (Calls{"read_sound 0 0C000004 4", "read_sound 0 0C000000 8"}));
  EXPECT_TRUE(bus.write(0x8C000000, 4, 9));
  EXPECT_EQ(devices.take(), Calls{"write_sound 0 0C000000 4 = 9"});
}

TEST_F(MemctlBusTest, TextureRamReadsDirectlyAndWritesThroughTheTexturePath) {
  texture1.set_word(0x3FFFFC, 0x11223344);
  // 0x06000000 is bank 1 and 0x04000000 bank 0; reads come straight from the bank's bytes.
  EXPECT_EQ(read(0x063FFFFC, 4), 0x11223344u);
  EXPECT_EQ(read(0x863FFFFE, 2), 0x1122u);  // bit 31 ignored
  // Writes do not touch the bank here: the bus tells which bank changed and hands the store to the
  // texture path, one pair of calls per write.
  EXPECT_TRUE(bus.write(0x04000010, 4, 0xCAFE));
  EXPECT_TRUE(bus.write(0x863FFFFE, 2, 0xBEEF));
  EXPECT_EQ(devices.take(), (Calls{"texture_bank_written 0", "store_texture_ram 0 000010 4 = CAFE",
                                   "texture_bank_written 1", "store_texture_ram 1 3FFFFE 2 = BEEF"}));
  // Past the 4 MB bank nothing answers.
  EXPECT_EQ(read(0x04400000, 4, false), 0u);
  // The warning's key is the unformatted format string, and its text the formatted access: R or W,
  // the width in bits and the address.
  EXPECT_FALSE(bus.write(0x06400000, 1, 0xAB));
  EXPECT_EQ(devices.take(), (Calls{"warn_cpu [MEMCTL R%u %08X] MEMCTL R32 04400000",
                                   "warn_cpu [MEMCTL W%u %08X = %" PRIX64 "] MEMCTL W8 06400000 = AB"}));
}

TEST_F(MemctlBusTest, RamsAreBoundedAndWritesInvalidateCode) {
  EXPECT_TRUE(bus.write(0x40000100, 4, 0x12345678));
  // An eight-byte write reaches master RAM's last eight bytes; its low word lands at offset
  // 0x1FFFFF8.
  EXPECT_TRUE(bus.write(0xF1FFFFF8, 8, 0x0102030405060708ull));  // master RAM, bit 31 ignored
  EXPECT_TRUE(bus.write(0x483FFFFF, 1, 0x99));
  EXPECT_EQ(slave.word(0x100), 0x12345678u);
  EXPECT_EQ(master.word(0x1FFFFF8), 0x05060708u);
  EXPECT_EQ(command.bytes.get()[0x3FFFFF], 0x99);
  EXPECT_EQ(read(0x40000100, 2), 0x5678u);
  EXPECT_EQ(read(0x71FFFFF8, 8), 0x0102030405060708ull);
  EXPECT_EQ(read(0x41000100, 4), 0u);  // the second 16 MB of slave RAM
  // The command RAM is written, never read, from this bus.
  EXPECT_EQ(read(0x48000000, 4, false), 0u);
  // invalidate_code gets the address with bit 31 cleared and the access's byte length for the
  // slave and master RAM writes; the command RAM write at 0x483FFFFF invalidates nothing.
  EXPECT_EQ(devices.take(), (Calls{"invalidate_code 40000100 4", "invalidate_code 71FFFFF8 8",
                                   "warn_cpu [MEMCTL R%u %08X] MEMCTL R32 48000000"}));
}

TEST_F(MemctlBusTest, RomBanksReadThroughTheRomBoardAndTakeNoWrites) {
  EXPECT_EQ(read(0x11000010, 4), 4 * kMemctlMiB + 0x10);  // 2 MB EPROMs: bank 1 is the second 4 MB
  // With bit 31 dropped, 0xA0000000 is 0x20000000, which reads the mask ROM's 0x77 bytes.
  EXPECT_EQ(read(0xA0000000, 1), 0x77u);
  EXPECT_EQ(read(0x30000000, 2), 0xBEEFu);
  EXPECT_EQ(read(0x25000000, 4), 0u);
  // Of these reads, exactly one makes the ROM board report.
  EXPECT_EQ(reports.size(), 1u);
  // ROM takes no writes: the write goes unanswered, with a warning.
  EXPECT_FALSE(bus.write(0x10000000, 4, 0x1234));
  EXPECT_EQ(devices.take(), Calls{"warn_cpu [MEMCTL W%u %08X = %" PRIX64 "] MEMCTL W32 10000000 = 1234"});
}

TEST_F(MemctlBusTest, RomBoardRegisterPageReadsZeroAndTracesOnlyWhenAsked) {
  // The register page reads as 0 and accepts writes, with no device call and no warning.
  EXPECT_EQ(read(0x0A000010, 4), 0u);
  EXPECT_TRUE(bus.write(0x0AFFFFFC, 4, 1));
  EXPECT_EQ(devices.take(), Calls{});
  // With tracing on, each access prints one line: the CPU context, then R or W with the width and
  // the full address, bit 31 kept.
  devices.tracing = true;
  ::testing::internal::CaptureStdout();
  read(0x0A000010, 2);
  bus.write(0x8A000020, 1, 0x5A);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "M @0C001000 @0C000F00 40000001 : MEMCTL R16 0A000010\n"
            "M @0C001000 @0C000F00 40000001 : MEMCTL W8 8A000020 = 5A\n");
}

TEST_F(MemctlBusTest, SoundWindowsAnswerAsTheSoundBoardsDo) {
  // 0x0C000000 is sound board 0's window and 0x0D000000 board 1's; the address is passed on
  // unchanged.
  EXPECT_EQ(read(0x0D700004, 2), 0x5050u);
  devices.sound_answers = false;
  // With the board not answering, the bus reports the access unanswered but warns nothing itself,
  // and the value the device set still comes back.
  EXPECT_EQ(read(0x0C123456, 1, false), 0x5050u);
  EXPECT_FALSE(bus.write(0x8D000000, 4, 7));
  // The sound boards tell their own unanswered accesses.
  EXPECT_EQ(devices.take(),
            (Calls{"read_sound 1 0D700004 2", "read_sound 0 0C123456 1", "write_sound 1 0D000000 4 = 7"}));
}

// Each access of a sound window is traced before the sound board sees it,
// answered or not, with the board's context, the board's letter and the
// offset in the window.
TEST_F(MemctlBusTest, SoundWindowAccessesAreTracedWithTheBoardsContext) {
  ::testing::internal::CaptureStdout();
  read(0x0C700000, 4);
  bus.write(0x0D800000, 2, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // tracing off: no line
  devices.take();
  devices.tracing = true;
  ::testing::internal::CaptureStdout();
  // The trace names board 0 AICA/M and board 1 AICA/S, gives the offset within the board's 16 MB
  // window and, for writes, the value in hex.
  read(0x0C700004, 2);
  EXPECT_TRUE(bus.write(0x8D800010, 4, 0xCAFE));
  EXPECT_TRUE(bus.write(0x0C800008, 8, 0x1122334455667788ull));
  devices.sound_answers = false;
  read(0x0D123456, 1, false);
  EXPECT_FALSE(bus.write(0x0C720000, 1, 0x5A));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[M @0C001000] [S @0C002000] [gpu] : AICA/M R16 @00700004\n"
            "[M @0C001000] [S @0C002000] [gpu] : AICA/S W32 @00800010 = CAFE\n"
            "[M @0C001000] [S @0C002000] [gpu] : AICA/M W64 @00800008 = 1122334455667788\n"
            "[M @0C001000] [S @0C002000] [gpu] : AICA/S R8 @00123456\n"
            "[M @0C001000] [S @0C002000] [gpu] : AICA/M W8 @00720000 = 5A\n");
  // The sound boards still take every access.
  EXPECT_EQ(devices.take(), (Calls{"read_sound 0 0C700004 2", "write_sound 1 0D800010 4 = CAFE",
                                   "write_sound 0 0C800008 8 = 1122334455667788", "read_sound 1 0D123456 1",
                                   "write_sound 0 0C720000 1 = 5A"}));
}

TEST_F(MemctlBusTest, NetworkWindowSplitsEightByteAccesses) {
  devices.network = true;
  EXPECT_TRUE(bus.write(0x0E000010, 8, 0x1111222233334444ull));
  // Each eight-byte access becomes two four-byte ones, lower offset first, the low word at the
  // lower offset; the read joins 0xA0000010 and 0xA0000014 into one value.
  EXPECT_EQ(read(0x0E000010, 8), 0xA0000014A0000010ull);
  EXPECT_EQ(read(0x0E03FFFC, 2), 0xA003FFFCu);
  EXPECT_EQ(devices.take(), (Calls{"network_write 00010 4 = 33334444", "network_write 00014 4 = 11112222",
                                   "network_read 00010 4", "network_read 00014 4", "network_read 3FFFC 2"}));
  // The window is 256 KB (0x40000); its first byte past the end is unanswered.
  EXPECT_EQ(read(0x0E040000, 4, false), 0u);
  EXPECT_EQ(devices.take(), Calls{"warn_cpu [MEMCTL R%u %08X] MEMCTL R32 0E040000"});
}

TEST_F(MemctlBusTest, WithoutANetworkBoardItsFirst64KbAreQuiet) {
  // With no network board, reads of the first 64 KB give 0 and writes are accepted, with no call
  // and no warning.
  EXPECT_EQ(read(0x0E00FFFC, 4), 0u);
  EXPECT_TRUE(bus.write(0x0E000000, 4, 1));
  EXPECT_EQ(devices.take(), Calls{});
  EXPECT_EQ(read(0x0E010000, 4, false), 0u);
  EXPECT_FALSE(bus.write(0x0E010000, 2, 3));
  // From 0x10000 on, one warning for the read and one for the write.
  EXPECT_EQ(devices.take().size(), 2u);
}

TEST_F(MemctlBusTest, EveryOtherAddressIsUnansweredAndTold) {
  for (uint32_t address : {0x00000000u, 0x05000000u, 0x0B000000u, 0x0F000000u, 0x42000000u, 0x49000000u,
                           0x6F000000u, 0x72000000u, 0x7F000000u}) {
    EXPECT_EQ(read(address, 4, false), 0u);
    EXPECT_FALSE(bus.write(address, 2, 0xFFFF));
    // Doubling % makes format emit the key's own %u and %08X literally.
    EXPECT_EQ(devices.take(),
              (Calls{format("warn_cpu [MEMCTL R%%u %%08X] MEMCTL R32 %08X", address),
                     format("warn_cpu [MEMCTL W%%u %%08X = %%" PRIX64 "] MEMCTL W16 %08X = FFFF", address)}));
  }
}

TEST_F(MemctlBusTest, CopyBetweenRamsMovesWordsAndInvalidatesCode) {
  for (uint32_t i = 0; i < 16; ++i) master.set_word(4 * i, 0x100 + i);
  // copy counts in words and returns how many it moved; 16 words invalidate 64 bytes at the
  // destination.
  EXPECT_EQ(bus.copy(0x70000000, 0x40000000, 16), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(slave.word(4 * i), 0x100 + i);
  // A copy may write command RAM even though the bus never reads it.
  EXPECT_EQ(bus.copy(0x40000000, 0x48000100, 3), 3u);
  EXPECT_EQ(command.word(0x108), 0x102u);
  EXPECT_EQ(devices.take(), (Calls{"invalidate_code 40000000 64", "invalidate_code 48000100 12"}));
}

TEST_F(MemctlBusTest, CopyIsCutAtTheEndsOfSourceAndDestination) {
  struct Case {
    uint32_t source, destination, words, copied;
  };
  // Worked case: source 0x71FFFFF8 has 8 bytes left in master RAM, so 2 of 10 words; an EPROM
  // source stops at the end of its 4 MB block; zero words copy nothing and invalidate nothing.
  const Case cases[] = {
      {0x71FFFFF8, 0x40000000, 10, 2},  // source RAM ends
      {0x70000000, 0x41FFFFF8, 10, 2},  // destination RAM ends
      {0x70000000, 0x483FFFFC, 10, 1},  // command RAM ends
      {0x10000000, 0x70000000, 8, 8},   // EPROM bank 0
      {0x103FFFF8, 0x70000000, 8, 2},   // ...to the end of its 4 MB block
      {0x12000000, 0x70000000, 8, 0},   // unpopulated: the controller moves the words itself
      {0x48000000, 0x70000000, 4, 0},   // command RAM is no source
      {0x0C800000, 0x70000000, 4, 0},   // nor is wave RAM
      {0x70000000, 0x10000000, 4, 0},   // ROM is no destination
      {0x70000000, 0x0C800000, 4, 0},  {0x70000000, 0x40000000, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bus.copy(c.source, c.destination, c.words), c.copied)
        << std::hex << c.source << " " << c.destination;
    Calls expected;
    // Only a copy that moved words invalidates, 4 bytes a word at the destination.
    if (c.copied) expected.push_back(format("invalidate_code %08X %u", c.destination, 4 * c.copied));
    EXPECT_EQ(devices.take(), expected);
  }
  // The last copy into 0x70000000 that moved words started at 0x103FFFF8, so its second word is
  // the EPROM word at offset 0x3FFFFC.
  EXPECT_EQ(master.word(4), 0x3FFFFCu);  // the last EPROM copy's second word
}

TEST_F(MemctlBusTest, OverlappingCopyMovesWordsInAscendingOrder) {
  master.set_word(0, 0xAAAA0000);
  master.set_word(4, 0xBBBB0001);
  // Each word is read after the previous one was written, so word 0 is carried forward through all
  // five words.
  EXPECT_EQ(bus.copy(0x70000000, 0x70000004, 4), 4u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(master.word(4 * i), 0xAAAA0000u) << i;
  // Backwards overlap copies as a plain move.
  master.set_word(0x104, 1);
  master.set_word(0x108, 2);
  // With the destination below the source, ascending order reads each word before it is
  // overwritten.
  EXPECT_EQ(bus.copy(0x70000104, 0x70000100, 2), 2u);
  EXPECT_EQ(master.word(0x100), 1u);
  EXPECT_EQ(master.word(0x104), 2u);
}

TEST_F(MemctlBusTest, CopyIntoTextureRamTellsTheScreenOnceAndStoresEachWord) {
  for (uint32_t i = 0; i < 4; ++i) master.set_word(0x20 + 4 * i, 0xC0DE0000 + i);
  // A texture destination goes through the texture path: one texture_bank_written for the whole
  // copy, then one store per word.
  EXPECT_EQ(bus.copy(0x70000020, 0x06000100, 4), 4u);
  EXPECT_EQ(devices.take(),
            (Calls{"texture_bank_written 1", "store_texture_ram 1 000100 4 = C0DE0000",
                   "store_texture_ram 1 000104 4 = C0DE0001", "store_texture_ram 1 000108 4 = C0DE0002",
                   "store_texture_ram 1 00010C 4 = C0DE0003"}));
  // Cut at the bank's end; a destination where no whole word fits still tells the screen.
  EXPECT_EQ(bus.copy(0x70000000, 0x043FFFF8, 4), 2u);
  // 0x043FFFF8 leaves 8 bytes, 2 words: the bank call and two stores make 3 calls.
  EXPECT_EQ(devices.take().size(), 3u);
  // 0x043FFFFE leaves 2 bytes, no whole word.
  EXPECT_EQ(bus.copy(0x70000000, 0x043FFFFE, 4), 0u);
  EXPECT_EQ(devices.take(), Calls{"texture_bank_written 0"});
  // A source that gives nothing tells nothing.
  EXPECT_EQ(bus.copy(0x48000000, 0x04000000, 4), 0u);
  EXPECT_EQ(devices.take(), Calls{});
  // Texture to texture.
  texture0.set_word(8, 0x600D);
  // Texture RAM can be a source: the word is read straight from bank 0 and stored through bank 1's
  // path.
  EXPECT_EQ(bus.copy(0x04000008, 0x06000000, 1), 1u);
  EXPECT_EQ(devices.take(), (Calls{"texture_bank_written 1", "store_texture_ram 1 000000 4 = 600D"}));
}

TEST_F(MemctlBusTest, SpansOfTheRamsTextureRamAndRom) {
  // A read span runs from the address to the end of its memory.
  EXPECT_EQ(bus.read_span(0x40000010).data(), slave.bytes.get() + 0x10);
  EXPECT_EQ(bus.read_span(0x40000010).size(), 32 * kMemctlMiB - 0x10);
  // With bit 31 dropped, 0xF1000000 is master RAM offset 16 MB.
  EXPECT_EQ(bus.read_span(0xF1000000).data(), master.bytes.get() + 16 * kMemctlMiB);
  EXPECT_EQ(bus.read_span(0x06000004).size(), 4 * kMemctlMiB - 4);
  EXPECT_EQ(bus.read_span(0x10000010).data(), eprom.data() + 0x10);
  // An EPROM span stops at the end of its 4 MB block.
  EXPECT_EQ(bus.read_span(0x10000010).size(), 4 * kMemctlMiB - 0x10);
  // No read span for command RAM, for 0x30000000 or for the network window.
  EXPECT_TRUE(bus.read_span(0x48000000).empty());
  EXPECT_TRUE(bus.read_span(0x30000000).empty());
  EXPECT_TRUE(bus.read_span(0x0E000000).empty());

  EXPECT_EQ(bus.write_span(0x48000010).data(), command.bytes.get() + 0x10);
  EXPECT_EQ(bus.write_span(0x48000010).size(), 4 * kMemctlMiB - 0x10);
  // A write span at master RAM's last word is 4 bytes long.
  EXPECT_EQ(bus.write_span(0x71FFFFFC).size(), 4u);
  EXPECT_EQ(bus.write_span(0x41000000).data(), slave.bytes.get() + 16 * kMemctlMiB);
  EXPECT_TRUE(bus.write_span(0x04000000).empty());  // a DMA into texture RAM takes the write path
  EXPECT_TRUE(bus.write_span(0x10000000).empty());
  // 0x48400000 lies past the 4 MB command RAM.
  EXPECT_TRUE(bus.write_span(0x48400000).empty());
  // Spans of the RAMs, texture RAM and ROM call no device.
  EXPECT_EQ(devices.take(), Calls{});
}

TEST_F(MemctlBusTest, WaveRamSpansRunToThePageEndAfterTheWatcherLooked) {
  devices.sound[0] = sound0.span();
  devices.sound[1] = sound1.span();
  devices.sound_mask[1] = 0x1FFFFF;  // 2 MB
  // The span stops at the 4 KB page's end, so offset 0x10 gives 0xFF0 bytes.
  std::span<const uint8_t> r = bus.read_span(0x0C800010);
  EXPECT_EQ(r.data(), sound0.bytes.get() + 0x10);
  EXPECT_EQ(r.size(), 0xFF0u);
  // Board 1's window offset 0x201FFC folds to 0x1FFC, and 4 bytes remain to the page's end.
  std::span<uint8_t> w = bus.write_span(0x8DA01FFC);
  EXPECT_EQ(w.data(), sound1.bytes.get() + 0x1FFC);  // 0x201FFC folded by the 2 MB mask
  EXPECT_EQ(w.size(), 4u);
  // The watcher is told the board, the folded offset, the span's length and R or W before the span
  // is handed out.
  EXPECT_EQ(devices.take(), (Calls{"before_wave_access 0 000010 FF0 R", "before_wave_access 1 001FFC 4 W"}));
  // Not wave RAM, or traced, or no such sound board: no span.
  EXPECT_TRUE(bus.read_span(0x0C000010).empty());
  devices.tracing = true;
  // A traced access gets no span, so it takes the access path that traces.
  EXPECT_TRUE(bus.read_span(0x0C800010).empty());
  devices.tracing = false;
  devices.sound[1] = {};
  EXPECT_TRUE(bus.write_span(0x0D800000).empty());
  EXPECT_EQ(devices.take(), Calls{});
}

TEST_F(MemctlBusTest, EachWarningHasOneKeyForTheLimiter) {
  // Reads share one key whatever their size or address, and writes another, whatever memory they
  // miss.
  read(0x05000000, 4, false);
  read(0x05000004, 2, false);
  bus.write(0x05000000, 4, 1);
  bus.write(0x10000000, 1, 1);
  ASSERT_EQ(devices.keys.size(), 4u);
  EXPECT_EQ(devices.keys[0], devices.keys[1]);
  EXPECT_EQ(devices.keys[2], devices.keys[3]);
  EXPECT_NE(devices.keys[0], devices.keys[2]);
}

// The board's MemCtl::Host as it will be: the bus operations go to the map,
// the controller's signals are recorded.
class MapHost final : public MemCtl::Host {
 public:
  // The bus is held by reference and must outlive the host.
  explicit MapHost(MemctlBus& bus) : bus_(bus) {}
  bool read(uint32_t address, unsigned size, uint64_t& value) override {
    return bus_.read(address, size, value);
  }
  bool write(uint32_t address, unsigned size, uint64_t value) override {
    return bus_.write(address, size, value);
  }
  uint32_t copy(uint32_t source, uint32_t destination, uint32_t words) override {
    return bus_.copy(source, destination, words);
  }
  std::span<const uint8_t> read_span(uint32_t address) override { return bus_.read_span(address); }
  std::span<uint8_t> write_span(uint32_t address) override { return bus_.write_span(address); }
  // Controller signals are recorded in order, not acted on.
  void interrupts_changed() override { signals.push_back("interrupts_changed"); }
  void banks_changed() override { signals.push_back("banks_changed"); }
  void report(std::string_view text) override { signals.emplace_back(text); }

  Calls signals;

 private:
  MemctlBus& bus_;
};

class MemCtlOverTheMapTest : public MemctlBusTest {
 protected:
  // Source to register 0x30, destination to 0x34, then register 0x38 with bit 24 and the word
  // count; the tests read the DMA's results right after this returns.
  void start_dma(uint32_t source, uint32_t destination, uint32_t words) {
    master.write(0x04000030, 4, source);
    master.write(0x04000034, 4, destination);
    master.write(0x04000038, 4, (1u << 24) | words);
  }
  // Reads a controller register through MemCtl's own read at 0x04000000 + offset.
  uint32_t reg(uint32_t offset) {
    uint64_t value = 0;
    master.read(0x04000000 + offset, 4, value);
    return static_cast<uint32_t>(value);
  }

  // host is declared before master so it exists when master takes it; this master is the MemCtl
  // and hides the fixture's master RAM, which the tests reach as MemctlBusTest::master.
  MapHost host{bus};
  MemCtl master{host, true};
};

TEST_F(MemCtlOverTheMapTest, DmaFromMasterRamToSlaveRam) {
  for (uint32_t i = 0; i < 16; ++i) MemctlBusTest::master.set_word(0x100 + 4 * i, 0xAB000000 + i);
  start_dma(0x70000100, 0x40000000, 16);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(slave.word(4 * i), 0xAB000000 + i);
  // After 16 words, source and destination have moved on by 64 bytes and the count reads 0.
  EXPECT_EQ(reg(0x30), 0x70000140u);
  EXPECT_EQ(reg(0x34), 0x40000040u);
  EXPECT_EQ(reg(0x38), 0u);
  // Status 0x1000 and one interrupts_changed once the DMA ends.
  EXPECT_EQ(master.status(), 0x1000);
  EXPECT_EQ(host.signals, Calls{"interrupts_changed"});
  EXPECT_EQ(devices.take(), Calls{"invalidate_code 40000000 64"});
}

TEST_F(MemCtlOverTheMapTest, DmaFromRomAcrossTheEndOfAStrideBlock) {
  // 2 MB EPROMs: bank 0x10 holds 4 MB; the copy stops at its end and goes on
  // from 0x10400000, which repeats the bank's start.
  start_dma(0x103FFFF8, 0x70000000, 4);
  // 0x3FFFF8 and 0x3FFFFC are the EPROM's last two words of the block; 0 and 4 are its first two
  // again.
  EXPECT_EQ(MemctlBusTest::master.word(0), 0x3FFFF8u);
  EXPECT_EQ(MemctlBusTest::master.word(4), 0x3FFFFCu);
  EXPECT_EQ(MemctlBusTest::master.word(8), 0u);
  EXPECT_EQ(MemctlBusTest::master.word(12), 4u);
  // The map's copy runs twice, once on each side of the block's end, each invalidating 8 bytes.
  EXPECT_EQ(devices.take(), (Calls{"invalidate_code 70000000 8", "invalidate_code 70000008 8"}));
}

TEST_F(MemCtlOverTheMapTest, WordsTheMapCannotCopyGoThroughReadAndWrite) {
  start_dma(0x0C800000, 0x70000000, 2);  // wave RAM is no copy source
  // Each word comes from a sound read, 0x5050, and each write invalidates its own 4 bytes.
  EXPECT_EQ(MemctlBusTest::master.word(0), 0x5050u);
  EXPECT_EQ(MemctlBusTest::master.word(4), 0x5050u);
  EXPECT_EQ(devices.take(), (Calls{"read_sound 0 0C800000 4", "invalidate_code 70000000 4",
                                   "read_sound 0 0C800004 4", "invalidate_code 70000004 4"}));
}

TEST_F(MemCtlOverTheMapTest, WindowsReachTheMap) {
  // Writes of register bytes 0x12 and 0x1A each signal banks_changed.
  master.write(0x04000012, 1, 0x70);
  master.write(0x0400001A, 1, 0x8C);
  EXPECT_EQ(host.signals, (Calls{"banks_changed", "banks_changed"}));
  // After those writes, controller address 0x16000010 reaches master RAM offset 0x10.
  EXPECT_TRUE(master.write(0x16000010, 4, 0x600DF00D));
  EXPECT_EQ(MemctlBusTest::master.word(0x10), 0x600DF00Du);
  uint64_t value = 0;
  EXPECT_TRUE(master.read(0x02000000, 4, value));  // bus address 0x8C000000
  EXPECT_EQ(value, 4u);
  EXPECT_TRUE(master.read(0x02000004, 4, value));  // sound board 0
  EXPECT_EQ(value, 0x5050u);
  std::span<const uint8_t> span = master.dma_source(0x16000010);
  EXPECT_EQ(span.data(), MemctlBusTest::master.bytes.get() + 0x10);
  // 0xFFFFF0 is 16 MB less the 0x10 offset.
  EXPECT_EQ(span.size(), 0xFFFFF0u);
}

using MemctlBusDeathTest = MemctlBusTest;

TEST_F(MemctlBusDeathTest, BoundedAccessesPastTheEndStop) {
  uint64_t value;
  // The message gives the offset within the memory: 0x41FFFFFC is slave RAM offset 0x1FFFFFC, and
  // 8 bytes there end 4 past the end.
  EXPECT_DEATH(bus.read(0x41FFFFFC, 8, value), "a read past the end of a memory \\(8 bytes at 01FFFFFC\\)");
  EXPECT_DEATH(bus.write(0x483FFFFE, 4, 0), "a write past the end of a memory \\(4 bytes at 003FFFFE\\)");
  // Texture reads are bounded too: 2 bytes at the bank's last byte.
  EXPECT_DEATH(bus.read(0x043FFFFF, 2, value), "a read past the end of a memory \\(2 bytes at 003FFFFF\\)");
}

}  // namespace
}  // namespace vesk
