// A loopback proxy in front of a real WebDAV server that alters its answers the way other
// servers and caching proxies answer: tags marked weak, no ETag on writes, or 200 for an
// overwrite. Everything else goes through as the server sent it. Apache cannot be made to
// answer so itself (its tags are weak only for a second after a change; it always tells a
// HEAD the tag, and answers an overwrite 204).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sync/tests/http_responder.hpp"

namespace orvix::testing {

enum class Alteration {
  WeakenTags,           // every ETag, in headers and in listings, marked weak
  NoTagOnWrites,        // no ETag header in the answers to PUT and HEAD; listings keep theirs
  OverwriteAnswers200,  // a PUT answered 204 is answered 200 instead
};

class AlteringProxy {
 public:
  // `server` is "http://127.0.0.1:PORT".
  AlteringProxy(const std::string& server, Alteration alteration)
      : port_(std::stoi(server.substr(server.rfind(':') + 1))),
        alteration_(alteration),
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
    return altered(exchange(request + "Connection: close\r\n\r\n" + body), method);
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

  std::string altered(const std::string& answer, const std::string& method) const {
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    const bool write_answer = method == "PUT" || method == "HEAD";
    std::string head;
    for (std::string line : lines_of(answer.substr(0, end))) {
      const std::string name = name_of(line);
      if (name == "content-length" || name == "connection" || name == "keep-alive") continue;
      if (name == "etag" && alteration_ == Alteration::NoTagOnWrites && write_answer) continue;
      if (const auto quote = line.find('"'); alteration_ == Alteration::WeakenTags && name == "etag" &&
                                             quote != std::string::npos && line[quote - 1] != '/') {
        line.insert(quote, "W/");
      }
      if (alteration_ == Alteration::OverwriteAnswers200 && method == "PUT" && line.starts_with("HTTP/1.1 204 ")) {
        line = "HTTP/1.1 200 OK";
      }
      head += line + "\r\n";
    }
    std::string body = answer.substr(end + 4);
    if (alteration_ == Alteration::WeakenTags) weaken_listed_tags(body);
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  static void weaken_listed_tags(std::string& body) {
    constexpr std::string_view kProperty = "getetag>\"";  // the opening tag's end, then a strong tag
    for (auto at = body.find(kProperty); at != std::string::npos; at = body.find(kProperty, at + kProperty.size() + 2)) {
      body.insert(at + kProperty.size() - 1, "W/");
    }
  }

  int port_;
  Alteration alteration_;
  HttpResponder responder_;
};

}  // namespace orvix::testing
