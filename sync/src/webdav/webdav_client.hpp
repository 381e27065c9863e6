// The blocking WebDAV client of the drive sync: one server, one account, one remote base
// folder. Paths are relative sync paths; every request carries Basic authentication.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/ratelimit/token_bucket.hpp"
#include "sync/src/text/path_segments.hpp"
#include "sync/src/webdav/http_session.hpp"

namespace orvix::sync {

// How long the answer to one folder's listing may take: its headers, and then its whole body.
inline constexpr std::chrono::seconds kListingLimit{600};

// Used by one thread at a time; owns its connection.
struct WebDavClient {
  std::string base_url;  // normalised, no trailing "/"
  std::string email;
  std::string password;
  std::vector<std::string> base_segments;
  HttpSession http;
  std::shared_ptr<TokenBucket> upload_bucket;    // absent: uploads not throttled
  std::shared_ptr<TokenBucket> download_bucket;  // absent: downloads not throttled
  std::chrono::seconds listing_limit = kListingLimit;
};

// Trimmed, trailing "/" removed, "https://" put in front when there is no "://".
std::string normalize_base_url(std::string_view address);

WebDavClient new_webdav_client(std::string_view server, std::string_view email, std::string_view password,
                               std::string_view remote_base);
// Fresh buckets for the two limits in bytes per second; 0 means unlimited.
WebDavClient with_limits(WebDavClient client, std::uint64_t upload_limit, std::uint64_t download_limit);

// The remote base folder's segments: trimmed, without empty, "." and ".." parts.
std::vector<std::string> split_path_segments(std::string_view remote_base);

// base_url + "/dav/files/" + the account + the segments, each percent-encoded; with no
// segments, the account's root with its trailing "/".
std::string dav_url(const WebDavClient& client, std::span<const std::string> segments);
// The URL of a relative sync path under the remote base; names are taken unchanged, blanks
// included, so the URL names exactly the file the listing or the scan reported.
std::string dav_url_for_path(const WebDavClient& client, std::string_view path);

// A request with the client's credentials; the caller may add headers and send it.
DavRequest dav_request(const WebDavClient& client, std::string_view method, std::string url);

struct DavResponse {
  long status = 0;
  std::string body;  // kept only for statuses up to 299
};
// Sends a request without a body through the client's connection.
std::expected<DavResponse, std::string> dav_send(WebDavClient& client, const DavRequest& request);
// The same for the answer's status alone: its body is never read, so none can hold the call.
std::expected<long, std::string> dav_status(WebDavClient& client, const DavRequest& request);

// Creates the remote base folder, shortest prefix first.
std::expected<void, std::string> ensure_remote_base(WebDavClient& client);

// What a write demands of the server's file, so that another client's edit made since the
// listing is never overwritten or deleted: nothing, that there is no file yet
// ("If-None-Match: *"), or that it still carries a strong ETag ("If-Match").
struct Precondition {
  enum class Kind { None, Absent, Tagged } kind = Kind::None;
  std::string etag;  // kept form, strong; for Tagged
};
// The text of a write the server refused for its precondition.
inline constexpr std::string_view kServerChanged = "server file changed during sync";

// The guard a write over the file at `path` needs while the file still carries the kept tag:
// none without a tag (a server that sends none allows no guard), "If-Match" with a strong
// one. A weak tag never matches "If-Match", nor can a change token be sent, so the server is
// asked for the file's tag now (a HEAD's ETag, or where it has none, the getetag or change
// token of a PROPFIND of depth 0; neither is an error): the same tag (compared weakly) lets the write go without a condition, leaving it
// unguarded only for that one round trip, as the read after a PUT is; another is
// kServerChanged. A change token cannot be sent either: it is compared with the token a
// PROPFIND of depth 0 gives now, after a HEAD that tells whether the file is still there. A
// strong tag with a control character no header can hold guards nothing: an error.
std::expected<Precondition, std::string> tag_guard(WebDavClient& client, std::string_view path,
                                                   std::string_view kept);

// Uploads a local file, streamed from disk through the upload bucket. Gives the kept ETag of
// what the server stored: its answer's, or where the answer has none, the getetag (or change
// token) a PROPFIND of depth 0 right after reports, as the next listing will; empty when
// neither tells.
std::expected<std::string, std::string> dav_put(WebDavClient& client, std::string_view path,
                                                const std::filesystem::path& local_file,
                                                std::string_view content_type, const Precondition& condition = {});
std::expected<std::string, std::string> dav_put_body(WebDavClient& client, std::string_view path,
                                                     ThrottledBody& body, std::string_view content_type,
                                                     const Precondition& condition);
// Downloads into `temporary` (created or truncated). On success the caller renames it into
// place; on failure it is removed, so no truncated file is ever left behind.
std::expected<void, std::string> dav_get(WebDavClient& client, std::string_view path,
                                         const std::filesystem::path& temporary);
std::expected<void, std::string> dav_delete(WebDavClient& client, std::string_view path,
                                            const Precondition& condition = {});

}  // namespace orvix::sync
