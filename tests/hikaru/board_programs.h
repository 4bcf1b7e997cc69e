#pragma once

// What the whole-board MIE and I/O board tests share: the homebrew Z80 and
// TLCS-90 programs built for them, and a cabinet whose inputs the test sets.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/files.h"
#include "hikaru/hikaru.h"

namespace vesk::test {

// A program assembled into the build's program folder, by name.
inline Bytes board_program(const char* name) {
  const std::string path = std::string(VESK_Z80_PROGRAMS) + "/" + name + ".bin";
  std::optional<Bytes> bytes = read_whole_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or(Bytes{});
}

// The cabinet: `next` is what the board reads at its next poll; a coin is one
// pulse, seen by one poll.
struct ScriptedPanel final : HikaruPanel {
  CabinetInputs next;
  unsigned polls = 0;
  void poll(CabinetInputs& inputs) override {
    ++polls;
    inputs = next;
    next.coins[0] = next.coins[1] = 0;
  }
};

}  // namespace vesk::test
