/*
 * Builds the framework's permission manifests. "frame" has only a default set naming the events
 * and about standard sets. "events" and "about" each grant one command per permission and put
 * every one of them in their "standard" set.
 */
#include "platform/webview/framework_manifests.hpp"

#include <string>

namespace orvix::platform {
namespace {

// "events/listen" gives "listen"; without a slash, npos + 1 wraps to 0 and the whole name comes
// back.
std::string after_slash(std::string_view qualified) {
  return std::string(qualified.substr(qualified.find('/') + 1));
}

CommandPermission allowing(std::string_view identifier, std::string_view command) {
  return {std::string(identifier), {std::string(command)}, {}};
}

PermissionManifest manifest(std::string name, std::vector<CommandPermission> permissions) {
  PermissionManifest m{std::move(name), PermissionGroup{"standard", {}}, {}};
  for (auto& p : permissions) {
    // The identifier is read before the permission is moved into the map.
    m.default_set->permissions.push_back(p.identifier);
    m.permissions.emplace(p.identifier, std::move(p));
  }
  return m;
}

}  // namespace

std::vector<PermissionManifest> framework_manifests() {
  PermissionManifest frame{"frame", PermissionGroup{after_slash(kFrameStandardSet),
                                                    {"events/standard", "about/standard"}},
                           {}};
  return {
      std::move(frame),
      manifest("events", {allowing(after_slash(kListenPermission), kListenCommand),
                          allowing(after_slash(kUnlistenPermission), kUnlistenCommand)}),
      manifest("about", {allowing("name", kAppNameCommand),
                         allowing("version", kAppVersionCommand),
                         allowing("identifier", kAppIdentifierCommand)}),
  };
}

}  // namespace orvix::platform
