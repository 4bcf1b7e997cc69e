// Which of the 65,536 opcodes the 68000 defines: the core's instruction
// table against the m68k cross objdump's 68000 disassembler, when there is one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "net/m68000_ea.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk::test {
namespace {

// Opcodes the disassembler accepts for the 68000 although the 68000 does not
// define them: SUBQ.B to an address register (byte size is not allowed
// there), 0x4AFD (a later family member's SWBEG) and every line-1111 opcode
// (coprocessor forms; on the 68000 all of line 1111 takes vector 11).
bool disassembler_only(uint16_t op) { return (op & 0xF1F8) == 0x5108 || op == 0x4AFD || op >= 0xF000; }

bool defined_here(uint16_t op) {
  const M68000Handler h = m68000_handlers()[op];
  return h != m68k::refuse_illegal && h != m68k::refuse_line_a && h != m68k::refuse_line_f;
}

TEST(M68000Decoder, OpcodesDefinedAsTheCrossDisassemblerSeesThem) {
#ifndef VESK_M68K_OBJDUMP
  GTEST_SKIP() << "no m68k objdump";
#else
  // Each opcode followed by five NOPs: whatever extension words it takes,
  // the next opcode starts 12 bytes on.
  TempDir folder;
  std::string bytes;
  for (uint32_t op = 0; op < 65536; ++op) {
    bytes += char(op >> 8);
    bytes += char(op);
    for (int k = 0; k < 5; ++k) bytes += "\x4E\x71";
  }
  write_file(folder.path() / "all.bin", bytes);
  const std::string command = std::string(VESK_M68K_OBJDUMP) + " -D -b binary -m m68k:68000 '" +
                              folder.file("all.bin") + "'";
  const test::CommandRun listing = test::run_command(command);
  ASSERT_EQ(listing.status, 0);
  std::vector<int> objdump(65536, -1);  // 1 an instruction, 0 undefined
  const std::regex form(R"(^\s*([0-9a-f]+):\s+(?:[0-9a-f]{4} )+\s*(\S+))");
  std::istringstream lines(listing.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, form)) continue;
    const unsigned long address = std::strtoul(m[1].str().c_str(), nullptr, 16);
    if (address % 12) continue;
    const std::string name = m[2].str();
    objdump[address / 12] = name != ".short" && name != "illegal" && !disassembler_only(uint16_t(address / 12));
  }
  int differences = 0;
  for (uint32_t op = 0; op < 65536; ++op) {
    ASSERT_NE(objdump[op], -1) << "no disassembly of " << std::hex << op;
    if (bool(objdump[op]) != defined_here(uint16_t(op)) && ++differences <= 20)
      ADD_FAILURE() << std::hex << "opcode " << op << ": objdump " << (objdump[op] ? "defines" : "refuses")
                    << " it, the core " << (defined_here(uint16_t(op)) ? "defines" : "refuses") << " it";
  }
  EXPECT_EQ(differences, 0);
#endif
}

}  // namespace
}  // namespace vesk::test
