/*
 * Checks the built-in game list in two ways: first as raw JSON parsed once per suite into a shared
 * document, then through the game readers. The raw tests flatten each part of every entry
 * (identity, settings, files, section shapes, controls, outputs, sound parts, cabinets) into text
 * rows with small helpers and compare them with literal tables. Other raw tests check the byte
 * layout, the key vocabulary and the parent links. The derived fixture reads the same text once
 * with read_game_list and reads single entries with read_game_description, failing on anything
 * written to stderr. The last two tests build sparse ROM files in a temporary directory and load
 * whole games through read_game and a RomSearch.
 */
#include "games/builtin_games.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "games/game.h"
#include "games/rom_search.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// Deleter that drops one reference with json_decref. A JsonPtr therefore owns exactly one
// reference to a jansson value and releases it when it is reset or destroyed.
struct JsonDecref {
  void operator()(json_t* value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonDecref>;

// The built-in text parsed once for the whole program; every test reads it.
class BuiltinGameList : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. json_loadb takes the text by pointer and length,
  // so the view needs no terminating NUL. When parsing fails, document_ is left null and the error
  // text and line are kept for the message SetUp prints.
  static void SetUpTestSuite() {
    const std::string_view text = builtin_game_list();
    json_error_t error;
    // Flags 0 use jansson's default parsing; reset takes ownership of the one new reference
    // json_loadb returns.
    document_.reset(json_loadb(text.data(), text.size(), 0, &error));
    if (!document_) parse_error_ = std::string(error.text) + " (line " + std::to_string(error.line) + ")";
  }
  // Releases the shared document once the suite ends. Every json_t* handed out by roms(),
  // entries() and entry() points into it and must not outlive this call.
  static void TearDownTestSuite() { document_.reset(); }

  // Makes each test stop at once with the parser's message when the text did not parse, instead of
  // every test dereferencing a null document.
  void SetUp() override {
    ASSERT_NE(document_, nullptr) << "the built-in list is not JSON: " << parse_error_;
  }

  // Borrowed reference into document_, null when the key is missing. The jansson array calls below
  // treat a null or non-array value as empty.
  static json_t* roms() { return json_object_get(document_.get(), "roms"); }

  // Builds a fresh vector of borrowed entry pointers, in array order, on every call. A missing or
  // non-array "roms" gives an empty vector, so the table tests then fail on their comparisons
  // rather than crash.
  static std::vector<json_t*> entries() {
    std::vector<json_t*> result;
    size_t index;
    json_t* entry;
    // json_array_foreach counts up to json_array_size, which is 0 for anything that is not an
    // array.
    json_array_foreach(roms(), index, entry) result.push_back(entry);
    return result;
  }

  // Linear search by "name" in which the first match wins. Returns null when nothing matches.
  static json_t* entry(std::string_view name) {
    for (json_t* e : entries()) {
      // Entries whose name is missing or not a string are skipped, because json_string_value then
      // yields null and the comparison is never made.
      const char* n = json_string_value(json_object_get(e, "name"));
      if (n && name == n) return e;
    }
    return nullptr;
  }

  // Shared parsed text, owned here; null before SetUpTestSuite runs or after a parse failure.
  static JsonPtr document_;
  // Parser message for SetUp; stays empty when parsing succeeded.
  static std::string parse_error_;
};

// Out-of-class definitions of the fixture's statics; both start empty until SetUpTestSuite fills
// them.
JsonPtr BuiltinGameList::document_;
std::string BuiltinGameList::parse_error_;

// A value as the tables below write it: strings bare, integers in decimal,
// anything else as compact JSON; "<absent>" for no value.
std::string text_of(json_t* value) {
  // An absent value prints as "<absent>", so a missing field shows up in a row as that word and
  // never silently as an empty column.
  if (!value) return "<absent>";
  if (json_is_string(value)) return json_string_value(value);
  if (json_is_integer(value)) return std::to_string(json_integer_value(value));
  // True, false, null, reals, objects and arrays go through json_dumps. JSON_ENCODE_ANY lets it
  // print values that are not containers, and JSON_SORT_KEYS makes object text independent of key
  // order, which the compact-JSON tables rely on. The buffer comes from the library and is freed
  // here.
  char* dumped = json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
  std::string result = dumped ? dumped : "<unprintable>";
  free(dumped);
  return result;
}

// A missing key, or an object argument that is not an object, prints as "<absent>".
std::string field(json_t* object, const char* key) { return text_of(json_object_get(object, key)); }

// The separator goes only between elements: [1, 2, 3] with ", " gives "1, 2, 3". A missing or
// non-array value yields the empty string.
std::string joined(json_t* array, const char* separator) {
  std::string result;
  size_t index;
  json_t* value;
  json_array_foreach(array, index, value) {
    if (index) result += separator;
    result += text_of(value);
  }
  return result;
}

// Columns joined by " | ", with empty columns at the end left off.
std::string row(std::vector<std::string> columns) {
  while (!columns.empty() && columns.back().empty()) columns.pop_back();
  // Only trailing empty columns are dropped; an empty column in the middle keeps its place. For
  // example, {"a", "", "c", "", ""} becomes "a |  | c", which is why the unwired sound-part rows
  // show two spaces.
  std::string result;
  // The " | " separator is put before every column but the first.
  for (size_t i = 0; i < columns.size(); ++i) result += (i ? " | " : "") + columns[i];
  return result;
}

// Keys of `object` outside `known`, each reported as "where: key".
void collect_unknown_keys(json_t* object, const std::set<std::string>& known, const std::string& where,
                          std::vector<std::string>& unknown) {
  const char* key;
  json_t* value;
  json_object_foreach(object, key, value) {
    // Keys are reported in the object's iteration order. A value that is not an object yields no
    // keys, so nothing is reported for it.
    if (!known.count(key)) unknown.push_back(where + ": " + key);
  }
}

// One control in the form "entry | name | id | source | role | extras", where
// the source is a switch name, "analog <channel>, low <end>" or the shifter's
// positions, and the extras are "player", "keys", "pad", "wheel", "port",
// "span", "ball" and "invertible" in that order, separated by "; ".
std::string control_row(const std::string& entry_name, json_t* control, std::vector<std::string>& unknown) {
  // Every key the row prints, and only those, counts as known, so a key added to the list without
  // a column in the table is reported instead of vanishing from the comparison. The location names
  // the control's id, which reads "<absent>" if it has none.
  collect_unknown_keys(control,
                       {"name", "id", "switch", "analog", "low", "positions", "role", "player", "keys", "pad",
                        "wheel", "port", "span", "ball", "invertible"},
                       entry_name + " control " + field(control, "id"), unknown);
  // A control may name more than one source; they are joined with " AND ". A control with both a
  // switch and an analog channel therefore shows both and fails the table rather than passing as
  // one.
  std::vector<std::string> sources;
  if (json_t* s = json_object_get(control, "switch")) sources.push_back(text_of(s));
  // "low" is printed only beside "analog", so a "low" with no "analog" goes to the unknown list
  // instead of being lost.
  if (json_t* a = json_object_get(control, "analog"))
    sources.push_back("analog " + text_of(a) + ", low " + field(control, "low"));
  else if (json_object_get(control, "low"))
    unknown.push_back(entry_name + " control " + field(control, "id") + ": low without analog");
  // Each position prints as "name: switches". An empty switches array prints "none", as in the
  // shifter's "N: none", while a missing "switches" key would print nothing after the colon.
  if (json_t* positions = json_object_get(control, "positions")) {
    std::string text = "positions ";
    size_t index;
    json_t* position;
    json_array_foreach(positions, index, position) {
      // A position's switches may be missing; joined() then gives an empty string, which still
      // differs from the "none" an empty array prints.
      json_t* switches = json_object_get(position, "switches");
      text += (index ? "; " : "") + field(position, "name") + ": " +
              (json_is_array(switches) && json_array_size(switches) == 0 ? "none" : joined(switches, ", "));
    }
    sources.push_back(text);
  }
  std::string source;
  // With no source at all the column stays empty, but it keeps its place because later columns
  // follow it.
  for (size_t i = 0; i < sources.size(); ++i) source += (i ? " AND " : "") + sources[i];

  // Extras appear in this fixed order whatever the key order in the JSON, so the expected rows
  // need not follow the file's key order.
  std::vector<std::string> extras;
  if (json_t* v = json_object_get(control, "player")) extras.push_back("player " + text_of(v));
  if (json_t* v = json_object_get(control, "keys")) extras.push_back("keys " + joined(v, ", "));
  if (json_t* v = json_object_get(control, "pad")) extras.push_back("pad " + joined(v, ", "));
  if (json_t* v = json_object_get(control, "wheel")) extras.push_back("wheel " + text_of(v));
  if (json_t* v = json_object_get(control, "port")) extras.push_back("port " + text_of(v));
  if (json_t* v = json_object_get(control, "span")) extras.push_back("span " + joined(v, ", "));
  if (json_t* v = json_object_get(control, "ball")) extras.push_back("ball " + text_of(v));
  // A true "invertible" prints as the bare word. Any other value, false included, prints with it
  // ("invertible false"), so a false flag cannot pass for true.
  if (json_t* v = json_object_get(control, "invertible"))
    extras.push_back(json_is_true(v) ? "invertible" : "invertible " + text_of(v));
  std::string extra;
  for (size_t i = 0; i < extras.size(); ++i) extra += (i ? "; " : "") + extras[i];

  // Columns are entry, name, id, source, role and extras. A control without extras loses its
  // trailing empty column in row().
  return row(
      {entry_name, field(control, "name"), field(control, "id"), source, field(control, "role"), extra});
}

// The output row holds entry, name, id, output number, role and the player. The player column is
// filled only when the key is present; otherwise it is the empty last column, which row() drops.
std::string output_row(const std::string& entry_name, json_t* output, std::vector<std::string>& unknown) {
  collect_unknown_keys(output, {"name", "id", "output", "role", "player"},
                       entry_name + " output " + field(output, "id"), unknown);
  // Kept as a pointer rather than through field(), so an absent player gives an empty column
  // instead of "<absent>".
  json_t* player = json_object_get(output, "player");
  return row({entry_name, field(output, "name"), field(output, "id"), field(output, "output"),
              field(output, "role"), player ? text_of(player) : ""});
}

// Sound parts carry no id, so an unknown key here is located by entry only.
std::string sound_part_row(const std::string& entry_name, json_t* part, std::vector<std::string>& unknown) {
  collect_unknown_keys(part, {"part", "at", "board", "channel", "cabinet"}, entry_name + " sound part",
                       unknown);
  std::string driver;
  // Board and channel combine as "board X AND channel Y" when both are present, so a part naming
  // both cannot match a row that expects one.
  if (json_t* board = json_object_get(part, "board")) driver = "board " + text_of(board);
  if (json_t* channel = json_object_get(part, "channel"))
    driver += (driver.empty() ? "" : " AND ") + std::string("channel ") + text_of(channel);
  // "at" and "cabinet" print as empty when absent. Only an empty cabinet, the last column, is
  // dropped; an empty "at" keeps its place.
  json_t* at = json_object_get(part, "at");
  json_t* cabinet = json_object_get(part, "cabinet");
  return row(
      {entry_name, field(part, "part"), at ? text_of(at) : "", driver, cabinet ? text_of(cabinet) : ""});
}

// An entry's files as "entry: section: file [set], file; section: ...".
std::string file_line(json_t* entry) {
  // A section with no files ends in a bare colon, and a file's "set", when it has one, follows the
  // file name in brackets.
  std::string line = field(entry, "name") + ":";
  size_t s;
  json_t* section;
  // Sections are separated by "; " and files by ", ", with a single space before the first of
  // each.
  json_array_foreach(json_object_get(entry, "sections"), s, section) {
    line += std::string(s ? "; " : " ") + field(section, "name") + ":";
    size_t f;
    json_t* file;
    json_array_foreach(json_object_get(section, "data"), f, file) {
      line += std::string(f ? ", " : " ") + field(file, "name");
      if (json_t* set = json_object_get(file, "set")) line += " [" + text_of(set) + "]";
    }
  }
  return line;
}

// An entry's sections as "name type[ amnt n][ optional]: count x size; ...",
// the sizes listed one by one when the files differ.
std::string section_shapes(json_t* entry) {
  // Sizes are compared as printed text. When all files share one size, the section prints "count x
  // size", so eight files of 16777216 bytes give "8 x 16777216". When sizes differ, or the section
  // has no files, each file's size is listed in order, and an empty section ends in a bare colon.
  std::string line;
  size_t s;
  json_t* section;
  json_array_foreach(json_object_get(entry, "sections"), s, section) {
    // Name and type always print; a missing type shows as "<absent>".
    line += (s ? "; " : "") + field(section, "name") + " " + field(section, "type");
    if (json_t* amnt = json_object_get(section, "amnt")) line += " amnt " + text_of(amnt);
    // A true value prints " optional"; other values print with the word, so "optional": false
    // shows as " optional false".
    if (json_t* optional = json_object_get(section, "optional"))
      line += json_is_true(optional) ? " optional" : " optional " + text_of(optional);
    json_t* data = json_object_get(section, "data");
    std::set<std::string> sizes;
    size_t f;
    json_t* file;
    json_array_foreach(data, f, file) sizes.insert(field(file, "size"));
    // The count comes from the array itself, not from the set of distinct sizes, so duplicate
    // sizes still count every file.
    if (sizes.size() == 1) {
      line += ": " + std::to_string(json_array_size(data)) + " x " + *sizes.begin();
    } else {
      line += ":";
      json_array_foreach(data, f, file) line += (f ? ", " : " ") + field(file, "size");
    }
  }
  return line;
}

// The one layout the text keeps: one tab per level of nesting, one key or
// element per line, ": " after a key, arrays of plain values on one line, and
// "{}" / "[]" for empty ones. A stray blank, a missing line break or a
// space-indented line makes the text differ from this rendering.
std::string pretty(json_t* value, size_t depth) {
  // One tab per level: members of a value at depth d sit at d+1 tabs, and its closing bracket sits
  // at d.
  const std::string inner(depth + 1, '\t');
  const std::string outer(depth, '\t');
  if (json_is_object(value)) {
    // Empty containers print inline, with no line break inside them.
    if (json_object_size(value) == 0) return "{}";
    std::string result = "{\n";
    const char* key;
    json_t* member;
    size_t count = 0;
    // Members follow the order json_object_foreach yields them. The layout test can pass only
    // while that order matches the order of keys in the text.
    json_object_foreach(value, key, member) {
      result += (count++ ? ",\n" : "") + inner + "\"" + key + "\": " + pretty(member, depth + 1);
    }
    return result + "\n" + outer + "}";
  }
  if (json_is_array(value)) {
    if (json_array_size(value) == 0) return "[]";
    // An array is plain when no element is an object or an array. Plain arrays print on one line
    // separated by ", ", as in [2, 3], while any nested container puts every element on its own
    // indented line.
    bool plain = true;
    size_t index;
    json_t* member;
    json_array_foreach(value, index, member) plain =
        plain && !json_is_object(member) && !json_is_array(member);
    // An array that mixes scalars with a container is not plain, so its scalars also get lines of
    // their own.
    std::string result = plain ? "[" : "[\n";
    json_array_foreach(value, index, member) {
      if (plain) {
        // Scalars ignore depth, so depth + 1 only matters for nested containers.
        result += (index ? ", " : "") + pretty(member, depth + 1);
      } else {
        // Each element line starts with the inner indent; the element's own closing bracket uses
        // the next depth's outer indent, which equals this inner one.
        result += (index ? ",\n" : "") + inner + pretty(member, depth + 1);
      }
    }
    return result + (plain ? "]" : "\n" + outer + "]");
  }
  // Scalars use jansson's compact encoding, so strings come out quoted and escaped as the library
  // writes them.
  char* dumped = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
  std::string result = dumped ? dumped : "<unprintable>";
  free(dumped);
  return result;
}

// Two passes: every byte must be a tab, a line break or printable ASCII, and the whole text must
// equal pretty()'s rendering of its own parse plus one final line break.
TEST_F(BuiltinGameList, TextIsTabIndentedAsciiInOneStableLayout) {
  const std::string_view text = builtin_game_list();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The cast to unsigned char keeps bytes above 0x7F from turning negative before the range
    // test.
    ASSERT_TRUE(c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7E)) << "byte " << i << " is " << int{c};
  }
  // Re-rendering from the parse catches layout drift that parsing alone ignores, such as spaces
  // for tabs or two keys on one line.
  const std::string expected = pretty(document_.get(), 0) + "\n";
  // Sizes are compared first, so the byte loop never reads past either string; a length mismatch
  // fails here without naming a line.
  ASSERT_EQ(text.size(), expected.size());
  // line counts the line breaks passed so far, starting at 1, so the message names the first
  // differing line.
  for (size_t i = 0, line = 1; i < text.size(); ++i) {
    ASSERT_EQ(text[i], expected[i]) << "line " << line << " differs";
    if (text[i] == '\n') ++line;
  }
}

// The top level holds exactly two keys: the integer version 2 and the "roms" array. The size check
// rejects any extra top-level key.
TEST_F(BuiltinGameList, TopLevelIsVersionTwoAndTheEntries) {
  json_t* version = json_object_get(document_.get(), "version");
  ASSERT_TRUE(json_is_integer(version));
  EXPECT_EQ(json_integer_value(version), 2);
  ASSERT_TRUE(json_is_array(roms()));
  EXPECT_EQ(json_object_size(document_.get()), 2u);
}

// Rows are name, title, mach and parent, in the array order of the text. Entries without a parent
// lose the empty last column.
TEST_F(BuiltinGameList, EntriesInLookupOrder) {
  const std::vector<std::string> expected = {
      "bootrom | Hikaru BIOS | hikaru",
      "airtrix | Air Trix | hikaru",
      "airtrixo | Air Trix (original) | hikaru | airtrix",
      "braveff | Brave Firefighters | hikaru",
      "pharrier | Planet Harriers | hikaru",
      "swracer | Star Wars Racer Arcade | hikaru",
      "sgnascar | NASCAR Arcade | hikaru",
      "sgnascaro | NASCAR Arcade (original) | hikaru | sgnascar",
      "von4 | Virtual-On | hikaru",
      "atvtrack | ATV Track | atvtrack",
      "atvtracka | ATV Track (set 2) | atvtrack | atvtrack",
      "gfootbal | Gaelco Football | atvtrack",
      "smashdrv | Smashing Drive | smashdrv",
      "smashdrvb | Smashing Drive (UK) | smashdrv | smashdrv",
      "smashdrvs | Smashing Drive (Spain, Portugal) | smashdrv | smashdrv",
  };
  // Parent is read as a pointer so an absent one gives an empty column instead of "<absent>".
  std::vector<std::string> actual;
  for (json_t* e : entries()) {
    json_t* parent = json_object_get(e, "parent");
    actual.push_back(
        row({field(e, "name"), field(e, "title"), field(e, "mach"), parent ? text_of(parent) : ""}));
  }
  EXPECT_EQ(actual, expected);
}

// Everything of an entry but its identity, controls, outputs, cabinets, sound
// parts and sections, as sorted compact JSON.
TEST_F(BuiltinGameList, GameWideSettings) {
  // Values are the sorted compact JSON of what is left after the identity and per-part keys are
  // removed. "{}" means the entry carries nothing else, as every clone here does.
  const std::map<std::string, std::string> expected = {
      {"bootrom", "{}"},
      {"airtrix", R"({"rom_board":{"eprom_mb":4}})"},
      {"airtrixo", "{}"},
      {"braveff", R"({"rom_board":{"eprom_mb":2}})"},
      {"pharrier",
       R"({"link":{"cabinets":2},"option_speakers":true,"rom_board":{"eprom_mb":4},"seated":true})"},
      {"swracer",
       R"({"link":{"cabinets":4,"seat":{"bits":2,"byte":"0007","in":"backup"}},"option_level":-13,)"
       R"("option_vibration":true,"rom_board":{"eprom_mb":4},"seated":true})"},
      {"sgnascar",
       R"({"drive_board":{"first_output":15},"io":"837-13741",)"
       R"("link":{"cabinets":8,"seat":{"bits":4,"byte":"14E3","first":1,"in":"backup","shift":2}},)"
       R"("option_level":-12,"option_speakers":true,"rom_board":{"eprom_mb":4},"seated":true})"},
      {"sgnascaro", "{}"},
      {"von4",
       R"({"card_reader":"CRP-1231BR-10","link":{"cabinets":4,"seat":{"byte":"001E","in":"mie","letter":true}},)"
       R"("rom_board":{"eprom_mb":4}})"},
      {"atvtrack",
       R"({"grounded":["1.6"],"link":{"cabinets":2,"seat":{"byte":"0017","first":1,"in":"nand"}},)"
       R"("motion_platform":true,"seated":true,"wheel_motor":true,"woofer":true})"},
      {"atvtracka", "{}"},
      {"gfootbal", R"({"woofer":true})"},
      {"smashdrv", R"({"link":{"cabinets":2,"seat":{"byte":"01E1","first":1,"in":"flash"}},"seated":true,)"
                   R"("wheel_motor":true,"woofer":true})"},
      {"smashdrvb", "{}"},
      {"smashdrvs", "{}"},
  };
  // Keyed by name, so the map's ordering, not the list order, decides the comparison; a duplicate
  // name would overwrite an earlier one.
  std::map<std::string, std::string> actual;
  for (json_t* e : entries()) {
    // Works on a deep copy, because deleting keys from the shared document would change what later
    // tests read. JsonPtr releases the copy. Deleting a key the entry lacks changes nothing.
    JsonPtr rest(json_deep_copy(e));
    for (const char* key :
         {"name", "title", "mach", "parent", "controls", "outputs", "cabinets", "sound_parts", "sections"})
      json_object_del(rest.get(), key);
    actual[field(e, "name")] = text_of(rest.get());
  }
  EXPECT_EQ(actual, expected);
}

// Checks the entry level and the nested link, seat, cabinet, section and file objects. Control,
// output and sound-part keys are checked by the row builders in the tests that print them.
TEST_F(BuiltinGameList, HoldsOnlyKeysTheReadersKnow) {
  std::vector<std::string> unknown;
  for (json_t* e : entries()) {
    const std::string name = field(e, "name");
    collect_unknown_keys(e,
                         {"name",
                          "title",
                          "mach",
                          "parent",
                          "io",
                          "controls",
                          "outputs",
                          "grounded",
                          "cabinets",
                          "option_speakers",
                          "option_vibration",
                          "woofer",
                          "wheel_motor",
                          "motion_platform",
                          "seated",
                          "option_level",
                          "sound_parts",
                          "drive_board",
                          "card_reader",
                          "link",
                          "rom_board",
                          "sections"},
                         name, unknown);
    // A link without a seat, or an entry without a link, is simply not descended into.
    if (json_t* link = json_object_get(e, "link")) {
      collect_unknown_keys(link, {"cabinets", "seat"}, name + " link", unknown);
      if (json_t* seat = json_object_get(link, "seat"))
        collect_unknown_keys(seat, {"in", "byte", "shift", "bits", "first", "letter"}, name + " seat",
                             unknown);
    }
    size_t index;
    json_t* value;
    // Each cabinet object is checked here, but the keys inside its controls and outputs are not.
    json_array_foreach(json_object_get(e, "cabinets"), index, value) {
      collect_unknown_keys(value,
                           {"id", "name", "controls", "grounded", "grounded_analog", "nand_setting",
                            "motion_platform", "seated", "outputs"},
                           name + " cabinet", unknown);
    }
    // The location string names the section, so a stray file key is reported against the section
    // that holds it.
    json_array_foreach(json_object_get(e, "sections"), index, value) {
      const std::string where = name + " section " + field(value, "name");
      collect_unknown_keys(value, {"name", "type", "amnt", "data", "optional"}, where, unknown);
      size_t f;
      json_t* file;
      json_array_foreach(json_object_get(value, "data"), f, file) {
        collect_unknown_keys(file, {"name", "size", "set"}, where, unknown);
      }
    }
  }
  // All stray keys across the list are gathered first and printed together in one failure.
  EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);
}

// The list carries neither CRC-32 values nor MIE EEPROM images: files are
// taken by name and size.
TEST_F(BuiltinGameList, HasNoChecksumsOrEepromImages) {
  std::vector<std::string> found;
  // Iterative depth-first walk with an explicit stack of (value, path) pairs. Paths are built like
  // "/roms/3/sections/0/data/1/crc", so a hit names where it sits. Scalars are popped and ignored.
  std::vector<std::pair<json_t*, std::string>> pending = {{document_.get(), ""}};
  while (!pending.empty()) {
    // The pair is copied out before pop_back, because the reference into the vector would dangle
    // after it.
    auto [value, path] = pending.back();
    pending.pop_back();
    if (json_is_object(value)) {
      const char* key;
      json_t* member;
      json_object_foreach(value, key, member) {
        if (std::string_view(key) == "crc" || std::string_view(key) == "mie_eeprom")
          found.push_back(path + "/" + key);
        // Every member is pushed, the reported ones included, so a forbidden key nested below
        // another forbidden key is found too.
        pending.push_back({member, path + "/" + key});
      }
    } else if (json_is_array(value)) {
      size_t index;
      json_t* member;
      json_array_foreach(value, index, member)
          pending.push_back({member, path + "/" + std::to_string(index)});
    }
  }
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  // A second check on the raw text: any quoted occurrence of either word fails, whether it is a
  // key or a string value.
  EXPECT_EQ(builtin_game_list().find("\"crc\""), std::string_view::npos);
  EXPECT_EQ(builtin_game_list().find("\"mie_eeprom\""), std::string_view::npos);
}

// Names must be unique, and each "parent" must be a string naming another listed entry that has no
// parent itself, so parent links are one level deep. Exactly five entries are clones.
TEST_F(BuiltinGameList, ParentsAreOtherEntriesWithoutParents) {
  std::set<std::string> names;
  size_t clones = 0;
  for (json_t* e : entries()) {
    const std::string name = field(e, "name");
    // insert returns false for a name already seen, which catches duplicates in any position.
    EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
    json_t* parent = json_object_get(e, "parent");
    if (!parent) continue;
    ++clones;
    // A non-string parent stops the test here, before json_string_value would hand entry() a null.
    ASSERT_TRUE(json_is_string(parent)) << name;
    // entry() returns the first match, so for duplicate names only the first one is checked; the
    // duplicate itself is reported above.
    json_t* found = entry(json_string_value(parent));
    ASSERT_NE(found, nullptr) << name << ": parent " << text_of(parent) << " is not listed";
    EXPECT_NE(found, e) << name << " is its own parent";
    EXPECT_EQ(json_object_get(found, "parent"), nullptr)
        << name << ": parent " << text_of(parent) << " has one";
  }
  // Counts only entries that carry a "parent" key.
  EXPECT_EQ(clones, 5u);
}

TEST_F(BuiltinGameList, FileNamesAndSets) {
  const std::vector<std::string> expected = {
      "bootrom: mie: 315-6146.bin [mie]; bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], "
      "hikaru_0.84.bin [hikaru]",
      "airtrix: mie: 315-6146.bin [mie]; io_rom: 315-6215.bin [jvs13551]; eeprom: 93c46.ic115 [hikaru]; "
      "bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], hikaru_0.84.bin [hikaru]; eprom: "
      "epr23601a.ic29, epr23602a.ic30; maskrom: mpr-23573.ic37, mpr-23577.ic38, mpr-23574.ic41, "
      "mpr-23578.ic42, mpr-23575.ic45, mpr-23579.ic46, mpr-23576.ic49, mpr-23580.ic50",
      "airtrixo: mie: 315-6146.bin [mie]; io_rom: 315-6215.bin [jvs13551]; eeprom: 93c46.ic115 [hikaru]; "
      "bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], hikaru_0.84.bin [hikaru]; eprom: "
      "epr-23601.ic29, epr-23602.ic30; maskrom: mpr-23573.ic37 [airtrix], mpr-23577.ic38 [airtrix], "
      "mpr-23574.ic41 [airtrix], mpr-23578.ic42 [airtrix], mpr-23575.ic45 [airtrix], mpr-23579.ic46 "
      "[airtrix], mpr-23576.ic49 [airtrix], mpr-23580.ic50 [airtrix]",
      "braveff: mie: 315-6146.bin [mie]; io_rom: 315-6215.bin [jvs13551]; eeprom: 93c46.ic115 [hikaru]; "
      "bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], hikaru_0.84.bin [hikaru]; eprom: "
      "epr-21994.ic29, epr-21995.ic30, epr-21996.ic31, epr-21997.ic32, epr-21998.ic33, epr-21999.ic34; "
      "maskrom: mpr-22000.ic37, mpr-22001.ic38, mpr-22002.ic39, mpr-22003.ic40, mpr-22004.ic41, "
      "mpr-22005.ic42, mpr-22006.ic43, mpr-22007.ic44, mpr-22008.ic45, mpr-22009.ic46, mpr-22010.ic47, "
      "mpr-22011.ic48, mpr-22012.ic49, mpr-22013.ic50, mpr-22014.ic51, mpr-22015.ic52, mpr-22016.ic53s, "
      "mpr-22017.ic54s, mpr-22018.ic55s, mpr-22019.ic56s, mpr-22020.ic57s, mpr-22021.ic58s, mpr-22022.ic59s, "
      "mpr-22023.ic60s",
      "pharrier: mie: 315-6146.bin [mie]; io_rom: 315-6215.bin [jvs13551]; eeprom: 93c46.ic115 [hikaru]; "
      "bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], hikaru_0.84.bin [hikaru]; eprom: "
      "epr23565a.ic29, epr23566a.ic30, epr23567.ic31, epr23568.ic32, epr23569.ic33, epr23570.ic34, "
      "epr23571.ic35, epr23572.ic36; maskrom: mpr-23549.ic37, mpr-23553.ic38, mpr-23550.ic41, "
      "mpr-23554.ic42, mpr-23551.ic45, mpr-23555.ic46, mpr-23552.ic49, mpr-23556.ic50, mpr-23557.ic53, "
      "mpr-23561.ic54, mpr-23558.ic57, mpr-23562.ic58, mpr-23559.ic61, mpr-23563.ic62, mpr-23560.ic65, "
      "mpr-23564.ic66",
      "swracer: mie: 315-6146.bin [mie]; io_rom: 315-6215.bin [jvs13551]; eeprom: 93c46.ic115 [hikaru]; "
      "bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], hikaru_0.84.bin [hikaru]; eprom: "
      "epr-23174.ic29, epr-23175.ic30, epr-23176.ic31, epr-23177.ic32; maskrom: mpr-23086.ic37, "
      "mpr-23087.ic38, mpr-23088.ic39, mpr-23089.ic40, mpr-23090.ic41, mpr-23091.ic42, mpr-23092.ic43, "
      "mpr-23093.ic44, mpr-23094.ic45, mpr-23095.ic46, mpr-23096.ic47, mpr-23097.ic48, mpr-23098.ic49, "
      "mpr-23099.ic50, mpr-23100.ic51, mpr-23101.ic52, mpr-23102.ic53s, mpr-23103.ic54s, mpr-23104.ic55s, "
      "mpr-23105.ic56s, mpr-23106.ic57s, mpr-23107.ic58s, mpr-23108.ic59s, mpr-23109.ic60s, mpr-23110.ic61s, "
      "mpr-23111.ic62s, mpr-23112.ic63s, mpr-23113.ic64s, mpr-23114.ic65s, mpr-23115.ic66s, mpr-23116.ic67s, "
      "mpr-23117.ic68s",
      "sgnascar: mie: 315-6146.bin [mie]; io_rom: epr-21868.ic7 [18wheelr]; drive_rom: epr-20512.bin "
      "[srally2]; eeprom: 93c46.ic115 [hikaru]; bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], "
      "hikaru_0.84.bin [hikaru]; eprom: epr-23485a.ic35, epr-23486a.ic36; maskrom: mpr-23469.ic19, "
      "mpr-23473.ic20, mpr-23470.ic21, mpr-23474.ic22, mpr-23471.ic23, mpr-23475.ic24, mpr-23472.ic25, "
      "mpr-23476.ic26, mpr-23477.ic27, mpr-23481.ic28, mpr-23478.ic29, mpr-23482.ic30, mpr-23479.ic31, "
      "mpr-23483.ic32, mpr-23480.ic33, mpr-23484.ic34",
      "sgnascaro: mie: 315-6146.bin [mie]; io_rom: epr-21868.ic7 [18wheelr]; drive_rom: epr-20512.bin "
      "[srally2]; eeprom: 93c46.ic115 [hikaru]; bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], "
      "hikaru_0.84.bin [hikaru]; eprom: epr-23485.ic35, epr-23486.ic36; maskrom: mpr-23469.ic19 [sgnascar], "
      "mpr-23473.ic20 [sgnascar], mpr-23470.ic21 [sgnascar], mpr-23474.ic22 [sgnascar], mpr-23471.ic23 "
      "[sgnascar], mpr-23475.ic24 [sgnascar], mpr-23472.ic25 [sgnascar], mpr-23476.ic26 [sgnascar], "
      "mpr-23477.ic27 [sgnascar], mpr-23481.ic28 [sgnascar], mpr-23478.ic29 [sgnascar], mpr-23482.ic30 "
      "[sgnascar], mpr-23479.ic31 [sgnascar], mpr-23483.ic32 [sgnascar], mpr-23480.ic33 [sgnascar], "
      "mpr-23484.ic34 [sgnascar]",
      "von4: bootrom: hikaru_0.96.bin [hikaru], hikaru_0.92.bin [hikaru], hikaru_0.84.bin [hikaru]; mie: "
      "315-6146.bin [mie]; io_rom: 315-6215.bin [jvs13551]; eeprom: 93c46.ic115 [hikaru]; eprom: "
      "epr23766e.ic29, epr23767e.ic30, epr23768a.ic31, epr23769a.ic32; maskrom: mpr-23750.ic37, "
      "mpr-23751.ic38, mpr-23752.ic41, mpr-23753.ic42, mpr-23754.ic45, mpr-23755.ic46, mpr-23756.ic49, "
      "mpr-23757.ic50, mpr-23758.ic53, mpr-23759.ic54, mpr-23760.ic57, mpr-23761.ic58, mpr-23762.ic61, "
      "mpr-23763.ic62, mpr-23764.ic65, mpr-23765.ic66",
      "atvtrack: nand0: 15.bin; nand1: 20.bin; nand2: 14.bin; nand3: 19.bin; fpga: epc1pc8.ic23",
      "atvtracka: nand0: k9f2808u0b.ic15; nand1: k9f2808u0b.ic20; nand2: k9f2808u0b.ic14; nand3: "
      "k9f2808u0b.ic19; fpga: epc1pc8.ic23 [atvtrack]",
      "gfootbal: nand0: k9f2808u0b.ic15; nand1: k9f2808u0b.ic20; nand2: k9f2808u0b.ic14; nand3: "
      "k9f2808u0b.ic19; fpga: epc1pc8.ic23",
      "smashdrv: program: prg_world.ic23; sdra: sdra.ic15; sdrb: sdrb.ic14; sdrc: sdrc.ic20",
      "smashdrvb: program: prg.ic23; sdra: sdra.ic15 [smashdrv]; sdrb: sdrb.ic14 [smashdrv]; sdrc: sdrc.ic20 "
      "[smashdrv]",
      "smashdrvs: program: prg_spain.ic23; sdra: sdra.ic15 [smashdrv]; sdrb: sdrb.ic14 [smashdrv]; sdrc: "
      "sdrc.ic20 [smashdrv]",
  };
  std::vector<std::string> actual;
  for (json_t* e : entries()) actual.push_back(file_line(e));
  // Sizes first, then one comparison per entry, so a mismatch shows the single differing line
  // rather than the whole vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]);
}

TEST_F(BuiltinGameList, SectionTypesAndSizes) {
  // Shared pieces of the expected rows. An entry's row joins its sections with "; " in the order
  // the text gives them; the first entry, for example, is only the mie and bootrom pieces.
  const std::string mie = "mie alternative: 1 x 2048";
  const std::string io_rom = "io_rom alternative optional: 1 x 16384";
  const std::string nascar_io =
      "io_rom alternative optional: 1 x 65536; drive_rom alternative optional: 1 x 65536";
  const std::string eeprom = "eeprom alternative: 1 x 128";
  const std::string bootrom = "bootrom alternative: 3 x 2097152";
  const std::string nands =
      "nand0 alternative: 1 x 17301504; nand1 alternative: 1 x 17301504; nand2 alternative: 1 x 17301504; "
      "nand3 alternative: 1 x 17301504; fpga alternative: 1 x 130817";
  const std::string smash =
      "program alternative: 1 x 4194304; sdra alternative: 1 x 16777216; sdrb alternative: 1 x 16777216; "
      "sdrc alternative: 1 x 16777216";
  // Puts the common board sections in front of an entry's own ROM sections; the second lambda
  // swaps in the two-ROM I/O piece.
  auto hikaru = [&](const std::string& roms) {
    return mie + "; " + io_rom + "; " + eeprom + "; " + bootrom + "; " + roms;
  };
  auto nascar = [&](const std::string& roms) {
    return mie + "; " + nascar_io + "; " + eeprom + "; " + bootrom + "; " + roms;
  };
  // One row per entry in list order. Clones share their parent's shapes.
  const std::vector<std::string> expected = {
      mie + "; " + bootrom,
      hikaru("eprom interleave amnt 2: 2 x 4194304; maskrom interleave amnt 2: 8 x 16777216"),
      hikaru("eprom interleave amnt 2: 2 x 4194304; maskrom interleave amnt 2: 8 x 16777216"),
      hikaru("eprom interleave amnt 2: 6 x 2097152; maskrom interleave amnt 2: 24 x 8388608"),
      hikaru("eprom interleave amnt 2: 8 x 4194304; maskrom interleave amnt 2: 16 x 16777216"),
      hikaru("eprom interleave amnt 2: 4 x 4194304; maskrom interleave amnt 2: 32 x 8388608"),
      nascar("eprom interleave amnt 2: 2 x 4194304; maskrom interleave amnt 2: 16 x 16777216"),
      nascar("eprom interleave amnt 2: 2 x 4194304; maskrom interleave amnt 2: 16 x 16777216"),
      bootrom + "; " + mie + "; " + io_rom + "; " + eeprom +
          "; eprom interleave amnt 2: 4 x 4194304; maskrom interleave amnt 2: 16 x 16777216",
      nands,
      nands,
      nands,
      smash,
      smash,
      smash,
  };
  std::vector<std::string> actual;
  for (json_t* e : entries()) actual.push_back(section_shapes(e));
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(actual[i], expected[i]) << field(entries()[i], "name");
}

// What the section reader demands of every section, checked on the text
// itself: a name and files, no file twice, alternatives of one size, and the
// EPROMs of the size the ROM board (the entry's own or its parent's) takes.
TEST_F(BuiltinGameList, SectionsAreWellFormed) {
  // The ROM board comes from the entry itself, or from its parent when the entry has none. One
  // step is enough because parents have no parents, which the parent test checks.
  for (json_t* e : entries()) {
    const std::string name = field(e, "name");
    json_t* rom_board = json_object_get(e, "rom_board");
    // An unknown parent name makes entry() return null, json_object_get then gives null, and only
    // an "eprom" section fails on the missing board.
    if (json_t* parent = json_object_get(e, "parent"); parent && !rom_board)
      rom_board = json_object_get(entry(json_string_value(parent)), "rom_board");
    json_t* sections = json_object_get(e, "sections");
    ASSERT_TRUE(json_is_array(sections)) << name;
    ASSERT_GT(json_array_size(sections), 0u) << name;
    std::set<std::string> section_names;
    size_t s;
    json_t* section;
    json_array_foreach(sections, s, section) {
      const std::string where = name + " " + field(section, "name");
      ASSERT_TRUE(json_is_string(json_object_get(section, "name"))) << where;
      // Section names must be unique within an entry; field() is used, so two sections without a
      // name would also collide as "<absent>".
      EXPECT_TRUE(section_names.insert(field(section, "name")).second) << where << " twice";
      json_t* data = json_object_get(section, "data");
      ASSERT_TRUE(json_is_array(data)) << where;
      ASSERT_GT(json_array_size(data), 0u) << where;
      std::set<std::string> files;
      std::set<json_int_t> sizes;
      size_t f;
      json_t* file;
      json_array_foreach(data, f, file) {
        ASSERT_TRUE(json_is_string(json_object_get(file, "name"))) << where;
        // File names must be unique within one section; the same name in two sections is allowed.
        EXPECT_TRUE(files.insert(field(file, "name")).second)
            << where << ": " << field(file, "name") << " twice";
        json_t* size = json_object_get(file, "size");
        ASSERT_TRUE(json_is_integer(size)) << where;
        EXPECT_GT(json_integer_value(size), 0) << where;
        sizes.insert(json_integer_value(size));
        // EPROM files must be exactly eprom_mb mebibytes. A board value of 4 gives 4 * 1048576 =
        // 4194304 bytes and a value of 2 gives 2097152, matching the eprom shapes in
        // SectionTypesAndSizes.
        if (field(section, "name") == "eprom") {
          ASSERT_NE(rom_board, nullptr) << where;
          EXPECT_EQ(json_integer_value(size),
                    json_integer_value(json_object_get(rom_board, "eprom_mb")) * json_int_t{1048576})
              << where << ": " << field(file, "name");
        }
      }
      // All files of an "alternative" section must share one size.
      if (field(section, "type") == "alternative") {
        EXPECT_EQ(sizes.size(), 1u) << where;
      }
      if (field(section, "type") == "interleave") {
        // Compared as printed text, so any amnt value that prints as "2" passes.
        EXPECT_EQ(field(section, "amnt"), "2") << where;
      }
    }
  }
}

TEST_F(BuiltinGameList, Controls) {
  // One row per control, in entry order and then array order; entries without a "controls" key add
  // nothing.
  const std::vector<std::string> expected = {
      "airtrix | START | start | 1P START | start",
      "airtrix | LEFT | left | 1P PUSH1 | left | keys X",
      "airtrix | RIGHT | right | 1P PUSH2 | right | keys C",
      "airtrix | UP | up | 1P UP | button5 | keys Up",
      "airtrix | DOWN | down | 1P DOWN | button6 | keys Down",
      "airtrix | YAW | yaw | analog 0, low left | stick_x",
      "airtrix | ROLL | roll | analog 1, low left | stick2_x",
      "braveff | 1P WATER | 1p_water | 1P PUSH1 | button1 | pad righttrigger",
      "braveff | 1P FOG | 1p_fog | 1P PUSH3 | button2 | pad lefttrigger",
      "braveff | 1P START | 1p_start | 1P START | start",
      "braveff | 1P X AXIS | 1p_sight_x | analog 0, low left | gun_x",
      "braveff | 1P Y AXIS | 1p_sight_y | analog 1, low up | gun_y",
      "braveff | 1P OUT OF SCREEN | 1p_out_of_screen | 1P PUSH2 | gun_offscreen",
      "braveff | 2P WATER | 2p_water | 2P PUSH1 | button1 | player 2; pad righttrigger",
      "braveff | 2P FOG | 2p_fog | 2P PUSH3 | button2 | player 2; pad lefttrigger",
      "braveff | 2P START | 2p_start | 2P START | start | player 2",
      "braveff | 2P X AXIS | 2p_sight_x | analog 2, low left | gun_x | player 2",
      "braveff | 2P Y AXIS | 2p_sight_y | analog 3, low up | gun_y | player 2",
      "braveff | 2P OUT OF SCREEN | 2p_out_of_screen | 2P PUSH2 | gun_offscreen | player 2",
      "pharrier | BULLET | bullet | 1P PUSH1 | button1 | pad righttrigger",
      "pharrier | MISSILE | missile | 1P PUSH2 | button2 | pad lefttrigger",
      "pharrier | BOMB | bomb | 1P PUSH3 | button3 | pad a",
      "pharrier | VR L | vr_l | 1P LEFT | button5",
      "pharrier | VR R | vr_r | 1P RIGHT | button6",
      "pharrier | START | start | 1P START | start",
      "pharrier | STICK H | stick_h | analog 1, low left | stick_x",
      "pharrier | STICK V | stick_v | analog 0, low down | stick_y | invertible",
      "swracer | BOOST | boost | 1P PUSH1 | button6 | pad a",
      "swracer | BRAKE | brake | 1P PUSH2 | button5 | pad righttrigger",
      "swracer | LEFT BUTTON | left_button | 1P RIGHT | left",
      "swracer | RIGHT BUTTON | right_button | 1P LEFT | right",
      "swracer | START | start | 1P START | start",
      "swracer | LEFT LEVER | left_lever | analog 0, low up | stick_y",
      "swracer | RIGHT LEVER | right_lever | analog 1, low down | stick2_y",
      "sgnascar | STEERING WHEEL | steering_wheel | analog 0, low left | steer",
      "sgnascar | GAS PEDAL | gas_pedal | analog 1, low released | accel",
      "sgnascar | BRAKE PEDAL | brake_pedal | analog 2, low released | brake",
      "sgnascar | GEAR POSITION | gear | positions N: none; 1: 2P LEFT, 2P UP; 2: 2P LEFT, 2P DOWN; 3: 2P "
      "UP; 4: 2P DOWN | gear",
      "sgnascar | START BUTTON | start | 1P START | start",
      "sgnascar | VIEW CHANGE BUTTON | view_change | 1P DOWN | button4",
      "von4 | LEFT-LEVER UP | left_lever_up | 1P UP | stick_up | keys E",
      "von4 | LEFT-LEVER DOWN | left_lever_down | 1P DOWN | stick_down | keys D",
      "von4 | LEFT-LEVER LEFT | left_lever_left | 1P LEFT | stick_left | keys S",
      "von4 | LEFT-LEVER RIGHT | left_lever_right | 1P RIGHT | stick_right | keys F",
      "von4 | LEFT-LEVER TRIGGER | left_trigger | 1P PUSH1 | button7 | keys Left Ctrl",
      "von4 | LEFT-LEVER TURBO | left_turbo | 1P PUSH2 | button5 | keys Left Alt",
      "von4 | RIGHT-LEVER UP | right_lever_up | 2P UP | stick2_up | keys I",
      "von4 | RIGHT-LEVER DOWN | right_lever_down | 2P DOWN | stick2_down | keys K",
      "von4 | RIGHT-LEVER LEFT | right_lever_left | 2P LEFT | stick2_left | keys J",
      "von4 | RIGHT-LEVER RIGHT | right_lever_right | 2P RIGHT | stick2_right | keys L",
      "von4 | RIGHT-LEVER TRIGGER | right_trigger | 2P PUSH1 | button8 | keys Space",
      "von4 | RIGHT-LEVER TURBO | right_turbo | 2P PUSH2 | button6 | keys Left Shift",
      "von4 | START | start | 1P START | start",
      "von4 | P.I.B. | pib | 1P PUSH3 | button4",
      "atvtrack | HANDLEBAR POSITION | handlebar | analog 0, low left | steer | span 254, 2",
      "atvtrack | THROTTLE | throttle | analog 1, low released | accel | span 6, 230",
      "atvtrack | LEFT BRAKE LEVER | left_brake | 1P PUSH1 | button1 | keys Z; pad lefttrigger; wheel "
      "paddle_left; port 1.4",
      "atvtrack | RIGHT BRAKE LEVER | right_brake | 1P PUSH2 | button2 | keys X; pad rightshoulder; wheel "
      "paddle_right; port 1.5",
      "atvtrack | START BUTTON | start | 1P START | start | port 1.7",
      "atvtrack | VOLUME UP | volume_up | 1P PUSH5 | button5 | keys =; pad dpup; port 0.0",
      "atvtrack | VOLUME DOWN | volume_down | 1P PUSH6 | button6 | keys -; pad dpdown; port 0.2",
      "gfootbal | 1P UP | 1p_up | 1P UP | up | pad dpup, -lefty; port 1.0",
      "gfootbal | 1P DOWN | 1p_down | 1P DOWN | down | pad dpdown, +lefty; port 1.1",
      "gfootbal | 1P LEFT | 1p_left | 1P LEFT | left | pad dpleft, -leftx; port 1.3",
      "gfootbal | 1P RIGHT | 1p_right | 1P RIGHT | right | pad dpright, +leftx; port 1.2",
      "gfootbal | 1P BUTTON A | 1p_button1 | 1P PUSH1 | button1 | port 1.4",
      "gfootbal | 1P BUTTON B | 1p_button2 | 1P PUSH2 | button2 | port 1.5",
      "gfootbal | 1P BUTTON C | 1p_button3 | 1P PUSH3 | button3 | port 1.6",
      "gfootbal | 1P KICK SIDE | 1p_kick_x | analog 0, low left | stick2_x | ball side",
      "gfootbal | 1P KICK FORWARD | 1p_kick_y | analog 1, low up | stick2_y | ball forward",
      "gfootbal | 1P START | 1p_start | 1P START | start | port 1.7",
      "gfootbal | 2P UP | 2p_up | 2P UP | up | player 2; pad dpup, -lefty; port 2.0",
      "gfootbal | 2P DOWN | 2p_down | 2P DOWN | down | player 2; pad dpdown, +lefty; port 2.1",
      "gfootbal | 2P LEFT | 2p_left | 2P LEFT | left | player 2; pad dpleft, -leftx; port 2.3",
      "gfootbal | 2P RIGHT | 2p_right | 2P RIGHT | right | player 2; pad dpright, +leftx; port 2.2",
      "gfootbal | 2P BUTTON A | 2p_button1 | 2P PUSH1 | button1 | player 2; port 2.4",
      "gfootbal | 2P BUTTON B | 2p_button2 | 2P PUSH2 | button2 | player 2; port 2.5",
      "gfootbal | 2P BUTTON C | 2p_button3 | 2P PUSH3 | button3 | player 2; port 2.6",
      "gfootbal | 2P KICK SIDE | 2p_kick_x | analog 2, low left | stick2_x | player 2; ball side",
      "gfootbal | 2P KICK FORWARD | 2p_kick_y | analog 3, low up | stick2_y | player 2; ball forward",
      "gfootbal | 2P START | 2p_start | 2P START | start | player 2; port 2.7",
      "gfootbal | VOLUME UP | volume_up | 1P PUSH5 | button5 | keys =; port 0.0",
      "gfootbal | VOLUME DOWN | volume_down | 1P PUSH6 | button6 | keys -; port 0.2",
      "smashdrv | STEERING WHEEL | wheel | analog 0, low left | steer | span 2, 254",
      "smashdrv | ACCELERATOR | gas_pedal | 1P PUSH1 | button1 | keys Up; pad righttrigger; wheel gas; port "
      "1.4",
      "smashdrv | BRAKE | brake_pedal | 1P PUSH2 | button2 | keys Down; pad lefttrigger; wheel brake; port "
      "1.5",
      "smashdrv | HORN | horn | 1P START | start | port 1.6",
      "smashdrv | VOLUME UP | volume_up | 1P PUSH5 | button5 | keys =; pad dpup; port 0.0",
      "smashdrv | VOLUME DOWN | volume_down | 1P PUSH6 | button6 | keys -; pad dpdown; port 0.2",
  };
  // unknown gathers keys outside each row's columns across all entries and is reported once,
  // before the table comparison.
  std::vector<std::string> actual, unknown;
  for (json_t* e : entries()) {
    size_t index;
    json_t* control;
    json_array_foreach(json_object_get(e, "controls"), index, control) {
      actual.push_back(control_row(field(e, "name"), control, unknown));
    }
  }
  EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]);
}

TEST_F(BuiltinGameList, Outputs) {
  // Rows in entry order; a sixth column is the player and appears only on outputs that name one.
  const std::vector<std::string> expected = {
      "airtrix | LOCK MECHA. | lock_mecha | 1 | lock",
      "airtrix | LEFT LOWER LAMP | left_lower_lamp | 2 | lamp",
      "airtrix | START LAMP | start_lamp | 3 | lamp",
      "airtrix | LEFT UPPER LAMP | left_upper_lamp | 4 | lamp",
      "airtrix | RIGHT UPPER LAMP | right_upper_lamp | 5 | lamp",
      "airtrix | RIGHT LOWER LAMP | right_lower_lamp | 6 | lamp",
      "braveff | 1P START LAMP | 1p_start_lamp | 1 | lamp",
      "braveff | 1P NOZZLE VIBRATION | 1p_nozzle_vibration | 2 | rumble",
      "braveff | LEFT REVOLVING LIGHT | left_revolving_light | 3 | lamp",
      "braveff | 2P START LAMP | 2p_start_lamp | 4 | lamp | 2",
      "braveff | 2P NOZZLE VIBRATION | 2p_nozzle_vibration | 5 | rumble | 2",
      "braveff | RIGHT REVOLVING LIGHT | right_revolving_light | 6 | lamp",
      "pharrier | START | start_lamp | 1 | lamp",
      "pharrier | VR R | vr_r_lamp | 2 | lamp",
      "pharrier | VR L | vr_l_lamp | 3 | lamp",
      "pharrier | BOMB | bomb_lamp | 5 | lamp",
      "pharrier | BILLBOARD | billboard | 6 | lamp",
      "swracer | START LAMP | start_lamp | 1 | lamp",
      "swracer | BOOST LAMP | boost_lamp | 4 | lamp",
      "swracer | BOOST LOCK | boost_lock | 5 | lock",
      "sgnascar | BASS SHAKER MUTE | bass_shaker_mute | 14 | mute",
      "von4 | START LAMP | start_lamp | 1 | lamp",
      "von4 | WINNER LAMP | winner_lamp | 6 | lamp",
      "atvtrack | STOP LAMP | stop_lamp | 5 | lamp",
      "atvtrack | COIN COUNTER | coin_counter | 4 | counter",
      "atvtrack | PLATFORM LEFT | platform_left | 19 | rumble",
      "atvtrack | PLATFORM RIGHT | platform_right | 20 | rumble",
      "gfootbal | 1P START LAMP | 1p_start_lamp | 5 | lamp",
      "gfootbal | 2P START LAMP | 2p_start_lamp | 6 | lamp | 2",
      "gfootbal | COIN COUNTER | coin_counter | 4 | counter",
      "smashdrv | LAMP | lamp | 5 | lamp",
      "smashdrv | COIN COUNTER | coin_counter | 4 | counter",
      "smashdrv | SEAT MOTOR | seat_motor | 19 | rumble",
  };
  std::vector<std::string> actual, unknown;
  for (json_t* e : entries()) {
    size_t index;
    json_t* output;
    json_array_foreach(json_object_get(e, "outputs"), index, output) {
      actual.push_back(output_row(field(e, "name"), output, unknown));
    }
  }
  EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]);
}

TEST_F(BuiltinGameList, SoundParts) {
  // An empty third column is a part with no "at"; a fifth column names the cabinet the part
  // belongs to.
  const std::vector<std::string> expected = {
      "airtrix | speaker | front_left | board main",
      "airtrix | speaker | front_right | board main",
      "airtrix | woofer | base | board main",
      "pharrier | speaker | front_left | board main",
      "pharrier | speaker | front_right | board main",
      "pharrier | woofer | base | board main",
      "pharrier | speaker | seat_left | board option",
      "pharrier | speaker | seat_right | board option",
      "swracer | speaker | front_left | board main",
      "swracer | speaker | front_right | board main",
      "swracer | woofer | base | board main | standard",
      "swracer | shaker | panel | board option | standard",
      "swracer | woofer | seat | board main | minideluxe",
      "swracer | shaker | seat | board main | minideluxe",
      "swracer | unwired |  | board option | minideluxe",
      "sgnascar | speaker | front_left | board main",
      "sgnascar | speaker | front_right | board main",
      "sgnascar | speaker | seat_left | board option",
      "sgnascar | speaker | seat_right | board option",
      "sgnascar | shaker | panel | board option | deluxe",
      "sgnascar | shaker | seat | board option | deluxe",
      "atvtrack | speaker | front_left | channel 3",
      "atvtrack | speaker | front_right | channel 2",
      "atvtrack | woofer | base | channel 1",
      "atvtrack | unwired |  | channel 0",
      "gfootbal | speaker | front_left | channel 3",
      "gfootbal | speaker | front_right | channel 2",
      "gfootbal | woofer | base | channel 1",
      "smashdrv | speaker | front_left | channel 3",
      "smashdrv | speaker | front_right | channel 2",
      "smashdrv | woofer | base | channel 1",
      "smashdrv | unwired |  | channel 0",
  };
  std::vector<std::string> actual, unknown;
  for (json_t* e : entries()) {
    size_t index;
    json_t* part;
    json_array_foreach(json_object_get(e, "sound_parts"), index, part) {
      actual.push_back(sound_part_row(field(e, "name"), part, unknown));
    }
  }
  EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]);
}

// Only entries with a "cabinets" key appear. Each value is the whole array as sorted compact JSON,
// so any added or changed key inside a cabinet shows.
TEST_F(BuiltinGameList, Cabinets) {
  const std::map<std::string, std::string> expected = {
      {"swracer", R"([{"id":"minideluxe","name":"Mini Deluxe"}])"},
      {"sgnascar", R"([{"controls":{"steering_wheel":{"low":"right"},"view_change":{"switch":"1P UP"}},)"
                   R"("grounded":["1P PUSH1"],"id":"deluxe","name":"Deluxe"}])"},
      {"atvtrack", R"([{"grounded_analog":[2,3],"id":"vibrator","motion_platform":false,"name":"Vibrator",)"
                   R"("nand_setting":{"byte":"0016","standard":2,"value":3},)"
                   R"("outputs":[{"id":"stop_lamp","name":"STOP LAMP","output":5,"role":"lamp"},)"
                   R"({"id":"coin_counter","name":"COIN COUNTER","output":4,"role":"counter"},)"
                   R"({"id":"seat_motor","name":"SEAT MOTOR","output":19,"role":"rumble"}]}])"},
      {"smashdrv",
       R"([{"id":"upright","name":"Upright",)"
       R"("outputs":[{"id":"lamp","name":"LAMP","output":5,"role":"lamp"},)"
       R"({"id":"coin_counter","name":"COIN COUNTER","output":4,"role":"counter"}],"seated":false}])"},
  };
  std::map<std::string, std::string> actual;
  for (json_t* e : entries()) {
    if (json_t* cabinets = json_object_get(e, "cabinets")) actual[field(e, "name")] = text_of(cabinets);
  }
  EXPECT_EQ(actual, expected);
}

// ---- The list read through the game readers ----

class BuiltinGameDescription : public BuiltinGameList {
 protected:
  // gtest calls this fixture's own static SetUpTestSuite, which hides the base one, so the base is
  // called explicitly first to parse document_. read_game_list runs inside a StderrCapture, and
  // whatever it writes is kept for SetUp's message.
  static void SetUpTestSuite() {
    BuiltinGameList::SetUpTestSuite();
    test::StderrCapture capture;
    list_ = read_game_list(builtin_game_list(), "vesk-games.json");
    list_messages_ = capture.take();
  }
  // Releases in the reverse order of setup.
  static void TearDownTestSuite() {
    list_.reset();
    BuiltinGameList::TearDownTestSuite();
  }

  // The base SetUp asserts the raw parse; this one also stops each test when read_game_list
  // returned null and prints what it wrote to stderr.
  void SetUp() override {
    BuiltinGameList::SetUp();
    ASSERT_NE(list_, nullptr) << list_messages_;
  }

  // The set's description, read without a message.
  static std::optional<Game> read(std::string_view name) {
    // Anything the reader writes to stderr while reading this one entry fails the calling test.
    // The optional is returned either way, and the caller decides what to assert.
    test::StderrCapture capture;
    std::optional<Game> game = read_game_description(list_.get(), name);
    const std::string messages = capture.take();
    EXPECT_EQ(messages, "") << name;
    return game;
  }

  // The list as read_game_list returned it, shared by every test of this suite.
  static JsonRef list_;
  static std::string list_messages_;
};

JsonRef BuiltinGameDescription::list_;
std::string BuiltinGameDescription::list_messages_;

// Every check of the game readers passes for every entry; only the ROM files
// themselves can keep a listed game from loading.
TEST_F(BuiltinGameDescription, EveryEntryReadsWithoutAMessage) {
  // read_game_list must itself have written nothing.
  EXPECT_EQ(list_messages_, "");
  for (json_t* e : entries()) {
    const std::string name = field(e, "name");
    std::optional<Game> game = read(name);
    ASSERT_TRUE(game.has_value()) << name;
    EXPECT_EQ(game->name, name);
    EXPECT_EQ(game->title, field(e, "title"));
    EXPECT_EQ(game->mach, field(e, "mach"));
    // No cabinet is chosen here, so every entry reads with the cabinet "standard".
    EXPECT_EQ(game->cabinet, "standard");
  }
}

// A clone is its parent's game but for its title and its files.
TEST_F(BuiltinGameDescription, ClonesReadAsTheirParents) {
  // Both the clone and its parent are read, and every game-wide value must agree while the titles
  // must differ. Cabinets are compared only by count.
  for (json_t* e : entries()) {
    json_t* parent_name = json_object_get(e, "parent");
    if (!parent_name) continue;
    const std::string name = field(e, "name");
    std::optional<Game> clone = read(name);
    std::optional<Game> parent = read(json_string_value(parent_name));
    ASSERT_TRUE(clone && parent) << name;
    EXPECT_EQ(clone->parent, parent->name);
    EXPECT_NE(clone->title, parent->title);
    EXPECT_EQ(clone->mach, parent->mach) << name;
    EXPECT_EQ(clone->io, parent->io) << name;
    EXPECT_EQ(clone->controls, parent->controls) << name;
    EXPECT_EQ(clone->outputs, parent->outputs) << name;
    EXPECT_EQ(clone->grounded, parent->grounded) << name;
    EXPECT_EQ(clone->grounded_ports, parent->grounded_ports) << name;
    EXPECT_EQ(clone->cabinets.size(), parent->cabinets.size()) << name;
    EXPECT_EQ(clone->sound_parts, parent->sound_parts) << name;
    EXPECT_EQ(clone->link, parent->link) << name;
    EXPECT_EQ(clone->seated, parent->seated) << name;
    EXPECT_EQ(clone->woofer, parent->woofer) << name;
    EXPECT_EQ(clone->wheel_motor, parent->wheel_motor) << name;
    EXPECT_EQ(clone->motion_platform, parent->motion_platform) << name;
    // A ROM board on one side only fails here; eprom_mb is compared only when both sides have one.
    EXPECT_EQ(clone->rom_board.has_value(), parent->rom_board.has_value()) << name;
    if (clone->rom_board && parent->rom_board) {
      EXPECT_EQ(clone->rom_board->eprom_mb, parent->rom_board->eprom_mb) << name;
    }
  }
}

TEST_F(BuiltinGameDescription, BiosEntryHasNoRomBoardOrControls) {
  // The BIOS entry has no board, controls or outputs, and its link equals a default LinkSeat.
  std::optional<Game> game = read("bootrom");
  ASSERT_TRUE(game.has_value());
  EXPECT_FALSE(game->rom_board.has_value());
  EXPECT_TRUE(game->controls.empty());
  EXPECT_TRUE(game->outputs.empty());
  EXPECT_TRUE(game->mie_eeprom.empty());
  EXPECT_EQ(game->link, Game::LinkSeat{});
}

// The values as the boards take them, for the keys whose reading is not plain.
TEST_F(BuiltinGameDescription, SettingsAsTheBoardsTakeThem) {
  using Store = Game::LinkSeat::Store;
  struct Case {
    const char* name;
    Game::LinkSeat link;
    uint32_t eprom_mb;  // 0: no ROM board
    double option_level;
    uint32_t drive_first_output;
    const char* io;
    const char* card_reader;
  };
  // Matched against the JSON in GameWideSettings: the shifter entry's seat {bits 4, byte "14E3",
  // first 1, in "backup", shift 2} with 8 cabinets reads as {8, Store::backup, 0x14E3, 2, 4, 1,
  // false}, so the byte text is read as hex. A seat without "bits" shows 8, a link without a seat
  // shows Store::none, and an entry without "io" reads as "837-13551".
  const Case cases[] = {
      {"airtrix", {}, 4, 0, 0, "837-13551", ""},
      {"braveff", {}, 2, 0, 0, "837-13551", ""},
      {"pharrier", {2, Store::none, 0, 0, 8, 0, false}, 4, 0, 0, "837-13551", ""},
      {"swracer", {4, Store::backup, 0x0007, 0, 2, 0, false}, 4, -13, 0, "837-13551", ""},
      {"sgnascar", {8, Store::backup, 0x14E3, 2, 4, 1, false}, 4, -12, 15, "837-13741", ""},
      {"von4", {4, Store::mie, 0x001E, 0, 8, 0, true}, 4, 0, 0, "837-13551", "CRP-1231BR-10"},
      {"atvtrack", {2, Store::nand, 0x0017, 0, 8, 1, false}, 0, 0, 0, "837-13551", ""},
      {"gfootbal", {}, 0, 0, 0, "837-13551", ""},
      {"smashdrv", {2, Store::flash, 0x01E1, 0, 8, 1, false}, 0, 0, 0, "837-13551", ""},
  };
  for (const Case& c : cases) {
    std::optional<Game> game = read(c.name);
    ASSERT_TRUE(game.has_value()) << c.name;
    EXPECT_EQ(game->link, c.link) << c.name;
    // An entry without a ROM board compares as 0, the table's marker for no board.
    EXPECT_EQ(game->rom_board ? game->rom_board->eprom_mb : 0, c.eprom_mb) << c.name;
    // option_level is a double; the integers in the list (-13, -12) convert exactly, so exact
    // equality holds.
    EXPECT_EQ(game->option_level, c.option_level) << c.name;
    // drive_first_output comes from drive_board.first_output: 15 for the one entry that has it, 0
    // for the rest.
    EXPECT_EQ(game->drive_first_output, c.drive_first_output) << c.name;
    EXPECT_EQ(game->io, c.io) << c.name;
    EXPECT_EQ(game->card_reader, c.card_reader) << c.name;
    EXPECT_TRUE(game->mie_eeprom.empty()) << c.name;
  }
}

TEST_F(BuiltinGameDescription, NascarShifterAndDeluxeCabinet) {
  std::optional<Game> game = read("sgnascar");
  ASSERT_TRUE(game.has_value());
  // The gear shifter is the fourth control in the list, index 3.
  ASSERT_EQ(game->controls.size(), 6u);
  const Game::Control& gear = game->controls[3];
  EXPECT_EQ(gear.kind, Game::Control::Kind::positions);
  EXPECT_EQ(gear.role, Game::Role::gear);
  // The codes line up with the switch names in the list: "2P LEFT", "2P UP" and "2P DOWN" give
  // group 1 with bits 0x0800, 0x2000 and 0x1000, and "1P UP" below gives group 0 with the same
  // 0x2000.
  const Game::SwitchCode left{1, 0x0800}, up{1, 0x2000}, down{1, 0x1000};
  // Positions keep the order of the list and the order of switches within each one, with neutral
  // first and no switches.
  const std::vector<Game::Position> positions = {
      {"N", {}}, {"1", {left, up}}, {"2", {left, down}}, {"3", {up}}, {"4", {down}}};
  EXPECT_EQ(gear.positions, positions);

  ASSERT_EQ(game->cabinets.size(), 1u);
  const Game::Cabinet& deluxe = game->cabinets[0];
  EXPECT_EQ(deluxe.id, "deluxe");
  EXPECT_EQ(deluxe.grounded, (std::vector<Game::SwitchCode>{{0, 0x0200}}));  // 1P PUSH1
  // The cabinet holds a full copy of the controls. Each one equals the game's own except for the
  // two overrides in the cabinet's JSON: the steering wheel's low end and the view-change switch.
  ASSERT_EQ(deluxe.controls.size(), game->controls.size());
  for (size_t i = 0; i < deluxe.controls.size(); ++i) {
    Game::Control expected = game->controls[i];
    if (expected.id == "steering_wheel") expected.low = Game::LowEnd::right;
    if (expected.id == "view_change") expected.switch_code = {0, 0x2000};  // 1P UP
    EXPECT_EQ(deluxe.controls[i], expected) << expected.id;
  }
  // The cabinet JSON has no "outputs", so has_value() is false, which is distinct from an empty
  // list.
  EXPECT_FALSE(deluxe.outputs.has_value());
}

TEST_F(BuiltinGameDescription, GaelcoPortsSpansAndCabinets) {
  std::optional<Game> atv = read("atvtrack");
  ASSERT_TRUE(atv.has_value());
  // The list's grounded "1.6" is a port bit and reads as PortBit{1, 6}, leaving the switch-code
  // list empty.
  EXPECT_EQ(atv->grounded_ports, (std::vector<Game::PortBit>{{1, 6}}));
  EXPECT_TRUE(atv->grounded.empty());
  ASSERT_EQ(atv->controls.size(), 7u);
  // Spans keep their written order, so [254, 2] stays {254, 2} and is not sorted.
  EXPECT_EQ(atv->controls[0].span, (std::pair<uint8_t, uint8_t>{254, 2}));
  EXPECT_EQ(atv->controls[1].span, (std::pair<uint8_t, uint8_t>{6, 230}));
  // port "1.4" reads as PortBit{1, 4}.
  EXPECT_EQ(atv->controls[2].port, (Game::PortBit{1, 4}));
  ASSERT_EQ(atv->cabinets.size(), 1u);
  const Game::Cabinet& vibrator = atv->cabinets[0];
  EXPECT_EQ(vibrator.motion_platform, false);
  EXPECT_EQ(vibrator.grounded_analog, (std::vector<uint32_t>{2, 3}));
  // The JSON {"byte":"0016","standard":2,"value":3} reads as NandSetting{0x0016, 3, 2}: the byte
  // as hex, then the value, then the standard.
  EXPECT_EQ(vibrator.nand_setting, (Game::NandSetting{0x0016, 3, 2}));
  ASSERT_TRUE(vibrator.outputs.has_value());
  EXPECT_EQ(vibrator.outputs->size(), 3u);

  std::optional<Game> smash = read("smashdrv");
  ASSERT_TRUE(smash.has_value());
  ASSERT_EQ(smash->cabinets.size(), 1u);
  EXPECT_EQ(smash->cabinets[0].seated, false);
  // A cabinet without control overrides gets controls equal to the game's own.
  EXPECT_EQ(smash->cabinets[0].controls, smash->controls);

  std::optional<Game> football = read("gfootbal");
  ASSERT_TRUE(football.has_value());
  // Counts controls by player and ball kind. A "player 2" control lands in row 1 and one without a
  // player in row 0, so the player is zero-based, and each player needs one control at ball index
  // 1 and one at 2. Column 0 collects the controls without a ball and is not checked; the array
  // bounds require players below 2 and ball kinds below 3.
  size_t kicks[2][3] = {};
  for (const Game::Control& c : football->controls) ++kicks[c.player][static_cast<size_t>(c.ball)];
  EXPECT_EQ(kicks[0][1], 1u);
  EXPECT_EQ(kicks[0][2], 1u);
  EXPECT_EQ(kicks[1][1], 1u);
  EXPECT_EQ(kicks[1][2], 1u);
}

// A ROM file of `size` bytes: `marker` at its start and zeros after it (a
// hole, so a 16 MB image costs nothing to make).
void make_rom(const std::filesystem::path& path, uint64_t size, const std::string& marker) {
  // Creates any missing parent directories first, so the nested set layout can be written in one
  // call.
  std::filesystem::create_directories(path.parent_path());
  {
    // The stream is scoped so it is closed, and the marker flushed, before resize_file extends the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << marker;
  }
  // Extends the file with zero bytes up to size; a marker longer than size would be cut short.
  std::filesystem::resize_file(path, size);
}

bool starts_with(const Game& game, size_t section, std::string_view marker) {
  // The size check comes first, so std::equal never reads past a short section.
  const Bytes& bytes = game.sections[section].bytes;
  return bytes.size() >= marker.size() && std::equal(marker.begin(), marker.end(), bytes.begin());
}

// The BIOS entry loads from the board's own sets alone: the MIE ROM and the
// first BIOS version present, two sections and no ROM board.
TEST_F(BuiltinGameDescription, BiosEntryLoadsFromTheBoardSets) {
  // Files go under dir/vesk/<set>/, and the bootrom.zip the search is given is never created. The
  // 0.84 image is present as well, so the result shows that the first present version in list
  // order is taken, not the last.
  test::TempDir dir;
  make_rom(dir.path() / "vesk" / "mie" / "315-6146.bin", 2048, "MIE");
  make_rom(dir.path() / "vesk" / "hikaru" / "hikaru_0.92.bin", 2097152, "BIOS 0.92");
  make_rom(dir.path() / "vesk" / "hikaru" / "hikaru_0.84.bin", 2097152, "BIOS 0.84");
  RomSearch search = make_rom_search((dir.path() / "roms" / "bootrom.zip").string(), dir.path().c_str());

  test::StderrCapture capture;
  // The whole load must stay silent on stderr, even though the 0.96 image is missing.
  std::optional<Game> game = read_game(list_.get(), search, "bootrom");
  EXPECT_EQ(capture.take(), "");
  ASSERT_TRUE(game.has_value());
  EXPECT_FALSE(game->rom_board.has_value());
  ASSERT_EQ(game->sections.size(), 2u);
  EXPECT_EQ(game->sections[0].name, "mie");
  EXPECT_EQ(game->sections[0].bytes.size(), 2048u);
  EXPECT_TRUE(starts_with(*game, 0, "MIE"));
  EXPECT_EQ(game->sections[1].name, "bootrom");
  EXPECT_EQ(game->sections[1].bytes.size(), 2097152u);
  EXPECT_TRUE(starts_with(*game, 1, "BIOS 0.92"));  // 0.96 is missing; 0.92 is the next in line
}

// A clone takes its own program flash from its own set and the SDRAM images
// from its parent's, never the parent's program.
TEST_F(BuiltinGameDescription, CloneLoadsItsOwnProgramAndItsParentsImages) {
  test::TempDir dir;
  // The parent's directory also holds its own program, marked "WORLD", so a load that took the
  // parent's program would show that marker instead of "UK". The clone's program lives in
  // dir/roms/smashdrvb/, beside the zip path the search is given.
  const std::filesystem::path parent_set = dir.path() / "vesk" / "smashdrv";
  make_rom(parent_set / "prg_world.ic23", 4194304, "WORLD");
  make_rom(parent_set / "sdra.ic15", 16777216, "SDRA");
  make_rom(parent_set / "sdrb.ic14", 16777216, "SDRB");
  make_rom(parent_set / "sdrc.ic20", 16777216, "SDRC");
  make_rom(dir.path() / "roms" / "smashdrvb" / "prg.ic23", 4194304, "UK");
  RomSearch search = make_rom_search((dir.path() / "roms" / "smashdrvb.zip").string(), dir.path().c_str());

  test::StderrCapture capture;
  std::optional<Game> game = read_game(list_.get(), search, "smashdrvb");
  EXPECT_EQ(capture.take(), "");
  ASSERT_TRUE(game.has_value());
  // Sections come out in list order, the program and then the three SDRAM images, each at its
  // listed size.
  ASSERT_EQ(game->sections.size(), 4u);
  const char* names[] = {"program", "sdra", "sdrb", "sdrc"};
  const char* markers[] = {"UK", "SDRA", "SDRB", "SDRC"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(game->sections[i].name, names[i]);
    EXPECT_TRUE(starts_with(*game, i, markers[i])) << names[i];
  }
  // find_section looks a section up by name and returns its bytes, so these sizes match the
  // lengths given in SectionTypesAndSizes.
  EXPECT_EQ(game->find_section("program").size(), 4194304u);
  EXPECT_EQ(game->find_section("sdrc").size(), 16777216u);
  EXPECT_EQ(game->title, "Smashing Drive (UK)");
}

}  // namespace
}  // namespace vesk
