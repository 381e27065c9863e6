// Writes the C++ source that platform/webview/generated_data.hpp declares.
#pragma once

#include <string>
#include <vector>

#include "config/generator/config_files.hpp"
#include "config/generator/embedding.hpp"
#include "platform/webview/access_table.hpp"

namespace orvix::config {

// One frontend file under its absolute URL path, with its bytes compressed with Brotli by
// brotli_compress in main.cpp.
struct CompressedAsset {
  std::string path;  // absolute: "/index.html"
  std::vector<unsigned char> brotli;
};

// Everything generated_source turns into C++ source; generate in main.cpp fills each field from
// the config folder, the access table and the frontend folder.
struct GeneratedInput {
  AppConfig app;
  platform::PermissionManifest app_manifest;
  platform::CommandTable allowed;
  platform::CommandTable denied;
  std::vector<CompressedAsset> assets;
  // Filled by compress_assets only for "/main.js", hashed over its uncompressed bytes.
  std::vector<std::string> script_hashes;
  RgbaImage icon;
  std::vector<std::string> page_scripts;
};

std::string generated_source(const GeneratedInput& input);

}  // namespace orvix::config
