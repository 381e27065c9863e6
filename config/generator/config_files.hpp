// Reads the application configuration sources of config/.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/webview/access_table.hpp"
#include "platform/webview/generated_config.hpp"

namespace orvix::config {

struct AppConfig {
  platform::AppIdentity identity;
  std::filesystem::path frontend;  // absolute
  std::vector<std::filesystem::path> icons;  // absolute, in packaging order
  std::vector<std::string> url_schemes;
};

// "major.minor.patch", optionally with "-pre.release" and "+build".
std::expected<platform::SemanticVersion, std::string> parse_semver(std::string_view text);

// app.json; paths in it are relative to its folder.
std::expected<AppConfig, std::string> read_app_config(const std::filesystem::path& file);

// permissions.json: the application's manifest.
std::expected<platform::PermissionManifest, std::string> read_app_manifest(
    const std::filesystem::path& file);

}  // namespace orvix::config
