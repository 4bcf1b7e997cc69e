#pragma once

// Runs short instruction sequences on the SH-4 test board: the snippet is
// placed at 0x8C001000 followed by SLEEP, which ends the run with PC after
// the snippet.

#include <initializer_list>
#include <vector>

#include "support/sh4_test_board.h"

namespace vesk::test {

inline constexpr uint32_t snippet_start = 0x8C001000;
inline constexpr uint16_t op_sleep = 0x001B;
inline constexpr uint16_t op_nop = 0x0009;

// Loads the snippet (and SLEEP) and runs it with a budget of `cycles`; the
// registers are as the caller left them.
inline void run_snippet(Sh4TestBoard& board, const std::vector<uint16_t>& code, int32_t cycles = 1000) {
  std::vector<uint16_t> words(code);
  words.push_back(op_sleep);
  board.load_program(snippet_start, words);
  board.cpu().pc() = snippet_start;
  board.cpu().run_state = 0;
  board.cpu().drop_all_blocks();
  board.cpu().mark_code_stale();
  board.cpu().run(cycles);
}

}  // namespace vesk::test
