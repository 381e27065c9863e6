// A server of the tests' own for the real program's main window: one page that reads the
// link queue through desktop_ready and reports every answer back to the server, and a
// "/healthz" that passes the probe.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/percent.hpp"
#include "src/tests/desktop_session.hpp"
#include "sync/tests/http_responder.hpp"

namespace orvix::testing {

// The server's page: it takes the queue once it listens, and again at every "desktop:pending",
// and tells the server each answer.
inline constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>
const bridge = window.__ORVIX_BRIDGE__;
const report = (value) => fetch('/report?' + encodeURIComponent(JSON.stringify(value)));
const take = async (why) => report({why, answer: await bridge.invoke('desktop_ready', {})});
bridge.listen('desktop:pending', () => take('event')).then(() => take('load'),
                                                           (error) => report({error}));
</script></body></html>)";

// The path of a request head's first line.
inline std::string request_path(const std::string& head) {
  return head.substr(4, head.find(' ', 4) - 4);
}

class LinkServer {
 public:
  explicit LinkServer(HttpResponder::Start start = HttpResponder::Start::Up)
      : responder_([](const std::string& head) {
          const std::string path = request_path(head);
          if (path == "/") {
            return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(std::string(kPage).size()) + "\r\nConnection: close\r\n\r\n" + kPage;
          }
          if (path == "/healthz") {
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
                               R"({"status":"ok"})");
          }
          const char* status = path.starts_with("/report?") ? "204 No Content" : "404 Not Found";
          return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }, false, start) {}
  std::string origin() const { return responder_.url(); }
  void come_up() { responder_.come_up(); }
  // How often the probe asked for "/healthz".
  std::size_t probes() {
    return std::ranges::count_if(responder_.requests(),
                                 [](const std::string& head) { return head.starts_with("GET /healthz "); });
  }
  // The page's reports so far, oldest first.
  std::vector<nlohmann::json> reports() {
    std::vector<nlohmann::json> found;
    for (const auto& head : responder_.requests()) {
      const std::string path = request_path(head);
      if (!path.starts_with("/report?")) continue;
      found.push_back(nlohmann::json::parse(base::percent_decode(path.substr(8)), nullptr, false));
    }
    return found;
  }
  // Waits for the next report after the `seen` first ones.
  std::optional<nlohmann::json> report_after(std::size_t seen) {
    std::optional<nlohmann::json> next;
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

}  // namespace orvix::testing
