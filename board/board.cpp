// The board interfaces' destructors: their one out-of-line definition, so
// that each interface's type information lives in this library.

#include "board/board.h"

namespace vesk {

Board::~Board() = default;
HikaruScreen::~HikaruScreen() = default;
HikaruPanel::~HikaruPanel() = default;

}  // namespace vesk
