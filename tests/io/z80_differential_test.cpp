// The Z80 core against libz80ex (a black-box model of the chip) on random
// instruction streams: after every instruction all registers, all eight bits
// of F, the memory writes, the port accesses with their 16-bit addresses and
// the T-states must agree, except where the model predates what is known of
// the chip (the whitelist below, each with its reason).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io/z80.h"
#include "io/z80_reference.h"

namespace vesk {
namespace {

// One instruction's bytes drawn from the groups, so the prefixed groups are
// as well covered as the plain one.
std::vector<uint8_t> random_instruction(std::mt19937& rng) {
  auto byte = [&] { return uint8_t(rng()); };
  std::vector<uint8_t> bytes;
  unsigned group = rng() % 100;
  if (group < 35) {
    bytes = {byte()};
  } else if (group < 50) {
    bytes = {0xCB, byte()};
  } else if (group < 70) {
    uint8_t op;
    unsigned kind = rng() % 10;
    if (kind < 6)
      op = uint8_t(0x40 + rng() % 0x40);
    else if (kind < 9)
      op = uint8_t(0xA0 | (rng() % 4) << 3 | (rng() % 4));
    else
      op = byte();  // mostly the 8-T-state no-ops
    bytes = {0xED, op};
  } else if (group < 92) {
    bytes = {uint8_t(rng() & 1 ? 0xDD : 0xFD), byte()};
    if (rng() % 8 == 0)  // a chain of prefixes
      bytes.insert(bytes.begin(), uint8_t(rng() & 1 ? 0xDD : 0xFD));
  } else {
    bytes = {uint8_t(rng() & 1 ? 0xDD : 0xFD), 0xCB, byte(), byte()};
  }
  // Operands: whatever follows, random.
  for (int k = 0; k < 3; ++k) bytes.push_back(byte());
  return bytes;
}

// The opcode after any DD/FD prefixes.
struct Decoded {
  uint8_t prefix = 0;  // 0, 0xCB, 0xED or 0xDD/0xFD (index)
  uint8_t op = 0;
  unsigned ed_at = 0;     // the offset of an ED byte: where a repeat goes back to
  bool index_cb = false;  // DD CB d op / FD CB d op
};
Decoded decode(const std::vector<uint8_t>& bytes) {
  size_t k = 0;
  Decoded d;
  while (bytes[k] == 0xDD || bytes[k] == 0xFD) {
    d.prefix = bytes[k];
    ++k;
  }
  if (bytes[k] == 0xCB || bytes[k] == 0xED) {
    if (!(d.prefix && bytes[k] == 0xCB)) d.prefix = bytes[k];
    d.ed_at = unsigned(k);
    d.index_cb = d.prefix != bytes[k];
    d.op = bytes[k + 1 + (d.prefix == 0xDD || d.prefix == 0xFD ? 1 : 0)];
    return d;
  }
  d.op = bytes[k];
  return d;
}

// What the model gets wrong, with the chip's rule the core follows.
z80_reference::TwoCores::Ignored whitelist(const Decoded& d, bool repeated) {
  z80_reference::TwoCores::Ignored ignored;
  uint8_t& flags = ignored.flags;
  bool plain_or_index = !d.index_cb && (d.prefix == 0 || d.prefix == 0xDD || d.prefix == 0xFD);
  // SCF and CCF: X and Y from A OR (F AND NOT Q); the model takes them from
  // A alone, right only when the previous instruction wrote F.
  if (plain_or_index && (d.op == 0x37 || d.op == 0x3F)) flags |= Z80::kFlagX | Z80::kFlagY;
  // A repeating block instruction takes X and Y from the high byte of PC
  // (the repeat's own PC - 2 computation); INIR/INDR/OTIR/OTDR also rework H
  // and P/V from B in those cycles. The model keeps the values of one step.
  if (d.prefix == 0xED && repeated && (d.op & 0xF4) == 0xB0) {
    flags |= Z80::kFlagX | Z80::kFlagY;
    if (d.op & 2) flags |= Z80::kFlagH | Z80::kFlagPV;
  }
  // EX (SP),HL writes the high byte to SP+1 before the low byte to SP (its
  // fourth and fifth machine cycles); the model writes them the other way.
  if (plain_or_index && d.op == 0xE3) ignored.write_order = true;
  return ignored;
}

// Where the model's MEMPTR differs from the chip's. MEMPTR cannot be given
// to the model, so a stream ends there.
bool model_memptr_differs(const Decoded& d, bool repeated) {
  if (d.prefix != 0xED) return false;
  // A repeating INIR/INDR/OTIR/OTDR leaves MEMPTR = PC + 1 as every
  // repeating block instruction does; the model keeps BC +/- 1 there.
  if (repeated && (d.op & 2)) return true;
  // IN B,(C) and IN C,(C): MEMPTR = BC + 1 of the port read; the model takes
  // the BC after the load.
  return d.op == 0x40 || d.op == 0x48;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes, size_t count) {
  std::string text;
  char buffer[4];
  for (size_t k = 0; k < count && k < bytes.size(); ++k) {
    std::snprintf(buffer, sizeof buffer, "%02X ", bytes[k]);
    text += buffer;
  }
  return text;
}

class DifferentialTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DifferentialTest, RandomStreamsAgreeWithTheModel) {
  std::mt19937 rng(GetParam());
  z80_reference::TwoCores cores;
  unsigned compared = 0;
  for (int stream = 0; stream < 1000; ++stream) {
    cores.randomise(rng);
    // JP nn first: it sets MEMPTR in both, which the model cannot be given.
    uint16_t start = uint16_t(rng());
    std::vector<uint8_t> jump = {0xC3, uint8_t(rng()), uint8_t(rng())};
    cores.place(start, jump);
    cores.set_pc(start);
    ASSERT_EQ(cores.step_and_compare(), "");
    for (int n = 0; n < 100; ++n) {
      std::vector<uint8_t> bytes = random_instruction(rng);
      Decoded d = decode(bytes);
      uint16_t pc = cores.core.pc;
      cores.place(pc, bytes);
      bool halt = !d.index_cb && d.prefix != 0xCB && d.prefix != 0xED && d.op == 0x76;
      if (halt) {
        // HALT: the core's PC is past it (the return address of the
        // interrupt that ends it), the model's stays on it.
        cores.step_both();
        EXPECT_TRUE(cores.core.halted);
        EXPECT_EQ(cores.core.pc, uint16_t(cores.reference_pc() + 1));
        break;
      }
      bool repeated = false;
      std::string difference = cores.step_and_compare([&](uint16_t new_pc) {
        repeated = d.prefix == 0xED && new_pc == uint16_t(pc + d.ed_at);
        return whitelist(d, repeated);
      });
      ASSERT_EQ(difference, "") << "stream " << stream << " instruction " << n << " at " << std::hex << pc
                                << ": " << hex_bytes(bytes, bytes.size());
      ++compared;
      if (model_memptr_differs(d, repeated)) break;
    }
  }
  EXPECT_GT(compared, 20000u);  // the streams really ran
}

// The same with INT and NMI raised now and then: acceptance (IFF1, the EI
// delay), the entry's pushes and T-states in modes 0 (an RST on the bus),
// 1 and 2 (any vector byte), and the handler's first instruction in the same step.
TEST_P(DifferentialTest, InterruptsAgreeWithTheModel) {
  using Line = z80_reference::TwoCores::Line;
  std::mt19937 rng(GetParam());
  z80_reference::TwoCores cores;
  unsigned taken = 0;
  for (int stream = 0; stream < 500; ++stream) {
    cores.randomise(rng);
    uint8_t rst = uint8_t(0xC7 | (rng() % 8) << 3);
    bool vector_byte = rng() & 1;  // mode 2 takes the whole byte
    cores.set_acknowledge_byte(vector_byte ? uint8_t(rng()) : rst);
    uint16_t start = uint16_t(rng());
    cores.place(start, {0xC3, uint8_t(rng()), uint8_t(rng())});
    cores.set_pc(start);
    ASSERT_EQ(cores.step_and_compare(), "");
    bool after_ld_a_ir = false;
    std::vector<uint8_t> previous;
    for (int n = 0; n < 100; ++n) {
      Z80& core = cores.core;
      Line line = Line::none;
      unsigned pick = rng() % 16;
      if (pick == 0)
        line = Line::nmi;
      else if (pick < 5)
        line = Line::maskable;
      // The model holds NMI off after EI as it does INT; the chip's EI delay
      // is for INT only (NMI right after EI is checked in the behaviour
      // tests), so no NMI comes there.
      if (line == Line::nmi && core.ei_pending) line = Line::none;
      bool accepted = line == Line::nmi || (line == Line::maskable && core.iff1 && !core.ei_pending);
      uint16_t at = core.pc;
      if (accepted) {
        if (line == Line::nmi) {
          at = 0x0066;
        } else if (core.interrupt_mode == 2) {
          uint16_t vector = uint16_t(core.i << 8 | cores.bus.acknowledge_byte);
          at = uint16_t(cores.bus.memory[vector] | cores.bus.memory[uint16_t(vector + 1)] << 8);
        } else if (core.interrupt_mode == 1) {
          at = 0x0038;
        } else if (!vector_byte) {
          at = uint16_t(rst & 0x38);  // mode 0 runs the RST on the bus
        } else {
          line = Line::none;  // mode 0 with an arbitrary byte: the Z80 core's own tests
          accepted = false;
        }
      }
      // EI often, so that INT is taken.
      std::vector<uint8_t> bytes =
          rng() % 6 == 0 ? std::vector<uint8_t>{0xFB, 0, 0, 0} : random_instruction(rng);
      Decoded d = decode(bytes);
      cores.place(at, bytes);
      if (!d.index_cb && d.prefix != 0xCB && d.prefix != 0xED && d.op == 0x76)
        break;  // HALT: the two keep different PCs while halted
      bool repeated = false;
      std::string difference = cores.step_and_compare(
          [&](uint16_t new_pc) {
            repeated = d.prefix == 0xED && new_pc == uint16_t(at + d.ed_at);
            auto ignored = whitelist(d, repeated);
            // An NMI accepted right after LD A,I or LD A,R leaves P/V = 0,
            // as an INT does (the flags settle after the acceptance); the
            // model clears it for an INT only.
            if (accepted && after_ld_a_ir && line == Line::nmi) ignored.flags |= Z80::kFlagPV;
            return ignored;
          },
          line);
      ASSERT_EQ(difference, "") << "stream " << stream << " instruction " << n << " at " << std::hex << at
                                << (accepted ? " after an interrupt: " : ": ")
                                << hex_bytes(bytes, bytes.size()) << "; before it "
                                << hex_bytes(previous, previous.size());
      previous = bytes;
      taken += accepted;
      after_ld_a_ir = d.prefix == 0xED && (d.op == 0x57 || d.op == 0x5F);
      if (model_memptr_differs(d, repeated)) break;
    }
  }
  EXPECT_GT(taken, 1000u);  // the interrupts really came
}

INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialTest, ::testing::Values(1u, 2u, 3u, 20261214u));

}  // namespace
}  // namespace vesk
