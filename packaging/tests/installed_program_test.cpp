// The program as installed into a DESTDIR, started in a desktop session of its own, shows its
// stored server's page, which asks it for its version through the bridge.
#include <cstdlib>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/percent.hpp"
#include "platform/webview/generated_config.hpp"
#include "src/tests/desktop_session.hpp"
#include "sync/tests/http_responder.hpp"

namespace orvix::testing {
namespace {

using nlohmann::json;

// Calls desktop_ping through the bridge and reports either the answer or the error as
// percent-encoded JSON in the query of a /report request.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
window.__ORVIX_BRIDGE__.invoke('desktop_ping', {}).then(
    (answer) => fetch('/report?' + encodeURIComponent(JSON.stringify(answer))),
    (error) => fetch('/report?' + encodeURIComponent(JSON.stringify({error}))));
</script></body></html>)";

// Takes the request target between offset 4 and the next space, which fits a "GET " request: "GET
// /report?x HTTP/1.1" gives "/report?x".
std::string answer(const std::string& head) {
  const std::string path = head.substr(4, head.find(' ', 4) - 4);
  if (path == "/") {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(std::string(kPage).size()) + "\r\nConnection: close\r\n\r\n" + kPage;
  }
  // Reports are acknowledged with an empty 204; every other path gets 404.
  const char* status = path.starts_with("/report?") ? "204 No Content" : "404 Not Found";
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Parses the query after the 8 characters of "/report?" without exceptions. Unparsable text gives
// a discarded JSON value, which still ends the wait and then fails the comparison.
std::optional<json> first_report(HttpResponder& server) {
  for (const auto& head : server.requests()) {
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    if (path.starts_with("/report?")) return json::parse(base::percent_decode(path.substr(8)), nullptr, false);
  }
  return std::nullopt;
}

TEST(InstalledProgram, StartsAndAnswersItsVersionThroughTheBridge) {
  // Installs the build with prefix /usr under a temporary DESTDIR, so the executable ends up at
  // destination/usr/bin.
  TempFolder destination;
  const std::string install = "DESTDIR='" + destination.path().string() + "' cmake --install '" +
                              ORVIX_BUILD_DIR + "' --prefix /usr >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0);

  HttpResponder server(answer);
  PrivateBus bus;
  PrivateDisplay display;
  ProgramHome home;
  // Written before the program starts, so its first run finds serverUrl pointing at the local
  // responder.
  const auto settings = home.data() / platform::embedded_identity().identifier / "settings.json";
  std::filesystem::create_directories(settings.parent_path());
  ASSERT_TRUE(base::write_file_atomically(settings, json{{"serverUrl", server.url()}}.dump(),
                                          base::FileAccess::Default));
  Program::Options options;
  options.executable = (destination / "usr/bin/orvix-desktop").string();
  Program program(home, bus, &display, options);

  std::optional<json> reported;
  // Polls until a report arrives; on timeout the program's error output is shown.
  EXPECT_TRUE(eventually([&] { return (reported = first_report(server)).has_value(); }))
      << program.errors();
  EXPECT_EQ(reported, json({{"version", "0.1.0"}, {"platform", "linux"}}));
  program.terminate();
  // The program must also end with status 0 once it is asked to terminate.
  EXPECT_EQ(program.wait(), 0) << program.errors();
}

}  // namespace
}  // namespace orvix::testing
