/*
 * Converts ETags between the server's written form, the kept form and the If-Match value, and
 * tells weak tags and change tokens apart.
 */
#include "sync/src/webdav/etag.hpp"

#include <algorithm>

namespace orvix::sync {
namespace {

std::string_view opaque_part(std::string_view kept) {
  if (!is_weak_etag(kept)) return kept;
  // Removing the three bytes W/" turns the kept weak W/"x into x, the kept form of the strong "x".
  kept.remove_prefix(3);
  return kept;
}

}  // namespace

std::string kept_etag(std::string_view written) {
  // Every quote at either end goes: "x" gives x, W/"x" gives W/"x, and an empty or all-quote text
  // gives an empty tag.
  const auto first = written.find_first_not_of('"');
  if (first == std::string_view::npos) return "";
  return std::string(written.substr(first, written.find_last_not_of('"') - first + 1));
}

bool same_etag(std::string_view a, std::string_view b) { return opaque_part(a) == opaque_part(b); }

// A strong tag's own text may begin with W/ (base64 digests do), so the quote decides.
bool is_weak_etag(std::string_view kept) { return kept.starts_with("W/\""); }

bool is_sendable_etag(std::string_view kept) {
  return std::ranges::none_of(kept, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string change_token(std::int64_t size, std::string_view last_modified) {
  return "size " + std::to_string(size) + ", modified " + std::string(last_modified);
}

bool is_change_token(std::string_view kept) { return kept.starts_with("size "); }

std::string if_match_value(std::string_view kept) { return "\"" + std::string(kept) + "\""; }

}  // namespace orvix::sync
