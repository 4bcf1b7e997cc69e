// Program lists: which lines are keys, which keys are kept, the built-in
// lists written only when their bytes differ, and the warm-up's order,
// deduplication and lines.

#include "libretro/program_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/log.h"
#include "drawing/mesh_variant.h"
#include "games/game.h"
#include "libretro/frontend.h"
#include "support/recording_drawing.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProgramListLine, OnlySixteenHexDigitsAndALineFeedAreAKey) {
  struct Case {
    std::string line;
    std::optional<uint64_t> key;
  };
  const Case cases[] = {
      {"0000000130c30d06\n", 0x0000000130c30d06},
      {"0000000130C30D06\n", 0x0000000130c30d06},  // upper case taken
      {"FFFFFFFFFFFFFFFF\n", 0xFFFFFFFFFFFFFFFF},
      {"30c30d06\n", std::nullopt},           // eight digits: short
      {"0000000130c30d06", std::nullopt},     // no line feed (a file's cut last line)
      {"00000000130c30d06\n", std::nullopt},  // seventeen digits
      {"0000000130c30d0g\n", std::nullopt},   // not hex
      {"000000130c30d06 \n", std::nullopt},   // a space among the sixteen
      {" 000000130c30d06\n", std::nullopt},   // a leading space
      {"0x000000130c30d6\n", std::nullopt},   // a prefix is no digit
      {"-000000130c30d06\n", std::nullopt},   // nor a sign
      {"\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_key_line(c.line), c.key) << c.line;
}

TEST(ProgramListLine, NeonKeysFollowTheVariantRules) {
  EXPECT_TRUE(valid_pmx_key(0x000));
  EXPECT_TRUE(valid_pmx_key(0x180));
  EXPECT_TRUE(valid_pmx_key(0x059));                               // bit 0 set, bit 8 clear
  EXPECT_FALSE(valid_pmx_key(0x002));                              // bit 1 with bit 0 clear
  EXPECT_FALSE(valid_pmx_key(0x101));                              // bit 0 with bit 8
  EXPECT_FALSE(valid_pmx_key(0x200));                              // above 511
  EXPECT_FALSE(valid_key(ProgramKind::mesh, 0x0000004000000000));  // bit 38
}

class ProgramListFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    test::write_file(path, text);
    return path;
  }
  test::TempDir dir;
};

TEST_F(ProgramListFile, KeysInFileOrderWithEveryOtherLineSkipped) {
  const std::string path =
      write("a.txt",
            "vesk mesh programs 1\n"
            "0000000030c30d06\n"
            "30c30d06\n"                                         // short
            "0000000034D34D06\n"                                 // upper case
            "0000004000000000\n"                                 // invalid variant
            "ffffffffffffffff0000000130c30d06\n"                 // overlong, a key at its end
            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0000000130c30d06\n"  // 31 characters, then a key
            "0000000030c30d06\n"                                 // a repeat stays in the file's order
            "0000000130c30d06");                                 // the last line has no line feed
  EXPECT_EQ(read_program_list(path, ProgramKind::mesh),
            (std::vector<uint64_t>{0x0000000030c30d06, 0x0000000034d34d06, 0x0000000030c30d06}));
}

TEST_F(ProgramListFile, AnotherHeaderMissingFileOrOtherKindGiveNothing) {
  EXPECT_TRUE(
      read_program_list(write("v2.txt", "vesk mesh programs 2\n0000000030c30d06\n"), ProgramKind::mesh)
          .empty());
  EXPECT_TRUE(
      read_program_list(write("pmx.txt", "vesk pmx programs 1\n0000000000000000\n"), ProgramKind::mesh)
          .empty());
  EXPECT_TRUE(read_program_list(dir.file("missing.txt"), ProgramKind::mesh).empty());
  EXPECT_TRUE(read_program_list("", ProgramKind::mesh).empty());
  EXPECT_EQ(read_program_list(write("n.txt", "vesk pmx programs 1\n0000000000000002\n0000000000000059\n"),
                              ProgramKind::pmx),
            (std::vector<uint64_t>{0x59}));
}

// A list larger than any game makes is refused by its size before a byte of
// it is read (a sparse file of 3 GB took 4.4 GB of memory).
TEST_F(ProgramListFile, AListOverTheLimitIsRefusedWithItsSize) {
  const std::string at_limit = write("limit.txt", "vesk mesh programs 1\n0000000030c30d06\n");
  ASSERT_EQ(truncate(at_limit.c_str(), off_t(kLargestProgramList)), 0);
  EXPECT_EQ(read_program_list(at_limit, ProgramKind::mesh), (std::vector<uint64_t>{0x30c30d06}));
  const std::string huge = write("huge.txt", "vesk mesh programs 1\n0000000030c30d06\n");
  ASSERT_EQ(truncate(huge.c_str(), off_t(3) << 30), 0);
  set_log_sink(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(read_program_list(huge, ProgramKind::mesh).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: programs: '" + huge + "' holds 3221225472 bytes, more than the 4194304 of a list: not read\n");
}

// The list the drawings append to: a link planted at its name, symbolic or
// hard, is replaced by a list of its own, and what it pointed at is left as
// it was; the list's own file is appended to.
TEST_F(ProgramListFile, TheAppendedListNeverWritesThroughAPlantedLink) {
  const std::string victim_text = std::string(kMeshListHeader) + "precious\n";
  for (const char* kind : {"symbolic", "hard", "hard to a list"}) {
    const std::string victim = write("victim.txt", std::string(kind) == "hard" ? "precious\n" : victim_text);
    const std::string list = dir.file("list.txt");
    std::filesystem::remove(list);
    if (std::string(kind) == "symbolic") {
      std::filesystem::create_symlink(victim, list);
    } else {
      std::filesystem::create_hard_link(victim, list);
    }
    std::FILE* f = open_mesh_program_list(nullptr, list);
    ASSERT_NE(f, nullptr) << kind;
    append_mesh_program(f, 0x30c30d06);
    std::fclose(f);
    EXPECT_EQ(read_text(victim), std::string(kind) == "hard" ? "precious\n" : victim_text) << kind;
    EXPECT_FALSE(std::filesystem::is_symlink(list)) << kind;
    EXPECT_EQ(std::filesystem::hard_link_count(list), 1u) << kind;
    EXPECT_EQ(read_text(list), std::string(kMeshListHeader) + "0000000030c30d06\n") << kind;
  }
  // The list's own file: appended to, what it holds kept.
  const std::string list = dir.file("list.txt");
  std::FILE* f = open_mesh_program_list(nullptr, list);
  ASSERT_NE(f, nullptr);
  append_mesh_program(f, 0x34d34d06);
  std::fclose(f);
  EXPECT_EQ(read_text(list), std::string(kMeshListHeader) + "0000000030c30d06\n0000000034d34d06\n");
}

TEST(BuiltInLists, NineListsOfValidKeysEachKeyOnce) {
  const auto lists = built_in_lists();
  ASSERT_EQ(lists.size(), 9u);
  const char* names[] = {"airtrix", "braveff",  "pharrier", "sgnascar", "swracer",
                         "von4",    "atvtrack", "gfootbal", "smashdrv"};
  for (size_t k = 0; k < lists.size(); ++k) {
    EXPECT_STREQ(lists[k].name, names[k]);
    EXPECT_EQ(lists[k].kind, k < 6 ? ProgramKind::mesh : ProgramKind::pmx);
    std::set<uint64_t> seen;
    for (uint64_t key : lists[k].keys) {
      EXPECT_TRUE(valid_key(lists[k].kind, key)) << names[k] << " " << std::hex << key;
      EXPECT_TRUE(seen.insert(key).second) << names[k] << " repeats " << std::hex << key;
    }
  }
  EXPECT_EQ(list_text(lists[7]),
            "vesk pmx programs 1\n0000000000000000\n0000000000000100\n0000000000000080\n"
            "0000000000000180\n0000000000000059\n0000000000000053\n");
}

Game game_named(const std::string& name, const std::string& parent = {}) {
  Game game;
  game.name = name;
  game.parent = parent;
  return game;
}

TEST_F(ProgramListFile, ACloneGetsItsParentsListAndItsOwnAppendedList) {
  const ProgramPaths paths = program_list(game_named("pharrieru", "pharrier"), dir.path().string());
  const std::string base = dir.path().string() + "/vesk";
  EXPECT_EQ(paths.given_list, base + "/shaders/pharrier.txt");
  EXPECT_EQ(paths.appended_list, base + "/cache/shaders/pharrieru.txt");
  EXPECT_EQ(paths.cache_folder, base + "/cache/programs");
  EXPECT_TRUE(std::filesystem::is_directory(paths.cache_folder));
  EXPECT_TRUE(std::filesystem::is_directory(base + "/cache/shaders"));
  EXPECT_EQ(read_text(paths.given_list), list_text(built_in_lists()[2]));
}

TEST_F(ProgramListFile, AGameWithoutABuiltInListHasNoGivenList) {
  const ProgramPaths paths = program_list(game_named("bootrom"), dir.path().string());
  EXPECT_EQ(paths.given_list, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "vesk" / "shaders"));
}

TEST_F(ProgramListFile, TheGivenListIsRewrittenOnlyWhenItsBytesDiffer) {
  const ProgramPaths paths = program_list(game_named("von4"), dir.path().string());
  const std::string text = list_text(built_in_lists()[5]);
  ASSERT_EQ(read_text(paths.given_list), text);
  // Unchanged bytes: the file is left as it is (its inode and time stay).
  const auto time_before = std::filesystem::last_write_time(paths.given_list);
  struct stat before {};
  ::stat(paths.given_list.c_str(), &before);
  program_list(game_named("von4"), dir.path().string());
  struct stat after {};
  ::stat(paths.given_list.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(time_before, std::filesystem::last_write_time(paths.given_list));
  // Edited by hand, longer or shorter: the built-in text comes back.
  for (const std::string& edit :
       {text + "0000000000000081\n", text.substr(0, text.size() - 17), std::string()}) {
    test::write_file(paths.given_list, edit);
    program_list(game_named("von4"), dir.path().string());
    EXPECT_EQ(read_text(paths.given_list), text);
  }
}

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

void keep_log(retro_log_level level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_lines().push_back(std::to_string(int(level)) + " " + text);
}

// A drawing that has some programs already and records what it is asked.
class ProgramDrawing : public test::RecordingDrawing {
 public:
  bool has_mesh_program(uint64_t key) override { return had.count(key) != 0; }
  void begin_preparing_programs() override { calls.push_back("begin"); }
  void prepare_mesh_program(uint64_t key) override { prepared.push_back(key); }
  void end_preparing_programs() override { calls.push_back("end"); }
  void set_mesh_program_list(const std::string& path) override { calls.push_back("list " + path); }
  uint32_t programs_read_back() override { return 1; }
  uint32_t programs_compiled() override { return uint32_t(prepared.size()) - 1; }
  std::set<uint64_t> had;
  std::vector<uint64_t> prepared;
};

TEST_F(ProgramListFile, WarmUpTakesEachMissingKeyOnceGivenListFirst) {
  ProgramPaths paths = program_list(game_named("swracer"), dir.path().string());
  test::write_file(paths.appended_list,
                   "vesk mesh programs 1\n"
                   "0000000000000081\n"    // new
                   "000000009e79e706\n"    // also in the given list
                   "0000000000000001\n"    // the drawing has it
                   "0000000000000081\n");  // twice in the appended list
  log_lines().clear();
  set_frontend_log(keep_log);
  ProgramDrawing drawing;
  drawing.had = {0x0000000000000001, 0x0000000030c30d06};
  std::vector<std::pair<unsigned, unsigned>> progress;
  testing::internal::CaptureStdout();
  const WarmUp result = warm_up_mesh_programs(
      drawing, paths, [&](unsigned done, unsigned total) { progress.emplace_back(done, total); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(drawing.prepared, (std::vector<uint64_t>{0x0000000130c30d06, 0x0000000034d34d06,
                                                     0x000000009e79e706, 0x0000000000000081}));
  EXPECT_EQ(progress, (std::vector<std::pair<unsigned, unsigned>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_EQ(result.made, 4u);
  EXPECT_EQ(drawing.calls, (std::vector<std::string>{"begin", "end", "list " + paths.appended_list}));
  EXPECT_EQ(out, "");  // every line in the frontend's log
  ASSERT_EQ(log_lines().size(), 3u);
  EXPECT_EQ(log_lines()[0], "1 [Vesk] programs: making 4 ready\n");
  EXPECT_TRUE(log_lines()[1].starts_with("1 [Vesk] programs: 4 ready in ")) << log_lines()[1];
  EXPECT_TRUE(log_lines()[1].ends_with(" s, 1 of them read back, 3 compiled\n")) << log_lines()[1];
  EXPECT_EQ(log_lines()[2], "1 [Vesk] programs: 4 ready\n");
  set_frontend_log(nullptr);
}

TEST_F(ProgramListFile, NoKeysNoLinesButTheListIsStillSet) {
  ProgramPaths paths = program_list(game_named("bootrom"), dir.path().string());
  log_lines().clear();
  set_frontend_log(keep_log);
  ProgramDrawing drawing;
  testing::internal::CaptureStdout();
  const WarmUp result = warm_up_mesh_programs(drawing, paths, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(result.made, 0u);
  EXPECT_TRUE(log_lines().empty());
  set_frontend_log(nullptr);
  EXPECT_EQ(drawing.calls, (std::vector<std::string>{"begin", "end", "list " + paths.appended_list}));
}

}  // namespace
}  // namespace vesk
