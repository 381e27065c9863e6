// The application's configuration, fixed when the program is built: identity, default
// window icon, URL schemes, the embedded local page, the permission manifests and the
// resolved access table, and the scripts injected into every page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/access_table.hpp"
#include "platform/webview/asset_table.hpp"

namespace orvix::platform {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty when there is none
  std::string build;        // empty when there is none
};

struct AppIdentity {
  std::string product_name;
  std::string version;  // as written: "0.1.0"
  SemanticVersion semver;
  std::string description;
  std::string authors;
  std::string package_name;
  std::string identifier;  // reverse-domain: names the data folders and the single-instance bus
};

// The icon of windows that are given none of their own.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const unsigned char> rgba;  // 8-bit RGBA, rows top to bottom
};

struct UrlSchemeConfig {
  std::vector<std::string> schemes;  // registered and recognised as deep links
};

struct GeneratedConfig {
  AppIdentity identity;
  WindowIcon default_icon;
  UrlSchemeConfig url_scheme;
  AssetTable assets;
  std::unique_ptr<AccessTable> access;  // holds the permission manifests too
  std::vector<std::string_view> page_scripts;  // for every page's main frame, in this order
};

// The local page as it was embedded when the program was built.
AssetTable embedded_asset_table();
// The identity and URL schemes of the configuration, for the services that are made before
// the whole configuration is built.
AppIdentity embedded_identity();
UrlSchemeConfig embedded_url_schemes();

GeneratedConfig build_generated_context(AssetTable assets);

}  // namespace orvix::platform
