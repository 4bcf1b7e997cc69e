#pragma once

// The "bootrom" sets made of the test BOOTROM and MIE ROM built from our own
// sources (VESK_TEST_BIOS, VESK_TEST_MIE), in a temporary folder.

#include <filesystem>
#include <string>

#include "common/files.h"
#include "support/rom_sets.h"
#include "support/temp_dir.h"

namespace vesk::test {

// The BOOTROM in the newest BIOS version's file, the MIE stub in the MIE's;
// every other file of the entry zeros.
inline SetContents test_bios_contents() {
  return [](const SetFile& f) -> Bytes {
    if (f.name == "hikaru_0.96.bin") return read_whole_file(VESK_TEST_BIOS).value_or(Bytes{});
    if (f.name == "315-6146.bin") return read_whole_file(VESK_TEST_MIE).value_or(Bytes{});
    return {};
  };
}

// A BOOTROM of zeros (which stops the board on a fatal error at once) with
// the MIE stub.
inline SetContents zero_bios_contents() {
  return [](const SetFile& f) -> Bytes {
    if (f.name == "hikaru_0.96.bin") return Bytes(2u << 20, 0);
    if (f.name == "315-6146.bin") return read_whole_file(VESK_TEST_MIE).value_or(Bytes{});
    return {};
  };
}

// The sets written beside the content, the (empty) set folder
// "<dir>/roms/bootrom"; the system folder is "<dir>/system".
struct BootromSets {
  TempDir dir;
  std::filesystem::path roms = dir.path() / "roms";
  std::filesystem::path system = dir.path() / "system";
  std::string content = (roms / "bootrom").string();

  explicit BootromSets(SetForm form) {
    written = write_builtin_sets("bootrom", roms, form, test_bios_contents());
    std::filesystem::create_directories(content);
  }
  std::vector<std::filesystem::path> written;
};

}  // namespace vesk::test
