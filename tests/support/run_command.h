#pragma once

// Running a program of ours or a host tool through the shell, for tests that
// check what it writes and how it ends.

#include <string>

namespace vesk::test {

struct CommandRun {
  std::string output;  // all it wrote on standard output
  int status = -1;     // its exit status; -1 when the shell could not start or a signal ended it
};

// Runs `command` with `sh -c` and reads its standard output to the end.
// Standard error goes where the test's goes unless the command sends it
// along ("2>&1").
CommandRun run_command(const std::string& command);

}  // namespace vesk::test
