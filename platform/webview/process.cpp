#include "platform/webview/process.hpp"

#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace orvix::platform {

std::vector<std::string> read_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::expected<void, std::string> start_again(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected("the command line of this process is unknown");
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return std::unexpected(std::strerror(error));
  return {};
}

// After the event loop the exit notices are done and nothing else is waited for: a task still
// queued or running (a sync pass, a resolution waiting for one, a probe) is cut off. That is
// safe, as the sync writes its files atomically and saves its journal as it goes; waiting
// would leave frozen windows on the screen until a pass ends.
void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace orvix::platform
