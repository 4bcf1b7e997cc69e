#pragma once

#include <cstdint>

namespace vesk::test {

// A TCP port that was free on 127.0.0.1 a moment ago: the system picks it for
// a socket bound to port 0, which is then closed.
uint16_t free_port();

}  // namespace vesk::test
