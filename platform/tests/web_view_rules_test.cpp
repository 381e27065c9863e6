// The per-web-view hooks: new-window requests, navigation decisions and downloads.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/webview/framework_manifests.hpp"
#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

using nlohmann::json;

std::string path_of(const std::string& url) {
  const auto start = url.find('/', url.find("://") + 3);
  return start == std::string::npos ? "/" : url.substr(start);
}

TEST(WebViewRules, NewWindowAnswersOpenNothingAPlainWindowOrOneOfOurs) {
  testing::UserFolders folders;
  testing::PageServer server;
  const std::string report = testing::report_function(server);
  // Each opened page reports its path and query, which identifies the window that loaded it.
  const std::string says_where =
      testing::page_with_script(report + "report({who: location.pathname + location.search});");
  for (const char* path : {"/plain.html", "/own.html"}) server.page(path, says_where);
  // The opener expects null from the denied open and a window from the other three, and reports
  // these results in one object.
  server.page("/opener.html", testing::page_with_script(report + R"(
    report({who: 'opener',
            denied: window.open('/deny.html') === null,
            plain: window.open('/plain.html') !== null,
            sized: window.open('/own.html?sized', '', 'left=30,top=40,width=500,height=400') !== null,
            unsized: window.open('/own.html?unsized') !== null});)"));

  std::vector<std::string> asked;
  Application* app = nullptr;
  ApplicationBuilder builder;
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    app = &a;
    WindowConfig config;
    config.label = "main";
    config.title = "main";
    config.inner_size = {800, 600};
    config.url = WebViewUrl::remote(server.url("/opener.html"));
    // Routes by path: "/deny.html" is refused, "/plain.html" is left to WebKit's own window, and
    // the rest become our windows configured at 700×500.
    config.on_new_window = [&](const NewWindowRequest& request) {
      const std::string path = path_of(request.url);
      asked.push_back(path);
      if (path == "/deny.html") return NewWindowAnswer::deny();
      if (path == "/plain.html") return NewWindowAnswer::allow();
      const std::string label = path == "/own.html?sized" ? "popup-sized" : "popup-unsized";
      return testing::open_related(a, request, label, {700, 500});
    };
    if (auto opened = testing::open(a, std::move(config)); !opened) return opened;
    // This must follow `open`, which creates the "main" window it looks up. Without it, the inline
    // script's window.open calls would have no click behind them.
    testing::allow_scripted_windows("main");
    return {};
  });
  const auto shown = [](const char* title) {
    const auto window = testing::find_window(title);
    return window && window->visible;
  };
  // Registered before the loop starts. It ends the run once the opener and all three popups have
  // reported and both of our popups are shown.
  testing::once(
      [&] { return server.reports().size() == 4 && shown("popup-sized") && shown("popup-unsized"); },
      [&] { app->exit(0); });
  const auto ran = testing::run(builder);
  ASSERT_TRUE(ran);

  // The handler is asked in the order the opener's script calls window.open.
  EXPECT_EQ(asked, (std::vector<std::string>{"/deny.html", "/plain.html", "/own.html?sized",
                                             "/own.html?unsized"}));
  std::set<std::string> who;
  // A set is used because the popups' reports may arrive in any order; only the opener's report is
  // expected first.
  for (const json& r : server.reports()) who.insert(r["who"].get<std::string>());
  EXPECT_EQ(who, (std::set<std::string>{"opener", "/plain.html", "/own.html?sized",
                                        "/own.html?unsized"}));
  EXPECT_EQ(server.reports()[0], json({{"who", "opener"}, {"denied", true}, {"plain", true},
                                       {"sized", true}, {"unsized", true}}));
  // The window WebKit opened for "/plain.html" is expected under the label "popup-default-0".
  EXPECT_TRUE(ran->window("popup-default-0"));
  // The page's requested geometry replaces the configured size; without one, that stays.
  const auto sized = testing::find_window("popup-sized");
  const auto unsized = testing::find_window("popup-unsized");
  ASSERT_TRUE(sized && unsized);
  // The 500×400 at 30,40 from the features string replaces the configured 700×500.
  EXPECT_EQ(sized->size.width, 500u);
  EXPECT_EQ(sized->size.height, 400u);
  EXPECT_EQ(sized->position.x, 30);
  EXPECT_EQ(sized->position.y, 40);
  EXPECT_EQ(unsized->size.width, 700u);
  EXPECT_EQ(unsized->size.height, 500u);
}

TEST(WebViewRules, ARefusedNavigationLeavesThePageWhereItIs) {
  testing::UserFolders folders;
  testing::PageServer server;
  const std::string report = testing::report_function(server);
  server.page("/blocked.html", testing::page_with_script(report + "report({where: 'blocked page'});"));
  // Each refusal is followed by "test:decided"; the page then tries the next address.
  server.page("/page.html", testing::page_with_script(report + R"(
    const next = ['/blocked.html'];
    window.__ORVIX_BRIDGE__.listen('test:decided', () => {
      if (next.length) location.href = next.shift(); else report({where: location.pathname});
    }).then(() => { location.href = 'mailto:someone@example.org'; });)"));

  std::vector<std::string> asked;
  ApplicationBuilder builder;
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    // The remote page needs the listen permission for its bridge.listen call to succeed.
    if (auto added = testing::grant_server(a, server.origin(), {std::string(kListenPermission)});
        !added)
      return added;
    WindowConfig config;
    config.label = "main";
    config.url = WebViewUrl::remote(server.url("/page.html"));
    // Returning false refuses the navigation. The event is sent before returning, so the page
    // moves on to its next address.
    config.on_navigation = [&](const std::string& url) {
      asked.push_back(url);
      const bool allowed = path_of(url) != "/blocked.html" && !url.starts_with("mailto:");
      if (!allowed) a.emit_to("main", "test:decided", nullptr);
      return allowed;
    };
    return testing::open(a, std::move(config));
  });
  ASSERT_TRUE(testing::run_until_reports(builder, server, 1));
  EXPECT_EQ(server.reports()[0], json({{"where", "/page.html"}}));
  // The first load of "/page.html" is asked too. "/blocked.html" is refused and never loads, so
  // the only report is from "/page.html".
  EXPECT_EQ(asked, (std::vector<std::string>{server.url("/page.html"), "mailto:someone@example.org",
                                             server.url("/blocked.html")}));
}

// "/page.html" downloads "new.bin" and "taken.bin", each in a frame of its own: a second
// download in one frame would cancel the first.
void serve_two_downloads(testing::PageServer& server) {
  // The attachment header makes WebKit download each file instead of showing it.
  for (const std::string name : {"new", "taken"}) {
    server.page("/" + name + ".bin", "bytes of " + name, "application/octet-stream",
                {{"Content-Disposition", "attachment; filename=" + name + ".bin"}});
  }
  server.page("/page.html", "<iframe src='/new.bin'></iframe><iframe src='/taken.bin'></iframe>");
}

// Each file of the folder with its text.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  // Lists only the folder's direct entries and reads each whole.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// The end state both download tests expect: "new.bin" is saved, and the earlier "taken.bin" keeps
// its text.
const std::map<std::string, std::string> kSavedBesideTheKeptFile = {{"new.bin", "bytes of new"},
                                                                    {"taken.bin", "keep me"}};

TEST(WebViewRules, DownloadsGoWhereTheHandlerSaysAndNeverOverAFile) {
  testing::UserFolders folders;
  testing::PageServer server;
  serve_two_downloads(server);
  const auto saved = folders.home() / "saved";
  std::filesystem::create_directories(saved);
  // This file already exists where the second download is sent.
  std::ofstream(saved / "taken.bin") << "keep me";

  std::vector<DownloadEvent> events;
  ApplicationBuilder builder;
  builder.setup([&](Application& a) {
    WindowConfig config;
    config.label = "main";
    config.url = WebViewUrl::remote(server.url("/page.html"));
    // The event is copied before its path is changed, so the recorded Requested path is the
    // suggested one. Only the file name is kept and moved into "saved".
    config.on_download = [&](DownloadEvent& event) {
      events.push_back(event);
      if (event.kind == DownloadEvent::Kind::Requested) {
        event.path = (saved / std::filesystem::path(event.path).filename()).string();
      } else if (std::ranges::count(events, DownloadEvent::Kind::Finished, &DownloadEvent::kind) == 2) {
        a.exit(0);
      }
      return true;
    };
    return testing::open(a, std::move(config));
  });
  ASSERT_TRUE(testing::run(builder));

  // The two downloads may interleave, so their events are grouped by URL path.
  std::map<std::string, std::vector<std::string>> seen;  // by URL path
  for (const DownloadEvent& e : events) {
    seen[path_of(e.url)].push_back(e.kind == DownloadEvent::Kind::Requested
                                       ? "requested " + std::filesystem::path(e.path).filename().string()
                                       : "finished " + std::string(e.success ? "ok " : "failed ") + e.path);
  }
  EXPECT_EQ(seen["/new.bin"], (std::vector<std::string>{"requested new.bin", "finished ok " + (saved / "new.bin").string()}));
  // The download whose target already exists is expected to finish failed with an empty path,
  // leaving the kept file untouched.
  EXPECT_EQ(seen["/taken.bin"], (std::vector<std::string>{"requested taken.bin", "finished failed "}));
  EXPECT_EQ(files_in(saved), kSavedBesideTheKeptFile);
}

TEST(WebViewRules, WithoutADownloadRuleADownloadStillNeverReplacesAFile) {
  testing::UserFolders folders;
  const auto downloads = folders.home() / "Downloads";
  std::filesystem::create_directories(downloads);
  // The desktop's download folder, as GLib reads it on first use.
  std::ofstream(folders.home() / ".config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  std::ofstream(downloads / "taken.bin") << "keep me";
  testing::PageServer server;
  serve_two_downloads(server);

  // Kept so the download action, which has no handle of its own, can end the application.
  Application* app = nullptr;
  int finished = 0;
  ApplicationBuilder builder;
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    app = &a;
    WindowConfig config;
    config.label = "main";
    config.title = "no rule";
    config.url = WebViewUrl::remote(server.url("/page.html"));
    if (auto opened = testing::open(a, std::move(config)); !opened) return opened;
    // The test watches the downloads' ends through WebKit itself: the window has no rule to tell it.
    testing::on_download_finished("no rule", [&] {
      // Exits once both downloads have ended, whether they succeeded or failed.
      if (++finished == 2) app->exit(0);
    });
    return {};
  });
  ASSERT_TRUE(testing::run(builder));
  // With no rule, WebKit saves into the desktop's download folder, and the same end state is
  // expected as with the rule.
  EXPECT_EQ(files_in(downloads), kSavedBesideTheKeptFile);
}

}  // namespace
}  // namespace orvix::platform
