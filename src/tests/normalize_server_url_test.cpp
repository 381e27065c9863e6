#include "src/commands/normalize_server_url.hpp"

#include <gtest/gtest.h>

namespace orvix::shell {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;  // the origin, or "error: " and the message
};

std::string outcome(std::string_view input) {
  const auto origin = normalize_server_url(input);
  return origin ? *origin : "error: " + origin.error();
}

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.input), c.expected) << "input \"" << c.input << "\"";
  }
}

TEST(NormalizeServerUrl, AnswersTheOrigin) {
  expect_cases({
      {"  Cloud.Example.COM \t", "https://cloud.example.com"},
      {"\xE3\x80\x80" "cloud.example.com\xC2\xA0\n", "https://cloud.example.com"},
      {"cloud.example.com/apps/files?dir=/#top", "https://cloud.example.com"},
      {"https://cloud.example.com/", "https://cloud.example.com"},
      {"HTTP://cloud.example.com", "http://cloud.example.com"},
      {"cloud.example.com:443", "https://cloud.example.com"},
      {"cloud.example.com:8443", "https://cloud.example.com:8443"},
      {"http://cloud.example.com:80/", "http://cloud.example.com"},
      {"http://cloud.example.com:443", "http://cloud.example.com:443"},
      {"localhost:8080", "https://localhost:8080"},
      {"192.168.1.10", "https://192.168.1.10"},
      {"http://0x7f.1:8080", "http://127.0.0.1:8080"},
      {"[::1]:8443", "https://[::1]:8443"},
      {"B\xC3\xBC" "cher.example", "https://xn--bcher-kva.example"},
      {"https://cloud.example.com:/", "https://cloud.example.com"},
  });
}

TEST(NormalizeServerUrl, RefusesWithItsMessages) {
  expect_cases({
      {"", "error: server URL is empty"},
      {" \t\r\n\xE2\x80\x83", "error: server URL is empty"},
      {"cloud.example.com:abc", "error: invalid server URL: invalid port number"},
      {"https://", "error: invalid server URL: empty host"},
      {"://cloud.example.com", "error: invalid server URL: relative URL without a base"},
      {"https://[::1", "error: invalid server URL: invalid IPv6 address"},
      {"https://300.1.1.1", "error: invalid server URL: invalid IPv4 address"},
      {"https://a b.example", "error: invalid server URL: invalid domain character"},
      {"xn--a.example", "error: invalid server URL: invalid international domain name"},
      {"ftp://files.example.com", "error: unsupported scheme \"ftp\" — use http(s)"},
      {"file:///etc/passwd", "error: unsupported scheme \"file\" — use http(s)"},
      {"Orvix://open/inbox", "error: unsupported scheme \"orvix\" — use http(s)"},
      {"user@cloud.example.com", "error: server URL must not contain credentials"},
      {"https://user:secret@cloud.example.com", "error: server URL must not contain credentials"},
      {"https://:secret@cloud.example.com", "error: server URL must not contain credentials"},
  });
}

TEST(NormalizeServerUrl, FirstFailingCheckDecides) {
  expect_cases({
      // Without "://" the scheme is never questioned: "https://" goes in front.
      {"mailto:someone@example.com", "error: server URL must not contain credentials"},
      {"ftp:files.example.com", "error: invalid server URL: invalid port number"},
      // The scheme is checked before the credentials.
      {"ftp://user@files.example.com", "error: unsupported scheme \"ftp\" — use http(s)"},
  });
}

TEST(NormalizeServerUrl, IsIdempotent) {
  for (const std::string_view input :
       {" Cloud.Example.COM/x", "http://h:8080", "[0:0::1]", "B\xC3\xBC" "cher.example:443"}) {
    const auto once = normalize_server_url(input);
    ASSERT_TRUE(once) << input;
    EXPECT_EQ(normalize_server_url(*once), once) << input;
  }
}

}  // namespace
}  // namespace orvix::shell
