/*
 * Writes whole files through POSIX descriptors. write_file truncates the target in place, while
 * write_file_atomically writes and fsyncs a sibling ".tmp" file and renames it over the target.
 * Both share write_and_close, and failures come back as the system's message for the errno.
 */
#include "platform/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvix::platform {

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

// Returns 0 or the errno of the first failure; the descriptor is closed either way.
int write_and_close(int fd, std::string_view bytes, bool flush) {
  int failure = 0;
  // Partial writes continue from where they stopped and EINTR retries; a write of zero bytes
  // counts as EIO so the loop cannot spin.
  for (std::size_t done = 0; done < bytes.size() && !failure;) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      failure = n == 0 ? EIO : errno;
    }
  }
  if (flush && !failure && ::fsync(fd) != 0) failure = errno;
  // close always runs; its error is kept only when nothing failed earlier.
  if (::close(fd) != 0 && !failure) failure = errno;
  return failure;
}

int open_for_writing(const std::string& path) {
  // The 0666 mode is reduced by the umask; O_CLOEXEC keeps the descriptor out of child processes.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open_for_writing(path);
  if (fd < 0) return std::unexpected(os_error(errno));
  if (const int failure = write_and_close(fd, bytes, false)) return std::unexpected(os_error(failure));
  return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  // "settings.json" is written as "settings.json.tmp"; a leftover from an earlier run is truncated
  // on open.
  const auto temporary = path.string() + ".tmp";
  const int fd = open_for_writing(temporary);
  if (fd < 0) return std::unexpected(os_error(errno));
  int failure = write_and_close(fd, bytes, true);
  if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  // After any failure past the open, the temporary file is removed and the target keeps its old
  // content.
  if (failure) {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(failure));
  }
  return {};
}

}  // namespace orvix::platform
