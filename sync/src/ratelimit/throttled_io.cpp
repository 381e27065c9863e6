/*
 * Opens the file ends of throttled transfers and moves their bytes in steps of at most
 * kThrottleStep, charging each step to the shared token bucket when there is one. An upload body
 * is opened, checked to be a regular file and sized once. throttled_body_read then hands out bytes
 * until that size is reached, and throttled_body_rewind starts it over. A download goes through
 * open_throttled_response, then any number of throttled_response_read calls, then
 * finish_throttled_response, which closes the descriptor and reports the error of that close.
 */
#include "sync/src/ratelimit/throttled_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvix::sync {

std::expected<ThrottledBody, std::string> open_throttled_body(const std::filesystem::path& file,
                                                              std::shared_ptr<TokenBucket> bucket) {
  // O_NONBLOCK: opening a named pipe would wait for a writer; for a regular file it changes nothing.
  base::FileDescriptor handle(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (handle.get() < 0) return std::unexpected(base::os_error(errno));
  return throttled_body_of(std::move(handle), std::move(bucket));
}

std::expected<ThrottledBody, std::string> throttled_body_of(base::FileDescriptor handle,
                                                            std::shared_ptr<TokenBucket> bucket) {
  struct stat info {};
  if (::fstat(handle.get(), &info) != 0) return std::unexpected(base::os_error(errno));
  // A directory is refused with EISDIR, and any other non-regular file, such as a pipe or a
  // device, with EINVAL. Only a regular file's st_size is a byte count that the body can promise.
  if (!S_ISREG(info.st_mode)) return std::unexpected(base::os_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  // The size is taken once, here. A file that grows later is still sent only up to this many
  // bytes.
  return ThrottledBody{std::move(handle), static_cast<std::uint64_t>(info.st_size), 0, std::move(bucket)};
}

std::expected<std::size_t, std::string> throttled_body_read(ThrottledBody& body, std::span<char> buffer) {
  // Example: size 100000, position 65536 and a 100000-byte buffer give min(65536, 100000, 34464) =
  // 34464. Once position reaches size this is 0, and nothing is read or paid.
  const std::size_t m = static_cast<std::size_t>(
      std::min<std::uint64_t>({kThrottleStep, buffer.size(), body.size - body.position}));
  std::size_t copied = 0;
  while (copied < m) {
    const ssize_t got = ::read(body.file.get(), buffer.data() + copied, m - copied);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(base::os_error(errno));
    // End of file before m bytes means the file is now shorter than the size taken at opening.
    if (got == 0) return std::unexpected("local file changed during sync");
    copied += static_cast<std::size_t>(got);
  }
  body.position += m;
  // Paid after the bytes are copied but before they are returned, so the caller has them only once
  // the bucket allows them.
  if (m > 0 && body.bucket) token_bucket_acquire(*body.bucket, m);
  return m;
}

std::expected<void, std::string> throttled_body_rewind(ThrottledBody& body) {
  if (::lseek(body.file.get(), 0, SEEK_SET) != 0) return std::unexpected(base::os_error(errno));
  body.position = 0;
  return {};
}

std::expected<ThrottledResponse, std::string> open_throttled_response(const std::filesystem::path& file,
                                                                      std::shared_ptr<TokenBucket> bucket) {
  base::FileDescriptor handle(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (handle.get() < 0) return std::unexpected(base::os_error(errno));
  return ThrottledResponse{std::move(handle), std::move(bucket)};
}

std::expected<void, std::string> throttled_response_read(ThrottledResponse& response, std::string_view piece) {
  while (!piece.empty()) {
    // Example: a 150000-byte piece is written and paid as 65536, 65536 and 18928 bytes, each step
    // waiting on the bucket before the next write.
    const std::size_t m = std::min(piece.size(), kThrottleStep);
    if (auto written = base::write_all(response.file.get(), piece.substr(0, m)); !written) return written;
    if (response.bucket) token_bucket_acquire(*response.bucket, m);
    piece.remove_prefix(m);
  }
  return {};
}

std::expected<void, std::string> finish_throttled_response(ThrottledResponse& response) {
  // release() hands the descriptor over, so the wrapper will not close it a second time.
  if (::close(response.file.release()) != 0 && errno != EINTR) return std::unexpected(base::os_error(errno));
  return {};
}

}  // namespace orvix::sync
