/*
 * Keeps, per command name, the entries that allow it and the entries that deny it, and decides
 * each call by matching its window, webview and page against them. read_capability turns a JSON
 * grant into an AccessCapability without touching the table. add_capability validates its URL
 * patterns, expands its permission and set identifiers through GrantResolver, then adds one entry
 * per execution context to every command each permission allows or denies. One mutex guards both
 * tables for checks, additions and the copies handed out.
 */
#include "platform/webview/access_table.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <set>

#include "base/json.hpp"

namespace orvix::platform {
namespace {

using base::Json;

// fnmatch runs without flags, so "*" also matches "/" and a leading "." in a label; an empty glob
// list matches nothing.
bool glob_matches(const std::vector<std::string>& globs, std::string_view label) {
  const std::string text(label);
  return std::ranges::any_of(
      globs, [&](const std::string& glob) { return fnmatch(glob.c_str(), text.c_str(), 0) == 0; });
}

// A pattern part that is absent or empty leaves that part of the page open.
bool open_or_equal(const std::optional<std::string>& pattern,
                   const std::optional<std::string>& page) {
  return !pattern || pattern->empty() || pattern == page;
}

// No path and the path "/" are both open.
bool path_matches(const base::Url& pattern, const base::Url& page) {
  if (pattern.opaque_path) return pattern.opaque_path == page.opaque_path;
  const bool any_path =
      pattern.path.empty() || (pattern.path.size() == 1 && pattern.path.front().empty());
  // A page with an opaque path never matches a pattern that names a concrete path.
  return any_path || (!page.opaque_path && pattern.path == page.path);
}

// Scheme, host and port must be the same; a path, query or fragment that the pattern leaves
// open matches any.
bool url_matches(const base::Url& pattern, const base::Url& page) {
  return pattern.scheme == page.scheme && pattern.host == page.host &&
         pattern.port == page.port && path_matches(pattern, page) &&
         open_or_equal(pattern.query, page.query) && open_or_equal(pattern.fragment, page.fragment);
}

// Patterns were checked when their grant was added, so one that fails here matches nothing.
bool pattern_matches(const std::string& pattern_text, const base::Url& page) {
  const auto pattern = base::parse_url(pattern_text);
  return pattern && url_matches(*pattern, page);
}

// Either glob list may admit the caller; entries made by grant_entries have no webview globs, so
// for them only the window label counts. Local entries match only local pages, and remote entries
// match only non-local pages, so a remote grant never reaches local pages.
bool entry_matches(const AllowedCommand& entry, const CallOrigin& origin) {
  if (!glob_matches(entry.windows, origin.window_label) &&
      !glob_matches(entry.webviews, origin.webview_label))
    return false;
  if (!entry.remote) return origin.local;
  return !origin.local && pattern_matches(entry.url_pattern, origin.page_url);
}

// A command missing from the table matches nothing, and check then denies it.
bool any_entry_matches(const CommandTable& table, std::string_view command,
                       const CallOrigin& origin) {
  const auto it = table.find(std::string(command));
  return it != table.end() && std::ranges::any_of(it->second, [&](const AllowedCommand& entry) {
           return entry_matches(entry, origin);
         });
}

// Besides parse errors, a pattern must have a non-opaque origin, since matching compares scheme,
// host and port.
std::expected<void, std::string> check_url_pattern(const std::string& text) {
  const auto url = base::parse_url(text);
  if (!url) return std::unexpected("invalid URL pattern " + text + ": " +
                                   std::string(base::url_error_text(url.error())));
  if (url->origin().opaque) return std::unexpected("invalid URL pattern " + text + ": no web origin");
  return {};
}

// Expands permission and set identifiers into the permissions they stand for.
class GrantResolver {
 public:
  explicit GrantResolver(const std::vector<PermissionManifest>& manifests)
      : manifests_(manifests) {}

  // Single use: resolve moves found_ out, and seen_ keeps every identifier already taken. On
  // error, the permissions gathered so far are dropped with the resolver.
  std::expected<std::vector<const CommandPermission*>, std::string> resolve(
      const std::vector<std::string>& identifiers) {
    for (const auto& identifier : identifiers)
      if (auto added = add(identifier, kAppManifest); !added) return std::unexpected(added.error());
    return std::move(found_);
  }

 private:
  // Splits at the first slash: "events/listen" looks up "listen" in manifest "events", and
  // "allow-notify" falls back to the context, which is kAppManifest at the top and the set's own
  // manifest for set members. The error names the identifier as written.
  std::expected<void, std::string> add(std::string_view identifier, std::string_view context) {
    const auto slash = identifier.find('/');
    const auto manifest_name = slash == identifier.npos ? context : identifier.substr(0, slash);
    const auto name = slash == identifier.npos ? identifier : identifier.substr(slash + 1);
    const auto manifest = std::ranges::find(manifests_, manifest_name, &PermissionManifest::name);
    const auto unknown = std::unexpected("unknown permission " + std::string(identifier));
    if (manifest == manifests_.end()) return unknown;
    // A set or permission named twice, or a set that names itself, is taken once.
    if (!seen_.insert(manifest->name + "/" + std::string(name)).second) return {};
    // The default set is checked before the permissions, so a permission with the set's identifier
    // cannot be reached. The first member that fails aborts the whole grant.
    if (manifest->default_set && manifest->default_set->identifier == name) {
      for (const auto& member : manifest->default_set->permissions)
        if (auto added = add(member, manifest->name); !added) return added;
      return {};
    }
    const auto permission = manifest->permissions.find(std::string(name));
    if (permission == manifest->permissions.end()) return unknown;
    found_.push_back(&permission->second);
    return {};
  }

  const std::vector<PermissionManifest>& manifests_;
  std::set<std::string> seen_;
  std::vector<const CommandPermission*> found_;
};

// One entry per execution context of the grant: local, or one per URL pattern.
std::vector<AllowedCommand> grant_entries(const AccessCapability& capability) {
  // A grant without URLs gives one local entry with an empty pattern; with URLs it gives one
  // remote entry per pattern, all with the grant's window globs.
  if (capability.remote_urls.empty()) return {{false, {}, capability.windows, {}, std::nullopt}};
  std::vector<AllowedCommand> entries;
  for (const auto& url : capability.remote_urls)
    entries.push_back({true, url, capability.windows, {}, std::nullopt});
  return entries;
}

void add_entries(CommandTable& table, const std::vector<std::string>& commands,
                 const std::vector<AllowedCommand>& entries) {
  for (const auto& command : commands) {
    // Indexing creates the command's list on first use. Entries equal to one already listed are
    // skipped, so adding the same grant twice leaves the table unchanged.
    auto& list = table[command];
    for (const auto& entry : entries)
      if (std::ranges::find(list, entry) == list.end()) list.push_back(entry);
  }
}

std::unexpected<std::string> invalid(std::string_view reason) {
  return std::unexpected("invalid capability: " + std::string(reason));
}

// One non-text item rejects the whole list. An empty list is accepted, so an empty "windows"
// yields entries that match no window.
std::expected<std::vector<std::string>, std::string> texts(const Json& value,
                                                          std::string_view key) {
  const auto not_texts = invalid(std::string(key) + " must be a list of texts");
  if (!value.is_array()) return not_texts;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return not_texts;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// "remote" must be exactly {"urls": [...]}; any other key or shape is rejected.
std::expected<std::vector<std::string>, std::string> remote_urls(const Json& remote) {
  if (!remote.is_object() || remote.size() != 1 || !remote.contains("urls"))
    return invalid("remote must be an object with the one key urls");
  auto urls = texts(remote["urls"], "remote.urls");
  // An empty list would turn a grant meant for remote pages into one for the local pages.
  if (urls && urls->empty()) return invalid("remote.urls is empty");
  return urls;
}

}  // namespace

AccessTable::AccessTable(std::vector<PermissionManifest> manifests, CommandTable allowed,
                         CommandTable denied)
    : manifests_(std::move(manifests)), allowed_(std::move(allowed)), denied_(std::move(denied)) {}

std::expected<void, std::string> AccessTable::check(std::string_view command,
                                                    const CallOrigin& origin) const {
  const std::lock_guard lock(mutex_);
  // A deny entry that matches overrides every allow entry for the same command and origin.
  if (any_entry_matches(allowed_, command, origin) && !any_entry_matches(denied_, command, origin))
    return {};
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

// Strict parsing, then rejection of unknown keys, before any value is read. Only "remote" may be
// absent. The static method takes no lock.
std::expected<AccessCapability, std::string> AccessTable::read_capability(std::string_view json) {
  const auto parsed = base::parse_json_strict(json);
  if (!parsed) return invalid(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return invalid("not a JSON object");
  for (const auto& [key, value] : doc.items())
    if (key != "identifier" && key != "windows" && key != "remote" && key != "permissions")
      return invalid("unknown key " + key);
  for (const auto* key : {"identifier", "windows", "permissions"})
    if (!doc.contains(key)) return invalid(std::string("missing key ") + key);
  if (!doc["identifier"].is_string() || doc["identifier"].get<std::string>().empty())
    return invalid("identifier must be a non-empty text");

  AccessCapability capability{doc["identifier"].get<std::string>(), {}, {}, {}};
  auto windows = texts(doc["windows"], "windows");
  if (!windows) return std::unexpected(windows.error());
  capability.windows = std::move(*windows);
  auto permissions = texts(doc["permissions"], "permissions");
  if (!permissions) return std::unexpected(permissions.error());
  capability.permissions = std::move(*permissions);
  if (doc.contains("remote")) {
    auto urls = remote_urls(doc["remote"]);
    if (!urls) return std::unexpected(urls.error());
    capability.remote_urls = std::move(*urls);
  }
  return capability;
}

// Patterns are checked before the lock, and every permission is resolved before the first
// insertion, so a failure returns before anything is added. For example, two remote URLs and one
// permission allowing "x" add two remote entries under "x".
std::expected<void, std::string> AccessTable::add_capability(const AccessCapability& capability) {
  for (const auto& url : capability.remote_urls)
    if (auto valid = check_url_pattern(url); !valid) return valid;
  const std::lock_guard lock(mutex_);
  auto permissions = GrantResolver(manifests_).resolve(capability.permissions);
  if (!permissions) return std::unexpected(permissions.error());
  const auto entries = grant_entries(capability);
  for (const auto* permission : *permissions) {
    add_entries(allowed_, permission->allow, entries);
    add_entries(denied_, permission->deny, entries);
  }
  return {};
}

// Returns a copy taken under the lock, so the caller can read it while grants are still being
// added.
CommandTable AccessTable::allowed() const {
  const std::lock_guard lock(mutex_);
  return allowed_;
}

CommandTable AccessTable::denied() const {
  const std::lock_guard lock(mutex_);
  return denied_;
}

}  // namespace orvix::platform
