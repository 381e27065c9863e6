#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

namespace orvix::base {
namespace {

std::unexpected<std::string> last_os_error() { return std::unexpected(os_error(errno)); }

// A name of our own beside the target: two writers of one file never share a temporary file.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static constexpr char digits[] = "0123456789abcdef";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string suffix(12, '0');
  for (char& c : suffix) c = digits[random() % 16];
  return path.parent_path() / ("." + path.filename().string() + ".tmp-" + suffix);
}

std::expected<FileDescriptor, std::string> create_temporary(const std::filesystem::path& path,
                                                            FileAccess access,
                                                            std::filesystem::path& created) {
  const mode_t mode = access == FileAccess::Private ? 0600 : 0666;
  for (int attempt = 0; attempt < 16; ++attempt) {
    created = temporary_beside(path);
    const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EEXIST) return last_os_error();
  }
  return std::unexpected(os_error(EEXIST));
}

// Where a write of the path lands: the path itself, or, written through, the end of a chain
// of symbolic links (a relative link read from its own folder), so that a link the user set
// stays a link. A link that points nowhere yet is written through too, creating its target
// as a shell's redirection would.
std::expected<std::filesystem::path, std::string> write_target(std::filesystem::path path, FinalLink rule,
                                                               std::optional<mode_t>& old_mode) {
  constexpr int max_links = 40;  // as the kernel's own limit on a path's links
  for (int links = 0; links <= max_links; ++links) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return last_os_error();
    }
    const bool is_link = S_ISLNK(info.st_mode);
    if (!is_link) old_mode = info.st_mode & 07777;
    if (!is_link || rule == FinalLink::Replaced) return path;
    std::error_code error;
    auto link = std::filesystem::read_symlink(path, error);
    if (error) return std::unexpected(error.message());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::unexpected(os_error(ELOOP));
}

// A private file is exactly 0600, however the umask or the old file had it; any other file
// keeps the old file's mode, and a new one has 0666 less the umask.
std::expected<void, std::string> fill(FileDescriptor& fd, const ByteProducer& produce, FileAccess access,
                                      std::optional<mode_t> old_mode) {
  const std::optional<mode_t> mode = access == FileAccess::Private ? 0600 : old_mode;
  if (mode && ::fchmod(fd.get(), *mode) != 0) return last_os_error();
  if (auto written = produce([&](std::string_view bytes) { return write_all(fd.get(), bytes); }); !written) {
    return written;
  }
  if (::fsync(fd.get()) != 0) return last_os_error();
  if (::close(fd.release()) != 0) return last_os_error();
  return {};
}

// Makes the rename itself survive a crash. The new content is already in place, so a
// folder that cannot be flushed does not undo the write.
void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string os_error(int code) { return std::system_category().message(code); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Not blocking, so that a pipe in the file's place is found out instead of waited on.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return last_os_error();
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return last_os_error();
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
  const auto too_large = [&] { return std::unexpected(os_error(EFBIG)); };
  if (static_cast<std::uint64_t>(info.st_size) > limit) return too_large();
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return last_os_error();
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_os_error();
    if (n == 0) return content;
    if (content.size() + static_cast<std::size_t>(n) > limit) return too_large();  // grown meanwhile
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, FileAccess access,
                                                       FinalLink link) {
  return write_file_atomically(path, [&](const ByteWriter& write) { return write(bytes); }, access, link);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, const ByteProducer& produce,
                                                       FileAccess access, FinalLink link) {
  std::optional<mode_t> old_mode;
  const auto target = write_target(path, link, old_mode);
  if (!target) return std::unexpected(target.error());
  std::filesystem::path temporary;
  auto fd = create_temporary(*target, access, temporary);
  if (!fd) return std::unexpected(fd.error());
  auto done = fill(*fd, produce, access, old_mode);
  if (done && ::rename(temporary.c_str(), target->c_str()) != 0) done = last_os_error();
  if (!done) {
    ::unlink(temporary.c_str());
    return done;
  }
  flush_folder(target->parent_path());
  return {};
}

}  // namespace orvix::base
