/*
 * Disassembles raw x86-64 bytes by writing them to a temporary file, running objdump over it and
 * parsing each instruction line into an offset and a text with blanks collapsed.
 * X64DisassemblyCheck lays the added pieces end to end in one buffer, records each piece's start
 * and length, and disassembles the buffer once in run(). Each piece is then matched against the
 * instructions whose offsets fall inside it, after its "@+N" targets are turned into absolute
 * addresses from the piece's start. A piece also fails when its first instruction does not begin
 * at its start or its last one runs past its end.
 */
#include "support/x64_disassembly.h"

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk::test {

namespace {

// Each run of spaces and tabs becomes one space, and runs at the start or end are dropped: "
// mov\t  eax,1 " gives "mov eax,1".
std::string collapse_blanks(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Replaces each "@+N" by the hex address start + N as objdump writes it.
std::string resolve_targets(const std::string& text, uint32_t start) {
  static const std::regex kTarget("@\\+([0-9a-fA-F]+)");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), kTarget);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, it->position() - last);
    char address[32];
    // The offset is read as hex and added to the piece start: start 0x10 with "@+1a" gives "0x2a".
    std::snprintf(address, sizeof address, "0x%x", start + static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)));
    out += address;
    last = it->position() + it->length();
  }
  return out + text.substr(last);
}

}  // namespace

std::vector<X64Instruction> disassemble_x64(const std::vector<uint8_t>& bytes) {
  TempDir dir;
  const std::string path = dir.file("code.bin");
  write_file(path, std::string(bytes.begin(), bytes.end()));
  // Wide enough that no instruction's bytes wrap onto a second line.
  const std::string command = "objdump -D -b binary -m i386:x86-64 -M intel --insn-width=16 '" + path + "' 2>/dev/null";
  std::vector<X64Instruction> out;
  // Keeps only lines with an offset, a tab, the hex byte column and a tab; header and blank lines
  // fail the match and are skipped.
  static const std::regex kLine("^\\s*([0-9a-f]+):\\t[0-9a-f ]+\\t(.*)$");
  std::istringstream lines(run_command(command).output);
  std::string text;
  while (std::getline(lines, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::smatch match;
    if (!std::regex_match(text, match, kLine)) continue;
    out.push_back({static_cast<uint32_t>(std::stoul(match[1], nullptr, 16)), collapse_blanks(match[2])});
  }
  return out;
}

void X64DisassemblyCheck::add(std::vector<uint8_t> bytes, std::string expected, std::string label) {
  // The piece's start is the buffer length before its bytes are appended, so the second of two
  // 3-byte pieces starts at 3.
  pieces_.push_back({static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(bytes.size()), std::move(expected),
                     std::move(label)});
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::vector<std::string> X64DisassemblyCheck::run(size_t limit) const {
  std::vector<std::string> failures;
  std::vector<X64Instruction> instructions = disassemble_x64(bytes_);
  // An empty result is reported as a single failure, since no piece could be compared.
  if (instructions.empty()) {
    failures.push_back("objdump gave no disassembly");
    return failures;
  }
  std::map<uint32_t, const X64Instruction*> by_offset;
  // The map holds pointers into `instructions`, which lives until run returns.
  for (const X64Instruction& instruction : instructions) by_offset[instruction.offset] = &instruction;
  for (const Piece& piece : pieces_) {
    std::string seen;
    auto it = by_offset.lower_bound(piece.start);
    // False when the previous piece's last instruction ran over this piece's start.
    bool aligned = it != by_offset.end() && it->first == piece.start;
    for (; it != by_offset.end() && it->first < piece.start + piece.length; ++it) {
      if (!seen.empty()) seen += "; ";
      seen += it->second->text;
    }
    // After the loop, `it` is the first instruction at or past the piece's end; one starting
    // anywhere but exactly there means the piece's last instruction ran past its end. The last
    // piece has no such instruction and is not flagged this way.
    bool ends_inside = it != by_offset.end() && it->first != piece.start + piece.length;
    std::string expected = resolve_targets(piece.expected, piece.start);
    if (!aligned || ends_inside || seen != expected) {
      // Every piece is still checked; failures beyond `limit` are dropped.
      if (failures.size() < limit) failures.push_back(piece.label + ": objdump shows \"" + seen + "\", expected \"" + expected + "\"");
    }
  }
  return failures;
}

}  // namespace vesk::test
