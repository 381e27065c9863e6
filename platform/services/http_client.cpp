#include "platform/services/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace orvix::platform {
namespace {

struct Exchange {
  CURL* curl;
  HttpBody& body;
  bool status_seen = false;
  bool body_refused = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (!exchange.status_seen) {
    exchange.status_seen = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(exchange.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const auto announced =
        length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
    if (!exchange.body.wants(status, announced)) {
      exchange.body_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (!exchange.body.take({data, size * count})) {
    exchange.body_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// An answer without a body reaches the body only now.
void announce_empty(Exchange& exchange) {
  if (exchange.status_seen) return;
  exchange.status_seen = true;
  long status = 0;
  curl_easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &status);
  exchange.body.wants(status, 0);
}

}  // namespace

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  static std::once_flag global_init;
  static CURLcode init_code = CURLE_OK;
  std::call_once(global_init, [] { init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_code != CURLE_OK) return std::unexpected(curl_easy_strerror(init_code));
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("the HTTP client could not be started");
  return HttpClient(curl, options);
}

HttpClient::~HttpClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : curl_(std::exchange(other.curl_, nullptr)), options_(other.options_) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = std::exchange(other.curl_, nullptr);
    options_ = other.options_;
  }
  return *this;
}

std::expected<long, std::string> HttpClient::get(const std::string& url, HttpBody& body) {
  auto* curl = static_cast<CURL*>(curl_);
  if (!curl) return std::unexpected("the HTTP client could not be started");
  curl_easy_reset(curl);  // keeps the open connections for the next request
  Exchange exchange{curl, body};
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  const std::string error = "error sending request for url (" + url + "): " +
                            (detail[0] ? detail : curl_easy_strerror(code));
  if (code != CURLE_OK && !exchange.status_seen) return std::unexpected(error);
  if (code == CURLE_OK) {
    announce_empty(exchange);
  } else if (!exchange.body_refused) {
    body.failed(error);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::string_view> reason_phrase(long status) {
  static constexpr std::array<std::pair<long, std::string_view>, 44> phrases{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {426, "Upgrade Required"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  }};
  const auto it = std::ranges::find(phrases, status, &std::pair<long, std::string_view>::first);
  if (it == phrases.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvix::platform
