// Loopback proxies in front of a real WebDAV server, for answers the rig's Apache does not
// write itself: a rewriting proxy changes every answer's head lines and body as it is told,
// and the altering proxy answers the way other servers and caching proxies do: tags marked
// weak, no ETag on writes, or 200 for an overwrite. Everything else goes through as the
// server sent it. Apache cannot be made to answer so itself (its tags are weak only for a
// second after a change; it always tells a HEAD the tag, and answers an overwrite 204).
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
  // An empty line returned leaves the line out.
  using LineRewrite =
      std::function<std::string(const std::string& method, const std::string& name, std::string line)>;
  using BodyRewrite = std::function<std::string(std::string body)>;

  // `server` is "http://127.0.0.1:PORT". Each head line of an answer goes through
  // `rewrite_line` with the request's method and the line's lower-case name, its body through
  // `rewrite_body`.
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
    const std::string method = lines[0].substr(0, lines[0].find(' '));
    return rewritten(exchange(request + "Connection: close\r\n\r\n" + body), method);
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

  std::string rewritten(const std::string& answer, const std::string& method) const {
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    std::string head;
    for (std::string line : lines_of(answer.substr(0, end))) {
      const std::string name = name_of(line);
      if (name == "content-length" || name == "connection" || name == "keep-alive") continue;
      if (line = rewrite_line_(method, name, std::move(line)); !line.empty()) head += line + "\r\n";
    }
    const std::string body = rewrite_body_(answer.substr(end + 4));
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  int port_;
  LineRewrite rewrite_line_;
  BodyRewrite rewrite_body_;
  HttpResponder responder_;
};

enum class Alteration {
  WeakenTags,           // every ETag, in headers and in listings, marked weak
  NoTagOnWrites,        // no ETag header in the answers to PUT and HEAD; listings keep theirs
  OverwriteAnswers200,  // a PUT answered 204 is answered 200 instead
};

class AlteringProxy : public RewritingProxy {
 public:
  AlteringProxy(const std::string& server, Alteration alteration)
      : RewritingProxy(
            server,
            [alteration](const std::string& method, const std::string& name, std::string line) {
              return altered_line(alteration, method, name, std::move(line));
            },
            [alteration](std::string body) {
              return alteration == Alteration::WeakenTags ? weakened_body(std::move(body)) : body;
            }) {}

 private:
  static std::string altered_line(Alteration alteration, const std::string& method, const std::string& name,
                                  std::string line) {
    switch (alteration) {
      case Alteration::WeakenTags:
        if (const auto quote = line.find('"'); name == "etag" && quote != std::string::npos && line[quote - 1] != '/') {
          line.insert(quote, "W/");
        }
        return line;
      case Alteration::NoTagOnWrites:
        return name == "etag" && (method == "PUT" || method == "HEAD") ? std::string() : line;
      case Alteration::OverwriteAnswers200:
        return method == "PUT" && line.starts_with("HTTP/1.1 204 ") ? std::string("HTTP/1.1 200 OK") : line;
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
