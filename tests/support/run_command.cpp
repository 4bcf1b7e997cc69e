/*
 * Runs a shell command with popen, keeps all it writes on standard output, and decodes pclose's
 * wait status into an exit code.
 */
#include "support/run_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace vesk::test {

CommandRun run_command(const std::string& command) {
  CommandRun run;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  // A failed pclose or a child ended by a signal leaves status at -1.
  if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace vesk::test
