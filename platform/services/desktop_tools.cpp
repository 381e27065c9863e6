/*
 * Builds a null-terminated argv from the program and its arguments, spawns it with posix_spawnp
 * and this process's environment, and blocks until it exits.
 */
#include "platform/services/desktop_tools.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "base/file_io.hpp"

extern char** environ;

namespace orvix::platform {

std::expected<void, std::string> run_desktop_tool(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  // argv[0] is the program as given; every pointer borrows from the caller's strings, which
  // outlive the spawn.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
      error != 0) {
    return std::unexpected(base::os_error(error));
  }
  int status = 0;
  // A wait cut short by a signal is retried.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(base::os_error(errno));
  }
  return {};
}

}  // namespace orvix::platform
