// The web views' own data (cookies, caches) lives in the user's folders as the rest of the
// program finds them, never below the working folder.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

// Runs the test in a folder of its own and goes back afterwards.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(WebData, RelativeXdgFoldersAreIgnored) {
  testing::UserFolders folders;
  testing::TempFolder working;
  const WorkingFolder in_working(working.path());
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("XDG_CACHE_HOME", "relative/cache", 1);

  testing::PageServer server;
  server.page("/page.html",
              testing::page_with_script(testing::report_function(server) + "report({});"),
              "text/html", {{"Set-Cookie", "session=1; Max-Age=3600"}});
  ApplicationBuilder builder;
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    WindowConfig config;
    config.label = "main";
    config.url = WebViewUrl::remote(server.url("/page.html"));
    return testing::open(a, std::move(config));
  });
  const auto app = testing::run_until_reports(builder, server, 1);
  ASSERT_TRUE(app);

  const std::string& identifier = app->config().identity.identifier;
  EXPECT_TRUE(std::filesystem::exists(folders.home() / ".local/share" / identifier / "cookies.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(working.path() / "relative"));
}

}  // namespace
}  // namespace orvix::platform
