#pragma once

// The loadable parts of a static 32-bit little-endian SH-4 ELF executable.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk {

struct ElfSegment {
  uint32_t address;              // where the segment goes (p_vaddr)
  uint32_t memory_size;          // bytes it occupies; past the file bytes it is zero
  std::vector<uint8_t> bytes;    // the file's bytes of it
  bool executable;
};

struct ElfImage {
  uint32_t entry = 0;
  uint32_t program_headers = 0;  // address of the program header table in memory, 0 when not loaded
  uint32_t program_header_size = 0;
  uint32_t program_header_count = 0;
  std::vector<ElfSegment> segments;
};

// The image, or nothing with "ERROR: <name>: <reason>\n" on standard error
// when the bytes are no static SH-4 executable (wrong magic, class, byte
// order, machine or type, a header or segment past the file's end, a segment
// that wraps or reaches the on-chip areas).
std::optional<ElfImage> read_sh4_elf(std::span<const uint8_t> file, const std::string& name);

}  // namespace vesk
