// The server probe against loopback test servers of our own, one row per kind of answer.
#include "src/commands/server_address.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "sync/tests/http_responder.hpp"

namespace orvix::shell {
namespace {

using namespace std::chrono_literals;

struct Answer {
  Answer(std::string status, std::string content, bool length = true, std::string headers = "",
         std::chrono::milliseconds wait = 0ms)
      : status_line(std::move(status)), body(std::move(content)), announce_length(length),
        extra_headers(std::move(headers)), delay(wait) {}

  std::string status_line;
  std::string body;
  bool announce_length;  // false: no Content-Length, the end is the connection's end
  std::string extra_headers;
  std::chrono::milliseconds delay;
};

std::string raw(const Answer& a) {
  std::string head = "HTTP/1.1 " + a.status_line + "\r\nConnection: close\r\n" + a.extra_headers;
  if (a.announce_length) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  return head + "\r\n" + a.body;
}

// Answers by path; a path it was not told about gets 404.
class ProbeServer {
 public:
  explicit ProbeServer(std::map<std::string, Answer> answers)
      : answers_(std::move(answers)), responder_([this](const std::string& head) {
          const auto path = head.substr(4, head.find(' ', 4) - 4);
          const auto it = answers_.find(path);
          const Answer answer = it != answers_.end() ? it->second : Answer{"404 Not Found", "nope"};
          std::this_thread::sleep_for(answer.delay);
          return raw(answer);
        }) {}
  std::string origin() const { return responder_.url(); }
  std::vector<std::string> paths() {
    std::vector<std::string> paths;
    for (const auto& head : responder_.requests()) paths.push_back(head.substr(4, head.find(' ', 4) - 4));
    return paths;
  }
  testing::HttpResponder& responder() { return responder_; }

 private:
  std::map<std::string, Answer> answers_;
  testing::HttpResponder responder_;
};

// A JSON object of exactly `size` bytes: {"status":"ok"} padded with blanks.
std::string padded_health(std::size_t size) {
  std::string body = R"({"status":"ok")";
  body.append(size - body.size() - 1, ' ');
  return body + "}";
}

std::string not_orvix(const std::string& health, const std::string& config) {
  return "not a Orvix server? (/healthz answered " + health + ", /api/v1/config " + config + ")";
}

TEST(Probe, EachKindOfAnswer) {
  const Answer health_ok{"200 OK", R"({ "status" : "ok" })"};
  const Answer config_ok{"200 OK", R"({"features":[]})"};
  const struct {
    std::string what;
    std::map<std::string, Answer> answers;
    std::string outcome;  // "ok" or the message
    std::vector<std::string> asked;
  } cases[] = {
      {"healthy", {{"/healthz", health_ok}}, "ok", {"/healthz"}},
      {"an extra member, then a config object",
       {{"/healthz", {"200 OK", R"({"status":"ok","version":"2"})"}}, {"/api/v1/config", config_ok}},
       "ok", {"/healthz", "/api/v1/config"}},
      {"an extra member and no config",
       {{"/healthz", {"200 OK", R"({"status":"ok","version":"2"})"}}},
       not_orvix("200 OK", "404 Not Found"), {"/healthz", "/api/v1/config"}},
      {"204, then an empty config object",
       {{"/healthz", {"204 No Content", ""}}, {"/api/v1/config", {"200 OK", "{}"}}}, "ok",
       {"/healthz", "/api/v1/config"}},
      {"status not ok", {{"/healthz", {"200 OK", R"({"status":"down"})"}}},
       not_orvix("200 OK", "404 Not Found"), {"/healthz", "/api/v1/config"}},
      {"16,384 bytes with a length", {{"/healthz", {"200 OK", padded_health(16384)}}}, "ok", {"/healthz"}},
      {"16,384 bytes without a length", {{"/healthz", {"200 OK", padded_health(16384), false}}}, "ok",
       {"/healthz"}},
      {"16,385 bytes with a length", {{"/healthz", {"200 OK", padded_health(16385)}}},
       not_orvix("200 OK", "404 Not Found"), {"/healthz", "/api/v1/config"}},
      {"16,385 bytes without a length", {{"/healthz", {"200 OK", padded_health(16385), false}}},
       not_orvix("200 OK", "404 Not Found"), {"/healthz", "/api/v1/config"}},
      {"a config beyond the cap",
       {{"/api/v1/config", {"200 OK", "[" + std::string(20000, ' ') + "]", false}}},
       not_orvix("404 Not Found", "200 OK"), {"/healthz", "/api/v1/config"}},
      {"both 404", {}, not_orvix("404 Not Found", "404 Not Found"), {"/healthz", "/api/v1/config"}},
      {"a config that is not an object",
       {{"/healthz", {"500 Internal Server Error", ""}}, {"/api/v1/config", {"200 OK", "[]"}}},
       not_orvix("500 Internal Server Error", "200 OK"), {"/healthz", "/api/v1/config"}},
      {"a config answered 201",
       {{"/api/v1/config", {"201 Created", "{}"}}},
       not_orvix("404 Not Found", "201 Created"), {"/healthz", "/api/v1/config"}},
      {"an unknown status",
       {{"/healthz", {"999 Whatever", ""}}, {"/api/v1/config", {"418 Teapot", ""}}},
       not_orvix("999 <unknown status code>", "418 <unknown status code>"),
       {"/healthz", "/api/v1/config"}},
      {"redirects are not followed",
       {{"/healthz", {"301 Moved Permanently", "", true, "Location: /elsewhere\r\n"}},
        {"/api/v1/config", {"302 Found", "", true, "Location: /elsewhere\r\n"}},
        {"/elsewhere", health_ok}},
       not_orvix("301 Moved Permanently", "302 Found"), {"/healthz", "/api/v1/config"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeServer server(c.answers);
    const auto probed = probe_origin(server.origin());
    EXPECT_EQ(probed ? "ok" : probed.error(), c.outcome);
    EXPECT_EQ(server.paths(), c.asked);
  }
}

TEST(Probe, AServerThatStallsIsGivenUpAfterFiveSecondsWithoutTheSecondRequest) {
  ProbeServer server({{"/healthz", {"200 OK", R"({"status":"ok"})", true, "", 6s}}});
  const auto started = std::chrono::steady_clock::now();
  const auto probed = probe_origin(server.origin());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(probed);
  EXPECT_TRUE(probed.error().starts_with("could not reach server: error sending request for url (" +
                                         server.origin() + "/healthz): "))
      << probed.error();
  EXPECT_LT(took, 30s) << "the probe did not end";
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/healthz"}));
}

TEST(Probe, AServerThatTricklesIsStoppedByTheTimeLimit) {
  ProbeServer server({{"/healthz", {"200 OK", padded_health(4000), false}}});
  server.responder().trickle(100, 10ms);  // 40 s for the whole answer
  const auto started = std::chrono::steady_clock::now();
  const auto probed = probe_origin(server.origin());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the probe did not end";
  // The status came in time: an unread body is a failed step, and the next one fails too.
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), not_orvix("200 OK", "404 Not Found"));
}

// Sends the status and headers of /healthz at once and then nothing, until the client goes;
// every other path gets the one answer it was given. Each request on a thread of its own, so
// that the next one is answered while /healthz stalls.
class StallingHealthServer {
 public:
  explicit StallingHealthServer(std::string other_answer) : other_answer_(std::move(other_answer)) {
    const auto listener = testing::listen_on_loopback();
    listener_ = listener.socket;
    origin_ = "http://127.0.0.1:" + std::to_string(listener.port);
    accepting_ = std::thread([this] { accept_all(); });
  }
  ~StallingHealthServer() {
    stop_ = true;
    accepting_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
  }
  const std::string& origin() const { return origin_; }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  // Waits for the socket to be readable; false once the server stops.
  bool wait_readable(int socket) const {
    pollfd ready{socket, POLLIN, 0};
    while (!stop_) {
      if (::poll(&ready, 1, 50) > 0) return true;
    }
    return false;
  }
  void accept_all() {
    while (wait_readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) connections_.emplace_back([this, connection] { answer(connection); });
    }
  }
  void answer(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && wait_readable(connection)) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
    }
    const std::string answer = path == "/healthz"
                                   ? "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n"
                                   : other_answer_;
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    // The client's end of the connection, or the server's.
    while (path == "/healthz" && wait_readable(connection) &&
           ::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(connection);
  }

  std::string other_answer_;
  int listener_ = -1;
  std::string origin_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::thread> connections_;  // used by the accepting thread only
  std::thread accepting_;
};

TEST(Probe, AHealthzThatStallsInItsBodyIsAFailedStepThatGoesOnToTheConfig) {
  const struct {
    std::string config_answer;
    std::string outcome;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", "ok"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       not_orvix("200 OK", "404 Not Found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    StallingHealthServer server(c.config_answer);
    const auto probed = probe_origin(server.origin());
    EXPECT_EQ(probed ? "ok" : probed.error(), c.outcome);
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/healthz", "/api/v1/config"}));
  }
}

TEST(Probe, AnOriginThatNobodyServesCannotBeReached) {
  std::string origin;
  {
    ProbeServer gone({});
    origin = gone.origin();
  }
  const auto probed = probe_origin(origin);
  ASSERT_FALSE(probed);
  // The message names the URL and the kind of failure.
  EXPECT_TRUE(probed.error().starts_with("could not reach server: error sending request for url (" +
                                         origin + "/healthz): Failed to connect to 127.0.0.1 port " +
                                         origin.substr(origin.rfind(':') + 1)))
      << probed.error();
  EXPECT_TRUE(probed.error().ends_with("Couldn't connect to server")) << probed.error();
}

TEST(Probe, ProbeServerAnswersTheNormalisedOrigin) {
  ProbeServer server({{"/healthz", {"200 OK", R"({"status":"ok"})"}}});
  EXPECT_EQ(probe_server("  " + server.origin() + "/some/page?x#y").dump(),
            R"({"ok":true,"normalizedOrigin":")" + server.origin() + R"("})");
  EXPECT_EQ(probe_server(" ").dump(),
            R"({"ok":false,"normalizedOrigin":"","error":"server URL is empty"})");
  EXPECT_EQ(probe_server(server.origin() + ":x").dump(),
            R"({"ok":false,"normalizedOrigin":"","error":"invalid server URL: invalid port number"})");
  ProbeServer other({});
  EXPECT_EQ(probe_server(other.origin()).dump(),
            R"({"ok":false,"normalizedOrigin":")" + other.origin() + R"(","error":")" +
                not_orvix("404 Not Found", "404 Not Found") + R"("})");
}

}  // namespace
}  // namespace orvix::shell
