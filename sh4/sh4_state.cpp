// The SH-4's item in a save state.

#include "sh4/sh4_state.h"

#include <cstring>

#include "common/state_stream.h"
#include "sh4/sh4.h"

namespace vesk {

bool save_sh4(StateStream& stream, Sh4& cpu) {
  Sh4State state;
  cpu.capture_state(state);
  return stream.write_item(&state, sizeof(state));
}

bool load_sh4(StateStream& stream, Sh4& cpu) {
  Sh4State state;
  std::memset(&state, 0, sizeof(state));
  if (!stream.read_item(&state, sizeof(state))) return false;
  return cpu.restore_state(state);
}

}  // namespace vesk
