// Which window, showing a page of which origin, may call which command. Resolved at build
// time from the application's grants; setup adds the server's grant at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"

namespace orvix::platform {

// The manifest that holds the application's own commands. A permission identifier without
// a manifest ("allow-notify") names a permission of this manifest; any other is written
// "<manifest>/<identifier>" ("events/listen").
inline constexpr std::string_view kAppManifest = "orvix";

// One permission of a manifest: the commands it allows and the commands it denies.
struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named set of permission identifiers that a grant can name as a whole. Members may be
// permissions or other sets ("events/standard"), expanded recursively; a member without a
// manifest belongs to the set's own manifest.
struct PermissionGroup {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::string name;  // kAppManifest for the application's commands, ours for the framework's
  std::optional<PermissionGroup> default_set;
  std::map<std::string, CommandPermission> permissions;  // ordered by identifier
};

// A grant in source form.
struct AccessCapability {
  std::string identifier;
  std::vector<std::string> windows;      // window-label globs
  std::vector<std::string> remote_urls;  // URL patterns; empty = local pages only
  std::vector<std::string> permissions;  // permission or set identifiers
};

// One resolved entry of the access table.
struct AllowedCommand {
  bool remote = false;
  std::string url_pattern;                // when remote
  std::vector<std::string> windows;       // window-label globs
  std::vector<std::string> webviews;      // web-view-label globs
  std::optional<std::uint32_t> scope_id;  // never set by this program

  bool operator==(const AllowedCommand&) const = default;
};

using CommandTable = std::map<std::string, std::vector<AllowedCommand>>;

// The calling page as the bridge has traced it.
struct CallOrigin {
  std::string_view window_label;
  std::string_view webview_label;
  const base::Url& page_url;
  bool local = false;  // the page was served from the local origin
};

class AccessTable {
 public:
  AccessTable(std::vector<PermissionManifest> manifests, CommandTable allowed, CommandTable denied);

  // Nothing, or "Command {} not allowed by ACL".
  std::expected<void, std::string> check(std::string_view command, const CallOrigin& origin) const;

  // Reads a grant from its JSON source form: "identifier", "windows", "permissions" and, for
  // remote pages, "remote": {"urls": [...]}.
  static std::expected<AccessCapability, std::string> read_capability(std::string_view json);
  // Resolves a grant against the manifests and adds its entries, under the table's lock.
  // An unknown permission or an invalid URL pattern leaves the table as it was.
  std::expected<void, std::string> add_capability(const AccessCapability& capability);

  const std::vector<PermissionManifest>& manifests() const { return manifests_; }
  CommandTable allowed() const;
  CommandTable denied() const;

 private:
  std::vector<PermissionManifest> manifests_;
  mutable std::mutex mutex_;
  CommandTable allowed_;
  CommandTable denied_;
};

}  // namespace orvix::platform
