#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "src/shell/run.hpp"

namespace {

// A standard stream that was closed at start would otherwise be taken by the next file the
// program opens, and its writes would land there.
void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor: this one, since those below it are open.
      (void)open("/dev/null", O_RDWR);
    }
  }
}

}  // namespace

int main() {
  open_closed_standard_streams();
  // A write to a closed pipe or socket fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  orvix::shell::run();
}
