// The real program with a stored server of the test's own: links given at start-up and by a
// later start are queued and read back by the server's page through desktop_ready, and the
// later start ends with 0 before it shows any window; a server that is down at the start is
// shown once it is up.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "platform/webview/generated_config.hpp"
#include "src/tests/desktop_session.hpp"
#include "src/tests/link_server.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

const std::string kAppId = platform::embedded_identity().identifier;

struct ServerSession {
  PrivateBus bus;
  PrivateDisplay display;
  ProgramHome home;
  LinkServer server;

  explicit ServerSession(HttpResponder::Start start = HttpResponder::Start::Up) : server(start) {
    const auto settings = home.data() / kAppId / "settings.json";
    std::filesystem::create_directories(settings.parent_path());
    EXPECT_TRUE(base::write_file_atomically(settings, json{{"serverUrl", server.origin()}}.dump(),
                                            base::FileAccess::Default));
  }
  std::unique_ptr<Program> start(std::vector<std::string> args) {
    Program::Options options;
    options.args = std::move(args);
    return std::make_unique<Program>(home, bus, &display, std::move(options));
  }
};

json mail(const std::string& to, const std::string& subject = "") {
  return {{"path", "/mail"},
          {"state", {{"compose", {{"to", to}, {"subject", subject}, {"body", ""}, {"cc", ""}, {"bcc", ""}}}}}};
}

json taken(const std::string& why, const json& pending) {
  return {{"why", why}, {"answer", {{"pending", pending}}}};
}

TEST(Links, ALaterStartQueuesItsLinksAndEndsBeforeAnyWindow) {
  ServerSession session;
  auto first = session.start({});
  ASSERT_TRUE(session.display.wait_for_map()) << first->errors();
  ASSERT_EQ(session.server.report_after(0), taken("load", json::array())) << first->errors();

  const struct {
    std::string what;
    std::vector<std::string> args;
    json pending;  // null: nothing queued
  } cases[] = {
      {"a mail link", {"mailto:ann@example.org?subject=Hi%20there&to=x@y"},
       json::array({mail("ann@example.org", "Hi there")})},
      {"a route link", {"orvix://open/calendar"}, json::array({{{"path", "/calendar"}}})},
      {"--minimized and a route link", {"--minimized", "orvix://open/files"}, nullptr},
      {"a route that is none", {"orvix://open/Files"}, nullptr},
      {"no argument", {}, nullptr},
      {"a mail link again", {"mailto:bob@example.org"}, json::array({mail("bob@example.org")})},
  };
  std::size_t seen = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto second = session.start(c.args);
    EXPECT_EQ(second->wait(), 0) << second->errors();
    if (c.pending.is_null()) continue;
    // What a start before queued shows up here too: the page takes everything at once.
    EXPECT_EQ(session.server.report_after(seen), taken("event", c.pending));
    seen = session.server.reports().size();
  }
  EXPECT_EQ(session.display.maps(), 1u) << "a later start showed a window";
  first->terminate();
  EXPECT_EQ(first->wait(), 0) << first->errors();
}

// As at a start before the network is up, or while the server restarts: the main window asks
// again by itself, after waits that grow, and shows the page once the server answers.
TEST(Server, AServerThatIsDownAtTheStartIsShownWithoutATouchOnceItIsUp) {
  ServerSession session(HttpResponder::Start::Down);
  auto program = session.start({});
  ASSERT_TRUE(session.display.wait_for_map()) << program->errors();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  session.server.come_up();
  EXPECT_EQ(session.server.report_after(0), taken("load", json::array())) << program->errors();
}

TEST(Links, LinksOfTheStartAreQueuedBeforeThePageAsks) {
  const struct {
    std::string what;
    std::vector<std::string> args;
    json pending;
    std::size_t maps;  // every accepted link brings the main window forward, also a hidden one
  } cases[] = {
      {"one route link", {"orvix://open/mail"}, json::array({{{"path", "/mail"}}}), 1},
      // Mail links anywhere, in order; a text that is not UTF-8 is skipped.
      {"mail links among others",
       {"mailto:a@example.org", "\xff\xfe", "https://example.org", "mailto:b@example.org?subject=2"},
       json::array({mail("a@example.org"), mail("b@example.org", "2")}), 1},
      {"a mail link, hidden", {"--minimized", "mailto:a@example.org"},
       json::array({mail("a@example.org")}), 1},
      {"a route link beside another argument, hidden", {"orvix://open/mail", "--minimized"},
       json::array(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerSession session;
    auto program = session.start(c.args);
    EXPECT_EQ(session.server.report_after(0), taken("load", c.pending)) << program->errors();
    program->terminate();
    EXPECT_EQ(program->wait(), 0) << program->errors();
    EXPECT_EQ(session.display.maps(), c.maps);
  }
}

}  // namespace
}  // namespace orvix::testing
