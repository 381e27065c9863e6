#include "sync/src/webdav/remote_listing.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "base/utf8.hpp"
#include "sync/src/local/local_scan.hpp"
#include "sync/src/text/path_segments.hpp"
#include "sync/src/webdav/etag.hpp"
#include "sync/src/webdav/multistatus_outline.hpp"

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

bool is_reference_name_char(char c) { return base::is_ascii_alphanumeric(c) || c == '#'; }

// Apache writes "&" in a name as "&amp;" inside the href: resolve the predefined entities and
// character references, leaving anything malformed as it stands. A reference's name holds
// only letters, digits and "#", so the search for its ";" ends at the first other character
// and no character is read twice.
std::string resolve_xml_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (auto amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&')) {
    out.append(text.substr(0, amp));
    text.remove_prefix(amp);
    std::size_t end = 1;
    while (end < text.size() && is_reference_name_char(text[end])) ++end;
    const auto value = end < text.size() && text[end] == ';' ? reference_value(text.substr(1, end - 1)) : std::nullopt;
    if (value) {
      base::append_utf8(out, *value);
      text.remove_prefix(end + 1);
    } else {
      out.append(text.substr(0, end));
      text.remove_prefix(end);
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

// A tag name that matches in any ASCII case and only so: a case-insensitive search in UTF
// mode would also take the long s (U+017F) for "s" and the Kelvin sign (U+212A) for "k".
std::string ascii_caseless(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (!base::is_ascii_alpha(c)) {
      out += c;
      continue;
    }
    out += '[';
    out += static_cast<char>(c | 0x20);
    out += static_cast<char>(c & ~0x20);
    out += ']';
  }
  return out;
}

// An element name whose part after any prefix is `tag`, as the outline reads names: a prefix
// is anything up to the name's last colon ("a-b:", "a.b:", "a:b:" are all legal XML), and a
// name ends at a blank, "/" or ">".
std::string element_name(std::string_view tag) { return "(?:[^\\s<>/]*:)?" + ascii_caseless(tag); }

// The element's opening tag, any prefix and attributes, without flags: where a search of the
// template may first succeed.
std::string prop_opening(std::string_view tag) { return "<" + element_name(tag) + "\\b[^>]*>"; }

// The property template with `tag` put in, without its flags. XML allows blanks before the
// closing tag's ">".
std::string prop_template(std::string_view tag) {
  return prop_opening(tag) + "(.*?)</" + element_name(tag) + "\\s*>";
}

Pattern prop_opening_regex(std::string_view tag) { return Pattern(prop_opening(tag)); }

// The template, matched only where the search begins.
Pattern prop_anchored_regex(std::string_view tag) { return Pattern("(?s)\\G" + prop_template(tag)); }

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

// Blanks around the address would be read into a name, and the entry, missing under its own
// name, would read as deleted. (Markup inside an href the outline refuses.)
bool is_plain_href(std::string_view text) {
  return text.empty() || (!is_xml_space(text.front()) && !is_xml_space(text.back()));
}

std::string_view span_text(std::string_view text, MatchSpan span) {
  return text.substr(span.begin, span.end - span.begin);
}

// The code of a status line such as "HTTP/1.1 404 Not Found"; none when the text is no such line.
std::optional<int> status_code(std::string_view line) {
  line = base::trim_white_space(line);
  const auto space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  const std::string_view code = line.substr(space + 1, 3);
  if (!std::ranges::all_of(code, base::is_ascii_digit) || (line.size() > space + 4 && line[space + 4] != ' ')) {
    return std::nullopt;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// Whether a propstat reports the values of its properties: with the status 200, or without a
// status element, since no status says otherwise.
bool reports(const PropstatOutline& propstat) { return !propstat.status || status_code(*propstat.status) == 200; }

// Whether a block describes its resource: a status of its own outside 2xx says the server
// could not, a block without a propstat that reports values (only a status of its own, or
// only properties under a 403) says nothing of its resource, and a resource type reported
// only under a propstat whose status is not 200 says nothing of whether it is a file or a
// folder. Any of them, read as a file, would turn a folder here into a conflict copy and
// plan the folder's deletion there.
std::expected<void, std::string> check_described(const ResponseOutline& block) {
  if (block.status) {
    const auto code = status_code(*block.status);
    if (!code) return std::unexpected(std::string("a response block with a status that is no HTTP status line"));
    if (*code < 200 || *code > 299) return std::unexpected("a response block with the status " + std::to_string(*code));
  }
  const auto typed = [](const PropstatOutline& p) { return p.has_resource_type; };
  const auto typed_with_200 = [](const PropstatOutline& p) { return p.has_resource_type && reports(p); };
  if (std::ranges::any_of(block.propstats, typed) && std::ranges::none_of(block.propstats, typed_with_200)) {
    return std::unexpected(std::string("a response block whose resource type comes only with a status other than 200"));
  }
  if (std::ranges::none_of(block.propstats, reports)) {
    return std::unexpected(std::string("a response block that does not describe its resource"));
  }
  return {};
}

std::expected<std::string, std::string> block_href(std::string_view text, const ResponseOutline& block) {
  // Several addresses under one block (RFC 4918's form of one status for many resources, or
  // two blocks run together) give no properties to say which is which.
  if (block.hrefs.size() > 1) return std::unexpected(std::string("a response block with more than one href"));
  if (block.hrefs.empty()) return std::string();
  const auto href_text = capture_property(property(Prop::Href), span_text(text, block.hrefs.front()));
  if (!href_text) return std::unexpected(href_text.error());
  if (!is_plain_href(*href_text)) return std::unexpected(std::string("an href that is not plain text"));
  return resolve_xml_references(*href_text);
}

// The name of the direct member of `folder` that a block's href names, or none for the folder
// itself. A depth-1 answer holds nothing else: a block for any other path (a parent, a deeper
// member, another folder's answer given for this one) says nothing of what this folder holds,
// and read as its listing it would leave the folder's files out.
std::expected<std::optional<std::string>, std::string> member_name(std::span<const std::string> names,
                                                                   std::span<const std::string> base_segments,
                                                                   std::string_view folder) {
  const std::vector<std::string_view> folder_names = nonempty_segments(folder);
  const bool in_base =
      names.size() >= base_segments.size() && std::ranges::equal(names.first(base_segments.size()), base_segments);
  const auto below = names.subspan(in_base ? base_segments.size() : names.size());
  if (in_base && std::ranges::equal(below, folder_names)) return std::nullopt;
  if (!in_base || below.size() != folder_names.size() + 1 ||
      !std::ranges::equal(below.first(folder_names.size()), folder_names)) {
    return std::unexpected(std::string("a response block that is neither the folder nor directly inside it"));
  }
  return below.back();
}

// The text of the block's first such property that a propstat reports; empty when none does.
// Only that element is searched: a dead property's text (a CDATA section that spells a
// getetag, say) is never read in its place.
std::string_view reported(std::string_view text, const ResponseOutline& block,
                          std::optional<MatchSpan> PropstatOutline::*property) {
  for (const auto& propstat : block.propstats) {
    if (reports(propstat) && propstat.*property) return span_text(text, *(propstat.*property));
  }
  return {};
}

std::expected<Block, std::string> read_block(std::string_view text, const ResponseOutline& outline,
                                             std::span<const std::string> base_segments, std::string_view folder) {
  const auto href = block_href(text, outline);
  if (!href) return std::unexpected(href.error());
  if (href->empty()) return std::unexpected(std::string("a response block without an href"));
  const auto names = href_names(*href);
  if (!names) return std::unexpected(names.error());
  if (auto described = check_described(outline); !described) return std::unexpected(described.error());
  const auto name = member_name(*names, base_segments, folder);
  if (!name) return std::unexpected(name.error());
  const std::string_view marker = reported(text, outline, &PropstatOutline::collection);
  const auto collection = init_collection_regex().search(marker);
  if (!collection) return std::unexpected(collection.error());
  // A collection element the pattern does not take for one (text inside it, an attribute
  // holding ">"): read as a file, the folder would count as deleted.
  if (!marker.empty() && !*collection) return std::unexpected(std::string("a collection element that cannot be read"));
  const bool is_dir = collection->has_value();
  if (!*name) {
    // A folder replaced by a file since its parent was listed, or a base folder that is a file:
    // read as an empty folder, it would have the files synced in it deleted here.
    if (!is_dir) return std::unexpected(std::string("the folder's own block does not mark it as a folder"));
    return Block{std::nullopt, true};
  }
  // Never synced here, so never taken from there: a server's file must not land among the
  // sync's own records, nor a folder of such a name count as deleted here.
  if (is_foreign_name(**name) || is_never_recorded(**name)) return Block{};
  std::string path = folder.empty() ? **name : std::string(folder) + "/" + **name;
  const auto etag = capture_property(property(Prop::Etag), reported(text, outline, &PropstatOutline::etag));
  if (!etag) return std::unexpected(etag.error());
  const auto length =
      capture_property(property(Prop::ContentLength), reported(text, outline, &PropstatOutline::content_length));
  if (!length) return std::unexpected(length.error());
  // The tag is compared and sent back as the server meant it, not as XML escaped it.
  return Block{RemoteEntry{std::move(path), kept_etag(resolve_xml_references(*etag)), parse_size(*length), is_dir},
               false};
}

// The answer's response blocks. A login page or a proxy's error page holds none, and is no
// answer about an empty folder.
std::expected<std::vector<ResponseOutline>, std::string> answer_blocks(std::string_view text) {
  auto blocks = outline_multistatus(text);
  if (blocks && blocks->empty()) return std::unexpected(std::string("no multistatus"));
  return blocks;
}

// A PROPFIND of the path (its relative path) to the given depth, within the listing's time limit.
std::expected<DavResponse, std::string> propfind(WebDavClient& client, std::string_view path, std::string_view depth) {
  DavRequest request = dav_request(client, "PROPFIND", dav_url_for_path(client, path));
  request.add_header("Depth", depth);
  request.add_header("Content-Type", "application/xml");
  request.answer_limit = client.listing_limit;
  return dav_send(client, request);
}

}  // namespace

Pattern prop_regex(std::string_view tag) { return Pattern("(?s)" + prop_template(tag)); }

const Pattern& init_response_regex() {
  static const Pattern pattern("(?s)<" + element_name("response") + "\\b.*?</" + element_name("response") + "\\s*>");
  return pattern;
}

// The empty element, also with attributes (<D:collection xmlns:D="DAV:"/>), or an element
// with a closing tag and nothing but blanks inside. The attributes hold no "<" (XML allows
// none there), so a search from each "<collection" reads at most up to the next tag.
const Pattern& init_collection_regex() {
  static const Pattern pattern("<" + element_name("collection") + "(?:\\s[^<>]*)?(?:/>|>\\s*</" +
                               element_name("collection") + "\\s*>)");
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
  const auto blocks = answer_blocks(text);
  if (!blocks) return std::unexpected(blocks.error());
  std::vector<RemoteEntry> entries;
  std::map<std::string, bool> is_dir;  // by path, of the entries so far
  bool folder_itself = false;
  for (const auto& outline : *blocks) {
    const auto block = read_block(text, outline, base_segments, folder);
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

std::expected<RemoteEntry, std::string> read_file_answer(std::string_view body,
                                                         std::span<const std::string> base_segments,
                                                         std::string_view path) {
  const std::string text = base::replace_invalid_utf8(body);
  const auto blocks = answer_blocks(text);
  if (!blocks) return std::unexpected(blocks.error());
  if (blocks->size() > 1) return std::unexpected(std::string("the answer could not be read: more than one response block"));
  const auto slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
  const auto block = read_block(text, blocks->front(), base_segments, folder);
  if (!block) return std::unexpected("the answer could not be read: " + block.error());
  if (!block->entry || block->entry->path != path) {
    return std::unexpected(std::string("the answer could not be read: a response block for another resource"));
  }
  return std::move(*block->entry);
}

std::expected<RemoteEntry, std::string> stat_remote_file(WebDavClient& client, const std::string& path) {
  auto response = propfind(client, path, "0");
  if (!response) return std::unexpected(response.error());
  const std::string failure = "PROPFIND " + path + ": " + std::to_string(response->status);
  if (response->status > 299) return std::unexpected(failure);
  auto entry = read_file_answer(response->body, client.base_segments, path);
  if (!entry) return std::unexpected(failure + " (" + entry.error() + ")");
  return entry;
}

std::expected<std::vector<RemoteEntry>, std::string> list_folder(WebDavClient& client, const std::string& folder) {
  auto response = propfind(client, folder, "1");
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
