// Whole-file reading and replacing. Errors carry the operating system's text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace orvix::base {

// The longest file name the usual file systems hold, in bytes.
inline constexpr std::size_t kFileNameLimit = 255;

// The operating system's text for an errno value.
std::string os_error(int code);

// Owns one open file descriptor and closes it on every path out; a written file's close
// error is checked by closing through release().
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~FileDescriptor() { reset(-1); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int fd_ = -1;
};

// Writes all the bytes, repeating writes that were interrupted or short.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// The most a read takes in, in bytes: far above any file the program writes, and a file of
// many gigabytes (a sparse one, say) would take all memory before it is found malformed.
inline constexpr std::uint64_t kReadFileLimit = std::uint64_t{1} << 30;
// The same for the small files of settings, which hold a few hundred bytes.
inline constexpr std::uint64_t kSettingsFileLimit = std::uint64_t{16} << 20;

// The whole content of a regular file; a pipe, a device or any other kind of file in its
// place is an error ("not a regular file"), never a wait or an endless read. A file larger
// than `limit` bytes is an error too (EFBIG's text).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t limit = kReadFileLimit);

// Creates the folder and every missing one above it (0777 less the umask); an existing
// folder is fine.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

enum class FileAccess {
  Default,  // 0666 less the umask
  Private,  // exactly 0600, from the moment the file exists
};

// What a write does with a symbolic link in the file's place.
enum class FinalLink {
  Replaced,        // the link gives way to the file: files of ours that nobody links
  WrittenThrough,  // the user's own files, which the user may have linked elsewhere
};

// Replaces the file's content as one step: the bytes go to a new file in the same folder,
// which is flushed to disk and then renamed over the target. A failure at any point leaves
// the old file as it was and no new file behind. The folder must exist. The old file's mode
// stays (a private file is always 0600). A link written through is followed to its target,
// also when that does not exist yet; the link stays.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, FileAccess access,
                                                       FinalLink link = FinalLink::Replaced);

// Takes the bytes of a file piece by piece and gives the first error of writing them.
using ByteWriter = std::function<std::expected<void, std::string>(std::string_view bytes)>;
// Hands a file's bytes to the writer it is given, in pieces, and returns the writer's first
// error or one of its own.
using ByteProducer = std::function<std::expected<void, std::string>(const ByteWriter& write)>;

// The same for a text too large to hold whole, written as it is produced.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, const ByteProducer& produce,
                                                       FileAccess access, FinalLink link = FinalLink::Replaced);

}  // namespace orvix::base
