#include "base/url.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <limits>

namespace orvix::base {
namespace {

// The href of input parsed against base (none when base is empty), or "error: " and the reason.
std::string outcome(std::string_view input, std::string_view base = {}) {
  std::expected<Url, UrlError> url;
  if (base.empty()) {
    url = parse_url(input);
  } else {
    const auto base_url = parse_url(base);
    if (!base_url) return "bad base";
    url = parse_url(input, *base_url);
  }
  if (!url) return "error: " + std::string(url_error_text(url.error()));
  return url->serialize();
}

struct Case {
  std::string_view input;
  std::string_view expected;  // href, or "error: " and the reason
  std::string_view base = {};
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input \"" << c.input << "\" base \"" << c.base << "\"");
    EXPECT_EQ(outcome(c.input, c.base), c.expected);
  }
}

TEST(UrlParse, SpecialSchemesSerialiseInCanonicalForm) {
  expect_cases({
      {"https://EXAMPLE.com/a/b?c#d", "https://example.com/a/b?c#d"},
      {"HTTP://example.com", "http://example.com/"},
      {"  \t http://example.com/ \n ", "http://example.com/"},
      {"\x01http://example.com/\x1f", "http://example.com/"},
      {"ht\ntp://ex\tample.com/p\rath", "http://example.com/path"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:example.com", "http://example.com/"},
      {"http:/example.com", "http://example.com/"},
      {"http:///example.com", "http://example.com/"},
      {"http://h?", "http://h/?"},
      {"http://h#", "http://h/#"},
      {"ws://h", "ws://h/"},
      {"ftp://h/x", "ftp://h/x"},
  });
}

TEST(UrlParse, PortDropsTheDefaultAndRefusesWhatIsNoPort) {
  expect_cases({
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:0080/", "http://example.com/"},
      {"https://example.com:443", "https://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"foo://h:80/", "foo://h:80/"},
      {"http://h:/", "http://h/"},
      {"http://h:0/", "http://h:0/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", "error: invalid port number"},
      {"http://h:99999999999999999999/", "error: invalid port number"},
      {"http://h:8a/", "error: invalid port number"},
      {"http://h:-1/", "error: invalid port number"},
      {"http://h:8 0/", "error: invalid port number"},
  });
}

TEST(UrlParse, UserInfo) {
  expect_cases({
      {"https://user:password@example.org/", "https://user:password@example.org/"},
      {"http://us er:pa ss@h/", "http://us%20er:pa%20ss@h/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
      {"http://a:b@c:d@e/", "http://a:b%40c%3Ad@e/"},
      {"http://\xC3\xBC@h/", "http://%C3%BC@h/"},
      {"http://:pass@h/", "http://:pass@h/"},
      {"http://user:@h/", "http://user@h/"},
      {"http://@h/", "http://h/"},
      {"http://a;b=c[d]|@h/", "http://a%3Bb%3Dc%5Bd%5D%7C@h/"},
      {"http://%41:%zz@h/", "http://%41:%zz@h/"},
      {"http://user@/", "error: empty host"},
      {"http://user@", "error: empty host"},
      {"sc://@/", "error: empty host"},
  });
}

TEST(UrlParse, EmptyHostIsRefusedWhereAHostIsNeeded) {
  expect_cases({
      {"http://", "error: empty host"},
      {"https:///", "error: empty host"},
      {"http://:80/", "error: empty host"},
      {"http://?x", "error: empty host"},
      {"sc://:80/", "error: empty host"},
      {"sc://", "sc://"},
      {"sc:///x", "sc:///x"},
  });
}

TEST(UrlParse, PathSegmentsAndDotSegments) {
  expect_cases({
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
      {"http://h/a/.%2E/b", "http://h/b"},
      {"http://h/a/%2e./b", "http://h/b"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/b/.", "http://h/a/b/"},
      {"http://h/a/b/..?q", "http://h/a/?q"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a/..%2f/b", "http://h/a/..%2f/b"},
      {"http://h/a/...", "http://h/a/..."},
      {"http://h/a\\..\\b", "http://h/b"},
      {"sc://h/a\\..\\b", "sc://h/a\\..\\b"},
      {"http://h//a//", "http://h//a//"},
      {"http://h/%zz%41", "http://h/%zz%41"},
      {"http://h/C|/x", "http://h/C|/x"},
  });
}

TEST(UrlParse, EachComponentUsesItsOwnEncodeSet) {
  expect_cases({
      {"http://h/a b\"<>`{}^|ü?q", "http://h/a%20b%22%3C%3E%60%7B%7D%5E|%C3%BC?q"},
      {"http://h/?q=a b'\"<>`ü", "http://h/?q=a%20b%27%22%3C%3E`%C3%BC"},
      {"sc://h/?q=a b'\"<>", "sc://h/?q=a%20b'%22%3C%3E"},
      {"http://h/#a b`<>\"#ü{}", "http://h/#a%20b%60%3C%3E%22#%C3%BC{}"},
      {"http://h/a#b?c#d", "http://h/a#b?c#d"},
      {"http://h/\x7f?\x01x", "http://h/%7F?%01x"},
      // Bytes that are no UTF-8 read as U+FFFD, as a browser reads them.
      {"http://h/\xff?\xc3", "http://h/%EF%BF%BD?%EF%BF%BD"},
  });
}

TEST(UrlParse, NonSpecialSchemes) {
  expect_cases({
      {"sc://H/a/../b", "sc://H/b"},
      {"sc://ü/", "sc://%C3%BC/"},
      {"sc://a%zz/", "sc://a%zz/"},
      {"sc://h\\a/b", "error: invalid domain character"},
      {"sc://a b/", "error: invalid domain character"},
      {"sc://[::1]/", "sc://[::1]/"},
      {"sc:/a/b", "sc:/a/b"},
      {"sc:", "sc:"},
      {"orvix://open/inbox", "orvix://open/inbox"},
      {"ORVIX://Open/Inbox?x#y", "orvix://Open/Inbox?x#y"},
      // The "/." keeps the empty first segment from reading back as a host.
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/..//not-a-host/", "web+demo:/.//not-a-host/"},
  });
}

TEST(UrlParse, OpaquePaths) {
  expect_cases({
      {"mailto:User@Example.COM?subject=Hi there", "mailto:User@Example.COM?subject=Hi%20there"},
      {"mailto:a b", "mailto:a b"},
      {"mailto:x#frag ment", "mailto:x#frag%20ment"},
      {"tel:+1-555 0100", "tel:+1-555 0100"},
      {"about:blank", "about:blank"},
      {"a:\t foo.com", "a: foo.com"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"data:x \x01\x7fü", "data:x %01%7F%C3%BC"},
      {"data:text/plain,a b ?x", "data:text/plain,a b%20?x"},
      {"data:a #f", "data:a%20#f"},
      {"sc:a/../b", "sc:a/../b"},
  });
}

TEST(UrlParse, RelativeResolutionAgainstAHierarchicalBase) {
  constexpr std::string_view kBase = "http://a/b/c/d;p?q";
  expect_cases({
      {"g:h", "g:h", kBase},
      {"g", "http://a/b/c/g", kBase},
      {"./g", "http://a/b/c/g", kBase},
      {"g/", "http://a/b/c/g/", kBase},
      {"/g", "http://a/g", kBase},
      {"//g", "http://g/", kBase},
      {"?y", "http://a/b/c/d;p?y", kBase},
      {"g?y", "http://a/b/c/g?y", kBase},
      {"#s", "http://a/b/c/d;p?q#s", kBase},
      {"g#s", "http://a/b/c/g#s", kBase},
      {";x", "http://a/b/c/;x", kBase},
      {"", "http://a/b/c/d;p?q", kBase},
      {"  ", "http://a/b/c/d;p?q", kBase},
      {".", "http://a/b/c/", kBase},
      {"./", "http://a/b/c/", kBase},
      {"..", "http://a/b/", kBase},
      {"../g", "http://a/b/g", kBase},
      {"../..", "http://a/", kBase},
      {"../../../g", "http://a/g", kBase},
      {"/./g", "http://a/g", kBase},
      {"g.", "http://a/b/c/g.", kBase},
      {"g..", "http://a/b/c/g..", kBase},
      {"http:g", "http://a/b/c/g", kBase},
      {"http:/g", "http://a/g", kBase},
      {"https:g", "https://g/", kBase},
      {"\\\\x\\y", "http://x/y", kBase},
      {"/\\x/y", "http://x/y", kBase},
      {"//u:p@x:81/", "http://u:p@x:81/", kBase},
      {"?z", "http://u:p@x:81/p?z", "http://u:p@x:81/p?q#f"},
      {"c", "sc://h/a/c", "sc://h/a/b"},
      {"/x", "sc://h/x", "sc://h/a/b"},
      {"//y/z", "sc://y/z", "sc://h/a/b"},
      {"sc:x", "sc:x", "sc://h/a/b"},
      {"\\x", "sc://h/a/\\x", "sc://h/a/b"},
  });
}

TEST(UrlParse, RelativeWithoutUsableBaseFails) {
  expect_cases({
      {"g", "error: relative URL without a base"},
      {"//x", "error: relative URL without a base"},
      {"", "error: relative URL without a base"},
      {"://example.com", "error: relative URL without a base"},
      {"1http://x", "error: relative URL without a base"},
      {"x", "error: relative URL with a cannot-be-a-base base", "mailto:a"},
      {"/x", "error: relative URL with a cannot-be-a-base base", "data:,a"},
      {"#f", "mailto:a?b#f", "mailto:a?b#c"},
  });
}

TEST(UrlParse, FileUrls) {
  expect_cases({
      {"file:///C:/a/../../b", "file:///C:/b"},
      {"file:///C:/../..", "file:///C:/"},
      {"file:c:\\foo\\bar", "file:///c:/foo/bar"},
      {"file://C|/x", "file:///C:/x"},
      {"file:///C|/x", "file:///C:/x"},
      {"file:///C%3A/x", "file:///C%3A/x"},
      {"file:///a/%2e%2E/b", "file:///b"},
      {"file://localhost/etc/passwd", "file:///etc/passwd"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://Host/share/x", "file://host/share/x"},
      {"file://host/C:/x", "file://host/C:/x"},
      {"file:/x", "file:///x"},
      {"file:x", "file:///x"},
      {"file:", "file:///"},
      {"file://", "file:///"},
      {"file://h:80/", "error: invalid domain character"},
      {"file://[::1]/x", "file://[::1]/x"},
  });
}

TEST(UrlParse, FileUrlsRelativeToAFileBase) {
  constexpr std::string_view kDrive = "file:///C:/a/b";
  expect_cases({
      {"/x", "file:///C:/x", kDrive},
      {"..", "file:///C:/", kDrive},
      {"../../..", "file:///C:/", kDrive},
      {"d|", "file:///d:", kDrive},
      {"d:", "d:", kDrive},  // a letter and a colon is a scheme
      {"D|/y", "file:///D:/y", kDrive},
      {"//server/x", "file://server/x", kDrive},
      {"?q", "file:///C:/a/b?q", kDrive},
      {"#f", "file:///C:/a/b#f", kDrive},
      {"", "file:///C:/a/b?q", "file:///C:/a/b?q#f"},
      {"c", "file://h/a/c", "file://h/a/b"},
      {"/C|\\foo", "file://h/C:/foo", "file://h/dir/file"},
      {"file:c", "file://h/a/c", "file://h/a/b"},
  });
}

TEST(UrlParse, Components) {
  const auto url = parse_url("https://u%20s:p@Example.COM:8443/a/%7e?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u%20s");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->host_kind, HostKind::Domain);
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, (std::vector<std::string>{"a", "%7e"}));
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "f");
  EXPECT_TRUE(url->is_special());
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->serialize_path(), "/a/%7e");
  EXPECT_EQ(url->serialize(true), "https://u%20s:p@example.com:8443/a/%7e?q=1");

  const auto mail = parse_url("mailto:a@b.c?subject=x");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->host);
  EXPECT_EQ(mail->opaque_path, "a@b.c");
  EXPECT_TRUE(mail->path.empty());
  EXPECT_FALSE(mail->is_special());
  EXPECT_EQ(mail->serialize_path(), "a@b.c");

  // Absent and empty query and fragment are different things.
  const auto bare = parse_url("http://h/");
  const auto empty = parse_url("http://h/?#");
  ASSERT_TRUE(bare && empty);
  EXPECT_FALSE(bare->query || bare->fragment);
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  EXPECT_FALSE(bare->has_credentials());
}

TEST(UrlParse, HostKinds) {
  const struct {
    std::string_view input;
    HostKind kind;
  } cases[] = {
      {"http://example.com/", HostKind::Domain},   {"http://10.0.0.1/", HostKind::Ipv4},
      {"http://[::1]/", HostKind::Ipv6},           {"sc://x/", HostKind::Opaque},
      {"sc:///", HostKind::Empty},                 {"file:///x", HostKind::Empty},
      {"file://localhost/x", HostKind::Empty},     {"file://srv/x", HostKind::Domain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->host);
    EXPECT_EQ(url->host_kind, c.kind);
  }
}

TEST(UrlParse, SerialisationReadsBackTheSame) {
  for (const std::string_view input :
       {"https://u:p@xn--bcher-kva.de:8443/a/%2e%2e/b?q#f", "web+demo:/..//x/", "file:///C:/x/..",
        "mailto:a b ?x", "sc://h/a?b#c", "http://[1::2:0:0:3:0]/", "http://0x7f.1/"}) {
    SCOPED_TRACE(input);
    const auto once = outcome(input);
    EXPECT_EQ(outcome(once), once);
  }
}

TEST(UrlParse, MoreThanFourGigabytesIsRefused) {
  // A mapping that is never touched stands in for the text: only its length is looked at.
  const std::size_t size = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  const auto url = parse_url(std::string_view(static_cast<const char*>(memory), size));
  munmap(memory, size);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), UrlError::Overflow);
}

TEST(UrlParse, ErrorTexts) {
  const struct {
    UrlError error;
    std::string_view text;
  } cases[] = {
      {UrlError::EmptyHost, "empty host"},
      {UrlError::IdnaError, "invalid international domain name"},
      {UrlError::InvalidPort, "invalid port number"},
      {UrlError::InvalidIpv4Address, "invalid IPv4 address"},
      {UrlError::InvalidIpv6Address, "invalid IPv6 address"},
      {UrlError::InvalidDomainCharacter, "invalid domain character"},
      {UrlError::RelativeUrlWithoutBase, "relative URL without a base"},
      {UrlError::RelativeUrlWithOpaqueBase, "relative URL with a cannot-be-a-base base"},
      {UrlError::Overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_error_text(c.error), c.text);
}

TEST(UrlOrigin, TupleForWebSchemesOpaqueOtherwise) {
  const struct {
    std::string_view input;
    std::string_view origin;
  } cases[] = {
      {"https://example.com:443/a?b#c", "https://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"HTTP://User:Pw@EXAMPLE.COM", "http://example.com"},
      {"http://[::1]:80/", "http://[::1]"},
      {"ws://h/", "ws://h"},
      {"wss://h:444/", "wss://h:444"},
      {"ftp://h/", "ftp://h"},
      {"blob:https://example.com:443/uuid", "https://example.com"},
      {"blob:ftp://h/x", "null"},
      {"blob:d", "null"},
      {"file:///x", "null"},
      {"mailto:x", "null"},
      {"orvix://open/x", "null"},
      {"data:,x", "null"},
      {"about:blank", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->origin().serialize(), c.origin);
  }
}

TEST(UrlOrigin, SameOrigin) {
  const auto origin = [](std::string_view text) { return parse_url(text).value().origin(); };
  EXPECT_TRUE(origin("http://a/x").same_origin(origin("http://A:80/y?z")));
  EXPECT_FALSE(origin("http://a/").same_origin(origin("https://a/")));
  EXPECT_FALSE(origin("http://a/").same_origin(origin("http://a:81/")));
  EXPECT_FALSE(origin("http://a/").same_origin(origin("http://b/")));
  const Origin opaque = origin("data:,x");
  EXPECT_TRUE(opaque.opaque);
  EXPECT_FALSE(opaque.same_origin(opaque));
}

TEST(UrlDefaultPort, SpecialSchemesOnly) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("orvix"), std::nullopt);
}

}  // namespace
}  // namespace orvix::base
