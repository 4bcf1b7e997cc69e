/*
 * Checks a file's bytes as a 32-bit little-endian SH ELF executable and gathers its entry, its
 * program header layout and its loadable segments into an ElfImage. Each failed check prints one
 * ERROR line through refuse and returns nothing, so only the first problem found is reported.
 * Program headers other than PT_LOAD are skipped, but an interpreter or dynamic header refuses the
 * whole file. Segments keep only their file bytes.
 */
#include "tools/sh4run/elf_image.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"

namespace vesk {

namespace {

constexpr uint16_t em_sh = 42;
constexpr uint16_t et_exec = 2;
constexpr uint32_t pt_load = 1;
constexpr uint32_t pt_interp = 3;
constexpr uint32_t pt_dynamic = 2;
constexpr uint32_t pf_x = 1;
// Programs live below the SH-4's P4 and store-queue areas.
constexpr uint64_t highest_address = 0xE0000000;


std::nullopt_t refuse(const std::string& name, const char* reason) {
  std::fprintf(stderr, "ERROR: %s: %s\n", name.c_str(), reason);
  return std::nullopt;
}

}  // namespace

std::optional<ElfImage> read_sh4_elf(std::span<const uint8_t> f, const std::string& name) {
  // 52 bytes is the size of a 32-bit ELF header, so every fixed-offset header field read below
  // lies inside the file.
  if (f.size() < 52 || std::memcmp(f.data(), "\x7F" "ELF", 4) != 0) return refuse(name, "not an ELF file");
  if (f[4] != 1) return refuse(name, "not a 32-bit ELF file");
  if (f[5] != 1) return refuse(name, "not a little-endian ELF file");
  if (load_le16(f.data() + 18) != em_sh) return refuse(name, "not an SH ELF file");
  if (load_le16(f.data() + 16) != et_exec) return refuse(name, "not a static executable");
  ElfImage image;
  image.entry = load_le32(f.data() + 24);
  const uint32_t phoff = load_le32(f.data() + 28);
  const uint16_t phentsize = load_le16(f.data() + 42);
  const uint16_t phnum = load_le16(f.data() + 44);
  if (phnum == 0) return refuse(name, "no program headers");
  if (phentsize < 32) return refuse(name, "program headers of the wrong size");
  // The sum is taken in 64 bits so that a huge offset or count cannot wrap past the check; with
  // phentsize at least 32, every field the loop reads then lies in the file.
  if (uint64_t(phoff) + uint64_t(phentsize) * phnum > f.size()) return refuse(name, "program headers past the end of the file");
  if (image.entry & 1) return refuse(name, "odd entry address");
  image.program_header_size = phentsize;
  image.program_header_count = phnum;
  for (unsigned k = 0; k < phnum; ++k) {
    const size_t h = phoff + size_t(k) * phentsize;
    const uint32_t type = load_le32(f.data() + h);
    if (type == pt_interp || type == pt_dynamic) return refuse(name, "a dynamically linked program");
    if (type != pt_load) continue;
    const uint32_t offset = load_le32(f.data() + h + 4);
    const uint32_t vaddr = load_le32(f.data() + h + 8);
    const uint32_t filesz = load_le32(f.data() + h + 16);
    const uint32_t memsz = load_le32(f.data() + h + 20);
    const uint32_t flags = load_le32(f.data() + h + 24);
    if (filesz > memsz) return refuse(name, "a segment with more file bytes than memory");
    if (filesz != 0 && uint64_t(offset) + filesz > f.size()) return refuse(name, "a segment past the end of the file");
    // A segment that reaches 0xE0000000 is refused, and the 64-bit sum also catches one that would
    // wrap past 4 GB.
    if (uint64_t(vaddr) + memsz > highest_address) return refuse(name, "a segment outside the program's address space");
    // When the header table lies in this segment's file bytes, its address is the segment's
    // address plus its offset within it: phoff 52 in a segment at offset 0 and address 0x400000
    // gives 0x400034.
    if (phoff >= offset && uint64_t(phoff) + uint64_t(phentsize) * phnum <= uint64_t(offset) + filesz)
      image.program_headers = vaddr + (phoff - offset);
    const auto bytes = filesz ? f.subspan(offset, filesz) : std::span<const uint8_t>();
    image.segments.push_back(ElfSegment{vaddr, memsz, {bytes.begin(), bytes.end()}, (flags & pf_x) != 0});
  }
  if (image.segments.empty()) return refuse(name, "nothing to load");
  return image;
}

}  // namespace vesk
