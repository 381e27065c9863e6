// Every call is traced to one window and one committed document by its token: calls without
// a live token are refused, whatever page sends them.
#include <gtest/gtest.h>

#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

using nlohmann::json;

bool answer_by_name(Application&, CommandCall& call) {
  call.responder.resolve(call.command);
  return true;
}

// Posts straight to the native channel, as a page that has no token (or guesses one) would.
constexpr const char* kRawCalls = R"(
  const raw = (message) => window.webkit.messageHandlers.orvixBridge
      .postMessage(JSON.stringify(message)).then(() => 'answered', (error) => error.message);
  const rawCalls = async () => ({
    noToken: await raw({cmd: 'notify', args: {}}),
    guessedToken: await raw({token: '0'.repeat(32), cmd: 'notify', args: {}}),
    bridgeObject: typeof window.__ORVIX_BRIDGE__,
  });
)";

// The main window shows the page of the granted server; its same-origin popups open as
// "popup-0", "popup-1" and so on.
void show_in_main(ApplicationBuilder& builder, const testing::PageServer& server,
                  std::string path) {
  builder.on_command(answer_by_name).setup([&server, path](Application& a) -> std::expected<void, std::string> {
    if (auto granted = testing::grant_server(a, server.origin(), {"allow-desktop-ping", "allow-notify"});
        !granted)
      return granted;
    auto popups = std::make_shared<int>(0);
    WindowConfig config;
    config.label = "main";
    config.title = "main";
    config.url = WebViewUrl::remote(server.url(path));
    config.on_new_window = [&a, popups](const NewWindowRequest& request) {
      return testing::open_related(a, request, "popup-" + std::to_string((*popups)++));
    };
    if (auto opened = testing::open(a, std::move(config)); !opened) return opened;
    testing::allow_scripted_windows("main");
    return {};
  });
}

TEST(BridgeTrace, CallsWithoutTheDocumentsTokenAreRefused) {
  testing::UserFolders folders;
  testing::PageServer server;
  testing::PageServer frame_server;
  const std::string report = testing::report_function(server);
  server.page("/page.html", testing::page_with_script(report + kRawCalls + R"(
    (async () => {
      const own = await window.__ORVIX_BRIDGE__.invoke('notify', {}).catch((e) => ({refused: e}));
      report({who: 'page', own, ...await rawCalls()});
    })();)") + "<iframe src='" + frame_server.url("/frame.html") + "'></iframe>");
  frame_server.page("/frame.html", testing::page_with_script(report + kRawCalls + R"(
    rawCalls().then((calls) => report({who: 'frame', ...calls}));)"));

  ApplicationBuilder builder;
  show_in_main(builder, server, "/page.html");
  ASSERT_TRUE(testing::run_until_reports(builder, server, 2));

  const std::string refused = "Command notify not allowed by ACL";
  ASSERT_EQ(server.reports().size(), 2u);
  for (const json& calls : server.reports()) {
    SCOPED_TRACE(calls.dump());
    EXPECT_EQ(calls["noToken"], refused);
    EXPECT_EQ(calls["guessedToken"], refused);
    if (calls["who"] == "page") {
      // The same page with its own token is allowed.
      EXPECT_EQ(calls["own"], "notify");
      EXPECT_EQ(calls["bridgeObject"], "object");
    } else {
      EXPECT_EQ(calls["bridgeObject"], "undefined");
    }
  }
}

TEST(BridgeTrace, ADocumentIsRefusedOnceItsWindowHasMovedOn) {
  testing::UserFolders folders;
  testing::PageServer server;
  const std::string report = testing::report_function(server);
  server.page("/first.html", testing::page_with_script(
                                 "window.open(" + json(server.url("/holder.html")).dump() + ");"));
  server.page("/second.html", testing::page_with_script(R"(
    window.__ORVIX_BRIDGE__.invoke('desktop_ping', {}).then(() => { window.secondReady = true; });)"));
  // A popup of the same origin keeps the first document's bridge and calls through it before
  // and after the main window has moved on to the second document.
  server.page("/holder.html", testing::page_with_script(report + R"(
    (async () => {
      const kept = opener.__ORVIX_BRIDGE__;
      const call = () => kept.invoke('desktop_ping', {}).catch((e) => ({refused: e}));
      const before = await call();
      opener.location.href = )" + json(server.url("/second.html")).dump() + R"(;
      while (!(opener.secondReady === true)) await new Promise((r) => setTimeout(r, 20));
      const after = await Promise.race([call(), new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
      report({who: 'holder', before, after});
    })();)"));

  ApplicationBuilder builder;
  show_in_main(builder, server, "/first.html");
  ASSERT_TRUE(testing::run_until_reports(builder, server, 1));

  ASSERT_EQ(server.reports().size(), 1u);
  EXPECT_EQ(server.reports()[0]["before"], "desktop_ping");
  EXPECT_EQ(server.reports()[0]["after"], json({{"refused", "Command desktop_ping not allowed by ACL"}}));
}

// A granted page that sends arguments nested far too deep, or a message far larger than any
// call, is refused, and the program lives on.
TEST(BridgeTrace, ArgumentsNestedTooDeeplyOrTooLargeAreRefused) {
  testing::UserFolders folders;
  testing::PageServer server;
  server.page("/page.html", testing::page_with_script(testing::report_function(server) + R"(
    const nested = (depth) => {
      let deep = [];
      for (let i = 0; i < depth; ++i) deep = [deep];
      return window.__ORVIX_BRIDGE__.invoke('notify', {title: deep})
          .then(() => 'answered', (error) => String(error));
    };
    (async () => {
      const justPast = await nested(300);
      // Deeper than the page's own JSON.stringify goes, or than a recursive copy would survive.
      const far = await nested(100000);
      const big = await window.__ORVIX_BRIDGE__.invoke('notify', {title: 'x'.repeat(17 << 20)})
          .then(() => 'answered', (error) => String(error));
      const after = await window.__ORVIX_BRIDGE__.invoke('notify', {});
      report({justPast, far, big, after});
    })();)"));
  ApplicationBuilder builder;
  show_in_main(builder, server, "/page.html");
  ASSERT_TRUE(testing::run_until_reports(builder, server, 1));
  const json& reported = server.reports()[0];
  EXPECT_EQ(reported["justPast"], "invalid bridge message");
  EXPECT_NE(reported["far"], "answered");
  EXPECT_EQ(reported["big"], "bridge message larger than 16 MiB");
  EXPECT_EQ(reported["after"], "notify");
}

// A document that gets no token is told why, and its calls reject with that text instead of
// waiting forever. No real part here makes the system run out of randomness or WebKit commit
// an address that the URL parser refuses, so the document's start script hands itself the
// shell's refusal; it runs before the shell's token could arrive, so the first call waits.
TEST(BridgeTrace, ACallWaitingForATokenRejectsWhenTheDocumentGetsNone) {
  testing::UserFolders folders;
  testing::PageServer server;
  server.page("/page.html", testing::page_with_script(""));
  ApplicationBuilder builder;
  builder.on_command(answer_by_name).setup([&](Application& a) -> std::expected<void, std::string> {
    WindowConfig config;
    config.label = "main";
    config.url = WebViewUrl::remote(server.url("/page.html"));
    config.init_script = testing::report_function(server) + R"(
      const settled = (call) => call.then((answer) => ({answer}), (error) => ({refused: error}));
      const waiting = settled(window.__ORVIX_BRIDGE__.invoke('desktop_ping', {}));
      window.__ORVIX_BRIDGE_NATIVE__.refuse('no bridge token for this page: its address does not parse');
      (async () => {
        const later = await settled(window.__ORVIX_BRIDGE__.invoke('desktop_ping', {}));
        report({waiting: await waiting, later});
      })();)";
    return testing::open(a, std::move(config));
  });
  ASSERT_TRUE(testing::run_until_reports(builder, server, 1));

  const json refused = {{"refused", "no bridge token for this page: its address does not parse"}};
  EXPECT_EQ(server.reports()[0], json({{"waiting", refused}, {"later", refused}}));
}

// A popup's pages call through the bridge of the window that opened it: closing the popup
// leaves the opener's calls working, and once the opener is gone the popup's calls are still
// answered, with the refusal.
TEST(BridgeTrace, APopupAndItsOpenerAreAnsweredWhicheverClosesFirst) {
  testing::UserFolders folders;
  testing::PageServer server;
  const std::string report = testing::report_function(server);
  const std::string call_after = R"(
    const callAfter = async (closed) => {
      while (!closed()) await new Promise((r) => setTimeout(r, 20));
      const call = window.__ORVIX_BRIDGE__.invoke('desktop_ping', {}).catch((e) => ({refused: e}));
      return Promise.race([call, new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
    };)";
  server.page("/main.html", testing::page_with_script(report + call_after + R"(
    const first = window.open('/popup.html');
    window.open('/popup.html');
    callAfter(() => first.closed).then((answer) => report({who: 'main', answer}));)"));
  server.page("/popup.html", testing::page_with_script(report + call_after + R"(
    report({who: 'popup', ready: true});
    callAfter(() => !opener || opener.closed).then((answer) => report({who: 'popup', answer}));)"));

  Application* app = nullptr;
  ApplicationBuilder builder;
  show_in_main(builder, server, "/main.html");
  int ready = 0;
  server.on_report = [&](const json& got) {
    // Both popups are open: the first goes, then, once the opener has called, the opener.
    if (got.contains("ready") && ++ready == 2) {
      EXPECT_TRUE(app->window("popup-0")->destroy());
    } else if (got["who"] == "main") {
      EXPECT_TRUE(app->window("main")->destroy());
    } else if (got.contains("answer")) {
      app->exit(0);
    }
  };
  auto built = testing::build(builder);
  ASSERT_TRUE(built);
  app = built.get();
  ASSERT_EQ(app->run(), 0);

  std::vector<json> answers;
  for (const json& r : server.reports())
    if (r.contains("answer")) answers.push_back({r["who"], r["answer"]});
  EXPECT_EQ(answers, (std::vector<json>{
                         {"main", "desktop_ping"},
                         {"popup", {{"refused", "Command desktop_ping not allowed by ACL"}}}}));
}

}  // namespace
}  // namespace orvix::platform
