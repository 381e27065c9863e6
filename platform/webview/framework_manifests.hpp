// The framework's own operations that pages may call through the bridge, and the
// permissions that grant them.
#pragma once

#include <string_view>
#include <vector>

#include "platform/webview/access_table.hpp"

namespace orvix::platform {

// Command names of the framework's operations, as the bridge checks and dispatches them.
inline constexpr std::string_view kListenCommand = "events.listen";
inline constexpr std::string_view kUnlistenCommand = "events.unlisten";
inline constexpr std::string_view kAppNameCommand = "about.name";
inline constexpr std::string_view kAppVersionCommand = "about.version";
inline constexpr std::string_view kAppIdentifierCommand = "about.identifier";

// Permission identifiers for grants.
inline constexpr std::string_view kListenPermission = "events/listen";
inline constexpr std::string_view kUnlistenPermission = "events/unlisten";
// Everything a page of our own may use of the framework: events and the application's facts.
inline constexpr std::string_view kFrameStandardSet = "frame/standard";

// The manifests "frame", "events" and "about".
std::vector<PermissionManifest> framework_manifests();

}  // namespace orvix::platform
