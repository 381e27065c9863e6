// Which command line carries a link of the application's own scheme, at start-up and when a
// later start hands its command line over.
#include "platform/services/url_schemes.hpp"

#include <gtest/gtest.h>

namespace orvix::platform {
namespace {

using Argv = std::vector<std::string>;

// Serializes each link so the tests compare plain strings; case two shows the scheme coming out in
// lower case.
std::vector<std::string> hrefs(const std::vector<base::Url>& links) {
  std::vector<std::string> out;
  for (const auto& link : links) out.push_back(link.serialize());
  return out;
}

// A link counts only when the command line is the program plus exactly one argument of a
// registered scheme, matched without regard to case. Extra flags, two links, other schemes, text
// with no scheme, an invalid link and an empty command line give no links.
TEST(UrlSchemes, OnlyTheProgramWithOneLinkOfARegisteredSchemeCarriesALink) {
  const struct {
    Argv argv;
    std::vector<std::string> links;
  } cases[] = {
      {{"orvix-desktop", "orvix://open/mail"}, {"orvix://open/mail"}},
      {{"orvix-desktop", "ORVIX://open/calendar?x#y"}, {"orvix://open/calendar?x#y"}},
      {{"orvix-desktop"}, {}},
      {{"orvix-desktop", "--minimized", "orvix://open/mail"}, {}},
      {{"orvix-desktop", "orvix://open/mail", "orvix://open/chat"}, {}},
      {{"orvix-desktop", "mailto:zoe@example.org"}, {}},
      {{"orvix-desktop", "https://example.org"}, {}},
      {{"orvix-desktop", "open/mail"}, {}},
      {{"orvix-desktop", "orvix://open/\xff"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh instance with "orvix" as its only scheme.
    UrlSchemes schemes({"orvix"}, c.argv);
    EXPECT_EQ(hrefs(schemes.current_links()), c.links) << ::testing::PrintToString(c.argv);
  }
}

TEST(UrlSchemes, AHandedOverLinkBecomesCurrentAndReachesEveryListener) {
  UrlSchemes schemes({"orvix"}, {"orvix-desktop", "orvix://open/mail"});
  std::vector<std::string> first, second;
  // `at(0)` throws if a listener is ever called with no links, and that throw fails the test.
  schemes.listen([&](const auto& links) { first.push_back(hrefs(links).at(0)); });
  schemes.listen([&](const auto& links) { second.push_back(hrefs(links).at(0)); });

  // Of the three handed-over command lines only the second carries a link, so each listener is
  // called exactly once.
  schemes.handle_command_line({"orvix-desktop", "--minimized"});
  schemes.handle_command_line({"orvix-desktop", "orvix://open/files"});
  schemes.handle_command_line({"orvix-desktop", "mailto:zoe@example.org"});

  EXPECT_EQ(first, (std::vector<std::string>{"orvix://open/files"}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(hrefs(schemes.current_links()), (std::vector<std::string>{"orvix://open/files"}))
      << "a command line without a link leaves the current one";
}

}  // namespace
}  // namespace orvix::platform
