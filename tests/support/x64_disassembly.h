#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// One instruction as objdump shows it in Intel syntax, with runs of blanks
// collapsed to one space ("mov eax,DWORD PTR [rbx+0x10]").
struct X64Instruction {
  uint32_t offset = 0;
  std::string text;
};

// Disassembles raw x86-64 bytes with `objdump -D -b binary -m i386:x86-64`
// (the bytes are taken to start at address 0). Empty when objdump could not
// be run.
std::vector<X64Instruction> disassemble_x64(const std::vector<uint8_t>& bytes);

// Collects pieces of code with the text they must disassemble to, then checks
// them all with one objdump run. An expected text lists the instructions
// separated by "; "; "@+N" (N in hex) stands for the address N bytes past the
// start of the piece, for jump and call targets.
class X64DisassemblyCheck {
 public:
  void add(std::vector<uint8_t> bytes, std::string expected, std::string label);
  // Failure messages, at most `limit` of them (empty: everything matched).
  std::vector<std::string> run(size_t limit = 10) const;
  size_t size() const { return pieces_.size(); }

 private:
  struct Piece {
    uint32_t start;
    uint32_t length;
    std::string expected;
    std::string label;
  };
  std::vector<uint8_t> bytes_;
  std::vector<Piece> pieces_;
};

}  // namespace vesk::test
