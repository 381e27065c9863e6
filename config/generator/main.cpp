// Turns config/ and the local page into the C++ source of the generated configuration.
// Usage: orvix-config-generator <config folder> <output .cpp> [page script ...]
#include <algorithm>
#include <fstream>
#include <iostream>

#include "base/file_io.hpp"
#include "config/generator/generated_source.hpp"
#include "platform/webview/framework_manifests.hpp"

namespace orvix::config {
namespace {

namespace fs = std::filesystem;

// Every file directly in the frontend folder, by path; subfolders (tests) stay out.
std::expected<std::vector<CompressedAsset>, std::string> compress_assets(
    const fs::path& folder, std::vector<std::string>& script_hashes) {
  // Only regular files directly in the folder are kept. The error code is checked after the loop,
  // so a folder that cannot be opened gives an empty loop and then an error, never an exception.
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
  // An empty frontend folder is an error rather than an empty asset list.
  if (files.empty()) return std::unexpected("no files in " + folder.string());
  // directory_iterator's order is unspecified, so sorting keeps the asset order, and with it the
  // generated source, the same from run to run.
  std::ranges::sort(files);

  std::vector<CompressedAsset> assets;
  for (const auto& file : files) {
    const auto bytes = base::read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    auto brotli = brotli_compress(*bytes);
    if (!brotli) return std::unexpected(brotli.error());
    // Only the file name is kept, since subfolders were skipped: "/app/frontend/index.html"
    // becomes "/index.html".
    const std::string path = "/" + file.filename().string();
    // Only main.js adds a hash, and script_hashes is the caller's vector, so it is appended to
    // even when a later file fails.
    if (path == "/main.js") script_hashes.push_back(sha256_hash_source(*bytes));
    assets.push_back({path, std::move(*brotli)});
  }
  return assets;
}

// The first PNG of the packaging list, which must be 32x32.
std::expected<RgbaImage, std::string> window_icon(const std::vector<fs::path>& icons) {
  // The extension comparison is exact, so "icon.PNG" is not taken.
  const auto png = std::ranges::find(icons, fs::path(".png"), &fs::path::extension);
  if (png == icons.end()) return std::unexpected(std::string("no PNG in the icon list"));
  auto image = decode_png(*png);
  // A PNG that fails to decode keeps decode_png's own error; only a decoded image of another size,
  // such as 64x64, becomes this error.
  if (image && (image->width != 32 || image->height != 32))
    return std::unexpected(png->string() + ": the window icon must be 32x32");
  return image;
}

// Reads one capability file into the table; each failure is prefixed with the file's path.
std::expected<void, std::string> resolve_local_pages(
    platform::AccessTable& table, const fs::path& file) {
  const auto text = base::read_file(file);
  if (!text) return std::unexpected(text.error());
  const auto capability = platform::AccessTable::read_capability(*text);
  if (!capability) return std::unexpected(file.string() + ": " + capability.error());
  if (auto added = table.add_capability(*capability); !added)
    return std::unexpected(file.string() + ": " + added.error());
  return {};
}

// Each step stops at its first error and returns it unchanged, so the message names the first
// thing that went wrong.
std::expected<std::string, std::string> generate(const fs::path& config,
                                                 const std::vector<fs::path>& scripts) {
  GeneratedInput in;
  auto app = read_app_config(config / "app.json");
  if (!app) return std::unexpected(app.error());
  in.app = std::move(*app);
  auto manifest = read_app_manifest(config / "permissions.json");
  if (!manifest) return std::unexpected(manifest.error());
  // Copied here because the manifest itself is moved into the table's list just below; reversing
  // these two lines would store a moved-from manifest.
  in.app_manifest = *manifest;

  // The framework manifests come first, with the app's manifest appended after them.
  auto manifests = platform::framework_manifests();
  manifests.push_back(std::move(*manifest));
  platform::AccessTable table(std::move(manifests), {}, {});
  if (auto resolved = resolve_local_pages(table, config / "capabilities/local-pages.json"); !resolved)
    return std::unexpected(resolved.error());
  // Read only after the capability is added, so both tables include the local pages' grants.
  in.allowed = table.allowed();
  in.denied = table.denied();

  auto assets = compress_assets(in.app.frontend, in.script_hashes);
  if (!assets) return std::unexpected(assets.error());
  in.assets = std::move(*assets);
  auto icon = window_icon(in.app.icons);
  if (!icon) return std::unexpected(icon.error());
  in.icon = std::move(*icon);
  // Page scripts are kept in command-line order.
  for (const auto& script : scripts) {
    auto text = base::read_file(script);
    if (!text) return std::unexpected(text.error());
    in.page_scripts.push_back(std::move(*text));
  }
  return generated_source(in);
}

}  // namespace
}  // namespace orvix::config

// Exit status 2 means wrong usage; 1 means generation or writing failed.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: orvix-config-generator <config folder> <output .cpp> [page script ...]\n";
    return 2;
  }
  // Every argument after the output path is a page script; with exactly two arguments the list is
  // empty.
  const std::vector<std::filesystem::path> scripts(argv + 3, argv + argc);
  const auto source = orvix::config::generate(argv[1], scripts);
  if (!source) {
    std::cerr << "orvix-config-generator: " << source.error() << "\n";
    return 1;
  }
  // Opened only after generation succeeded, so a failed run leaves any earlier output file
  // untouched.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << *source;
  // A stream that failed to open is already failed, so this reports an unopenable path as well as
  // a failed write.
  if (!out.flush()) {
    std::cerr << "orvix-config-generator: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
