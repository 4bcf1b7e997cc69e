// The network board's interfaces' destructors: their one out-of-line
// definition, so that each interface's type information lives in this library.

#include "net/net_board.h"

namespace vesk {

NetLink::~NetLink() = default;
NetArrivals::~NetArrivals() = default;
NetBoard837_13404::~NetBoard837_13404() = default;
NetBoardRunner::~NetBoardRunner() = default;
NetCable::~NetCable() = default;
NetLoop::~NetLoop() = default;

}  // namespace vesk
