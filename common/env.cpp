#include "common/env.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log.h"

namespace vesk {

bool env_flag(const char* name, bool fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  if (strcasecmp(value, "true") == 0 || std::strcmp(value, "1") == 0) return true;
  if (strcasecmp(value, "false") == 0 || std::strcmp(value, "0") == 0) return false;
  // A misspelt switch ("off", "yes", "2") would otherwise be taken silently
  // as its default; each switch and value is told once in the process.
  char text[512];
  std::snprintf(text, sizeof text, "%s=%s: not true, false, 1 or 0; taken as %s\n", name, value,
                fallback ? "true" : "false");
  if (should_tell(name, text)) log_error("%s", text);
  return fallback;
}

std::optional<int64_t> env_number(const char* name, int64_t low, int64_t high) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const char* p = value;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Counted in 64 bits and stopped once past the range, so that no number of
  // digits can overflow.
  const uint64_t limit = negative ? (low < 0 ? 0 - uint64_t(low) : 0) : (high > 0 ? uint64_t(high) : 0);
  uint64_t magnitude = 0;
  bool digits = false, fits = true;
  for (; *p >= '0' && *p <= '9'; ++p) {
    digits = true;
    if (!fits) continue;
    if (magnitude > (UINT64_MAX - 9) / 10) {
      fits = false;
      continue;
    }
    magnitude = magnitude * 10 + uint64_t(*p - '0');
    fits = magnitude <= limit;
  }
  if (digits && fits && *p == 0) {
    const int64_t number = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    if (number >= low && number <= high) return number;
  }
  log_error("%s=%s: not a whole number from %lld to %lld\n", name, value, (long long)low, (long long)high);
  return std::nullopt;
}

uint64_t env_hex(const char* name, uint64_t high, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  const char* p = value;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t number = 0;
  bool digits = false, fits = true;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    digits = true;
    const unsigned digit = *p <= '9' ? unsigned(*p - '0') : unsigned((*p | 0x20) - 'a' + 10);
    // Stopped once past the range, so that no number of digits can overflow.
    if (digit > high || number > (high - digit) / 16) fits = false;
    if (fits) number = number * 16 + digit;
  }
  if (digits && fits && *p == 0) return number;
  char text[512];
  std::snprintf(text, sizeof text, "%s=%s: not a hexadecimal number from 0 to %llX; taken as %llX\n", name,
                value, (unsigned long long)high, (unsigned long long)fallback);
  if (should_tell(name, text)) log_error("%s", text);
  return fallback;
}

}  // namespace vesk
