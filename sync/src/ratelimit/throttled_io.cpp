#include "sync/src/ratelimit/throttled_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orvix::sync {

std::string os_error_text(int error) { return std::system_category().message(error); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> FileHandle::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<ThrottledBody, std::string> open_throttled_body(const std::filesystem::path& file,
                                                              std::shared_ptr<TokenBucket> bucket) {
  FileHandle handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (handle.get() < 0) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(handle.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_error_text(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  return ThrottledBody{std::move(handle), static_cast<std::uint64_t>(info.st_size), 0, std::move(bucket)};
}

std::expected<std::size_t, std::string> throttled_body_read(ThrottledBody& body, std::span<char> buffer) {
  const std::size_t m = static_cast<std::size_t>(
      std::min<std::uint64_t>({kThrottleStep, buffer.size(), body.size - body.position}));
  std::size_t copied = 0;
  while (copied < m) {
    const ssize_t got = ::read(body.file.get(), buffer.data() + copied, m - copied);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) return std::unexpected("file changed while it was being uploaded");
    copied += static_cast<std::size_t>(got);
  }
  body.position += m;
  if (m > 0 && body.bucket) token_bucket_acquire(*body.bucket, m);
  return m;
}

std::expected<void, std::string> throttled_body_rewind(ThrottledBody& body) {
  if (::lseek(body.file.get(), 0, SEEK_SET) != 0) return std::unexpected(os_error_text(errno));
  body.position = 0;
  return {};
}

std::expected<ThrottledResponse, std::string> open_throttled_response(const std::filesystem::path& file,
                                                                      std::shared_ptr<TokenBucket> bucket) {
  FileHandle handle(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (handle.get() < 0) return std::unexpected(os_error_text(errno));
  return ThrottledResponse{std::move(handle), std::move(bucket)};
}

std::expected<void, std::string> throttled_response_read(ThrottledResponse& response, std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t m = std::min(piece.size(), kThrottleStep);
    for (std::size_t written = 0; written < m;) {
      const ssize_t put = ::write(response.file.get(), piece.data() + written, m - written);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return std::unexpected(os_error_text(errno));
      written += static_cast<std::size_t>(put);
    }
    if (response.bucket) token_bucket_acquire(*response.bucket, m);
    piece.remove_prefix(m);
  }
  return {};
}

}  // namespace orvix::sync
