#pragma once

// Built and reset Gaelco boards of both revisions for the tests, with an
// optional program: the boot image of revision 020419, the program image of
// revision 010131.

#include <cstdint>
#include <memory>
#include <vector>

#include "gaelco/atvtrack.h"

namespace vesk::test {

enum class Revision { nand, nor };

inline std::unique_ptr<AtvTrack> make_gaelco(Revision revision, std::vector<uint8_t> program = {},
                                             std::vector<uint8_t> nor = {}) {
  std::unique_ptr<AtvTrack> board;
  if (revision == Revision::nand)
    board = std::make_unique<Ref020419>("test", std::move(program));
  else
    board = std::make_unique<Ref010131>("test", std::move(program), std::move(nor));
  board->build();
  board->reset();
  return board;
}

inline const char* revision_name(Revision r) { return r == Revision::nand ? "020419" : "010131"; }

}  // namespace vesk::test
