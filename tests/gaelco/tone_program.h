#pragma once

// The homebrew program release_and_tone of each revision, as the tests that
// run it load it (VESK_GAELCO_PROGRAMS names the folder it is built in).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/files.h"
#include "gaelco_fixture.h"

namespace vesk::test {

inline std::vector<uint8_t> tone_program(Revision r) {
  const std::string path = std::string(VESK_GAELCO_PROGRAMS) + "/release_and_tone_" +
                           (r == Revision::nand ? "nand" : "nor") + ".bin";
  auto bytes = read_whole_file(path);
  if (!bytes || bytes->size() != 1024) ADD_FAILURE() << "no test program at " << path;
  return bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>(1024);
}

}  // namespace vesk::test
