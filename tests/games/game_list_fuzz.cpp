// Feeds damaged game lists to the game list reader and every entry of those
// that still load to read_game_description. A crash, a hang, a message that
// is not exactly one "ERROR: " line, or a game that reads although it breaks
// a rule of the list (a title too long, an id used twice, a link field past
// its byte, ...) is a failure.
//
// Two ways to run it:
//   game_list_fuzz [iterations] [seed] [seconds]
//     the built-in list and a few small lists, mutated from a fixed seed both
//     as JSON (values swapped for boundary values of other types, keys
//     dropped, members copied between entries) and as bytes (flipped, cut);
//     with seconds above 0 it runs until that time has passed;
//   game_list_libfuzzer [libFuzzer options] corpus
//     the same check as libFuzzer's LLVMFuzzerTestOneInput, built with clang
//     in a sanitizer build (cmake -DVESK_SANITIZE=ON); the seed corpus is
//     tests/games/fuzz_corpus/game_list (the built-in list and each entry
//     with its parent), run with -max_len=120000.

#include <jansson.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "games/builtin_games.h"
#include "games/game.h"

namespace {

using vesk::Game;
using vesk::JsonRef;

// Writes to stdout rather than stderr because stderr may be swapped for a memory stream when a
// rule fails (inside check_game's quiet block, for one), and then aborts so the run stops on the
// first bad input and libFuzzer records the input as a crash.
[[noreturn]] void fail(const std::string& what, std::string_view input) {
  // The "%.*s" form prints exactly input.size() bytes, since a string_view need not end in a NUL;
  // a NUL inside the input still ends the printed text early.
  std::fprintf(stdout, "game_list_fuzz: %s\n--- input ---\n%.*s\n--- end ---\n", what.c_str(),
               static_cast<int>(input.size()), input.data());
  // Flushed by hand because abort is not required to flush open stdio streams.
  std::fflush(stdout);
  std::abort();
}

// Standard error of one call, kept in memory.
class ErrorsInMemory {
 public:
  // Only writes that go through the stderr stream are captured; anything written straight to file
  // descriptor 2 still reaches the terminal. saved_ keeps the real stream so that take can put it
  // back.
  ErrorsInMemory() : saved_(stderr) {
    stream_ = open_memstream(&buffer_, &size_);
    stderr = stream_;
  }
  // Runs take first, so stderr is restored even when the caller never took the text, and only then
  // frees the buffer, which open_memstream leaves to the caller.
  ~ErrorsInMemory() {
    take();
    std::free(buffer_);
  }
  // The first call flushes so buffer_ and size_ cover everything written, copies it, closes the
  // stream and restores stderr. Any later call returns the same copied text.
  std::string take() {
    if (stream_) {
      std::fflush(stream_);
      text_.assign(buffer_, size_);
      std::fclose(stream_);
      stream_ = nullptr;
      stderr = saved_;
    }
    return text_;
  }

 private:
  std::FILE* saved_;
  std::FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::string text_;
};

// True for "ERROR: bad\n": the prefix is there, something follows it, and the only newline is the
// last byte. "ERROR: a\nb\n" fails because its first newline is at 8, not 10. "ERROR: \n" passes,
// because the newline alone makes it longer than the prefix.
bool is_one_error_line(const std::string& text, std::string_view prefix) {
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text.back() == '\n' &&
         text.find('\n') == text.size() - 1;
}

// Lowercase ASCII letters, digits and '_' only, at least one character; a leading digit is allowed
// and uppercase is not.
bool is_id(const std::string& id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// What every game that reads holds, whatever its entry said.
void check_game(const Game& game, std::string_view input) {
  // Every rule below goes through this lambda, so a failure names the game and the rule broken.
  auto require = [&](bool condition, const char* rule) {
    if (!condition) fail(std::string("game '") + game.name + "' breaks: " + rule, input);
  };
  // A title of its own is 1 to 48 printable characters; without one the set
  // name, whatever it is, stands in.
  if (game.title != game.name) {
    // Checked only when the title differs from the set name, since a game without a title of its
    // own carries its name, which need not meet these limits.
    require(!game.title.empty() && game.title.size() <= 48, "title length");
    for (char c : game.title) require(c >= 0x20 && c <= 0x7E, "title characters");
  }
  require(game.cabinet == "standard", "cabinet");
  require(game.grounded_analog.empty(), "grounded_analog");
  // Filled only by cabinet ids at the cabinet loop, so it catches two cabinets that share an id.
  std::set<std::string> ids;
  auto check_control = [&](const Game::Control& control) {
    // Roles are checked as plain numbers: switches take 0 to 24, analog controls 25 to 33 and
    // position controls exactly 34.
    auto role = static_cast<unsigned>(control.role);
    require(is_id(control.id) && !control.name.empty(), "control id and name");
    require(control.player <= 1, "control player");
    switch (control.kind) {
      case Game::Control::Kind::switch_:
        require(role <= 24 && control.switch_code.player <= 1 && control.switch_code.mask != 0, "switch");
        require(!control.span && control.ball == Game::Ball::none && !control.invertible, "switch extras");
        break;
      case Game::Control::Kind::analog:
        require(role >= 25 && role <= 33 && control.channel <= 7, "analog");
        require(!control.port && control.keys.empty() && control.pad.empty() && control.wheel.empty(),
                "analog extras");
        // An analog control may carry a span or a ball, but not both.
        require(!(control.span && control.ball != Game::Ball::none), "span with ball");
        break;
      case Game::Control::Kind::positions:
        require(role == 34 && !control.positions.empty(), "positions");
        break;
    }
  };
  // Base controls first; each cabinet's controls go through the same check_control again further
  // down.
  for (const Game::Control& control : game.controls) check_control(control);
  for (const Game::Output& output : game.outputs) {
    require(output.output >= 1 && output.output <= 32 && output.player <= 1 && is_id(output.id), "output");
  }
  {
    // Swallows whatever check_ids and check_board_fit print, so only their return values count
    // here.
    ErrorsInMemory quiet;
    require(vesk::check_ids(game), "ids claimed once");
    require(vesk::check_board_fit(game), "board fit");
  }
  for (const Game::Cabinet& cabinet : game.cabinets) {
    require(is_id(cabinet.id) && cabinet.id != "standard" && ids.insert(cabinet.id).second, "cabinet id");
    // A cabinet must list one control per base control, in the same order, because ids are matched
    // by index.
    require(cabinet.controls.size() == game.controls.size(), "cabinet controls one for one");
    for (size_t i = 0; i < cabinet.controls.size(); ++i) {
      check_control(cabinet.controls[i]);
      require(cabinet.controls[i].id == game.controls[i].id, "cabinet control ids");
    }
    // Cabinets may ground analog channels 0 to 3, while the base game must ground none.
    for (uint32_t channel : cabinet.grounded_analog) require(channel <= 3, "cabinet grounded_analog");
    if (cabinet.nand_setting) require(cabinet.nand_setting->byte <= 0xFFFF, "nand setting byte");
  }
  require(!(game.woofer && (game.option_speakers || game.option_vibration)), "woofer with an optional board");
  require(game.option_level >= -60 && game.option_level <= 12, "option_level");
  // A level other than 0 means something only with an optional speaker or vibration board, and a
  // woofer rules both boards out.
  if (game.option_level != 0) require(game.option_speakers || game.option_vibration, "option_level alone");
  for (const Game::SoundPart& part : game.sound_parts) {
    require(part.channel >= -1 && part.channel <= 3, "sound part channel");
    // With a woofer every part needs a channel from 0 to 3. Without one every part must have -1.
    require((part.channel == -1) != game.woofer, "sound part board or channel");
    // A part has no place exactly when it is unwired.
    require((part.place == Game::SoundPart::Place::none) == (part.part == Game::SoundPart::Kind::unwired),
            "sound part place");
  }
  require(game.drive_first_output <= 25, "drive board");
  require(game.card_reader.empty() || game.card_reader == "CRP-1231BR-10", "card reader");
  const Game::LinkSeat& link = game.link;
  // 0 means no link; a linked game has 2 to 8 cabinets.
  require(link.cabinets == 0 || (link.cabinets >= 2 && link.cabinets <= 8), "link cabinets");
  // The seat must fit in one byte: the second seed list's shift 4 and bits 4 give 8, which passes,
  // while shift 5 and bits 4 would not.
  require(link.bits >= 1 && link.shift + link.bits <= 8 && link.first <= 255 && link.byte <= 0xFFFF, "link seat");
  if (game.rom_board) require(game.rom_board->eprom_mb == 2 || game.rom_board->eprom_mb == 4, "rom board");
  require(game.mie_eeprom.empty() || game.mie_eeprom.size() == 128, "mie eeprom");
}

// One input: the list, then every entry that it names.
void run_one(std::string_view input) {
  JsonRef list;
  {
    ErrorsInMemory errors;
    // A refused list must print exactly one "ERROR: " line, and an accepted list must print
    // nothing.
    list = vesk::read_game_list(input, "fuzz.json");
    std::string text = errors.take();
    if (!list && !is_one_error_line(text, "ERROR: ")) fail("list refused without one error line: " + text, input);
    if (list && !text.empty()) fail("list read with a message: " + text, input);
  }
  if (!list) return;
  // json_array_size gives 0 for a missing or non-array "roms", so such a list runs no entries.
  json_t* roms = json_object_get(list.get(), "roms");
  for (size_t i = 0; i < json_array_size(roms); ++i) {
    std::string name = json_string_value(json_object_get(json_array_get(roms, i), "name"));
    // A fresh capture for each entry, so one game's message is never charged to the next.
    ErrorsInMemory errors;
    std::optional<Game> game = vesk::read_game_description(list.get(), name);
    std::string text = errors.take();
    if (game) {
      if (!text.empty()) fail("game read with a message: " + text, input);
      check_game(*game, input);
    } else if (!text.empty() && !is_one_error_line(text, "ERROR: game '" + name + "': ")) {
      fail("game refused with other than one error line: " + text, input);
    }
  }
}

}  // namespace

#ifdef VESK_LIBFUZZER

// Always returns 0. The bytes are viewed in place, not copied, and are not NUL-terminated, which
// run_one's string_view handles.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#else

namespace {

// Values that sit on the readers' boundaries, of every JSON type.
const char* const kValues[] = {
    "null", "true", "false", "0", "1", "2", "3", "4", "7", "8", "9", "25", "26", "32", "33", "48", "255", "256",
    "-1", "-60", "-60.5", "12", "12.5", "2.0", "4294967295", "4294967296", "9223372036854775807",
    "-9223372036854775808", "\"\"", "\"standard\"", "\"1P START\"", "\"2P PUSH10\"", "\"3.7\"", "\"4.0\"",
    "\"0017\"", "\"01E1\"", "\"left\"", "\"released\"", "\"side\"", "\"forward\"", "\"gear\"", "\"steer\"",
    "\"mie\"", "\"option\"", "\"main\"", "\"unwired\"", "\"hikaru\"", "\"atvtrack\"", "\"CRP-1231BR-10\"",
    "[]", "{}", "[0, 255]", "[254, 2]", "[1]", "[\"X\"]", "[\"\"]", "{\"eprom_mb\": 4}", "{\"cabinets\": 2}",
    "{\"first_output\": 15}", "[{\"name\": \"N\", \"switches\": []}]"};

json_t* random_value(std::mt19937_64& random) {
  const char* text = kValues[random() % std::size(kValues)];
  // JSON_DECODE_ANY is needed because most values are scalars rather than containers. The new
  // reference belongs to the caller, and each caller hands it to a *_new setter that takes it
  // over.
  return json_loads(text, JSON_DECODE_ANY, nullptr);
}

// Every container node of the document, so a mutation can pick one.
void collect(json_t* node, std::vector<json_t*>& nodes) {
  // Pre-order walk, so the root is always nodes[0].
  if (json_is_object(node) || json_is_array(node)) nodes.push_back(node);
  if (json_is_object(node)) {
    const char* key;
    json_t* value;
    json_object_foreach(node, key, value) collect(value, nodes);
  } else if (json_is_array(node)) {
    for (size_t i = 0; i < json_array_size(node); ++i) collect(json_array_get(node, i), nodes);
  }
}

std::string mutate_json(const std::string& seed, std::mt19937_64& random) {
  // Without JSON_DECODE_ANY only an object or an array parses, so when root is set it is a
  // container and nodes is never empty. Text that no longer parses after a byte mutation comes
  // back unchanged.
  JsonRef root(json_loads(seed.c_str(), 0, nullptr));
  if (!root) return seed;
  int steps = 1 + static_cast<int>(random() % 4);
  for (int step = 0; step < steps; ++step) {
    std::vector<json_t*> nodes;
    // Collected again on every step because the previous step may have deleted or replaced nodes,
    // which would leave stale pointers in the old vector.
    collect(root.get(), nodes);
    json_t* node = nodes[random() % nodes.size()];
    if (json_is_object(node) && json_object_size(node) > 0) {
      // The keys are copied into strings because the chosen key must stay valid while the object
      // is changed, and json_object_del frees the object's own key.
      std::vector<std::string> keys;
      const char* key;
      json_t* value;
      json_object_foreach(node, key, value) keys.push_back(key);
      const std::string& chosen = keys[random() % keys.size()];
      // Delete in 1 of 4 cases, copy in 1 of 4, and replace with a boundary value in the other 2.
      switch (random() % 4) {
        case 0:
          json_object_del(node, chosen.c_str());
          break;
        case 1: {
          // A member copied into another object of the document.
          json_t* other = nodes[random() % nodes.size()];
          // The target may be the node itself or any other container; when it is an array nothing
          // happens. The deep copy keeps the two trees from sharing a subtree.
          if (json_is_object(other)) {
            json_object_set_new(other, chosen.c_str(), json_deep_copy(json_object_get(node, chosen.c_str())));
          }
          break;
        }
        default:
          json_object_set_new(node, chosen.c_str(), random_value(random));
      }
    } else if (json_is_array(node) && json_array_size(node) > 0) {
      size_t index = random() % json_array_size(node);
      // Arrays get one of three changes with equal odds: an element removed, an element's copy
      // appended, or an element replaced.
      switch (random() % 3) {
        case 0:
          json_array_remove(node, index);
          break;
        case 1:
          json_array_append_new(node, json_deep_copy(json_array_get(node, index)));
          break;
        default:
          json_array_set_new(node, index, random_value(random));
      }
    }
  }
  char* text = json_dumps(root.get(), JSON_COMPACT);
  // json_dumps can return NULL, and then the mutated input is the empty string.
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

// Byte-level damage that can break the JSON syntax itself, which mutate_json never does.
std::string mutate_bytes(std::string text, std::mt19937_64& random) {
  if (text.empty()) return text;
  switch (random() % 3) {
    case 0:
      // The new length is 0 to size-1, so at least the last byte is always cut.
      text.resize(random() % text.size());  // truncated
      break;
    case 1:
      // Four single-bit flips, which may land on the same byte and cancel out.
      for (int i = 0; i < 4; ++i) text[random() % text.size()] ^= static_cast<char>(1 << (random() % 8));
      break;
    default:
      // One byte is overwritten with a JSON structural or number character picked from the
      // 10-character string.
      text[random() % text.size()] = "{}[]\",:0-e"[random() % 10];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // atol, strtoull and atof give 0 for text that is not a number, so a bad iteration count runs no
  // inputs.
  long iterations = argc > 1 ? std::atol(argv[1]) : 2000;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  double seconds = argc > 3 ? std::atof(argv[3]) : 0;
  std::mt19937_64 random(seed);
  // Besides the built-in list, a small list that reaches cabinets, a woofer sound part, a NAND
  // link seat and a child entry with a parent.
  const std::vector<std::string> seeds = {
      std::string(vesk::builtin_game_list()),
      R"({"version": 2, "roms": [{"name": "p", "mach": "atvtrack", "woofer": true, "sections": [{}],
          "controls": [{"name": "K", "id": "k", "analog": 0, "low": "left", "role": "stick_x", "ball": "side"},
                       {"name": "F", "id": "f", "analog": 1, "low": "up", "role": "stick_y", "ball": "forward"},
                       {"name": "S", "id": "s", "switch": "1P UP", "role": "up", "port": "0.1"}],
          "cabinets": [{"id": "c", "name": "C", "controls": {"k": {"low": "left"}}, "grounded_analog": [1],
                        "nand_setting": {"byte": "0010", "value": 1, "standard": 0}, "outputs": []}],
          "sound_parts": [{"part": "woofer", "at": "base", "channel": 3, "cabinet": "c"}],
          "link": {"cabinets": 2, "seat": {"in": "nand", "byte": "0010", "shift": 4, "bits": 4}}},
         {"name": "q", "mach": "atvtrack", "parent": "p", "sections": [{}]}]})",
  };
  auto start = std::chrono::steady_clock::now();
  long done = 0;
  // done counts the inputs run. A positive seconds bounds the run by time and ignores iterations.
  for (;; ++done) {
    if (seconds > 0) {
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) break;
    } else if (done >= iterations) {
      break;
    }
    // Each input starts again from an unmutated seed list and gets 1 to 3 rounds of mutation. Each
    // round is a byte mutation in 1 of 5 cases and a JSON mutation otherwise; once bytes break the
    // syntax, later JSON rounds leave the text as it is.
    std::string input = seeds[random() % seeds.size()];
    int rounds = 1 + static_cast<int>(random() % 3);
    for (int r = 0; r < rounds; ++r) {
      input = random() % 5 == 0 ? mutate_bytes(input, random) : mutate_json(input, random);
    }
    run_one(input);
  }
  // Reached only if no input made fail abort.
  std::printf("game_list_fuzz: %ld inputs from seed %llu, no fault\n", done, static_cast<unsigned long long>(seed));
  return 0;
}

#endif
