// What the configuration generator writes into the build; generated_config.cpp puts it
// together. Nothing else includes this.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/access_table.hpp"
#include "platform/webview/asset_table.hpp"
#include "platform/webview/generated_config.hpp"

namespace orvix::platform::generated {

AppIdentity identity();
WindowIcon window_icon();
std::vector<std::string> url_schemes();
std::span<const EmbeddedAsset> assets();
std::span<const std::string_view> script_hashes();
PermissionManifest app_manifest();
CommandTable allowed_commands();  // the local pages' grant, resolved
CommandTable denied_commands();
std::vector<std::string_view> page_scripts();

}  // namespace orvix::platform::generated
