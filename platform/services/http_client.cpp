/*
 * Runs HTTP GET requests on one libcurl easy handle per client, driven by the client's multi
 * handle on the calling thread. get configures the handle, points libcurl's callbacks at a
 * heap-held Transfer and drives until a final header block is in, then hands the Transfer to an
 * HttpResponse. Each chunk call drives again until body bytes are pending or the request ends, so
 * the body arrives only as fast as it is read.
 */
#include "platform/services/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace orvix::platform {

// One request on the client's handle, driven by the client's multi handle as far as the
// reader asks.
struct HttpResponse::Transfer {
  Transfer(CURL* easy, CURLM* driver, std::string address)
      : curl(easy), multi(driver), url(std::move(address)) {}
  // Detaches only if get attached the handle, and clears the error-buffer pointer because detail
  // dies here while the easy handle lives on.
  ~Transfer() {
    if (added) curl_multi_remove_handle(multi, curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The multi handle's error comes first, then libcurl's detailed message, and only when that is
  // empty the generic text of result.
  std::string error() const {
    const std::string reason = !multi_error.empty() ? multi_error
                               : detail[0]          ? std::string(detail)
                                                    : std::string(curl_easy_strerror(result));
    return "error sending request for url (" + url + "): " + reason;
  }

  // Lets libcurl work until the condition holds or the request has ended.
  template <class Condition>
  void drive(Condition holds) {
    // Each round does the work that is ready without blocking, then waits on the sockets at most a
    // second; the condition is checked again before the wait so a satisfied caller never sleeps.
    while (!holds() && !finished) {
      int running = 0;
      if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
        return fail(code);
      }
      int queued = 0;
      // Every queued message is drained; only a done message for this Transfer's handle ends the
      // request.
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
          finished = true;
          result = message->data.result;
        }
      }
      if (holds() || finished) return;
      // Wakes sooner when libcurl's own time limit comes first.
      if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
        return fail(code);
      }
    }
  }

  // A multi-handle failure ends the request; the receive-error code only makes result non-OK,
  // since error() reports multi_error in its place.
  void fail(CURLMcode code) {
    finished = true;
    result = CURLE_RECV_ERROR;
    multi_error = curl_multi_strerror(code);
  }

  CURL* curl;
  CURLM* multi;
  std::string url;
  bool added = false;
  char detail[CURL_ERROR_SIZE] = "";
  bool headers_in = false;  // of the final answer, not of an interim one
  std::string pending;      // body bytes not yet handed out
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string multi_error;
};

namespace {

using Transfer = HttpResponse::Transfer;

// The blank line closes a header block, and only a block with status 200 or more counts: after a
// 100 Continue block and then a 200 block, only the second sets headers_in.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200) transfer.headers_in = true;
  return size * count;
}

// Returning the full count tells libcurl every byte was taken; bytes collect in pending until
// chunk hands them out.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->pending.append(data, size * count);
  return size * count;
}

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {
  // libcurl reports -1 when the answer announced no length, which leaves content_length empty.
  curl_off_t length = -1;
  curl_easy_getinfo(transfer_->curl, CURLINFO_RESPONSE_CODE, &status_);
  curl_easy_getinfo(transfer_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) content_length_ = static_cast<std::uint64_t>(length);
}

HttpResponse::~HttpResponse() = default;
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;

std::expected<std::string, std::string> HttpResponse::chunk() {
  // A moved-from response reads as an ended body.
  if (!transfer_) return std::string();
  Transfer& transfer = *transfer_;
  transfer.drive([&] { return !transfer.pending.empty(); });
  // What came before a failure is handed out first.
  if (!transfer.pending.empty()) return std::exchange(transfer.pending, {});
  // Reached only with pending empty, so the request has ended: an error if it failed, else the
  // empty text that marks the end.
  if (transfer.result != CURLE_OK) return std::unexpected(transfer.error());
  return std::string();
}

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  // The global init runs once per process and its result is kept, so after a failed init every
  // create fails with the same text.
  static std::once_flag global_init;
  static CURLcode init_code = CURLE_OK;
  std::call_once(global_init, [] { init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_code != CURLE_OK) return std::unexpected(curl_easy_strerror(init_code));
  CURL* curl = curl_easy_init();
  CURLM* multi = curl ? curl_multi_init() : nullptr;
  if (!multi) {
    if (curl) curl_easy_cleanup(curl);
    return std::unexpected("the HTTP client could not be started");
  }
  return HttpClient(curl, multi, options);
}

namespace {

void release(void* curl, void* multi) {
  if (multi) curl_multi_cleanup(static_cast<CURLM*>(multi));
  if (curl) curl_easy_cleanup(static_cast<CURL*>(curl));
}

}  // namespace

HttpClient::~HttpClient() { release(curl_, multi_); }

// The source is left with null handles, so its destructor frees nothing and a get on it fails.
HttpClient::HttpClient(HttpClient&& other) noexcept
    : curl_(std::exchange(other.curl_, nullptr)),
      multi_(std::exchange(other.multi_, nullptr)),
      options_(other.options_) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    release(curl_, multi_);
    curl_ = std::exchange(other.curl_, nullptr);
    multi_ = std::exchange(other.multi_, nullptr);
    options_ = other.options_;
  }
  return *this;
}

std::expected<HttpResponse, std::string> HttpClient::get(const std::string& url) {
  auto* curl = static_cast<CURL*>(curl_);
  auto* multi = static_cast<CURLM*>(multi_);
  if (!curl || !multi) return std::unexpected("the HTTP client could not be started");
  curl_easy_reset(curl);  // the multi handle keeps the open connections for the next request
  // Held on the heap so its address stays fixed for the callback data and error buffer while its
  // HttpResponse moves.
  auto transfer = std::make_unique<Transfer>(curl, multi, url);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer->detail);
  // A proxy's answer to CONNECT is not the server's.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
  // The handle was never attached, so added stays false and the destructor does not detach it.
  if (const CURLMcode code = curl_multi_add_handle(multi, curl); code != CURLM_OK) {
    transfer->fail(code);
    return std::unexpected(transfer->error());
  }
  transfer->added = true;
  transfer->drive([&] { return transfer->headers_in; });
  // drive returns only with headers in or the request ended, so without a final header block only
  // an error-free end yields a response.
  if (!transfer->headers_in && (!transfer->finished || transfer->result != CURLE_OK)) {
    return std::unexpected(transfer->error());
  }
  return HttpResponse(std::move(transfer));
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
  // A linear search over the table; a status it lacks, such as 418, gives nothing.
  const auto it = std::ranges::find(phrases, status, &std::pair<long, std::string_view>::first);
  if (it == phrases.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvix::platform
