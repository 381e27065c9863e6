#include "sync/src/webdav/remote_listing.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "sync/src/local/local_scan.hpp"
#include "sync/src/text/path_segments.hpp"
#include "sync/src/webdav/etag.hpp"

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

// The href's names below "/dav/files/<account>/", decoded. An href that names nothing there,
// carries a query or a fragment, or climbs with a dot segment is no member of this listing:
// dropped, it would leave its file out, and the file would read as deleted there.
std::expected<std::vector<std::string>, std::string> href_names(std::string_view href) {
  const auto root = href.find(kFilesRoot);
  if (root == std::string_view::npos) return std::unexpected(std::string("an href outside the files root"));
  std::string_view rest = href.substr(root + kFilesRoot.size());
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return std::unexpected(std::string("an href with a query or a fragment"));
  }
  const auto account_end = rest.find('/');
  rest = account_end == std::string_view::npos ? std::string_view{} : rest.substr(account_end + 1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::vector<std::string> names;
  for (const auto part : nonempty_segments(rest)) {
    std::string name = base::replace_invalid_utf8(base::percent_decode(part));
    if (name == "." || name == "..") return std::unexpected(std::string("an href with a dot segment"));
    names.push_back(std::move(name));
  }
  return names;
}

// A name no file here can have: through a slash or backslash it would be read as a path, and
// through a NUL that ends it early for the file system, as another name.
bool is_foreign_name(std::string_view name) {
  return name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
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

// The element's opening tag, any prefix and attributes, without flags: where a search of the
// template may first succeed.
std::string prop_opening(std::string_view tag) { return "<(?:\\w+:)?" + std::string(tag) + "\\b[^>]*>"; }

// The property template with `tag` put in, without its flags.
std::string prop_template(std::string_view tag) {
  return prop_opening(tag) + "(.*?)</(?:\\w+:)?" + std::string(tag) + ">";
}

Pattern prop_opening_regex(std::string_view tag) { return Pattern("(?i)" + prop_opening(tag)); }

// The template, matched only where the search begins.
Pattern prop_anchored_regex(std::string_view tag) { return Pattern("(?is)\\G" + prop_template(tag)); }

struct Property {
  Pattern opening, anchored;
  explicit Property(std::string_view tag) : opening(prop_opening_regex(tag)), anchored(prop_anchored_regex(tag)) {}
};

enum class Prop { Href, Etag, ContentLength };

const Property& property(Prop which) {
  static const Property properties[] = {Property("href"), Property("getetag"), Property("getcontentlength")};
  return properties[static_cast<int>(which)];
}

// capture_text of the template, searched only from the first opening tag: when the element
// opened there is never closed, no later one is (a closing after a later opening also follows
// this one), and a search that tried again after each opening would read the rest of the
// block once for each of them.
std::expected<std::string, std::string> capture_property(const Property& property, std::string_view block) {
  const auto first = property.opening.search(block);
  if (!first) return std::unexpected(first.error());
  if (!*first) return std::string();
  return capture_text(property.anchored, block.substr((*first)->whole.begin));
}

// What one response block says: an entry, the listed folder itself, or nothing to take.
struct Block {
  std::optional<RemoteEntry> entry;
  bool is_folder_itself = false;
};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Markup (a CDATA section, a comment) or blanks around the address would be read into a name,
// and the entry, missing under its own name, would read as deleted.
bool is_plain_href(std::string_view text) {
  return text.find('<') == std::string_view::npos &&
         (text.empty() || (!is_xml_space(text.front()) && !is_xml_space(text.back())));
}

std::expected<Block, std::string> read_block(std::string_view block, std::span<const std::string> base_segments,
                                             std::string_view folder) {
  const auto href_text = capture_property(property(Prop::Href), block);
  if (!href_text) return std::unexpected(href_text.error());
  if (!is_plain_href(*href_text)) return std::unexpected(std::string("an href that is not plain text"));
  const std::string href = resolve_xml_references(*href_text);
  if (href.empty()) return std::unexpected(std::string("a response block without an href"));
  auto names = href_names(href);
  if (!names) return std::unexpected(names.error());
  if (std::ranges::any_of(*names, is_foreign_name) || names->size() < base_segments.size()) return Block{};
  for (std::size_t i = 0; i < base_segments.size(); ++i) {
    if ((*names)[i] != base_segments[i]) return Block{};
  }
  std::string path;
  for (std::size_t i = base_segments.size(); i < names->size(); ++i) {
    // Never synced here, so never taken from there: a server's file must not land among the
    // sync's own records, nor a folder of such a name count as deleted here.
    if (is_never_recorded((*names)[i])) return Block{};
    if (!path.empty()) path += '/';
    path += (*names)[i];
  }
  // The listed folder itself, and the base folder reported inside another folder: the base
  // is never an entry of its own tree (an empty path would make the base deletable).
  if (path == folder) return Block{std::nullopt, true};
  if (path.empty()) return Block{};
  const auto etag = capture_property(property(Prop::Etag), block);
  if (!etag) return std::unexpected(etag.error());
  const auto length = capture_property(property(Prop::ContentLength), block);
  if (!length) return std::unexpected(length.error());
  const auto collection = init_collection_regex().search(block);
  if (!collection) return std::unexpected(collection.error());
  // The tag is compared and sent back as the server meant it, not as XML escaped it.
  return Block{RemoteEntry{std::move(path), kept_etag(resolve_xml_references(*etag)), parse_size(*length),
                           collection->has_value()},
               false};
}

// An opening "<response" (any prefix, any case, a blank, "/" or ">" after the name, so that
// "<x:response-time>" is another element) or, with group 1, a closing "</response".
const Pattern& response_tag_regex() {
  static const Pattern pattern("(?i)<(/)?(?:\\w+:)?response(?=[ \\t\\r\\n/>])");
  return pattern;
}

const Pattern& multistatus_end_regex() {
  static const Pattern pattern("(?i)</(?:\\w+:)?multistatus\\s*>");
  return pattern;
}

// The response elements of an answer, found in one pass from left to right: each search
// starts where the last tag ended, so the answer is read in time linear in its size, also
// when a block is never closed (a search from each opening to the end of the text would read
// it again for every later opening). A response element inside another one (a dead property
// may hold any markup) belongs to it; an element opened and never closed is an error.
std::expected<std::vector<MatchSpan>, std::string> response_blocks(std::string_view text) {
  std::vector<MatchSpan> blocks;
  std::size_t depth = 0, opened_at = 0, from = 0;
  for (;;) {
    const auto tag = response_tag_regex().search(text, from);
    if (!tag) return std::unexpected("the answer could not be read: " + tag.error());
    if (!*tag) break;
    from = (*tag)->whole.end;
    if (!(*tag)->group1) {
      if (depth++ == 0) opened_at = (*tag)->whole.begin;
      continue;
    }
    // A closing tag: the name, blanks, then ">" (anything else is no tag of this name).
    std::size_t end = from;
    while (end < text.size() && is_xml_space(text[end])) ++end;
    if (end == text.size() || text[end] != '>') continue;
    from = end + 1;
    if (depth == 0) return std::unexpected(std::string("incomplete multistatus: a response block closed that was never opened"));
    if (--depth == 0) blocks.push_back({opened_at, from});
  }
  if (depth != 0) return std::unexpected(std::string("incomplete multistatus: a response block is never closed"));
  return blocks;
}

}  // namespace

Pattern prop_regex(std::string_view tag) { return Pattern("(?is)" + prop_template(tag)); }

const Pattern& init_response_regex() {
  static const Pattern pattern("(?is)<(?:\\w+:)?response\\b.*?</(?:\\w+:)?response>");
  return pattern;
}

// The empty element, also with attributes (<D:collection xmlns:D="DAV:"/>), or an element
// with a closing tag and nothing but blanks inside. The attributes hold no "<" (XML allows
// none there), so a search from each "<collection" reads at most up to the next tag.
const Pattern& init_collection_regex() {
  static const Pattern pattern("(?i)<(?:\\w+:)?collection(?:\\s[^<>]*)?(?:/>|>\\s*</(?:\\w+:)?collection\\s*>)");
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

std::expected<std::vector<RemoteEntry>, std::string> read_multistatus(std::string_view body,
                                                                     std::span<const std::string> base_segments,
                                                                     std::string_view folder) {
  const std::string text = base::replace_invalid_utf8(body);
  const auto blocks = response_blocks(text);
  if (!blocks) return std::unexpected(blocks.error());
  // A login page or a proxy's error page is no listing of an empty folder.
  if (blocks->empty()) return std::unexpected(std::string("no multistatus"));
  // A body cut short where the server closed the connection.
  const auto end = multistatus_end_regex().search(text, blocks->back().end);
  if (!end) return std::unexpected("the answer could not be read: " + end.error());
  if (!*end) return std::unexpected(std::string("incomplete multistatus: no closing multistatus element"));
  std::vector<RemoteEntry> entries;
  std::map<std::string, bool> is_dir;  // by path, of the entries so far
  bool folder_itself = false;
  for (const auto& span : *blocks) {
    const auto block = read_block(std::string_view(text).substr(span.begin, span.end - span.begin), base_segments, folder);
    if (!block) return std::unexpected("the answer could not be read: " + block.error());
    folder_itself = folder_itself || block->is_folder_itself;
    if (!block->entry) continue;
    entries.push_back(std::move(*block->entry));
    const RemoteEntry& entry = entries.back();
    if (const auto [seen, fresh] = is_dir.try_emplace(entry.path, entry.is_dir); !fresh && seen->second != entry.is_dir) {
      return std::unexpected("\"" + entry.path + "\" named both as a folder and as a file");
    }
  }
  // Every RFC 4918 server answers with a block for the folder asked about; an answer without
  // it (another server's paths, say) tells nothing about that folder, not that it is empty.
  if (!folder_itself) return std::unexpected(std::string("no response block for the folder itself"));
  return entries;
}

std::expected<std::vector<RemoteEntry>, std::string> list_folder(WebDavClient& client, const std::string& folder) {
  DavRequest request = dav_request(client, "PROPFIND", dav_url_for_path(client, folder));
  request.add_header("Depth", "1");
  request.add_header("Content-Type", "application/xml");
  request.answer_limit = client.listing_limit;
  auto response = dav_send(client, request);
  if (!response) return std::unexpected(response.error());
  const auto failure = [&](std::string_view why) {
    return std::unexpected("PROPFIND " + folder + ": " + std::to_string(response->status) + std::string(why));
  };
  // A folder gone since its parent was listed (the base, or a sub-folder) fails the whole
  // listing: read as empty, it would make the pass delete every local file in it. The next
  // pass lists again.
  if (response->status > 299) return failure("");
  auto entries = read_multistatus(response->body, client.base_segments, folder);
  // A listing that comes back short would read as deletions.
  if (!entries) return failure(" (" + entries.error() + ")");
  return entries;
}

std::expected<RemoteListing, std::string> list_remote(WebDavClient& client) {
  RemoteListing result;
  std::vector<std::string> stack{""};
  std::set<std::string> known{""};  // listed or waiting on the stack
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto entries = list_folder(client, folder);
    if (!entries) return std::unexpected(entries.error());
    for (auto& entry : *entries) {
      if (const auto seen = result.find(entry.path); seen != result.end() && seen->second.is_dir != entry.is_dir) {
        return std::unexpected("PROPFIND " + folder + " (\"" + entry.path + "\" named both as a folder and as a file)");
      }
      if (entry.is_dir && known.insert(entry.path).second) stack.push_back(entry.path);
      std::string key = entry.path;
      result.insert_or_assign(std::move(key), std::move(entry));
    }
  }
  return result;
}

}  // namespace orvix::sync
