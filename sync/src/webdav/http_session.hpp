// One blocking HTTP connection cache for a client: every request of a client goes through
// the same libcurl handle, so a walk over many folders keeps its connection alive.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/ratelimit/throttled_io.hpp"

namespace orvix::sync {

// A request ready to send: method, URL, extra headers and the Basic credentials.
struct DavRequest {
  std::string method;
  std::string url;
  std::string user;
  std::string password;  // goes out only inside the Authorization header, never shown
  std::vector<std::string> headers;  // "Name: value"
  bool conditional = false;          // carries "If-Match" or "If-None-Match"
  // When set, the answer's headers must arrive within this time of the start, and its whole
  // body within this time after them: a server that drips bytes holds the request no longer.
  std::chrono::seconds answer_limit{0};

  void add_header(std::string_view name, std::string_view value);
};

// Where the body of an answer goes.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Called with the final status once its headers are in; false leaves the body unread.
  virtual bool wants_body(long status) = 0;
  // One piece of the body; an error ends the transfer with that text.
  virtual std::expected<void, std::string> take(std::string_view piece) = 0;
};

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(HttpSession&& other) noexcept;
  HttpSession& operator=(HttpSession&& other) noexcept;
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends the request (a PUT when there is a body) and returns the final status. A
  // request fails when no byte moves for 600 seconds, so a slow throttled upload still
  // succeeds. A redirect is followed (at most 10) only to the request's own origin (scheme,
  // host and port); one to anywhere else fails the request before it leaves, naming the target.
  // `etag`, when given, receives the final answer's ETag header as written (empty when none).
  std::expected<long, std::string> perform(const DavRequest& request, ThrottledBody* body,
                                           ResponseSink& sink, std::string* etag = nullptr);

 private:
  void* curl_;  // CURL*, kept out of this header
};

}  // namespace orvix::sync
