// A tiny HTTP/1.1 responder on a loopback port, for what the rig's Apache cannot be made to
// do: redirect to another host:port, show the headers it received, send a broken answer,
// leave "100 Continue" unsaid. The benchmarks serve from it too.
// It answers one request per connection and then closes it, or, with keep_alive, every
// request the client sends on the connection.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvix::testing {

// A socket listening on a free loopback port, and the port.
struct LoopbackListener {
  int socket = -1;
  int port = 0;
};

// Not listening, the port refuses every connection, as one whose server is down does, and
// stays this socket's until it listens.
inline LoopbackListener listen_on_loopback(bool listening = true) {
  LoopbackListener listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (listening) ::listen(listener.socket, 16);
  socklen_t length = sizeof address;
  ::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length);
  listener.port = ntohs(address.sin_port);
  return listener;
}

class HttpResponder {
 public:
  // Down: the port is held from the start, but refused until come_up().
  enum class Start { Up, Down };

  // The handler gets the request head (request line and headers) and returns the raw answer.
  explicit HttpResponder(std::function<std::string(const std::string&)> handler, bool keep_alive = false,
                         Start start = Start::Up)
      : HttpResponder([handler = std::move(handler)](const std::string& head, const std::string&) { return handler(head); },
                      keep_alive, start) {}
  // The same with the request's body too (of a known length).
  explicit HttpResponder(std::function<std::string(const std::string& head, const std::string& body)> handler,
                         bool keep_alive = false, Start start = Start::Up)
      : handler_(std::move(handler)), keep_alive_(keep_alive) {
    const LoopbackListener listener = listen_on_loopback(false);
    listener_ = listener.socket;
    port_ = listener.port;
    if (start == Start::Up) come_up();
  }

  // Starts listening and serving on the port.
  void come_up() {
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpResponder() {
    stop();
    ::close(listener_);
  }

  // Ends the serving, also of an answer still being sent.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // After the first `at_once` bytes of every answer, one byte per `pause` until the answer
  // is sent or the client has gone: a server that trickles.
  void trickle(std::size_t at_once, std::chrono::milliseconds pause) {
    trickle_after_ = at_once;
    trickle_pause_ = pause;
  }

  // Never answers "Expect: 100-continue", as some servers do not: the client waits out its
  // own timeout before it sends the body.
  void never_continue() { answers_continue_ = false; }

  int port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1") const { return "http://" + host + ":" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }
  int connections() const { return connections_; }
  // Answers not sent to their end: the client went away, or the serving was stopped first.
  int answers_unfinished() const { return answers_unfinished_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections_;
      do {
        std::string body;
        const std::string head = read_head(connection, body);
        if (head.empty()) break;
        {
          std::lock_guard guard(lock_);
          requests_.push_back(head);
        }
        const std::string answer = handler_(head, body);
        std::size_t sent = 0;
        while (sent < answer.size() && !stop_) {
          std::size_t piece = answer.size() - sent;
          if (sent >= trickle_after_) {
            std::this_thread::sleep_for(trickle_pause_.load());
            piece = 1;
          } else {
            piece = std::min(piece, trickle_after_ - sent);
          }
          const ssize_t n = ::send(connection, answer.data() + sent, piece, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        if (sent < answer.size()) ++answers_unfinished_;
      } while (keep_alive_ && !stop_);
      ::shutdown(connection, SHUT_WR);
      ::close(connection);
    }
  }

  std::string read_head(int connection, std::string& body) const {
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      pollfd ready{connection, POLLIN, 0};
      if (::poll(&ready, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = data.find("\r\n\r\n");
    std::string head = data.substr(0, end);
    // Read a request body to its end, so that closing never resets the connection early.
    const auto length_at = head.find("Content-Length: ");
    if (end != std::string::npos && length_at != std::string::npos) {
      if (answers_continue_ && head.find("\r\nExpect: 100-continue") != std::string::npos) {
        ::send(connection, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
      }
      const std::size_t length = std::stoul(head.substr(length_at + 16));
      body = data.substr(end + 4);
      while (body.size() < length) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return head;
  }

  std::function<std::string(const std::string&, const std::string&)> handler_;
  bool keep_alive_;
  std::atomic<bool> answers_continue_{true};
  std::atomic<std::size_t> trickle_after_{SIZE_MAX};
  std::atomic<std::chrono::milliseconds> trickle_pause_{};
  std::atomic<int> connections_{0};
  std::atomic<int> answers_unfinished_{0};
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orvix::testing
