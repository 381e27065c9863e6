#include "sync/src/webdav/remote_listing.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>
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

bool is_scheme(std::string_view text) {
  return !text.empty() && base::is_ascii_alpha(text[0]) && std::ranges::all_of(text, [](char c) {
    return base::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
  });
}

// The path of an href: of a full URL, what follows its authority; an absolute path as it stands.
std::string_view href_path(std::string_view href) {
  const auto scheme_end = href.find("://");
  if (scheme_end == std::string_view::npos || !is_scheme(href.substr(0, scheme_end))) return href;
  const std::string_view after = href.substr(scheme_end + 3);
  const auto authority_end = after.find_first_of("/?#");
  if (authority_end == std::string_view::npos || after[authority_end] != '/') return {};
  return after.substr(authority_end);
}

// The href's names below "/dav/files/<account>/", decoded. Everything after the files root is
// path, a raw "?" or "#" too: servers that write hrefs as JavaScript's encodeURI does leave
// them raw in names, and a name cut there would read as another file. An href that names
// nothing there or climbs with a dot segment is no member of this listing: dropped, it would
// leave its file out, and the file would read as deleted there.
std::expected<std::vector<std::string>, std::string> href_names(std::string_view href) {
  const std::string_view path = href_path(href);
  const auto root = path.find(kFilesRoot);
  if (root == std::string_view::npos) return std::unexpected(std::string("an href outside the files root"));
  std::string_view rest = path.substr(root + kFilesRoot.size());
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

// What one response block says: an entry, the listed folder itself, or nothing to take.
struct Block {
  std::optional<RemoteEntry> entry;
  bool is_folder_itself = false;
};

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a block describes its resource: a status of its own outside 2xx says the server
// could not, a block without a propstat that reports values (only a status of its own, or
// only properties under a 403) says nothing of its resource, and a resource type reported
// only under a propstat whose status is not 200 says nothing of whether it is a file or a
// folder. Any of them, read as a file, would turn a folder here into a conflict copy and
// plan the folder's deletion there.
std::expected<void, std::string> check_described(const BlockValues& block) {
  if (block.status) {
    const auto code = status_code(*block.status);
    if (!code) return std::unexpected(std::string("a response block with a status that is no HTTP status line"));
    if (*code < 200 || *code > 299) return std::unexpected("a response block with the status " + std::to_string(*code));
  }
  if (block.typed && !block.typed_reported) {
    return std::unexpected(std::string("a response block whose resource type comes only with a status other than 200"));
  }
  if (!block.described) return std::unexpected(std::string("a response block that does not describe its resource"));
  return {};
}

// The block's one href, as the parser resolved it. Several addresses under one block (RFC
// 4918's form of one status for many resources, or two blocks run together) give no
// properties to say which is which; blanks around the address would be read into a name,
// and the entry, missing under its own name, would read as deleted.
std::expected<std::string_view, std::string> block_href(const BlockValues& block) {
  if (block.hrefs > 1) return std::unexpected(std::string("a response block with more than one href"));
  const std::string_view href = block.href;
  if (!href.empty() && (is_xml_space(href.front()) || is_xml_space(href.back()))) {
    return std::unexpected(std::string("an href that is not plain text"));
  }
  if (href.empty()) return std::unexpected(std::string("a response block without an href"));
  return href;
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

// Whether the block marks a folder. A collection element holding text is no marker a server
// writes: read as a file, the folder would count as deleted.
std::expected<bool, std::string> marks_folder(const BlockValues& block) {
  if (!block.collection) return false;
  if (!std::ranges::all_of(*block.collection, is_xml_space)) {
    return std::unexpected(std::string("a collection element that cannot be read"));
  }
  return true;
}

// The entry's ETag as the server meant it; for a file the server tells none of, the change
// token of its length and last-modified time, so that a change there still shows. An entity
// tag holds no white space: what stands around it is the answer's layout.
std::string entry_etag(const BlockValues& block, std::int64_t size, bool is_dir) {
  std::string etag = kept_etag(base::trim_white_space(block.etag.value_or("")));
  if (!etag.empty() || is_dir) return etag;
  return change_token(size, base::trim_white_space(block.last_modified.value_or("")));
}

std::expected<Block, std::string> read_block(const BlockValues& block, std::span<const std::string> base_segments,
                                             std::string_view folder) {
  const auto href = block_href(block);
  if (!href) return std::unexpected(href.error());
  const auto names = href_names(*href);
  if (!names) return std::unexpected(names.error());
  if (auto described = check_described(block); !described) return std::unexpected(described.error());
  const auto name = member_name(*names, base_segments, folder);
  if (!name) return std::unexpected(name.error());
  const auto is_dir = marks_folder(block);
  if (!is_dir) return std::unexpected(is_dir.error());
  if (!*name) {
    // A folder replaced by a file since its parent was listed, or a base folder that is a file:
    // read as an empty folder, it would have the files synced in it deleted here.
    if (!*is_dir) return std::unexpected(std::string("the folder's own block does not mark it as a folder"));
    return Block{std::nullopt, true};
  }
  // Never synced here, so never taken from there: a server's file must not land among the
  // sync's own records, nor a folder of such a name count as deleted here.
  if (is_foreign_name(**name) || is_never_recorded(**name)) return Block{};
  std::string path = folder.empty() ? **name : std::string(folder) + "/" + **name;
  const std::int64_t size = parse_size(block.content_length.value_or(""));
  return Block{RemoteEntry{std::move(path), entry_etag(block, size, *is_dir), size, *is_dir}, false};
}

// The first entry whose path an earlier entry names as the other kind. Sorted positions
// rather than a map of paths, so that the check costs a few bytes per entry.
const RemoteEntry* named_both_ways(const std::vector<RemoteEntry>& entries) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return entries[a].path < entries[b].path; });
  std::optional<std::size_t> first;
  for (std::size_t group = 0, at = 1; group < order.size(); ++at) {
    const RemoteEntry& head = entries[order[group]];
    if (at == order.size() || entries[order[at]].path != head.path) {
      group = at;
      continue;
    }
    if (entries[order[at]].is_dir != head.is_dir && (!first || order[at] < *first)) first = order[at];
  }
  return first ? &entries[*first] : nullptr;
}

// How an error names the folder listed: by its relative path, the base folder by its role.
std::string folder_label(std::string_view folder) {
  return folder.empty() ? std::string("the server folder") : std::string(folder);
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

std::expected<std::vector<RemoteEntry>, std::string> read_multistatus(std::string_view body,
                                                                     std::span<const std::string> base_segments,
                                                                     std::string_view folder,
                                                                     std::size_t* skipped) {
  std::vector<RemoteEntry> entries;
  std::optional<std::string> block_error;  // of the first block that could not be read
  bool folder_itself = false;
  const auto blocks = read_blocks(body, [&](BlockValues&& values) {
    if (block_error) return;
    auto block = read_block(values, base_segments, folder);
    if (!block) {
      block_error = "the answer could not be read: " + block.error();
      return;
    }
    folder_itself = folder_itself || block->is_folder_itself;
    if (block->entry) {
      entries.push_back(std::move(*block->entry));
    } else if (skipped && !block->is_folder_itself) {
      ++*skipped;
    }
  });
  if (!blocks) return std::unexpected(blocks.error());
  // A login page or a proxy's error page holds no block, and is no answer about an empty folder.
  if (*blocks == 0) return std::unexpected(std::string("no multistatus"));
  // Only blocks before the first unreadable one were taken: a path of both kinds among them
  // comes first in the answer.
  if (const RemoteEntry* both = named_both_ways(entries)) {
    return std::unexpected("\"" + both->path + "\" named both as a folder and as a file");
  }
  if (block_error) return std::unexpected(std::move(*block_error));
  // Every RFC 4918 server answers with a block for the folder asked about; an answer without
  // it (another server's paths, say) tells nothing about that folder, not that it is empty.
  if (!folder_itself) return std::unexpected(std::string("no response block for the folder itself"));
  return entries;
}

std::expected<RemoteEntry, std::string> read_file_answer(std::string_view body,
                                                         std::span<const std::string> base_segments,
                                                         std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
  std::optional<std::expected<Block, std::string>> first;
  const auto blocks = read_blocks(body, [&](BlockValues&& values) {
    if (!first) first = read_block(values, base_segments, folder);
  });
  if (!blocks) return std::unexpected(blocks.error());
  if (*blocks == 0) return std::unexpected(std::string("no multistatus"));
  if (*blocks > 1) return std::unexpected(std::string("the answer could not be read: more than one response block"));
  if (!*first) return std::unexpected("the answer could not be read: " + first->error());
  if (!(*first)->entry || (*first)->entry->path != path) {
    return std::unexpected(std::string("the answer could not be read: a response block for another resource"));
  }
  return std::move(*(*first)->entry);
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

std::expected<std::vector<RemoteEntry>, std::string> list_folder(WebDavClient& client, const std::string& folder,
                                                                 std::size_t* skipped) {
  auto response = propfind(client, folder, "1");
  if (!response) return std::unexpected(response.error());
  const auto failure = [&](std::string_view why) {
    return std::unexpected("PROPFIND " + folder_label(folder) + ": " + std::to_string(response->status) +
                           std::string(why));
  };
  // A folder gone since its parent was listed (the base, or a sub-folder) fails the whole
  // listing: read as empty, it would make the pass delete every local file in it. The next
  // pass lists again.
  if (response->status > 299) return failure("");
  auto entries = read_multistatus(response->body, client.base_segments, folder, skipped);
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
        return std::unexpected("PROPFIND " + folder_label(folder) + " (\"" + entry.path +
                               "\" named both as a folder and as a file)");
      }
      if (entry.is_dir && known.insert(entry.path).second) stack.push_back(entry.path);
      std::string key = entry.path;
      result.insert_or_assign(std::move(key), std::move(entry));
    }
  }
  return result;
}

}  // namespace orvix::sync
