// The local page, built into the program brotli-compressed and served on the local origin.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::platform {

struct EmbeddedAsset {
  std::string_view path;  // absolute: "/index.html"
  std::span<const unsigned char> brotli;
};

// What the local origin answers for one request.
struct ServedAsset {
  std::string path;          // the asset that was hit
  std::string content_type;  // "text/html", "text/javascript", "text/css", "image/svg+xml"
  std::string bytes;         // decoded
};

class AssetTable {
 public:
  // script_hashes: content-security-policy hash sources ("'sha256-…'") of the pages' scripts.
  explicit AssetTable(std::span<const EmbeddedAsset> assets,
                      std::span<const std::string_view> script_hashes = {});

  // The decoded bytes of one absolute asset path, or nothing when it is not in the table.
  std::optional<std::string> get(std::string_view path) const;
  std::span<const EmbeddedAsset> assets() const { return assets_; }
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

  // Serves one request URL of the local origin with the lookup and fallbacks of the local
  // page ("index.html#settings" is "/index.html"); fails with "asset not found: {}".
  // origin_prefix is the local origin's scheme and host: "<scheme>://localhost".
  std::expected<ServedAsset, std::string> serve(std::string_view request_url,
                                                std::string_view origin_prefix) const;

 private:
  const EmbeddedAsset* find(std::string_view path) const;

  std::span<const EmbeddedAsset> assets_;
  std::span<const std::string_view> script_hashes_;
};

}  // namespace orvix::platform
