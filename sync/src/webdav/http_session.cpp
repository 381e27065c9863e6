#include "sync/src/webdav/http_session.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace orvix::sync {
namespace {

constexpr long kIdleLimitSeconds = 600;

struct Exchange {
  CURL* curl;
  ThrottledBody* body;
  ResponseSink& sink;
  bool status_seen = false;
  bool body_refused = false;
  std::optional<std::string> error;  // ours, not libcurl's
  std::string etag;                  // of the latest answer: a redirect's is dropped
};

// "ETag:" in any letter case; header names are case-insensitive.
bool is_etag_header(std::string_view line) {
  return line.size() > 5 && line[4] == ':' && base::equals_ignoring_case(line.substr(0, 4), "etag");
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange.etag.clear();
  } else if (is_etag_header(line)) {
    exchange.etag = base::trim_white_space(line.substr(5));
  }
  return size * count;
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
  Exchange exchange{curl, body, sink, false, false, std::nullopt, {}};
  char detail[CURL_ERROR_SIZE] = "";
  HeaderList headers;
  for (const auto& line : request.headers) headers.list = curl_slist_append(headers.list, line.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (const char* proxy = upper_case_http_proxy(request.url)) curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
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
  set_method(curl, request, body);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (exchange.error) return std::unexpected(*exchange.error);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.body_refused)) {
    return std::unexpected("error sending " + request.method + " request to " + request.url + ": " +
                           (detail[0] ? detail : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (etag) *etag = std::move(exchange.etag);
  return status;
}

}  // namespace orvix::sync
