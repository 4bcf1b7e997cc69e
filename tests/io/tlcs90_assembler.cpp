#include "tlcs90_assembler.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::test {

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool run(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

std::optional<Tlcs90Assembled> assemble_tlcs90(const std::string& source, const std::string& folder,
                                               std::string& errors) {
  std::string base = folder + "/t90";
  {
    std::ofstream out(base + ".s");
    out << source;
  }
  errors.clear();
  bool assembled = run("cd '" + folder + "' && " VESK_SDASTLCS90 " -l -o t90.s");
  // The linker tells of code placed over other code only in its output.
  const std::string link_log = folder + "/t90.link";
  Tlcs90Assembled result;
  result.listing = read_text(base + ".lst");
  // A listing line: an error letter in column 1, the address at columns
  // 4-7, then the bytes up to the cycle count in brackets.
  std::istringstream lines(result.listing);
  std::string line;
  long last = -1;
  while (std::getline(lines, line)) {
    if (line.size() < 8) continue;
    // Error lines carry their letters in the first columns.
    if (std::islower(static_cast<unsigned char>(line[0])) && line[2] == ' ') errors += line + "\n";
    std::string address = line.substr(3, 4);
    // A long instruction's bytes go on in the next line, without an address.
    bool continued = address == "    " && last >= 0;
    if (!continued && address.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
    if (!continued) last = static_cast<long>(std::stoul(address, nullptr, 16));
    std::string bytes = line.substr(8, line.find('[') == std::string::npos ? 18 : line.find('[') - 8);
    std::istringstream words(bytes);
    std::string word;
    unsigned count = 0;
    while (words >> word && word.size() == 2 && word.find_first_not_of("0123456789ABCDEF") == std::string::npos)
      ++count;
    if (count) result.line_length[static_cast<uint16_t>(last)] += count;
    if (!continued && !count) last = -1;
  }
  if (!assembled || !errors.empty()) return std::nullopt;
  if (!run("cd '" + folder + "' && " VESK_SDLD " -i t90.ihx t90.rel > t90.link 2>&1 && " VESK_MAKEBIN
           " -s 65536 t90.ihx t90.bin 2>> t90.link"))
    return std::nullopt;
  const std::string linked = read_text(link_log);
  if (linked.find("overlap") != std::string::npos) {
    errors = linked;
    return std::nullopt;
  }
  std::string image = read_text(base + ".bin");
  if (image.size() != 65536) return std::nullopt;
  result.image.assign(image.begin(), image.end());
  return result;
}

}  // namespace vesk::test
