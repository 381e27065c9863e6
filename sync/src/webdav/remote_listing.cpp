#include "sync/src/webdav/remote_listing.hpp"

#include <charconv>
#include <set>

#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "sync/src/local/local_scan.hpp"
#include "sync/src/text/path_segments.hpp"

namespace orvix::sync {
namespace {

constexpr std::string_view kFilesRoot = "/dav/files/";

// The character a reference's name ("amp", "#233", "#xE9") stands for.
std::optional<char32_t> reference_value(std::string_view name) {
  if (name == "amp") return U'&';
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  const bool scalar = value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || !scalar) return std::nullopt;
  return value;
}

// Apache writes "&" in a name as "&amp;" inside the href: resolve the predefined entities and
// character references, leaving anything malformed as it stands.
std::string resolve_xml_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (auto amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&')) {
    out.append(text.substr(0, amp));
    text.remove_prefix(amp);
    const auto semicolon = text.find(';');
    const auto value =
        semicolon == std::string_view::npos ? std::nullopt : reference_value(text.substr(1, semicolon - 1));
    if (value) {
      base::append_utf8(out, *value);
      text.remove_prefix(semicolon + 1);
    } else {
      out += '&';
      text.remove_prefix(1);
    }
  }
  out.append(text);
  return out;
}

// The href's names below "/dav/files/<account>/", decoded; no value when the href does not
// name something under the files root, or a name could escape its folder or, through a NUL
// that ends it early for the file system, stand for another name.
std::optional<std::vector<std::string>> href_names(std::string_view href) {
  const auto root = href.find(kFilesRoot);
  if (root == std::string_view::npos) return std::nullopt;
  std::string_view rest = href.substr(root + kFilesRoot.size());
  const auto account_end = rest.find('/');
  rest = account_end == std::string_view::npos ? std::string_view{} : rest.substr(account_end + 1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::vector<std::string> names;
  for (const auto part : nonempty_segments(rest)) {
    std::string name = base::replace_invalid_utf8(base::percent_decode(part));
    if (name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::int64_t parse_size(std::string_view text) {
  text = base::trim_white_space(text);
  const bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text[0] == '-')) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

std::string strip_quotes(std::string text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

std::optional<RemoteEntry> read_block(std::string_view block, std::span<const std::string> base_segments,
                                      std::string_view folder) {
  const std::string href = resolve_xml_references(capture_text(init_href_regex(), block));
  if (href.empty()) return std::nullopt;
  auto names = href_names(href);
  if (!names || names->size() < base_segments.size()) return std::nullopt;
  for (std::size_t i = 0; i < base_segments.size(); ++i) {
    if ((*names)[i] != base_segments[i]) return std::nullopt;
  }
  std::string path;
  for (std::size_t i = base_segments.size(); i < names->size(); ++i) {
    // Never synced here, so never taken from there: a server's file must not land among the
    // sync's own records, nor a folder of such a name count as deleted here.
    if (is_never_recorded((*names)[i])) return std::nullopt;
    if (!path.empty()) path += '/';
    path += (*names)[i];
  }
  // The listed folder itself, and the base folder reported inside another folder: the base
  // is never an entry of its own tree (an empty path would make the base deletable).
  if (path == folder || path.empty()) return std::nullopt;
  return RemoteEntry{std::move(path), strip_quotes(capture_text(init_etag_regex(), block)),
                     parse_size(capture_text(init_contentlength_regex(), block)),
                     init_collection_regex().search(block).has_value()};
}

}  // namespace

Pattern prop_regex(std::string_view tag) {
  const std::string name(tag);
  return Pattern("(?is)<(?:\\w+:)?" + name + "\\b[^>]*>(.*?)</(?:\\w+:)?" + name + ">");
}

const Pattern& init_response_regex() {
  static const Pattern pattern("(?is)<(?:\\w+:)?response\\b.*?</(?:\\w+:)?response>");
  return pattern;
}

// The empty element, also with attributes (<D:collection xmlns:D="DAV:"/>), or an element
// with a closing tag and nothing but blanks inside.
const Pattern& init_collection_regex() {
  static const Pattern pattern("(?i)<(?:\\w+:)?collection(?:\\s[^>]*)?(?:/>|>\\s*</(?:\\w+:)?collection\\s*>)");
  return pattern;
}

const Pattern& init_href_regex() {
  static const Pattern pattern = prop_regex("href");
  return pattern;
}

const Pattern& init_etag_regex() {
  static const Pattern pattern = prop_regex("getetag");
  return pattern;
}

const Pattern& init_contentlength_regex() {
  static const Pattern pattern = prop_regex("getcontentlength");
  return pattern;
}

std::optional<std::vector<RemoteEntry>> read_multistatus(std::string_view body,
                                                         std::span<const std::string> base_segments,
                                                         std::string_view folder) {
  const std::string text = base::replace_invalid_utf8(body);
  std::optional<std::vector<RemoteEntry>> entries;
  std::size_t from = 0;
  while (auto match = init_response_regex().search(text, from)) {
    if (!entries) entries.emplace();
    const std::string_view block = std::string_view(text).substr(match->whole.begin, match->whole.end - match->whole.begin);
    if (auto entry = read_block(block, base_segments, folder)) entries->push_back(std::move(*entry));
    from = match->whole.end;
  }
  return entries;
}

std::expected<RemoteListing, std::string> list_remote(WebDavClient& client) {
  RemoteListing result;
  std::vector<std::string> stack{""};
  std::set<std::string> known{""};  // listed or waiting on the stack
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    DavRequest request = dav_request(client, "PROPFIND", dav_url_for_path(client, folder));
    request.add_header("Depth", "1");
    request.add_header("Content-Type", "application/xml");
    auto response = dav_send(client, request);
    if (!response) return std::unexpected(response.error());
    // A sub-folder may vanish between two requests; a missing base is an error, since an
    // empty listing would make the pass delete every local file.
    if (response->status == 404 && !folder.empty()) continue;
    const auto failure = [&](std::string_view why) {
      return std::unexpected("PROPFIND " + folder + ": " + std::to_string(response->status) + std::string(why));
    };
    if (response->status > 299) return failure("");
    auto entries = read_multistatus(response->body, client.base_segments, folder);
    // A login page or a proxy's error page is no listing of an empty folder.
    if (!entries) return failure(" (no multistatus)");
    for (auto& entry : *entries) {
      if (entry.is_dir && known.insert(entry.path).second) stack.push_back(entry.path);
      std::string key = entry.path;
      result.insert_or_assign(std::move(key), std::move(entry));
    }
  }
  return result;
}

}  // namespace orvix::sync
