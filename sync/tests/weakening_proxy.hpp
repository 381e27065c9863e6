// Loopback proxies in front of a real WebDAV server, for answers the rig's Apache does not
// write itself: a rewriting proxy changes every answer's head lines and body as it is told,
// and the weakening proxy marks every ETag it passes on weak, as some servers and caching
// proxies do: in ETag headers and in the getetag properties of listings. Everything else goes
// through as the server sent it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sync/tests/http_responder.hpp"

namespace orvix::testing {

class RewritingProxy {
 public:
  using LineRewrite = std::function<std::string(const std::string& name, std::string line)>;
  using BodyRewrite = std::function<std::string(std::string body)>;

  // `server` is "http://127.0.0.1:PORT". Each head line of an answer goes through
  // `rewrite_line` with its lower-case name, its body through `rewrite_body`.
  RewritingProxy(const std::string& server, LineRewrite rewrite_line, BodyRewrite rewrite_body)
      : port_(std::stoi(server.substr(server.rfind(':') + 1))),
        rewrite_line_(std::move(rewrite_line)),
        rewrite_body_(std::move(rewrite_body)),
        responder_([this](const std::string& head, const std::string& body) { return forward(head, body); }) {}

  std::string url() const { return responder_.url(); }

 private:
  // Asked in HTTP/1.0 and closed after its answer, the server sends the answer whole, never
  // in chunks, and ends it by closing.
  std::string forward(const std::string& head, const std::string& body) const {
    const auto lines = lines_of(head);
    std::string request = lines[0].substr(0, lines[0].rfind(' ')) + " HTTP/1.0\r\n";
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string name = name_of(lines[i]);
      if (name != "expect" && name != "connection") request += lines[i] + "\r\n";
    }
    return rewritten(exchange(request + "Connection: close\r\n\r\n" + body));
  }

  static std::vector<std::string> lines_of(const std::string& head) {
    std::vector<std::string> lines;
    std::istringstream in(head);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
  }

  static std::string name_of(const std::string& line) {
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }

  std::string exchange(const std::string& request) const {
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    std::string answer;
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(connection, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      for (ssize_t n; (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
    ::close(connection);
    return answer;
  }

  std::string rewritten(const std::string& answer) const {
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    std::string head;
    for (std::string line : lines_of(answer.substr(0, end))) {
      const std::string name = name_of(line);
      if (name == "content-length" || name == "connection" || name == "keep-alive") continue;
      head += rewrite_line_(name, line) + "\r\n";
    }
    const std::string body = rewrite_body_(answer.substr(end + 4));
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  int port_;
  LineRewrite rewrite_line_;
  BodyRewrite rewrite_body_;
  HttpResponder responder_;
};

class TagWeakeningProxy : public RewritingProxy {
 public:
  explicit TagWeakeningProxy(const std::string& server) : RewritingProxy(server, weakened_line, weakened_body) {}

 private:
  static std::string weakened_line(const std::string& name, std::string line) {
    if (const auto quote = line.find('"'); name == "etag" && quote != std::string::npos && line[quote - 1] != '/') {
      line.insert(quote, "W/");
    }
    return line;
  }

  static std::string weakened_body(std::string body) {
    constexpr std::string_view kProperty = "getetag>\"";  // the opening tag's end, then a strong tag
    for (auto at = body.find(kProperty); at != std::string::npos; at = body.find(kProperty, at + kProperty.size() + 2)) {
      body.insert(at + kProperty.size() - 1, "W/");
    }
    return body;
  }
};

}  // namespace orvix::testing
