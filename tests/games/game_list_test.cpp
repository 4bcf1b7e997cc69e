/*
 * Checks how the game list is kept on disk, read and queried. load_game_list_from keeps
 * <system>/vesk/vesk-games.json byte-equal to the text it is given, replacing it through a new
 * file renamed over the old one when it is missing or differs, and then parses what is on disk.
 * read_game_list checks the version, the "roms" array, each entry and each "parent". Later groups
 * cover how a clone is merged with its parent, find_game, and the small field readers that the
 * entry reader shares. Each test works in its own TempDir, and StderrCapture collects the "ERROR:"
 * lines a failing call prints so they can be compared whole.
 */
#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "games/builtin_games.h"
#include "games/game.h"
#include "tests/games/game_list_fixture.h"

namespace vesk {
namespace {

using test::json;
using test::list_text;
using test::StderrCapture;
using test::TempDir;

// The list sits in a "vesk" folder under the system folder handed to the loader, which is the same
// path the error messages name.
std::string list_path(const TempDir& dir) { return (dir.path() / "vesk" / "vesk-games.json").string(); }

std::string file_text(const std::string& path) {
  std::optional<Bytes> bytes = read_whole_file(path);
  // A file that cannot be read yields "<unreadable>", which no list text equals, so a missing file
  // fails the comparison instead of passing as empty.
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

// Identifies a file by inode. An unchanged inode means the file was left in place, and a new one
// means it was replaced; a failed stat gives 0.
ino_t inode_of(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Two hikaru entries, a and b, which list_text wraps into a whole list document.
const std::string kSmallList =
    list_text(R"({"name": "a", "mach": "hikaru"}, {"name": "b", "mach": "hikaru"})");
// The 8192 trailing spaces make this text longer than the 4096 bytes WritesFail allows, so writing
// it under that guard fails partway.
const std::string kLongList = kSmallList + std::string(8192, ' ');

// ---- The file on disk is an image of the built-in text ----

TEST(GameListFile, MissingFileIsWrittenFromTheBuiltInTextAndReadBack) {
  TempDir dir;
  // No file exists yet, so the loader writes the given text and then reads it back, which is why
  // entry b is found.
  JsonRef list = load_game_list_from(dir.path().string(), kSmallList);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(file_text(list_path(dir)), kSmallList);
  EXPECT_NE(find_game(list.get(), "b"), nullptr);
  // No file holding ".new" in its name is left in the folder after the write.
  EXPECT_TRUE(test::names_holding(dir.path() / "vesk", ".new").empty());
}

TEST(GameListFile, AFileThatDiffersByOneByteIsOverwrittenBeforeItIsRead) {
  TempDir dir;
  std::string edited = kSmallList;
  edited[edited.find("\"b\"") + 1] = 'c';  // the hand edit renames set b to c
  // The edited file has the same length as kSmallList and differs in one byte, so only a
  // byte-for-byte comparison can tell the two apart.
  test::write_file(list_path(dir), edited);
  JsonRef list = load_game_list_from(dir.path().string(), kSmallList);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(file_text(list_path(dir)), kSmallList);
  // The list returned is the rewritten one: b is present and the hand-made c is gone.
  EXPECT_NE(find_game(list.get(), "b"), nullptr);
  EXPECT_EQ(find_game(list.get(), "c"), nullptr);
}

TEST(GameListFile, AFileWithExtraBytesAtTheEndIsOverwritten) {
  TempDir dir;
  // One trailing newline is enough to count as different, and the file is cut back to the given
  // text exactly.
  test::write_file(list_path(dir), kSmallList + "\n");
  ASSERT_NE(load_game_list_from(dir.path().string(), kSmallList), nullptr);
  EXPECT_EQ(file_text(list_path(dir)), kSmallList);
}

TEST(GameListFile, AnEqualFileIsLeftInPlace) {
  TempDir dir;
  test::write_file(list_path(dir), kSmallList);
  // With equal content, the inode taken here must survive the load.
  ino_t before = inode_of(list_path(dir));
  ASSERT_NE(load_game_list_from(dir.path().string(), kSmallList), nullptr);
  // A rewrite goes through a new file renamed over the old one: a new inode.
  EXPECT_EQ(inode_of(list_path(dir)), before);
  // One trailing space differs, so this time the file is replaced and its inode changes.
  test::write_file(list_path(dir), kSmallList + " ");
  before = inode_of(list_path(dir));
  ASSERT_NE(load_game_list_from(dir.path().string(), kSmallList), nullptr);
  EXPECT_NE(inode_of(list_path(dir)), before);
}

// Makes every write past the first 4 KB of a file fail (EFBIG) while it
// lives, whoever runs the test (a folder's permissions do not stop root):
// a list longer than that cannot be written, the messages still can.
class WritesFail {
 public:
  WritesFail() {
    // At its default action, SIGXFSZ would end the test process when a write passes the limit;
    // ignored, the write returns an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise the
    // soft limit back without privilege.
    rlimit small = saved_;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // Restores the limits read in the constructor, so writes in later tests are not cut short.
  ~WritesFail() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  // The file size limits in force before the guard was built.
  rlimit saved_{};
};

TEST(GameListFile, WhenTheRewriteFailsTheOldFileIsReadAndItsVersionRefused) {
  TempDir dir;
  // The old file holds a version 1 list, which differs from the long text, so a rewrite is
  // attempted.
  test::write_file(list_path(dir), R"({"version": 1, "roms": []})");
  StderrCapture capture;
  // The lambda scopes WritesFail to the load alone, so the limit is lifted before the checks that
  // follow.
  JsonRef list = [&] {
    WritesFail writes_fail;
    return load_game_list_from(dir.path().string(), kLongList);
  }();
  EXPECT_EQ(list, nullptr);
  // Both messages arrive in order: the failed write, then the refusal of the old file's version.
  // The second one shows that the old file was still parsed.
  EXPECT_EQ(capture.take(), "ERROR: cannot write '" + list_path(dir) +
                                "'\n"
                                "ERROR: invalid game list version: found 1, expected 2\n");
}

// A list file far above any list of ours that cannot be replaced is refused
// by its size, never read whole (a 100 MB list parsed took 2.2 GB). The
// fixture is sparse: it costs no disk.
TEST(GameListFile, AnOversizedListThatCannotBeReplacedIsRefusedBySize) {
  TempDir dir;
  test::write_file(list_path(dir), "");
  // An empty file is grown to 100000000 bytes without writing its content.
  std::filesystem::resize_file(list_path(dir), 100'000'000);
  StderrCapture capture;
  JsonRef list = [&] {
    WritesFail writes_fail;
    return load_game_list_from(dir.path().string(), kLongList);
  }();
  EXPECT_EQ(list, nullptr);
  // 100000000 is above 4194304, which is 4 × 1024 × 1024, so the size check refuses the file
  // before any read.
  EXPECT_EQ(capture.take(), "ERROR: cannot write '" + list_path(dir) + "'\nERROR: game list '" +
                                list_path(dir) + "' is 100000000 bytes long, more than 4194304: not read\n");
  // One that can be replaced is, and the list loads.
  EXPECT_NE(load_game_list_from(dir.path().string(), kSmallList), nullptr);
  // Without WritesFail, the small text replaces the huge file.
  EXPECT_EQ(file_text(list_path(dir)), kSmallList);
}

// Hostile things in the list's place: a link to a device that never ends, a
// FIFO that no one writes, a link planted at the old temporary name. None
// blocks, grows without end or is written through; the list is written
// afresh and loads.
TEST(GameListFile, DevicesPipesAndPlantedLinksAreReplacedNotFollowed) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "vesk");
  // The list path is a symbolic link to /dev/zero.
  std::filesystem::create_symlink("/dev/zero", list_path(dir));
  EXPECT_NE(load_game_list_from(dir.path().string(), kSmallList), nullptr);
  EXPECT_EQ(file_text(list_path(dir)), kSmallList);
  // The link itself is replaced by a regular file, not written through.
  EXPECT_FALSE(std::filesystem::is_symlink(list_path(dir)));

  // The written file is removed so that a FIFO can take its place.
  std::filesystem::remove(list_path(dir));
  test::make_fifo(list_path(dir));
  JsonRef list;
  // The load runs inside returns_without_waiting, which must report true; the loaded list is
  // captured by reference for the checks that follow.
  EXPECT_TRUE(test::returns_without_waiting(
      list_path(dir), [&] { list = load_game_list_from(dir.path().string(), kSmallList); }));
  EXPECT_NE(list, nullptr);
  EXPECT_EQ(file_text(list_path(dir)), kSmallList);

  test::write_file(dir.path() / "victim", "someone else's file");
  // A link at the list path plus ".new" points at victim, and the list is then edited so that a
  // rewrite is needed.
  std::filesystem::create_symlink(dir.path() / "victim", list_path(dir) + ".new");
  test::write_file(list_path(dir), "edited");
  EXPECT_NE(load_game_list_from(dir.path().string(), kSmallList), nullptr);
  // victim keeps its text, so the rewrite did not write through the planted link.
  EXPECT_EQ(file_text((dir.path() / "victim").string()), "someone else's file");
  EXPECT_EQ(file_text(list_path(dir)), kSmallList);
}

TEST(GameListFile, AListThatCannotBeOpenedIsReported) {
  TempDir dir;
  // A plain file named system sits where the system folder should be, so neither the vesk folder
  // nor the list under it can exist.
  test::write_file(dir.path() / "system", "a file where the system folder should be");
  std::string system = (dir.path() / "system").string();
  std::string path = system + "/vesk/vesk-games.json";
  StderrCapture capture;
  EXPECT_EQ(load_game_list_from(system, kSmallList), nullptr);
  // The write fails first, and then the open of the same path for reading.
  EXPECT_EQ(capture.take(),
            "ERROR: cannot write '" + path + "'\nERROR: could not open game list '" + path + "'\n");
}

TEST(GameListFile, ATruncatedListNamesThePathAndThePlace) {
  TempDir dir;
  StderrCapture capture;
  // The text stops inside the roms array, so parsing fails at its end.
  EXPECT_EQ(load_game_list_from(dir.path().string(), "{\"version\": 2,\n\"roms\": ["), nullptr);
  std::string errors = capture.take();
  std::string prefix = "ERROR: can't load game list '" + list_path(dir) + "': ";
  // Only the prefix is fixed; the rest of the message is the parser's own text.
  EXPECT_EQ(errors.substr(0, prefix.size()), prefix) << errors;
  EXPECT_NE(errors.find("(line 2, column 9)\n"), std::string::npos) << errors;
}

TEST(GameListFile, TheBuiltInListLoadsAndHoldsEveryEntry) {
  TempDir dir;
  // load_game_list supplies the text from builtin_game_list, so the file must equal that text
  // exactly.
  JsonRef list = load_game_list(dir.path().string());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(file_text(list_path(dir)), std::string(builtin_game_list()));
  // These fifteen names match the array count checked below, so every entry of the built-in list
  // is found by name.
  for (const char* name :
       {"bootrom", "airtrix", "airtrixo", "braveff", "pharrier", "swracer", "sgnascar", "sgnascaro", "von4",
        "atvtrack", "atvtracka", "gfootbal", "smashdrv", "smashdrvb", "smashdrvs"}) {
    EXPECT_NE(find_game(list.get(), name), nullptr) << name;
  }
  // A second load in the same process reads the same list again.
  JsonRef again = load_game_list(dir.path().string());
  // The second load finds the file already equal, and its "roms" array still holds 15 entries.
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(json_array_size(json_object_get(again.get(), "roms")), 15u);
}

// ---- The top level and the entries ----

struct ListCase {
  // Used only to name the test instance.
  const char* label;
  std::string text;
  std::string error;  // empty: the list reads
};

// Both parameterised suites below, TopLevel and ParentRule, run through this one fixture.
class GameListChecks : public ::testing::TestWithParam<ListCase> {};

TEST_P(GameListChecks, GiveTheirMessageAndNoDocument) {
  const ListCase& c = GetParam();
  StderrCapture capture;
  // The second argument is the name that messages give the list; no file is read.
  JsonRef list = read_game_list(c.text, "list.json");
  std::string errors = capture.take();
  if (c.error.empty()) {
    EXPECT_NE(list, nullptr);
    // A list that reads prints nothing at all.
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(errors, c.error);
  }
}

const std::string kNoVersion = "ERROR: the game list has no version number\n";
const std::string kFormat = "ERROR: invalid game list format\n";
const std::string kEntries = "ERROR: failed to parse rom list\n";
// The same message serves every breach of the parent rule, naming the clone.
std::string parent_error(const std::string& name) {
  return "ERROR: game '" + name + "': \"parent\" is not another game of the list\n";
}

// The version must be the integer 2. A real 2.0, a string "2" or a top level that is not an object
// count as no version, and other integers are shown as found. "roms" must then be an array, and
// each entry an object with a string name and a string mach.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, GameListChecks,
    ::testing::Values(
        ListCase{"empty list", R"({"version": 2, "roms": []})", ""},
        ListCase{"no version", R"({"roms": []})", kNoVersion},
        ListCase{"real version", R"({"version": 2.0, "roms": []})", kNoVersion},
        ListCase{"string version", R"({"version": "2", "roms": []})", kNoVersion},
        ListCase{"top level array", R"([2])", kNoVersion},
        ListCase{"version 1", R"({"version": 1, "roms": []})",
                 "ERROR: invalid game list version: found 1, expected 2\n"},
        ListCase{"version 3", R"({"version": 3})", "ERROR: invalid game list version: found 3, expected 2\n"},
        // 2^32 + 2 must not pass as 2, nor be shown as 2.
        ListCase{"version beyond 32 bits", R"({"version": 4294967298, "roms": []})",
                 "ERROR: invalid game list version: found 4294967298, expected 2\n"},
        ListCase{"negative version", R"({"version": -1, "roms": []})",
                 "ERROR: invalid game list version: found -1, expected 2\n"},
        ListCase{"no roms", R"({"version": 2})", kFormat},
        ListCase{"roms an object", R"({"version": 2, "roms": {}})", kFormat},
        ListCase{"entry not an object", R"({"version": 2, "roms": [{"name": "a", "mach": "hikaru"}, 7]})",
                 kEntries},
        ListCase{"entry without mach", R"({"version": 2, "roms": [{"name": "a"}]})", kEntries},
        ListCase{"name not a string", R"({"version": 2, "roms": [{"name": 1, "mach": "hikaru"}]})", kEntries},
        ListCase{"mach null", R"({"version": 2, "roms": [{"name": "a", "mach": null}]})", kEntries}),
    [](const auto& info) {
      std::string name = info.param.label;
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_': "no version" becomes "no_version".
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A parent must be another entry of the list that has no parent of its own, and it may come after
// its clone. Names compare with case, and null, a number, the clone's own name or a clone as
// parent are all refused.
INSTANTIATE_TEST_SUITE_P(
    ParentRule, GameListChecks,
    ::testing::Values(
        ListCase{
            "clone of a listed game",
            list_text(R"({"name": "p", "mach": "hikaru"}, {"name": "c", "mach": "hikaru", "parent": "p"})"),
            ""},
        ListCase{
            "parent listed after the clone",
            list_text(R"({"name": "c", "mach": "hikaru", "parent": "p"}, {"name": "p", "mach": "hikaru"})"),
            ""},
        ListCase{"parent names itself", list_text(R"({"name": "c", "mach": "hikaru", "parent": "c"})"),
                 parent_error("c")},
        ListCase{
            "parent not listed",
            list_text(R"({"name": "p", "mach": "hikaru"}, {"name": "c", "mach": "hikaru", "parent": "q"})"),
            parent_error("c")},
        ListCase{
            "parent is a clone",
            list_text(R"({"name": "p", "mach": "hikaru"}, {"name": "c", "mach": "hikaru", "parent": "p"},)"
                      R"( {"name": "d", "mach": "hikaru", "parent": "c"})"),
            parent_error("d")},
        ListCase{"parent null", list_text(R"({"name": "c", "mach": "hikaru", "parent": null})"),
                 parent_error("c")},
        ListCase{
            "parent a number",
            list_text(R"({"name": "p", "mach": "hikaru"}, {"name": "c", "mach": "hikaru", "parent": 1})"),
            parent_error("c")},
        ListCase{
            "parent differs in case",
            list_text(R"({"name": "p", "mach": "hikaru"}, {"name": "c", "mach": "hikaru", "parent": "P"})"),
            parent_error("c")}),
    [](const auto& info) {
      // Same naming as the TopLevel suite.
      std::string name = info.param.label;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(GameListChecks, AHugeIntegerIsAParseErrorNotACrash) {
  StderrCapture capture;
  // The integer does not fit jansson's integer type, so the text fails to parse before any version
  // check is reached.
  EXPECT_EQ(read_game_list(R"({"version": 123456789012345678901234567890, "roms": []})", "list.json"),
            nullptr);
  std::string errors = capture.take();
  // rfind from position 0 matches only at the start, so this checks the prefix.
  EXPECT_EQ(errors.rfind("ERROR: can't load game list 'list.json': ", 0), 0u) << errors;
  EXPECT_NE(errors.find("(line 1, column "), std::string::npos) << errors;
}

// ---- The merge ----

TEST(GameListMerge, AClonesTakesItsParentsKeysButTitleAndSections) {
  // The clone overrides mach and seated and names p as its parent. The parent adds title, io,
  // controls, link and sections.
  JsonRef list = read_game_list(list_text(R"(
      {"name": "p", "mach": "hikaru", "title": "Parent", "io": "837-13741", "seated": true,
       "controls": [{"id": "x"}], "link": {"cabinets": 2}, "sections": [{"name": "eprom"}]},
      {"name": "c", "mach": "atvtrack", "parent": "p", "seated": false})"),
                                "list.json");
  ASSERT_NE(list, nullptr);
  json_t* parent = find_game(list.get(), "p");
  json_t* clone = find_game(list.get(), "c");
  ASSERT_NE(clone, nullptr);
  // Keys of its own stay.
  EXPECT_STREQ(json_string_value(json_object_get(clone, "mach")), "atvtrack");
  EXPECT_TRUE(json_is_false(json_object_get(clone, "seated")));
  // Missing keys come from the parent, lists and objects shared, not copied.
  EXPECT_STREQ(json_string_value(json_object_get(clone, "io")), "837-13741");
  // Pointer equality: the clone holds the parent's own array and object.
  EXPECT_EQ(json_object_get(clone, "controls"), json_object_get(parent, "controls"));
  EXPECT_EQ(json_object_get(clone, "link"), json_object_get(parent, "link"));
  // Never the title nor the sections.
  EXPECT_EQ(json_object_get(clone, "title"), nullptr);
  EXPECT_EQ(json_object_get(clone, "sections"), nullptr);
  // The parent is untouched.
  EXPECT_STREQ(json_string_value(json_object_get(parent, "mach")), "hikaru");
  // The merge adds nothing to the parent, not even a parent key.
  EXPECT_EQ(json_object_get(parent, "parent"), nullptr);
}

TEST(GameListMerge, AddedKeysFollowTheParentsKeyOrder) {
  JsonRef list =
      read_game_list(list_text(R"({"name": "p", "mach": "hikaru", "woofer": true, "seated": true, "io": "x"},
                   {"name": "c", "mach": "hikaru", "parent": "p"})"),
                     "list.json");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> keys;
  const char* key;
  json_t* value;
  // jansson objects iterate in insertion order, so the added keys follow the clone's own keys, in
  // the parent's order.
  json_object_foreach(find_game(list.get(), "c"), key, value) keys.push_back(key);
  // The clone's own name, mach and parent come first, then woofer, seated and io from the parent.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "mach", "parent", "woofer", "seated", "io"}));
}

TEST(GameListMerge, AReadCloneHasItsOwnNameAsTitleAndOnlyItsOwnSections) {
  // Clone c has no sections. The d entry, which has them, is not the one read.
  test::ReadOutcome outcome = test::read_from_list(list_text(R"(
      {"name": "p", "mach": "hikaru", "title": "Parent", "option_speakers": true, "rom_board": {"eprom_mb": 4},
       "outputs": [{"name": "LAMP", "id": "lamp", "output": 3, "role": "lamp"}], "sections": [{"name": "eprom"}]},
      {"name": "c", "mach": "hikaru", "parent": "p"},
      {"name": "d", "mach": "hikaru", "parent": "p", "title": "Clone D", "sections": [{"name": "own"}]})"),
                                                   "c");
  EXPECT_EQ(outcome.errors, "");
  // Without sections of its own, the clone has none to read.
  EXPECT_FALSE(outcome.game.has_value());

  // Now c has sections of its own, so a Game comes back.
  outcome = test::read_from_list(list_text(R"(
      {"name": "p", "mach": "hikaru", "title": "Parent", "option_speakers": true, "rom_board": {"eprom_mb": 4},
       "outputs": [{"name": "LAMP", "id": "lamp", "output": 3, "role": "lamp"}], "sections": [{"name": "eprom"}]},
      {"name": "c", "mach": "hikaru", "parent": "p", "sections": [{"name": "own"}]})"),
                                 "c");
  ASSERT_TRUE(outcome.game.has_value()) << outcome.errors;
  const Game& game = *outcome.game;
  // The title is never inherited, so it falls back to the set's name.
  EXPECT_EQ(game.title, "c");
  EXPECT_EQ(game.parent, "p");
  // option_speakers, rom_board and outputs came from the parent through the merge.
  EXPECT_TRUE(game.option_speakers);
  ASSERT_TRUE(game.rom_board.has_value());
  EXPECT_EQ(game.rom_board->eprom_mb, 4u);
  ASSERT_EQ(game.outputs.size(), 1u);
  EXPECT_EQ(game.outputs[0].output, 3u);
}

// ---- Lookup ----

TEST(FindGame, GivesTheFirstEntryOfANameComparedByteForByte) {
  // Two entries share the name a, and n tells them apart.
  JsonRef list = read_game_list(list_text(R"({"name": "a", "mach": "hikaru", "n": 1},
                                             {"name": "a", "mach": "hikaru", "n": 2},
                                             {"name": "ab", "mach": "hikaru", "n": 3})"),
                                "list.json");
  ASSERT_NE(list, nullptr);
  // The first of the duplicates wins.
  EXPECT_EQ(json_integer_value(json_object_get(find_game(list.get(), "a"), "n")), 1);
  EXPECT_EQ(json_integer_value(json_object_get(find_game(list.get(), "ab"), "n")), 3);
  // There is no case folding, no prefix match, and no match for the empty name.
  EXPECT_EQ(find_game(list.get(), "A"), nullptr);
  EXPECT_EQ(find_game(list.get(), "abc"), nullptr);
  EXPECT_EQ(find_game(list.get(), ""), nullptr);
}

TEST(FindGame, AListWithoutARomsArrayHoldsNothing) {
  JsonRef no_roms = json(R"({"version": 2})");
  JsonRef object_roms = json(R"({"roms": {"name": "a"}})");
  // Without a roms array, whether it is absent or an object, lookup finds nothing, and a null
  // document also finds nothing.
  EXPECT_EQ(find_game(no_roms.get(), "a"), nullptr);
  EXPECT_EQ(find_game(object_roms.get(), "a"), nullptr);
  EXPECT_EQ(find_game(nullptr, "a"), nullptr);
}

// ---- The shared readers ----

struct IntCase {
  const char* object;
  uint32_t default_value;
  uint32_t bound;
  // nullopt means the value is refused.
  std::optional<uint32_t> expected;
};

TEST(ReadIntField, TakesIntegersFromZeroToTheBoundAndTheDefaultWhenAbsent) {
  // A present value must be an integer from 0 to the bound; a real, a string, null, a boolean or a
  // negative number is refused.
  const IntCase cases[] = {
      {R"({"k": 7})", 0, 7, 7u},
      {R"({"k": 0})", 5, 7, 0u},
      {R"({"k": 8})", 0, 7, std::nullopt},
      {R"({"k": -1})", 0, 7, std::nullopt},
      {R"({"k": "3"})", 0, 7, std::nullopt},
      {R"({"k": 3.0})", 0, 7, std::nullopt},
      {R"({"k": null})", 0, 7, std::nullopt},
      {R"({"k": true})", 0, 7, std::nullopt},
      {R"({})", 9, 7, 9u},  // the default even above the bound
      {R"({"k": 4294967295})", 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {R"({"k": 4294967296})", 0, 0xFFFFFFFFu, std::nullopt},
      {R"({"k": -4294967295})", 0, 0xFFFFFFFFu, std::nullopt},
  };
  for (const IntCase& c : cases) {
    JsonRef object = json(c.object);
    ASSERT_NE(object, nullptr) << c.object;
    EXPECT_EQ(read_int_field(object.get(), "k", c.default_value, c.bound), c.expected) << c.object;
  }
}

TEST(IsByteValue, TakesIntegersFromZeroTo255) {
  // Only integers from 0 to 255 pass; the real 1.0 and the string "1" are refused.
  for (auto [text, expected] : std::vector<std::pair<const char*, bool>>{
           {"0", true}, {"255", true}, {"256", false}, {"-1", false}, {"1.0", false}, {"\"1\"", false}}) {
    JsonRef value = json(text);
    EXPECT_EQ(is_byte_value(value.get()), expected) << text;
  }
  EXPECT_FALSE(is_byte_value(nullptr));
}

TEST(ReadHex, TakesPairsOfDigitsInEitherCase) {
  // Two digits make each byte, in either case: "0a0B" gives 0x0A, 0x0B.
  EXPECT_EQ(read_hex("0a0B"), (Bytes{0x0A, 0x0B}));
  EXPECT_EQ(read_hex("ffFF00"), (Bytes{0xFF, 0xFF, 0x00}));
  // The empty string reads as no bytes rather than as a failure.
  EXPECT_EQ(read_hex(""), Bytes{});
  // An odd count of digits, a non-hex character, a space, or null gives nullopt.
  EXPECT_EQ(read_hex("0a0"), std::nullopt);
  EXPECT_EQ(read_hex("0g"), std::nullopt);
  EXPECT_EQ(read_hex("0 "), std::nullopt);
  EXPECT_EQ(read_hex("x0"), std::nullopt);
  EXPECT_EQ(read_hex(nullptr), std::nullopt);
}

TEST(ReadHexField, WantsExactlyTheByteCountFirstByteHighest) {
  struct Case {
    const char* value;
    size_t bytes;
    std::optional<uint32_t> expected;
  } cases[] = {
      {R"("01E1")", 2, 0x01E1u},      {R"("DEADbeef")", 4, 0xDEADBEEFu},    {R"("7f")", 1, 0x7Fu},
      {R"("0017")", 4, std::nullopt}, {R"("001700")", 2, std::nullopt},     {R"("1")", 1, std::nullopt},
      {R"(23)", 1, std::nullopt},     {R"("0000000000")", 5, std::nullopt}, {R"("")", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    JsonRef value = json(c.value);
    EXPECT_EQ(read_hex_field(value.get(), c.bytes), c.expected) << c.value << " n=" << c.bytes;
  }
  EXPECT_EQ(read_hex_field(nullptr, 2), std::nullopt);
}

TEST(ReadBool, LeavesThePlaceWhenAbsentAndReportsOtherTypes) {
  JsonRef object = json(R"({"yes": true, "no": false, "one": 1, "text": "true", "none": null})");
  bool place = true;
  // An absent key returns true and leaves place as it was, whether true or false.
  EXPECT_TRUE(read_bool(object.get(), "absent", "set", place));
  EXPECT_TRUE(place);
  place = false;
  EXPECT_TRUE(read_bool(object.get(), "absent", "set", place));
  EXPECT_FALSE(place);
  EXPECT_TRUE(read_bool(object.get(), "yes", "set", place));
  EXPECT_TRUE(place);
  EXPECT_TRUE(read_bool(object.get(), "no", "set", place));
  EXPECT_FALSE(place);
  // 1, the string "true" and null are refused: false is returned, place is untouched, and one
  // message names the set and the key.
  for (const char* key : {"one", "text", "none"}) {
    StderrCapture capture;
    place = true;
    EXPECT_FALSE(read_bool(object.get(), key, "set", place));
    EXPECT_TRUE(place);
    EXPECT_EQ(capture.take(), std::string("ERROR: game 'set': \"") + key + "\" is not true or false\n");
  }
}

}  // namespace
}  // namespace vesk
