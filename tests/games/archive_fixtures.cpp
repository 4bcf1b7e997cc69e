#include "games/archive_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vesk::test {

Bytes rom_bytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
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
    size_t run = 1 + (r >> 8) % 24;
    uint8_t value = uint8_t(r);
    bool repeat = (r >> 20) & 1;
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
  std::string line = "cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

int64_t find_in_file(const std::filesystem::path& path, const Bytes& needle) {
  std::ifstream in(path, std::ios::binary);
  Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = std::search(content.begin(), content.end(), needle.begin(), needle.end());
  return at == content.end() ? -1 : int64_t(at - content.begin());
}

void flip_byte(const std::filesystem::path& path, uint64_t offset) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(std::streamoff(offset));
  char c = 0;
  file.get(c);
  file.seekp(std::streamoff(offset));
  file.put(char(~c));
}

}  // namespace vesk::test
