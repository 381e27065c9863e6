// Short HTTP GET requests for checks against a server, over libcurl. Each client keeps its
// own connections and follows no redirect: a check judges the answer of the address it was
// given. A request that takes longer than the client's time limit, headers and body
// together, ends with an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::platform {

struct HttpClientOptions {
  std::chrono::milliseconds time_limit{5000};  // per request
};

// An answer whose status and headers are in; its body is read from it piece by piece. It
// belongs to the client that got it, which serves one answer at a time; letting it go ends
// the request, read or not.
class HttpResponse {
 public:
  struct Transfer;

  ~HttpResponse();
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;

  long status() const { return status_; }
  // The exact body length, when the answer announces one.
  std::optional<std::uint64_t> content_length() const { return content_length_; }
  // The next piece of the body, the empty text at its end, or the client's description of
  // the read error (which names the kind of failure and the URL).
  std::expected<std::string, std::string> chunk();

 private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);

  std::unique_ptr<Transfer> transfer_;
  long status_ = 0;
  std::optional<std::uint64_t> content_length_;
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

  // Sends GET and answers once the status and headers are in. Fails with the client's
  // description of the error, which names the kind of failure and the URL, when they did not
  // come in time; what goes wrong later shows when the body is read.
  std::expected<HttpResponse, std::string> get(const std::string& url);

 private:
  HttpClient(void* curl, void* multi, HttpClientOptions options)
      : curl_(curl), multi_(multi), options_(options) {}
  void* curl_;   // CURL*, kept out of this header
  void* multi_;  // CURLM*, which drives it and keeps its connections
  HttpClientOptions options_;
};

// The standard reason phrase of an HTTP status ("Not Found" for 404), or nothing.
std::optional<std::string_view> reason_phrase(long status);

}  // namespace orvix::platform
