/*
 * Parses text lines of the form "FRAME PORT NAME VALUE" into input changes, each naming a libretro
 * device, index and id, then sorts them by frame. value() replays the sorted changes up to a given
 * frame to get the state of one input, so it relies on that sort.
 */
#include "tools/vesk-testfe/input_script.h"

#include <libretro.h>

#include <algorithm>
#include <charconv>
#include <sstream>

namespace vesk::testfe {

namespace {

// The names are in the order of libretro's joypad ids, so a name's position is its id: B is 0 and
// R3 is 15.
constexpr const char* kButtons[16] = {"B", "Y", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT",
                                      "A", "X", "L",      "R",     "L2", "R2",   "L3",   "R3"};

// The whole text must parse, so "12x" fails, and so does a value out of T's range or a minus sign
// for an unsigned T.
template <typename T>
bool number(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

// The scan stops at the first change after `frame`, and the last matching change wins. With
// changes to 1 at frame 10 and to 0 at frame 20, frame 15 gives 1 and frame 25 gives 0. An input
// that is never changed reads 0.
int16_t InputScript::value(unsigned frame, unsigned port, unsigned device, unsigned index, unsigned id) const {
  int16_t v = 0;
  for (const Change& c : changes) {
    if (c.frame > frame) break;
    if (c.port == port && c.device == device && c.index == index && c.id == id) v = c.value;
  }
  return v;
}

std::optional<InputScript> parse_input_script(std::string_view text, std::string& error) {
  InputScript script;
  std::istringstream lines{std::string(text)};
  std::string line;
  // n counts every line, including blank and comment lines, so the line numbers in errors match
  // the file.
  for (unsigned n = 1; std::getline(lines, line); ++n) {
    std::istringstream fields(line);
    std::string frame, port, name, value, extra;
    // A blank line, or one whose first field starts with '#', is skipped.
    if (!(fields >> frame) || frame[0] == '#') continue;
    auto fail = [&](const char* why) {
      error = "line " + std::to_string(n) + ": " + why;
      return std::nullopt;
    };
    // Reading a fifth field succeeds only when the line has more than four fields.
    if (!(fields >> port >> name >> value) || (fields >> extra))
      return fail("four fields expected: FRAME PORT BUTTON|AXIS VALUE");
    InputScript::Change c{};
    if (!number(frame, c.frame)) return fail("the frame is no number");
    if (!number(port, c.port) || c.port > 15) return fail("the port is not 0 to 15");
    int v = 0;
    if (!number(value, v)) return fail("the value is no number");
    static constexpr const char* kAxes[4] = {"LX", "LY", "RX", "RY"};
    const auto axis = std::find(std::begin(kAxes), std::end(kAxes), name);
    if (axis != std::end(kAxes)) {
      if (v < -32768 || v > 32767) return fail("an axis value is -32768 to 32767");
      // k is 0 to 3 for LX, LY, RX and RY: for example, RY gives k=3, which is the right stick
      // (k≥2) and the Y axis (odd k).
      const unsigned k = unsigned(axis - std::begin(kAxes));
      c.device = RETRO_DEVICE_ANALOG;
      c.index = k < 2 ? RETRO_DEVICE_INDEX_ANALOG_LEFT : RETRO_DEVICE_INDEX_ANALOG_RIGHT;
      c.id = k % 2 == 0 ? RETRO_DEVICE_ID_ANALOG_X : RETRO_DEVICE_ID_ANALOG_Y;
    } else {
      const auto button = std::find(std::begin(kButtons), std::end(kButtons), name);
      unsigned id = 0;
      if (button != std::end(kButtons)) {
        id = unsigned(button - std::begin(kButtons));
      } else if (!number(name, id) || id > 15) {
        return fail("no such button or axis");
      }
      if (v != 0 && v != 1) return fail("a button is 0 or 1");
      c.device = RETRO_DEVICE_JOYPAD;
      c.index = 0;
      c.id = id;
    }
    c.value = int16_t(v);
    script.changes.push_back(c);
  }
  // The stable sort keeps lines with the same frame in file order, so in value() the later line
  // wins.
  std::stable_sort(script.changes.begin(), script.changes.end(),
                   [](const InputScript::Change& a, const InputScript::Change& b) { return a.frame < b.frame; });
  return script;
}

}  // namespace vesk::testfe
