#include "common/env.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace vesk {

bool env_flag(const char* name, bool fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  if (strcasecmp(value, "true") == 0 || std::strcmp(value, "1") == 0) return true;
  if (strcasecmp(value, "false") == 0 || std::strcmp(value, "0") == 0) return false;
  return fallback;
}

}  // namespace vesk
