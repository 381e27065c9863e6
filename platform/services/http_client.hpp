// Short HTTP GET requests for checks against a server, over libcurl. Each client keeps its
// own connections; a request that takes longer than the client's time limit, headers and body
// together, ends with an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::platform {

struct HttpClientOptions {
  bool follow_redirects = false;
  std::chrono::milliseconds time_limit{5000};  // per request
};

// Where the body of an answer goes.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Once the answer's status and headers are in, with the exact body length when the answer
  // announces one; false leaves the body unread.
  virtual bool wants(long status, std::optional<std::uint64_t> announced_length) = 0;
  // One piece of the body; false stops reading.
  virtual bool take(std::string_view piece) = 0;
  // The body ended early: the client's description of the read error.
  virtual void failed(std::string error) = 0;
};

class HttpClient {
 public:
  // The client's description of the error when it cannot be built.
  static std::expected<HttpClient, std::string> create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends GET and answers the status. Fails with the client's description of the error, which
  // names the kind of failure and the URL, when no answer came in time; a failure after the
  // status goes to the body instead.
  std::expected<long, std::string> get(const std::string& url, HttpBody& body);

 private:
  HttpClient(void* curl, HttpClientOptions options) : curl_(curl), options_(options) {}
  void* curl_;  // CURL*, kept out of this header
  HttpClientOptions options_;
};

// The standard reason phrase of an HTTP status ("Not Found" for 404), or nothing.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace orvix::platform
