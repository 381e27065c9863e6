#include "sync/src/webdav/webdav_client.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/utf8.hpp"
#include "sync/src/webdav/etag.hpp"
#include "sync/src/webdav/remote_listing.hpp"

namespace orvix::sync {
namespace {

// Every byte but A-Z, a-z, 0-9 and "-._~" as "%XX".
void append_encoded(std::string& url, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
}

bool is_dot_or_empty(std::string_view part) { return part.empty() || part == "." || part == ".."; }

// Reads the body of an expected answer to its end, so the connection stays usable, and
// leaves any other answer unread.
class DrainSink : public ResponseSink {
 public:
  explicit DrainSink(std::vector<long> successes) : successes_(std::move(successes)) {}
  bool wants_body(long status) override {
    return std::find(successes_.begin(), successes_.end(), status) != successes_.end();
  }
  std::expected<void, std::string> take(std::string_view) override { return {}; }

 private:
  std::vector<long> successes_;
};

// Far above the listing of any real folder (some 400,000 members); an endless answer would
// take all memory.
constexpr std::size_t kLargestTextAnswer = std::size_t{256} << 20;

class TextSink : public ResponseSink {
 public:
  bool wants_body(long status) override { return status <= 299; }
  std::expected<void, std::string> take(std::string_view piece) override {
    if (text.size() + piece.size() > kLargestTextAnswer) {
      return std::unexpected(std::string("the server's answer is larger than 256 MiB"));
    }
    text.append(piece);
    return {};
  }
  std::string text;
};

class FileSink : public ResponseSink {
 public:
  explicit FileSink(ThrottledResponse& response) : response_(response) {}
  bool wants_body(long status) override { return status == 200; }
  std::expected<void, std::string> take(std::string_view piece) override {
    return throttled_response_read(response_, piece);
  }

 private:
  ThrottledResponse& response_;
};

// Sends the request and accepts only the given statuses; any other fails with `failure`
// followed by the status, and a 412 of a conditional request with kServerChanged.
std::expected<void, std::string> send_expecting(WebDavClient& client, const DavRequest& request,
                                                ThrottledBody* body, std::vector<long> successes,
                                                std::string failure, std::string* etag = nullptr) {
  DrainSink sink(std::move(successes));
  auto status = client.http.perform(request, body, sink, etag);
  if (!status) return std::unexpected(status.error());
  if (*status == 412 && request.conditional) return std::unexpected(std::string(kServerChanged));
  if (!sink.wants_body(*status)) return std::unexpected(failure + std::to_string(*status));
  return {};
}

void add_condition(DavRequest& request, const Precondition& condition) {
  if (condition.kind == Precondition::Kind::Absent) request.add_header("If-None-Match", "*");
  if (condition.kind == Precondition::Kind::Tagged) request.add_header("If-Match", if_match_value(condition.etag));
  request.conditional = condition.kind != Precondition::Kind::None;
}

std::string failure_of(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path) + ": ";
}

// The kept ETag a HEAD reports for the path now (empty when it tells none); none when the
// file is gone.
std::expected<std::optional<std::string>, std::string> current_etag(WebDavClient& client, std::string_view path) {
  DrainSink sink({200});
  std::string etag;
  DavRequest request = dav_request(client, "HEAD", dav_url_for_path(client, path));
  request.answer_limit = client.listing_limit;
  auto status = client.http.perform(request, nullptr, sink, &etag);
  if (!status) return std::unexpected(status.error());
  if (*status == 404) return std::nullopt;
  if (*status != 200) return std::unexpected(failure_of("HEAD", path) + std::to_string(*status));
  return kept_etag(etag);
}

// The kept ETag the server reports for the file now: the HEAD's, or where the HEAD tells none,
// the listing's own property, through a PROPFIND of depth 0. With `as_listed`, the HEAD only
// tells whether the file is there and the tag is always the listing's: a change token stands
// for the tag of a file the server lists none of, and a HEAD's ETag is never one. None when
// the file is gone or is a folder now. A file the server tells no tag of is an error: the tag
// kept from the listing would never match an empty one, and every pass would fail as if the
// file changed.
std::expected<std::optional<std::string>, std::string> reported_etag(WebDavClient& client, std::string_view path,
                                                                     bool as_listed) {
  auto now = current_etag(client, path);
  if (!now || !*now || (!as_listed && !(*now)->empty())) return now;
  const auto listed = stat_remote_file(client, std::string(path));
  if (!listed) return std::unexpected(listed.error());
  if (listed->is_dir) return std::nullopt;
  if (listed->etag.empty()) return std::unexpected("the server tells no ETag of " + std::string(path));
  return listed->etag;
}

// The kept ETag of a file just written, where the PUT's answer names none: the one its listing
// reports now, through a PROPFIND of depth 0, since that is what the next pass compares it
// with (a server may tell a HEAD a tag that it never lists, and list a change token instead);
// empty when it tells none or cannot be asked. The write succeeded all the same, and the next
// pass compares the file it lists with the one recorded instead of taking it for changed.
std::string stored_etag(WebDavClient& client, std::string_view path) {
  auto listed = stat_remote_file(client, std::string(path));
  return listed && !listed->is_dir ? std::move(listed->etag) : std::string();
}

}  // namespace

std::string normalize_base_url(std::string_view address) {
  std::string_view text = base::trim_white_space(address);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || text.find("://") != std::string_view::npos) return std::string(text);
  return "https://" + std::string(text);
}

WebDavClient new_webdav_client(std::string_view server, std::string_view email, std::string_view password,
                               std::string_view remote_base) {
  return WebDavClient{normalize_base_url(server), std::string(email), std::string(password),
                      split_path_segments(remote_base), HttpSession(), nullptr, nullptr};
}

WebDavClient with_limits(WebDavClient client, std::uint64_t upload_limit, std::uint64_t download_limit) {
  client.upload_bucket = new_token_bucket(upload_limit);
  client.download_bucket = new_token_bucket(download_limit);
  return client;
}

std::vector<std::string> split_path_segments(std::string_view remote_base) {
  std::vector<std::string> segments;
  std::size_t position = 0;
  while (auto part = next_path_segment(remote_base, position)) {
    const std::string_view name = base::trim_white_space(*part);
    if (!is_dot_or_empty(name)) segments.emplace_back(name);
  }
  return segments;
}

std::string dav_url(const WebDavClient& client, std::span<const std::string> segments) {
  std::string url = client.base_url + "/dav/files/";
  append_encoded(url, client.email);
  url += '/';
  bool first = true;
  for (const auto& segment : segments) {
    if (segment.empty()) continue;
    if (!first) url += '/';
    append_encoded(url, segment);
    first = false;
  }
  return url;
}

std::string dav_url_for_path(const WebDavClient& client, std::string_view path) {
  std::vector<std::string> segments = client.base_segments;
  for (const auto part : nonempty_segments(path)) {
    if (!is_dot_or_empty(part)) segments.emplace_back(part);
  }
  return dav_url(client, segments);
}

DavRequest dav_request(const WebDavClient& client, std::string_view method, std::string url) {
  return DavRequest{std::string(method), std::move(url), client.email, client.password, {}, false};
}

std::expected<DavResponse, std::string> dav_send(WebDavClient& client, const DavRequest& request) {
  TextSink sink;
  auto status = client.http.perform(request, nullptr, sink);
  if (!status) return std::unexpected(status.error());
  return DavResponse{*status, std::move(sink.text)};
}

std::expected<long, std::string> dav_status(WebDavClient& client, const DavRequest& request) {
  DrainSink sink({});
  return client.http.perform(request, nullptr, sink);
}

std::expected<void, std::string> ensure_remote_base(WebDavClient& client) {
  const std::span<const std::string> all(client.base_segments);
  for (std::size_t k = 1; k <= all.size(); ++k) {
    auto made = send_expecting(client, dav_request(client, "MKCOL", dav_url(client, all.first(k))), nullptr,
                               {201, 405}, "MKCOL base: ");
    if (!made) return made;
  }
  return {};
}

std::expected<Precondition, std::string> tag_guard(WebDavClient& client, std::string_view path,
                                                   std::string_view kept) {
  if (kept.empty()) return Precondition{};
  if (is_weak_etag(kept) || is_change_token(kept)) {
    const auto now = reported_etag(client, path, is_change_token(kept));
    if (!now) return std::unexpected(now.error());
    if (!*now || !same_etag(**now, kept)) return std::unexpected(std::string(kServerChanged));
    return Precondition{};
  }
  if (!is_sendable_etag(kept)) return std::unexpected(std::string("the server's ETag cannot be sent back"));
  return Precondition{Precondition::Kind::Tagged, std::string(kept)};
}

std::expected<std::string, std::string> dav_put(WebDavClient& client, std::string_view path,
                                                const std::filesystem::path& local_file,
                                                std::string_view content_type, const Precondition& condition) {
  auto body = open_throttled_body(local_file, client.upload_bucket);
  if (!body) return std::unexpected(body.error());
  return dav_put_body(client, path, *body, content_type, condition);
}

std::expected<std::string, std::string> dav_put_body(WebDavClient& client, std::string_view path,
                                                     ThrottledBody& body, std::string_view content_type,
                                                     const Precondition& condition) {
  DavRequest request = dav_request(client, "PUT", dav_url_for_path(client, path));
  request.add_header("Content-Type", content_type);
  add_condition(request, condition);
  std::string etag;
  // A new file is answered 201; an overwrite 200 or 204, both of which HTTP allows.
  if (auto put = send_expecting(client, request, &body, {200, 201, 204}, failure_of("PUT", path), &etag); !put) {
    return std::unexpected(put.error());
  }
  return etag.empty() ? stored_etag(client, path) : kept_etag(etag);
}

std::expected<void, std::string> dav_get(WebDavClient& client, std::string_view path,
                                         const std::filesystem::path& temporary) {
  auto response = open_throttled_response(temporary, client.download_bucket);
  if (!response) return std::unexpected(response.error());
  FileSink sink(*response);
  auto status = client.http.perform(dav_request(client, "GET", dav_url_for_path(client, path)), nullptr, sink);
  std::expected<void, std::string> result;
  if (!status) {
    result = std::unexpected(status.error());
  } else if (*status != 200) {
    result = std::unexpected(failure_of("GET", path) + std::to_string(*status));
  } else {
    result = finish_throttled_response(*response);
  }
  if (!result) ::unlink(temporary.c_str());
  return result;
}

std::expected<void, std::string> dav_delete(WebDavClient& client, std::string_view path,
                                            const Precondition& condition) {
  DavRequest request = dav_request(client, "DELETE", dav_url_for_path(client, path));
  add_condition(request, condition);
  return send_expecting(client, request, nullptr, {200, 204, 404}, failure_of("DELETE", path));
}

}  // namespace orvix::sync
