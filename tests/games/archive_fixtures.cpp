/*
 * Builds inputs for the archive tests: seeded byte patterns, files written and changed on disk,
 * shell commands run in a folder, and a solid 7z archive put together byte by byte. The 7z builder
 * writes one pack stream, one folder whose only coder is Copy, and one substream and file name per
 * declared size.
 */
#include "games/archive_fixtures.h"

#include "common/crc32.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vesk::test {

Bytes rom_bytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // Xorshift state from the seed, so the same seed and size always give the same bytes.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  size_t i = 0;
  while (i < size) {
    uint32_t r = next();
    // Each step takes a run of 1 to 24 bytes. For example, r = 0x00100A05 gives (r >> 8) % 24 = 2,
    // so a run of 3, and bit 20 set, so 0x05 three times. With bit 20 clear, each byte is a fresh
    // draw.
    size_t run = 1 + (r >> 8) % 24;
    uint8_t value = uint8_t(r);
    bool repeat = (r >> 20) & 1;
    // `i < size` cuts the last run short at the end of the buffer.
    for (size_t k = 0; k < run && i < size; ++k, ++i) bytes[i] = repeat ? value : uint8_t(next());
  }
  return bytes;
}

void put_file(const std::filesystem::path& path, const Bytes& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool run_in(const std::filesystem::path& folder, const std::string& command) {
  // Output is discarded, so only the command's exit status of 0 counts as success.
  std::string line = "cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

int64_t find_in_file(const std::filesystem::path& path, const Bytes& needle) {
  std::ifstream in(path, std::ios::binary);
  Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = std::search(content.begin(), content.end(), needle.begin(), needle.end());
  // An empty needle matches at 0. A missing or unreadable file reads as empty, giving -1 for any
  // other needle.
  return at == content.end() ? -1 : int64_t(at - content.begin());
}

void flip_byte(const std::filesystem::path& path, uint64_t offset) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(std::streamoff(offset));
  char c = 0;
  file.get(c);
  // `get` moved the position past the byte, so the write seeks back to put the complement in its
  // place.
  file.seekp(std::streamoff(offset));
  file.put(char(~c));
}

namespace {

// A 7z NUMBER: a first byte whose leading one bits count the bytes after it
// (little-endian), its other bits the value's top.
void put_number(Bytes& out, uint64_t value) {
  for (unsigned n = 0; n < 8; ++n) {
    // Value 300 fails for n = 0 (limit 128) and fits for n = 1 (limit 16384). It becomes 0x81,
    // then 0x2C.
    if (value < (uint64_t(1) << (8 * n + 7 - n))) {
      out.push_back(uint8_t((0xFF00u >> n) & 0xFF) | uint8_t(value >> (8 * n)));
      for (unsigned k = 0; k < n; ++k) out.push_back(uint8_t(value >> (8 * k)));
      return;
    }
  }
  // Values that need more than 56 bits take a full 0xFF prefix and eight bytes.
  out.push_back(0xFF);
  for (unsigned k = 0; k < 8; ++k) out.push_back(uint8_t(value >> (8 * k)));
}

void put_le(Bytes& out, uint64_t value, unsigned bytes) {
  for (unsigned k = 0; k < bytes; ++k) out.push_back(uint8_t(value >> (8 * k)));
}

}  // namespace

Bytes copy_coded_solid_7z(const std::vector<uint64_t>& declared, const Bytes& packed) {
  uint64_t total = 0;
  for (uint64_t size : declared) total += size;
  Bytes h = {0x01, 0x04, 0x06};  // header, main streams, pack info
  put_number(h, 0);
  put_number(h, 1);
  h.push_back(0x09);  // sizes
  put_number(h, packed.size());
  h.insert(h.end(), {0x00, 0x07, 0x0B});  // end; unpack info, folders
  put_number(h, 1);
  h.push_back(0x00);  // not external
  put_number(h, 1);   // one coder
  h.insert(h.end(), {0x01, 0x00, 0x0C});  // a one-byte id: Copy; its unpack size
  // The unpack size is the sum of the declared sizes, whatever the length of `packed`.
  put_number(h, total);
  h.insert(h.end(), {0x00, 0x08, 0x0D});  // end; substreams, their number
  put_number(h, declared.size());
  h.push_back(0x09);  // the sizes of all but the last
  for (size_t k = 0; k + 1 < declared.size(); ++k) put_number(h, declared[k]);
  h.insert(h.end(), {0x00, 0x00, 0x05});  // end, end; files
  put_number(h, declared.size());
  Bytes names;
  for (size_t k = 0; k < declared.size(); ++k) {
    for (char c : "m" + std::to_string(k) + ".bin") {
      names.push_back(uint8_t(c));
      names.push_back(0);
    }
    // Names are UTF-16LE, each ending in a two-byte zero.
    names.insert(names.end(), {0, 0});
  }
  h.push_back(0x11);  // names
  // The property size counts the external byte as well as the names.
  put_number(h, names.size() + 1);
  h.push_back(0x00);  // not external
  h.insert(h.end(), names.begin(), names.end());
  h.insert(h.end(), {0x00, 0x00});  // end of files, end of header

  Bytes start;
  // The header follows the packed data directly, so its offset equals the packed size.
  put_le(start, packed.size(), 8);
  put_le(start, h.size(), 8);
  put_le(start, crc32(0, h.data(), h.size()), 4);
  Bytes out = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  // The start header's CRC covers the 20 bytes of offset, size and header CRC that follow it.
  put_le(out, crc32(0, start.data(), start.size()), 4);
  out.insert(out.end(), start.begin(), start.end());
  out.insert(out.end(), packed.begin(), packed.end());
  out.insert(out.end(), h.begin(), h.end());
  return out;
}

}  // namespace vesk::test
