// The MIE board's interfaces' destructors: their one out-of-line definition,
// so that each interface's type information lives in this library.

#include "io/mie_board.h"

namespace vesk {

IoLineBoard::~IoLineBoard() = default;
MieBoard::~MieBoard() = default;
Drive838_13366::~Drive838_13366() = default;

}  // namespace vesk
