// The real program with a stored server of the test's own: links given at start-up and by a
// later start are queued and read back by the server's page through desktop_ready, and the
// later start ends with 0 before it shows any window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/percent.hpp"
#include "platform/services/single_instance.hpp"
#include "platform/webview/generated_config.hpp"
#include "src/tests/desktop_session.hpp"
#include "sync/tests/http_responder.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

const std::string kAppId = platform::embedded_identity().identifier;

// The server's page: it takes the queue once it listens, and again at every "desktop:pending",
// and tells the server each answer.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
const bridge = window.__ORVIX_BRIDGE__;
const report = (value) => fetch('/report?' + encodeURIComponent(JSON.stringify(value)));
const take = async (why) => report({why, answer: await bridge.invoke('desktop_ready', {})});
bridge.listen('desktop:pending', () => take('event')).then(() => take('load'),
                                                           (error) => report({error}));
</script></body></html>)";

class LinkServer {
 public:
  LinkServer()
      : responder_([](const std::string& head) {
          const std::string path = head.substr(4, head.find(' ', 4) - 4);
          if (path == "/") {
            return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(std::string(kPage).size()) + "\r\nConnection: close\r\n\r\n" + kPage;
          }
          const char* status = path.starts_with("/report?") ? "204 No Content" : "404 Not Found";
          return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }) {}
  std::string origin() const { return responder_.url(); }
  // The page's reports so far, oldest first.
  std::vector<json> reports() {
    std::vector<json> found;
    for (const auto& head : responder_.requests()) {
      const std::string path = head.substr(4, head.find(' ', 4) - 4);
      if (!path.starts_with("/report?")) continue;
      found.push_back(json::parse(base::percent_decode(path.substr(8)), nullptr, false));
    }
    return found;
  }
  // Waits for the next report after the `seen` first ones.
  std::optional<json> report_after(std::size_t seen) {
    std::optional<json> next;
    eventually([&] {
      const auto all = reports();
      if (all.size() > seen) next = all[seen];
      return next.has_value();
    });
    return next;
  }

 private:
  HttpResponder responder_;
};

struct ServerSession {
  PrivateBus bus;
  PrivateDisplay display;
  ProgramHome home;
  LinkServer server;

  ServerSession() {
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

TEST(Links, LinksOfTheStartAreQueuedBeforeThePageAsks) {
  const struct {
    std::string what;
    std::vector<std::string> args;
    json pending;
  } cases[] = {
      {"one route link", {"orvix://open/mail"}, json::array({{{"path", "/mail"}}})},
      // Mail links anywhere, in order; a text that is not UTF-8 is skipped.
      {"mail links among others",
       {"mailto:a@example.org", "\xff\xfe", "https://example.org", "mailto:b@example.org?subject=2"},
       json::array({mail("a@example.org"), mail("b@example.org", "2")})},
      {"a route link beside another argument", {"orvix://open/mail", "--minimized"}, json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerSession session;
    auto program = session.start(c.args);
    EXPECT_EQ(session.server.report_after(0), taken("load", c.pending)) << program->errors();
    program->terminate();
    EXPECT_EQ(program->wait(), 0) << program->errors();
  }
}

}  // namespace
}  // namespace orvix::testing
