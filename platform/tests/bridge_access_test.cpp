// Which window, showing a page of which origin, may call which command: the access table
// applied end to end by real web views.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "platform/webview/framework_manifests.hpp"
#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

using nlohmann::json;
using testing::kAppCommands;

// What the window under test shows: a local page, a page of the server granted permissions, a page
// of a server granted nothing, or a popup that the granted server's page opens.
enum class Shows { LocalPage, GrantedServer, OtherServer, PopupOfGrantedServer };

struct Scenario {
  const char* name;
  const char* label;
  Shows shows;
  // The label names the window the page runs in. Every command outside allowed must come back
  // refused with the ACL text.
  std::set<std::string> allowed;  // of the 21; "listen" for listening to events
};

// Lets gtest print a scenario by its name in failure messages.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Every one of the commands plus "listen", built once by an immediately invoked lambda.
const std::set<std::string> kEverything = [] {
  std::set<std::string> all(kAppCommands.begin(), kAppCommands.end());
  all.insert("listen");
  return all;
}();

// The test's command handler: answers each of the 21 with its own name, unless asked not to
// take the call.
bool answer_by_name(Application&, CommandCall& call) {
  // Returning false here means the handler does not take the call.
  if (std::ranges::find(kAppCommands, call.command) == kAppCommands.end()) return false;
  // value() defaults to false when the key is absent, so only an explicit "decline": true
  // declines.
  if (call.args.is_object() && call.args.value("decline", false)) return false;
  call.responder.resolve(call.command);
  return true;
}

// The permissions that setup grants the server's pages.
const std::vector<std::string> kServerGrant = {
    std::string(kListenPermission), std::string(kUnlistenPermission), "allow-desktop-ping",
    "allow-set-badge", "allow-notify", "allow-desktop-ready"};

class BridgeAccess : public ::testing::TestWithParam<Scenario> {};

TEST_P(BridgeAccess, EachCommandIsAllowedOrRefusedWithTheText) {
  const Scenario& scenario = GetParam();
  testing::UserFolders folders;
  testing::PageServer granted;
  testing::PageServer other;
  // The report's "who" shows which page sent it. The result is "popup" only when the popup is the
  // page under test.
  const std::string who = scenario.shows == Shows::PopupOfGrantedServer ? "popup" : "page";
  const std::string calls = testing::call_each(who, kAppCommands, granted);
  granted.page("/page.html", testing::page_with_script(calls));
  granted.page("/popup.html", testing::page_with_script(calls));
  granted.page("/opener.html", testing::page_with_script(
                                   "window.open(" + json(granted.url("/popup.html")).dump() + ");"));
  other.page("/page.html", testing::page_with_script(calls));

  ApplicationBuilder builder;
  builder.on_command(answer_by_name).setup([&](Application& a) -> std::expected<void, std::string> {
    if (auto added = testing::grant_server(a, granted.origin(), kServerGrant); !added) return added;

    WindowConfig config;
    config.label = scenario.label;
    config.title = "under test";
    switch (scenario.shows) {
      case Shows::LocalPage:
        config.url = WebViewUrl::local("index.html");
        // The local page is not served by the test's server, so it gets the calls as its start
        // script.
        config.init_script = calls;
        break;
      case Shows::GrantedServer: config.url = WebViewUrl::remote(granted.url("/page.html")); break;
      case Shows::OtherServer: config.url = WebViewUrl::remote(other.url("/page.html")); break;
      case Shows::PopupOfGrantedServer:
        config.url = WebViewUrl::remote(granted.url("/opener.html"));
        // The opener's window.open is answered by opening the popup as a related window labelled
        // "popup-0".
        config.on_new_window = [&a](const NewWindowRequest& request) {
          return testing::open_related(a, request, "popup-0");
        };
        break;
    }
    if (auto opened = testing::open(a, std::move(config)); !opened) return opened;
    testing::allow_scripted_windows("under test");
    return {};
  });
  // Runs the application until the granted server has received one report.
  const auto app = testing::run_until_reports(builder, granted, 1);
  ASSERT_TRUE(app);

  ASSERT_EQ(granted.reports()[0]["who"], who);
  const json& results = granted.reports()[0]["results"];
  // Each command plus "listen" is checked, so a command missing from the results fails rather than
  // being skipped.
  for (const std::string& command : kEverything) {
    SCOPED_TRACE(command);
    // A refused listen is reported under the name kListenCommand, not "listen".
    const std::string name = command == "listen" ? std::string(kListenCommand) : command;
    // A refusal is an object holding the ACL text. A granted listen answers "ok". Any other
    // granted command answers its own name, as answer_by_name resolves.
    const json expected = !scenario.allowed.contains(command) ? json{{"refused", "Command " + name + " not allowed by ACL"}}
                          : command == "listen"               ? json("ok")
                                                              : json(command);
    EXPECT_EQ(results[command], expected);
  }
}

// The commands the server grant lets a page of that server call, checked only when the page is in
// the main window.
const std::set<std::string> kServerCommands = {"notify", "set_badge", "desktop_ping",
                                               "desktop_ready", "listen"};

// A local page gets everything in "main" and "settings" and nothing under any other label. The
// granted server is allowed its set only in "main". The server with no grant, and the granted
// server's popup, get nothing. The last argument names each test after its scenario.
INSTANTIATE_TEST_SUITE_P(
    Windows, BridgeAccess,
    ::testing::Values(
        Scenario{"LocalPageInMain", "main", Shows::LocalPage, kEverything},
        Scenario{"LocalPageInSettings", "settings", Shows::LocalPage, kEverything},
        Scenario{"LocalPageInAnotherWindow", "other", Shows::LocalPage, {}},
        Scenario{"GrantedServerInMain", "main", Shows::GrantedServer, kServerCommands},
        Scenario{"GrantedServerInAnotherWindow", "settings", Shows::GrantedServer, {}},
        Scenario{"OtherServerInMain", "main", Shows::OtherServer, {}},
        Scenario{"GrantedServerInPopup", "main", Shows::PopupOfGrantedServer, {}}),
    [](const ::testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvix::platform
