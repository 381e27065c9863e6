// The local origin serves the embedded local page, decompressed, to the windows built for
// local pages, and to no other page.
#include <gtest/gtest.h>

#include "platform/webview/local_origin.hpp"
#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

using nlohmann::json;

// Fetches each address and reports its status, content type and text, or the failure.
std::string fetch_each(const std::string& who, const std::vector<std::string>& urls,
                       const std::string& mode, const testing::PageServer& server) {
  // The script fetches the addresses one after another and keys each result by its address. A
  // rejected fetch is stored as the string 'failed' instead of an object. One call to the report()
  // that testing::report_function puts in front then carries all results, with the page's href and
  // title.
  return testing::report_function(server) + "(async () => {\n"
         "  const results = {};\n"
         "  for (const url of " + json(urls).dump() + ") {\n"
         "    results[url] = await fetch(url, {mode: " + json(mode).dump() + "}).then(\n"
         "        async (r) => ({status: r.status, type: r.headers.get('content-type'), text: await r.text()}),\n"
         "        (error) => 'failed');\n"
         "  }\n"
         "  report({who: " + json(who).dump() + ", href: location.href, title: document.title, results});\n"
         "})();\n";
}

// Each case pairs an address form with the asset that the origin's own serve() should resolve it
// to. Query, trailing slash, root, an unknown path such as /settings and a percent-encoded
// character all expect /index.html.
TEST(LocalOrigin, ServesThePageForEachFormOfItsAddress) {
  testing::UserFolders folders;
  testing::PageServer server;
  const std::string origin = local_origin();
  struct Case {
    std::string url;
    std::string asset;
  };
  const std::vector<Case> cases = {
      {origin + "/index.html", "/index.html"},
      {origin + "/index.html?lang=de", "/index.html"},
      {origin + "/index.html/", "/index.html"},
      {origin + "/", "/index.html"},
      {origin + "/settings", "/index.html"},
      {origin + "/ind%65x.html", "/index.html"},
      {origin + "/main.js", "/main.js"},
      {origin + "/styles.css", "/styles.css"},
      {origin + "/icon.svg", "/icon.svg"},
  };
  // The order of urls follows the order of cases, so the page fetches them in that order.
  std::vector<std::string> urls;
  for (const Case& c : cases) urls.push_back(c.url);

  ApplicationBuilder builder;
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    WindowConfig config;
    config.label = "settings";
    config.url = WebViewUrl::local("index.html#settings");
    // The local page fetches from its own origin, so same-origin mode lets each fetch resolve with
    // a full, readable response.
    config.init_script = fetch_each("local", urls, "same-origin", server);
    return testing::open(a, std::move(config));
  });
  // Runs until the server holds one report. If it returns false the test stops here, before
  // reports()[0] is read.
  const auto app = testing::run_until_reports(builder, server, 1);
  ASSERT_TRUE(app);

  const json& report = server.reports()[0];
  // The fragment given to WebViewUrl::local stays on the address of the loaded page.
  EXPECT_EQ(report["href"], origin + "/index.html#settings");
  EXPECT_EQ(report["title"], "Orvix Desktop");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The expected content type and bytes are not fixed in the test. They come from the app's own
    // asset table serving the same address, so the webview must receive exactly what serve()
    // returns.
    auto expected = app->config().assets.serve(c.url, origin);
    ASSERT_TRUE(expected.has_value());
    ASSERT_EQ(expected->path, c.asset);
    EXPECT_EQ(report["results"][c.url],
              json({{"status", 200}, {"type", expected->content_type}, {"text", expected->bytes}}));
  }
}

// no-cors mode makes a cross-origin response resolve as opaque, so 'failed' here means the request
// itself was refused.
TEST(LocalOrigin, IsRefusedToRemotePages) {
  testing::UserFolders folders;
  testing::PageServer server;
  const std::vector<std::string> urls = {local_origin() + "/index.html", local_origin() + "/icon.svg"};
  server.page("/page.html", testing::page_with_script(fetch_each("remote", urls, "no-cors", server)));

  ApplicationBuilder builder;
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    WindowConfig local;
    local.label = "main";
    local.url = WebViewUrl::local("index.html");
    local.init_script = fetch_each("local", urls, "no-cors", server);
    WindowConfig remote;
    remote.label = "other";
    remote.url = WebViewUrl::remote(server.url("/page.html"));
    // The remote window is opened only if the local one opened, and the first error becomes the
    // setup's result.
    if (auto opened = testing::open(a, std::move(local)); !opened) return opened;
    return testing::open(a, std::move(remote));
  });
  // Two reports arrive, one per window, in either order. The loop tells them apart by their who
  // field.
  ASSERT_TRUE(testing::run_until_reports(builder, server, 2));
  for (const json& report : server.reports()) {
    SCOPED_TRACE(report["who"]);
    for (const std::string& url : urls) {
      // For the local window only the status is checked. The content is checked by the test above.
      if (report["who"] == "local") {
        EXPECT_EQ(report["results"][url]["status"], 200) << url;
      } else {
        EXPECT_EQ(report["results"][url], "failed") << url;
      }
    }
  }
}

// A window built for local pages that has gone on to a web page serves that page nothing of
// the local origin: no style sheet, script, image or fetch, and no local page in a frame.
TEST(LocalOrigin, IsRefusedToAWebPageInAWindowBuiltForLocalPages) {
  testing::UserFolders folders;
  testing::PageServer server;
  // The served page tries a style sheet, a script, an image, a fetch and a frame from the local
  // origin. Each element load resolves to 'loaded' or 'refused' through onload or onerror. The
  // frame check reports the frame's location, or a fixed text if reading it throws across origins.
  server.page("/page.html", testing::page_with_script(testing::report_function(server) + R"(
    const local = 'orvix-app://localhost';
    const load = (tag, attributes) => new Promise((resolve) => {
      const element = document.createElement(tag);
      element.onload = () => resolve('loaded');
      element.onerror = () => resolve('refused');
      Object.assign(element, attributes);
      document.body.append(element);
    });
    // A frame whose page was refused stays on its first, empty document of this origin.
    const framed = async () => {
      const frame = document.createElement('iframe');
      const loaded = new Promise((resolve) => { frame.onload = resolve; });
      frame.src = local + '/index.html';
      document.body.append(frame);
      await Promise.race([loaded, new Promise((resolve) => setTimeout(resolve, 3000))]);
      try {
        return frame.contentWindow.location.href;
      } catch (error) {
        return 'a page of another origin';
      }
    };
    (async () => {
      report({
        style: await load('link', {rel: 'stylesheet', href: local + '/styles.css'}),
        script: await load('script', {src: local + '/main.js'}),
        image: await load('img', {src: local + '/icon.svg'}),
        fetch: await fetch(local + '/index.html', {mode: 'no-cors'}).then(() => 'loaded', () => 'refused'),
        frame: await framed(),
      });
    })();)"));

  ApplicationBuilder builder;
  builder.setup([&](Application& a) -> std::expected<void, std::string> {
    WindowConfig config;
    config.label = "main";
    config.url = WebViewUrl::local("index.html");
    // The protocol check limits the redirect to the local scheme. If the script also runs on the
    // web page, that page is not sent away again.
    config.init_script = "if (location.protocol === 'orvix-app:') location.href = " +
                         json(server.url("/page.html")).dump() + ";";
    return testing::open(a, std::move(config));
  });
  ASSERT_TRUE(testing::run_until_reports(builder, server, 1));
  // 'about:blank' means the frame stayed on its first document, which shares the parent's origin
  // and so can be read. A loaded local page would have thrown and given the other text.
  EXPECT_EQ(server.reports()[0], json({{"style", "refused"},
                                       {"script", "refused"},
                                       {"image", "refused"},
                                       {"fetch", "refused"},
                                       {"frame", "about:blank"}}));
}

}  // namespace
}  // namespace orvix::platform
