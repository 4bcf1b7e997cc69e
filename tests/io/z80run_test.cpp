// z80run: a CP/M-style program's console output, its T-states, and the
// refusals of a file it cannot run.

#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// z80run with `arguments`, its standard error with its output.
test::CommandRun run(const std::string& arguments) {
  return test::run_command(std::string(VESK_Z80RUN) + " " + arguments + " 2>&1");
}

TEST(Z80Run, PrintsThroughBothConsoleCallsAndCountsTStates) {
  // LD DE 10, LD C 7, CALL 17, the RET at 5 10; again with LD E 7; JP 0 10.
  test::CommandRun r = run("--stats " VESK_Z80_PROGRAMS "/hello.bin");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "hello, Z80!z80run: 95 T-states, 9 instructions\n");
}

TEST(Z80Run, RefusesWhatItCannotRun) {
  test::TempDir dir;
  test::write_file(dir.file("empty.bin"), "");
  test::write_file(dir.file("large.bin"), std::string(0xFF01, '\0'));
  test::write_file(dir.file("halt.bin"), "\xF3\x76");  // DI; HALT
  struct Row {
    std::string arguments;
    int status;
    std::string output;
  };
  const Row rows[] = {
      {dir.file("missing.bin"), 2, "ERROR: cannot read '" + dir.file("missing.bin") + "'\n"},
      {dir.file("empty.bin"), 2, "ERROR: '" + dir.file("empty.bin") + "' is empty\n"},
      {dir.file("large.bin"), 2,
       "ERROR: '" + dir.file("large.bin") + "' is larger than the 65280 bytes above 0x0100\n"},
      {dir.file("halt.bin"), 1, "ERROR: HALT at 0x0101 with interrupts off\n"},
      {"", 2, "usage: z80run [--stats] prog.bin\n"},
      {"--fast x.bin", 2, "usage: z80run [--stats] prog.bin\n"},
  };
  for (const Row& row : rows) {
    test::CommandRun r = run(row.arguments);
    EXPECT_EQ(r.status, row.status) << row.arguments;
    EXPECT_EQ(r.output, row.output) << row.arguments;
  }
  // A program exactly filling the room above 0x0100 runs (all NOPs, then
  // PC wraps to 0 and the run ends).
  test::write_file(dir.file("full.bin"), std::string(0xFF00, '\0'));
  test::CommandRun full = run("--stats " + dir.file("full.bin"));
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.output, "z80run: 261120 T-states, 65280 instructions\n");
}

}  // namespace
}  // namespace vesk
