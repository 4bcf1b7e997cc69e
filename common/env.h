#pragma once

namespace vesk {

// A boolean switch from the environment: "TRUE"/"FALSE" in any case, or
// exactly "1"/"0"; unset or anything else gives `fallback`.
bool env_flag(const char* name, bool fallback);

}  // namespace vesk
