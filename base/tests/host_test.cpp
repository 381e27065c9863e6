// Hosts of special URLs: IPv4 number forms, IPv6, international domain names and the
// characters no domain may hold.
#include <gtest/gtest.h>

#include <string>

#include "base/url.hpp"

namespace orvix::base {
namespace {

struct Case {
  std::string_view host;      // as written between "http://" and "/"
  std::string_view expected;  // the serialised host, or "error: " and the reason
};

std::string host_of(std::string_view written) {
  const auto url = parse_url("http://" + std::string(written) + "/");
  if (!url) return "error: " + std::string(url_error_text(url.error()));
  return url->host.value_or("(null)");
}

void expect_hosts(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "host \"" << c.host << "\"");
    EXPECT_EQ(host_of(c.host), c.expected);
  }
}

TEST(UrlHost, Ipv4InEveryNumberForm) {
  expect_hosts({
      {"192.168.0.1", "192.168.0.1"},
      {"0xC0.0250.0.1", "192.168.0.1"},
      {"0300.0250.0000.0001", "192.168.0.1"},
      {"0xc0a80001", "192.168.0.1"},
      {"3232235521", "192.168.0.1"},
      {"192.0x00A80001", "192.168.0.1"},
      {"192.168.1", "192.168.0.1"},
      {"127.1", "127.0.0.1"},
      {"0x", "0.0.0.0"},
      {"0", "0.0.0.0"},
      {"1.2.3.4.", "1.2.3.4"},
      {"4294967295", "255.255.255.255"},
      {"%31%32%37.0.0.1", "127.0.0.1"},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90"
       "\xEF\xBC\x8E\xEF\xBC\x91",
       "127.0.0.1"},  // full-width digits and full stops
      {"\xEF\xBC\x90\xEF\xBC\xB8\xEF\xBD\x83\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x90\xEF\xBC\x92"
       "\xEF\xBC\x95\xEF\xBC\x90\xEF\xBD\xA1\xEF\xBC\x90\xEF\xBC\x91",
       "192.168.0.1"},  // "0Xc0.0250.01" in full-width forms with three kinds of full stop
  });
}

TEST(UrlHost, Ipv4FailuresAndNamesThatOnlyLookNumeric) {
  expect_hosts({
      {"4294967296", "error: invalid IPv4 address"},
      {"999999999999999999999", "error: invalid IPv4 address"},
      {"0x100000000", "error: invalid IPv4 address"},
      {"256.0.0.1", "error: invalid IPv4 address"},
      {"1.2.3.256", "error: invalid IPv4 address"},
      {"1.2.65536", "error: invalid IPv4 address"},
      {"1.2.3.4.5", "error: invalid IPv4 address"},
      {"1.2.3.09", "error: invalid IPv4 address"},
      {"1..2", "error: invalid IPv4 address"},
      // A host that ends in a number must be an address as a whole.
      {"foo.09", "error: invalid IPv4 address"},
      {"foo.0x4", "error: invalid IPv4 address"},
      {"foo.1.", "error: invalid IPv4 address"},
      {"foo.09a", "foo.09a"},
      {"0x1g", "0x1g"},
      {"09.com", "09.com"},
      {"1.2.3.4.com", "1.2.3.4.com"},
  });
}

TEST(UrlHost, Ipv6CompressionAndEmbeddedIpv4) {
  expect_hosts({
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[::]", "[::]"},
      {"[0001:0:0:0:0:0:0:0]", "[1::]"},
      {"[2001:DB8::1]", "[2001:db8::1]"},
      {"[0:f:0:0:f:f:0:0]", "[0:f::f:f:0:0]"},   // the first longest run of zeros
      {"[1:0:0:2::3:0]", "[1::2:0:0:3:0]"},
      {"[1:0:1:0:1:0:1:0]", "[1:0:1:0:1:0:1:0]"},  // a single zero is not compressed
      {"[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8]"},
      {"[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:0]"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"[::127.0.0.1]", "[::7f00:1]"},
      {"[0:0:0:0:0:0:13.1.68.3]", "[::d01:4403]"},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
  });
  EXPECT_EQ(parse_url("http://[::1]:8080/").value().serialize(), "http://[::1]:8080/");
}

TEST(UrlHost, Ipv6Failures) {
  for (const std::string_view host :
       {"[::1", "[]", "[:1]", "[1:::2]", "[1::2::3]", "[1:2:3:4:5:6:7:8:9]", "[1:2:3:4:5:6:7]",
        "[12345::]", "[1:]", "[g::]", "[::1]x", "[::1.2.3.]", "[::1.2.3]", "[::1.2.3.4.5]",
        "[::01.2.3.4]", "[::256.0.0.1]", "[::1.2.3.4x]", "[1:2:3:4:5:6:7:1.2.3.4]", "[.1.2.3.4]",
        "[::%31]"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(host_of(host), "error: invalid IPv6 address");
  }
}

TEST(UrlHost, InternationalDomainNames) {
  expect_hosts({
      {"EXAMPLE.com", "example.com"},
      {"B\xC3\xBC" "cher.de", "xn--bcher-kva.de"},
      {"%C3%BC.de", "xn--tda.de"},
      {"\xC3\x9C" "BER.de", "xn--ber-goa.de"},                              // mapped to lower case
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},                                   // non-transitional
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.jp", "xn--wgv71a119e.jp"},
      {"\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "xn--r8jz45g.xn--zckzah"},
      {"\xC3\xBC\xE3\x80\x82" "com", "xn--tda.com"},                        // ideographic full stop
      {"\xEF\xBC\xA5\xEF\xBC\xB8.com", "ex.com"},                           // full-width letters
      {"a\xC2\xAD" "b.com", "ab.com"},                                      // soft hyphen goes
      {"a_b*c.com", "a_b*c.com"},
      {"a--b.com", "a--b.com"},
      {"\xC3\xBC..com.", "xn--tda..com."},
      // No DNS length limit: an ASCII label of 70 letters beside an international one.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.\xC3\xBC",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.xn--tda"},
  });
}

// What URLs accept beyond IDNA2008's own rules (symbols, hyphens anywhere), and the Bidi
// rule applied across the whole domain, not label by label.
TEST(UrlHost, InternationalNamesAsUrlsHaveThem) {
  expect_hosts({
      {"\xF0\x9F\x92\xA9.la", "xn--ls8h.la"},                  // an emoji
      {"\xE2\x98\x83.net", "xn--n3h.net"},                      // a symbol
      {"-\xE2\x80\xA0", "xn----xhn"},                           // a hyphen first
      {"-\xC3\xBC.com", "xn----eha.com"},
      {"a\xE2\x80\xA0--", "xn--a---kp0a"},                      // hyphens last
      {"ab--\xC3\xBC", "xn--ab---3ra"},                          // hyphens third and fourth
      {"x-.\xC3\x9F", "x-.xn--zca"},
      {"x..\xC3\x9F", "x..xn--zca"},
      {"\xD7\x90\xD7\x91.\xD7\x92", "xn--4dbc.xn--6db"},       // right to left throughout
      {"0a.\xD7\x90", "error: invalid international domain name"},  // a digit first in a Bidi domain
      {"a\xD7\x90.com", "error: invalid international domain name"},  // left and right to left in one label
      {"a\xE2\x80\x8D" "b.com", "error: invalid international domain name"},  // a joiner out of place
  });
}

TEST(UrlHost, PunycodeRoundTrips) {
  for (const std::string_view unicode :
       {"B\xC3\xBC" "cher.de", "fa\xC3\x9F.de", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.jp"}) {
    SCOPED_TRACE(unicode);
    const std::string ascii = host_of(unicode);
    EXPECT_EQ(host_of(ascii), ascii);
  }
  expect_hosts({
      {"XN--BCHER-KVA.DE", "xn--bcher-kva.de"},
      {"xn--a.com", "error: invalid international domain name"},     // decodes to U+0080
      {"xn--.com", "error: invalid international domain name"},
      {"xn--ascii-.com", "error: invalid international domain name"},  // decodes to plain ASCII
      {"xn--a-ecp.ru", "error: invalid international domain name"},    // decodes to a mapped one
      {"xn--\xC3\xBC.com", "error: invalid international domain name"},
  });
}

TEST(UrlHost, InvalidInternationalNames) {
  expect_hosts({
      {"\xC2\xAD", "error: invalid international domain name"},  // maps to nothing
      {"%FF.com", "error: invalid international domain name"},   // U+FFFD
      {"\xEF\xBF\xBD.com", "error: invalid international domain name"},
      {"\xCC\x81" "a.com", "error: invalid international domain name"},  // leading combining mark
  });
}

TEST(UrlHost, ForbiddenDomainCharacters) {
  for (const std::string_view host :
       {"a b", "a%20b", "a%00b", "a%01b", "a%7Fb", "a<b", "a>b", "a^b", "a|b", "a%25b", "a%2fb",
        "a%3Ab", "a%40b", "a%5Bb", "a%5Cb", "a%23b", "a%3Fb",
        "a\xEF\xBC\x8F" "b.com"}) {  // the last maps to "a/b.com"
    SCOPED_TRACE(host);
    EXPECT_EQ(host_of(host), "error: invalid domain character");
  }
}

}  // namespace
}  // namespace orvix::base
