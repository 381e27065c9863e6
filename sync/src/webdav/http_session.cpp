#include "sync/src/webdav/http_session.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace orvix::sync {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kIdleLimitSeconds = 600;

struct Exchange {
  CURL* curl;
  const DavRequest& request;
  ThrottledBody* body;
  ResponseSink& sink;
  bool status_seen = false;
  bool body_refused = false;  // the answer is the final one, its body left unread
  std::optional<std::string> error{};  // ours, not libcurl's
  // Of the latest answer, so a redirect's are dropped: its status, ETag and Location (and how
  // many Location headers it had), and when its headers ended.
  long status = 0;
  std::string etag{};
  std::string location{};
  int locations = 0;
  std::optional<Clock::time_point> headers_ended{};
  const Clock::time_point started = Clock::now();
};

std::string failure_text(const DavRequest& request, std::string_view detail) {
  return "error sending " + request.method + " request to " + request.url + ": " + std::string(detail);
}

// The value when the line is the header `name` (lower case; header names are
// case-insensitive).
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !base::equals_ignoring_case(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return base::trim_white_space(line.substr(name.size() + 1));
}

long status_of(std::string_view status_line) {
  const auto space = status_line.find(' ');
  long status = 0;
  if (space != std::string_view::npos) {
    std::from_chars(status_line.data() + space + 1, status_line.data() + status_line.size(), status);
  }
  return status;
}

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return "";
    std::string copy(text);
    curl_free(text);
    std::ranges::transform(copy, copy.begin(), base::ascii_lower);
    return copy;
  }
  // Scheme, host and port, the default port filled in.
  std::string origin() const {
    return part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST) + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  }
};

// Where a redirect would take the request when that leaves the request's origin; none when it
// stays. The Location is resolved by libcurl's own URL parser, with the flags its redirect
// uses, so the target judged is the one it would follow.
std::optional<std::string> foreign_target(const Exchange& exchange) {
  char* current = nullptr;
  curl_easy_getinfo(exchange.curl, CURLINFO_EFFECTIVE_URL, &current);
  UrlHandle from, target;
  const bool resolved =
      current && curl_url_set(from.url, CURLUPART_URL, exchange.request.url.c_str(), 0) == CURLUE_OK &&
      curl_url_set(target.url, CURLUPART_URL, current, 0) == CURLUE_OK &&
      curl_url_set(target.url, CURLUPART_URL, exchange.location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) ==
          CURLUE_OK;
  if (!resolved) return exchange.location;
  if (target.origin() == from.origin()) return std::nullopt;
  // Credentials in the target are no part of what the user is told.
  curl_url_set(target.url, CURLUPART_USER, nullptr, 0);
  curl_url_set(target.url, CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(target.url, CURLUPART_URL, &text, 0) != CURLUE_OK) return exchange.location;
  std::string shown(text);
  curl_free(text);
  return shown;
}

// A 303 names another resource as the answer, to be read: libcurl would fetch it with a GET
// in place of a PUT, or send a DELETE there. Only a read follows it.
bool follows_see_other(const DavRequest& request) { return request.method == "GET" || request.method == "HEAD"; }

// A redirect to another server fails at the end of its headers, before it is followed: a
// write sent there would count as done on the configured server, which never got it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange.status = status_of(line);
    exchange.etag.clear();
    exchange.location.clear();
    exchange.locations = 0;
    exchange.headers_ended.reset();
  } else if (const auto etag = header_value(line, "etag")) {
    exchange.etag = *etag;
  } else if (const auto location = header_value(line, "location")) {
    exchange.location = *location;
    ++exchange.locations;
  } else if (base::trim_white_space(line).empty()) {
    // libcurl follows the first Location, the check here would judge the last: with more than
    // one, which is followed is no longer the one judged.
    if (exchange.status >= 300 && exchange.status <= 399 && exchange.locations > 1) {
      exchange.error = failure_text(exchange.request, "a redirect with more than one Location header");
      return 0;
    }
    if (exchange.status >= 300 && exchange.status <= 399 && !exchange.location.empty()) {
      if (const auto target = foreign_target(exchange)) {
        exchange.error = failure_text(exchange.request, "redirected to another server: " + *target);
        return 0;
      }
      if (exchange.status == 303 && !follows_see_other(exchange.request)) {
        exchange.body_refused = true;
        return 0;
      }
    }
    exchange.headers_ended = Clock::now();
  }
  return size * count;
}

// The answer's time limit: until its headers from the start, for its body from its headers.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& exchange = *static_cast<Exchange*>(user);
  const auto limit = exchange.request.answer_limit;
  if (Clock::now() - exchange.headers_ended.value_or(exchange.started) < limit) return 0;
  const std::string seconds = std::to_string(limit.count());
  exchange.error = failure_text(exchange.request, exchange.headers_ended
                                                      ? "the answer was not complete within " + seconds + " seconds"
                                                      : "no answer within " + seconds + " seconds");
  return 1;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (!exchange.status_seen) {
    exchange.status_seen = true;
    long status = 0;
    curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!exchange.sink.wants_body(status)) {
      exchange.body_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (auto taken = exchange.sink.take({data, size * count}); !taken) {
    exchange.error = taken.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  auto read = throttled_body_read(*exchange.body, {buffer, size * count});
  if (!read) {
    exchange.error = read.error();
    return CURL_READFUNC_ABORT;
  }
  return *read;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  auto rewound = throttled_body_rewind(*exchange.body);
  if (!rewound) exchange.error = rewound.error();
  return rewound ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

void set_method(CURL* curl, const DavRequest& request, ThrottledBody* body) {
  if (body) {  // an upload: PUT with a body of known length
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body->size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek);
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// A server that never answers "100 Continue" holds every upload that waits for it for a
// second. Only a body large enough that a refusal before it saves real time waits; a small one
// goes out at once (an empty "Expect:" keeps libcurl from adding the header).
constexpr std::uint64_t kContinueAbove = std::uint64_t{1} << 20;

const char* expectation(const ThrottledBody& body) {
  return body.size > kContinueAbove ? "Expect: 100-continue" : "Expect:";
}

// libcurl reads only the lower-case "http_proxy" for plain http, since a CGI script's
// environment gets "HTTP_PROXY" from a request's Proxy header. This program is no CGI
// script: the upper-case name serves when the lower-case one is not set (set but empty, it
// still means no proxy, as for the other schemes). Everything else,
// ALL_PROXY and NO_PROXY included, libcurl reads itself, also with the proxy set here. (A
// redirect from plain http to https keeps this proxy: libcurl knows no proxy per scheme.)
const char* upper_case_http_proxy(std::string_view url) {
  if (!base::equals_ignoring_case(url.substr(0, 7), "http://") || std::getenv("http_proxy") != nullptr) return nullptr;
  return std::getenv("HTTP_PROXY");
}

}  // namespace

void DavRequest::add_header(std::string_view name, std::string_view value) {
  std::string line(name);
  line += ": ";
  line += value;
  headers.push_back(std::move(line));
}

HttpSession::HttpSession() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

HttpSession::~HttpSession() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpSession::HttpSession(HttpSession&& other) noexcept : curl_(std::exchange(other.curl_, nullptr)) {}

HttpSession& HttpSession::operator=(HttpSession&& other) noexcept {
  if (this != &other) {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = std::exchange(other.curl_, nullptr);
  }
  return *this;
}

std::expected<long, std::string> HttpSession::perform(const DavRequest& request, ThrottledBody* body,
                                                      ResponseSink& sink, std::string* etag) {
  auto* curl = static_cast<CURL*>(curl_);
  if (!curl) return std::unexpected("the HTTP client could not be started");
  // A reset keeps the open connections, so the next request reuses them.
  curl_easy_reset(curl);
  Exchange exchange{curl, request, body, sink};
  char detail[CURL_ERROR_SIZE] = "";
  HeaderList headers;
  for (const auto& line : request.headers) headers.list = curl_slist_append(headers.list, line.c_str());
  if (body) headers.list = curl_slist_append(headers.list, expectation(*body));

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (const char* proxy = upper_case_http_proxy(request.url)) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is not the server's: its status, ETag or Location judged as
  // the server's would make a tunnel refused read as a redirect, or a write as done.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A WebDAV server speaks HTTP; a server address or a redirect naming another scheme
  // (file:, ftp:, ...) must not turn a PUT into a write somewhere else.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kIdleLimitSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kIdleLimitSeconds);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kThrottleStep));
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kThrottleStep));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  if (request.answer_limit.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  }
  set_method(curl, request, body);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (exchange.error) return std::unexpected(*exchange.error);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.body_refused)) {
    return std::unexpected(failure_text(request, detail[0] ? detail : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (etag) *etag = std::move(exchange.etag);
  return status;
}

}  // namespace orvix::sync
