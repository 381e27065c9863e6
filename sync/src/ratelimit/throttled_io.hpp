// The two ends of a transfer that go through a token bucket: the upload body, read from a
// file, and the download sink, written to a file. Both move at most 65,536 bytes per step so
// that memory stays bounded for any file size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "sync/src/ratelimit/token_bucket.hpp"

namespace orvix::sync {

inline constexpr std::size_t kThrottleStep = 65536;

// The body of an upload, of known length: the file's size when it was opened.
struct ThrottledBody {
  base::FileDescriptor file;
  std::uint64_t size = 0;
  std::uint64_t position = 0;  // bytes already handed out
  std::shared_ptr<TokenBucket> bucket;  // absent: not throttled
};

std::expected<ThrottledBody, std::string> open_throttled_body(const std::filesystem::path& file,
                                                              std::shared_ptr<TokenBucket> bucket);
// The same for a file the caller opened (for reading, O_NONBLOCK); anything but a regular
// file is refused.
std::expected<ThrottledBody, std::string> throttled_body_of(base::FileDescriptor file,
                                                            std::shared_ptr<TokenBucket> bucket);
// Copies the next bytes into the buffer and pays for them in the bucket before libcurl gets
// them; 0 is the end. A file that ends before its announced size is an error, never a short body.
std::expected<std::size_t, std::string> throttled_body_read(ThrottledBody& body, std::span<char> buffer);
// Starts the body again from its first byte (libcurl sends it anew after a redirect).
std::expected<void, std::string> throttled_body_rewind(ThrottledBody& body);

// Where a download goes: a file, written as the answer arrives.
struct ThrottledResponse {
  base::FileDescriptor file;
  std::shared_ptr<TokenBucket> bucket;  // absent: not throttled
};

// Creates or truncates the file (never through a symbolic link).
std::expected<ThrottledResponse, std::string> open_throttled_response(const std::filesystem::path& file,
                                                                      std::shared_ptr<TokenBucket> bucket);
// Writes one piece of the answer's body, then pays for it in steps of at most 65,536 bytes.
std::expected<void, std::string> throttled_response_read(ThrottledResponse& response, std::string_view piece);
// Closes the file and reports a late write error (a full disk can show up only here).
std::expected<void, std::string> finish_throttled_response(ThrottledResponse& response);

}  // namespace orvix::sync
