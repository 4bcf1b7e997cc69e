// The cabinet link's settings from the environment and the next cabinet's address.

#include "net/net_setup.h"

#include <cstdio>
#include <cstring>

#include "common/log.h"

namespace vesk {

namespace {

// 1 to 5 decimal digits valued 1 to 65535.
std::optional<uint16_t> port_number(const std::string& text) {
  // The length test comes before any arithmetic, so at most five digits build the value and it
  // cannot overflow. An empty text fails here, "65536" passes the length test but fails the range
  // test below, and "0" also fails that range test.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + uint32_t(ch - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return uint16_t(value);
}

// Tells, once for each value in the life of the process (a board built
// again reads the environment again), a switch that changes nothing because
// VESK_NETBD is not set.
void tell_ignored(const char* name, const char* value) {
  static constexpr const char* kWithout = "%s=%s without VESK_NETBD (none, loop or ring): ignored\n";
  static constexpr const char* kNoPort =
      "%s=%s: not a port (1 to 65535), and without VESK_NETBD (none, loop or ring): ignored\n";
  const bool port = std::strcmp(name, "VESK_NETBD_PORT") == 0;
  // The longer message applies only to VESK_NETBD_PORT and only when its value is not a port. For
  // example, VESK_NETBD_PORT=0 gets it, while VESK_NETBD_NEXT=anything gets the short one.
  const char* format = port && !port_number(value) ? kNoPort : kWithout;
  char text[512];
  std::snprintf(text, sizeof text, format, name, value);
  // The formatted text carries the value, so a new value for the same switch makes a new text to
  // judge.
  if (should_tell(format, text)) log_error("%s", text);
}

}  // namespace

bool apply_net_environment(NetLinkSettings& settings, const EnvLookup& env) {
  const char* mode = env("VESK_NETBD");
  if (!mode) {
    // The game's own link settings stand; the other switches only say so.
    for (const char* name : {"VESK_NETBD_PORT", "VESK_NETBD_NEXT", "VESK_NETBD_CABINET"}) {
      if (const char* value = env(name)) tell_ignored(name, value);
    }
    return true;
  }
  // Once a mode is given, every field starts from the defaults, not from the game's stored
  // settings. Switches left unset keep those defaults.
  settings = NetLinkSettings{};
  const char* port = env("VESK_NETBD_PORT");
  bool right = true;
  // Only these three exact lowercase words are modes. "Ring" or "2" is not right.
  if (std::strcmp(mode, "none") == 0) settings.mode = 0;
  else if (std::strcmp(mode, "loop") == 0) settings.mode = 1;
  else if (std::strcmp(mode, "ring") == 0) settings.mode = 2;
  else right = false;
  // The port is parsed even after a bad mode, so the single error line reports both values.
  if (port) {
    const std::optional<uint16_t> number = port_number(port);
    if (number) settings.port = *number;
    else right = false;
  }
  if (!right) {
    log_error("VESK_NETBD=%s VESK_NETBD_PORT=%s: not right (none, loop or ring; a port): no network board\n", mode,
              port ? port : "");
    settings.mode = 0;
    return false;
  }
  const char* next = env("VESK_NETBD_NEXT");
  settings.next_cabinet = next ? next : "";
  // Only one digit from 1 to 8 is a cabinet. "0", "9" and "10" are reported, the cabinet stays 0,
  // and the result is still true.
  settings.cabinet = 0;
  if (const char* cabinet = env("VESK_NETBD_CABINET")) {
    if (std::strlen(cabinet) == 1 && cabinet[0] >= '1' && cabinet[0] <= '8') {
      settings.cabinet = cabinet[0] - '0';
    } else {
      log_error("VESK_NETBD_CABINET=%s: not 1 to %u: settings left as they are\n", cabinet, 8u);
    }
  }
  return true;
}

std::optional<NetAddress> next_cabinet_address(const std::string& text, uint16_t listen_port) {
  NetAddress address;
  // The split is at the last colon. A text with more than one colon leaves a colon in the host,
  // and the check below refuses it.
  const size_t colon = text.rfind(':');
  std::optional<uint16_t> port;
  if (text.empty()) port = listen_port;
  else if (colon == std::string::npos) port = uint16_t(13404);
  else port = port_number(text.substr(colon + 1));
  address.host = colon == std::string::npos ? text : text.substr(0, colon);
  // A host with a space or a tab is refused as well.
  if (!port || address.host.find_first_of(" \t:") != std::string::npos) {
    log_error("network board: the next cabinet '%s' is not an address or address:port: no network board\n",
              text.c_str());
    return std::nullopt;
  }
  if (address.host.empty()) address.host = "127.0.0.1";
  address.port = *port;
  return address;
}

}  // namespace vesk
