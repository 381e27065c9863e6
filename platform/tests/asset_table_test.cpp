// Serving the local page from the embedded table, and the lookup rules on a small table of
// the test's own.
#include "platform/webview/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/webview/generated_config.hpp"

namespace orvix::platform {
namespace {

constexpr std::string_view kOrigin = "app://localhost";

// Read in binary mode so the bytes compare exactly with what the table decodes.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The buffer starts at Brotli's bound for the input size. The encoder writes the real size back
// into size, and the buffer is cut to it.
std::vector<unsigned char> compress(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

using Files = std::vector<std::pair<std::string, std::string>>;

// Keeps the compressed bytes alive for the table's spans.
struct Fixture {
  explicit Fixture(Files files) {
    for (const auto& [path, text] : files) {
      paths.push_back(path);
      data.push_back(compress(text));
    }
    // The table entries are built only after both vectors are complete. Growing paths or data
    // could move their contents, which would leave views taken earlier pointing at old storage.
    for (std::size_t i = 0; i < paths.size(); ++i) assets.push_back({paths[i], data[i]});
  }
  // The table views this fixture's storage, so the fixture must outlive any table built from it.
  AssetTable table() const { return AssetTable(assets); }

  std::vector<std::string> paths;
  std::vector<std::vector<unsigned char>> data;
  std::vector<EmbeddedAsset> assets;
};

TEST(AssetTable, EveryFileOfThePageIsEmbeddedAndDecodesToItsBytes) {
  const AssetTable table = embedded_asset_table();
  std::size_t files = 0;
  // Counts the regular files of the UI folder, so the size check below also shows that the table
  // holds no extra entry.
  for (const auto& entry : std::filesystem::directory_iterator(ORVIX_UI_DIR)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const auto bytes = table.get("/" + entry.path().filename().string());
    ASSERT_TRUE(bytes) << entry.path();
    EXPECT_EQ(*bytes, file_text(entry.path())) << entry.path();
  }
  EXPECT_EQ(table.assets().size(), files);
  EXPECT_FALSE(table.get("index.html")) << "paths are absolute";
  EXPECT_FALSE(table.get("/nothing.html"));
}

TEST(AssetTable, ServesThePageAndItsFilesByRequestUrl) {
  const AssetTable table = embedded_asset_table();
  struct Case {
    std::string url;
    const char* asset;
    const char* type;
  };
  const std::string origin(kOrigin);
  // Query, fragment and a trailing slash are dropped, percent escapes are decoded, and a path
  // without a matching file gets /index.html. The content type follows the served file's
  // extension.
  const Case cases[] = {
      {origin + "/index.html", "/index.html", "text/html"},
      {origin + "/index.html#settings", "/index.html", "text/html"},
      {origin + "/index.html?lang=de", "/index.html", "text/html"},
      {origin + "/index.html/", "/index.html", "text/html"},
      {origin + "/", "/index.html", "text/html"},
      {origin, "/index.html", "text/html"},
      {origin + "/settings", "/index.html", "text/html"},
      {origin + "/index", "/index.html", "text/html"},
      {"other://elsewhere/main.js", "/index.html", "text/html"},
      {origin + "/main.js", "/main.js", "text/javascript"},
      {origin + "/%6Dain.js?v=2", "/main.js", "text/javascript"},
      {origin + "/styles.css", "/styles.css", "text/css"},
      {origin + "/icon.svg", "/icon.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const auto served = table.serve(c.url, kOrigin);
    ASSERT_TRUE(served) << c.url << ": " << served.error();
    EXPECT_EQ(served->path, c.asset) << c.url;
    EXPECT_EQ(served->content_type, c.type) << c.url;
    EXPECT_EQ(served->bytes, table.get(c.asset)) << c.url;
  }
}

TEST(AssetTable, FallsBackToHtmlThenFolderIndexThenThePage) {
  // Lookup goes from the exact path to the path plus ".html", then to the path's folder index, and
  // last to /index.html. For example, "/docs/x" finds none of the first three and gets "page".
  const Fixture fixture({{"/index.html", "page"},
                         {"/about.html", "about"},
                         {"/docs/index.html", "docs"},
                         {"/a b.css", "spaced"}});
  const AssetTable table = fixture.table();
  const std::pair<std::string, std::string> cases[] = {
      {"/about", "about"},      {"/docs", "docs"},   {"/docs/", "docs"},
      {"/a%20b.css", "spaced"}, {"/missing", "page"}, {"/docs/x", "page"},
  };
  for (const auto& [path, text] : cases) {
    const auto served = table.serve(std::string(kOrigin) + path, kOrigin);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->bytes, text) << path;
  }
}

TEST(AssetTable, FailuresAreReported) {
  const Fixture no_page(Files{{"/main.js", "x"}});
  // With no /index.html the last fallback fails too. The error names the path without its leading
  // slash, query or fragment.
  const auto missing = no_page.table().serve(std::string(kOrigin) + "/settings?x#y", kOrigin);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "asset not found: settings");

  // Bytes that do not form a valid compressed stream, so get() returns nothing and serve() reports
  // the asset as undecodable.
  const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x42, 0x13};
  const EmbeddedAsset broken[] = {{"/index.html", garbage}};
  const AssetTable table(broken);
  EXPECT_FALSE(table.get("/index.html"));
  const auto served = table.serve(std::string(kOrigin) + "/", kOrigin);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset /index.html cannot be decoded");
}

}  // namespace
}  // namespace orvix::platform
