#pragma once

// The cabinet link's settings as the environment may replace them, and the
// next cabinet's address split into its host and port.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board/board.h"

namespace vesk {

// Reads one environment variable (null: unset).
using EnvLookup = std::function<const char*(const char*)>;

// VESK_NETBD, VESK_NETBD_PORT, VESK_NETBD_NEXT and VESK_NETBD_CABINET over
// the settings when VESK_NETBD is set. False, with its ERROR line, when the
// mode or the port is not right: then the cabinet has no network board. A
// wrong cabinet is reported and leaves the cabinet 0 (the seat as stored).
// Without VESK_NETBD the settings stand, and each of the other three that is
// set is told once (for each value) with an ERROR line: it changes nothing.
bool apply_net_environment(NetLinkSettings& settings, const EnvLookup& env);

struct NetAddress {
  std::string host;
  uint16_t port = 0;
};

// The next cabinet: "host", "host:port", ":port" or empty (127.0.0.1 at the
// listening port). Nothing, with its ERROR line, when it is not an address.
std::optional<NetAddress> next_cabinet_address(const std::string& text, uint16_t listen_port);

}  // namespace vesk
