// What mail links and the program's own route links ask for, and how the queued actions are
// written for the server's web application.
#include "src/deeplink/link_actions.hpp"

#include <gtest/gtest.h>

namespace orvix::shell {
namespace {

// The action of a link as the web application reads it, or "ignored".
std::string action_of(const std::string& link) {
  const auto url = base::parse_url(link);
  if (!url) return "not a URL";
  const auto action = deep_link_action(*url);
  return action ? pending_action_json(*action).dump() : "ignored";
}

std::string mail(const std::string& to, const std::string& subject = "", const std::string& body = "",
                 const std::string& cc = "", const std::string& bcc = "") {
  return pending_action_json({"/mail", PendingState{MailCompose{to, subject, body, cc, bcc}}}).dump();
}

TEST(LinkActions, MailLinksAreDecoded) {
  const struct {
    std::string link;
    std::string action;
  } cases[] = {
      {"mailto:ann@example.org", mail("ann@example.org")},
      {"mailto:ann@example.org,bob@example.org", mail("ann@example.org,bob@example.org")},
      {"mailto:%61nn@example.org?subject=Hi%20there", mail("ann@example.org", "Hi there")},
      {"mailto:a@b?subject=one&subject=two", mail("a@b", "two")},
      {"mailto:a@b?SUBJECT=Up&Body=x&cC=c@d&BCC=e@f", mail("a@b", "Up", "x", "c@d", "e@f")},
      {"mailto:a@b?to=other@example.org", mail("a@b")},
      {"mailto:a@b?subject=1+1", mail("a@b", "1+1")},
      {"mailto:a@b?body=fish%26chips", mail("a@b", "", "fish&chips")},
      {"mailto:a@b?body=fish&chips", mail("a@b", "", "fish")},
      {"mailto:a@b?subject", mail("a@b")},
      {"mailto:a@b?subject=x=y", mail("a@b", "x=y")},
      {"mailto:a@b?body=%FF", mail("a@b", "", "\uFFFD")},
      {"mailto:a@b?subject=x#subject=y", mail("a@b", "x")},
      {"mailto:?cc=c@d", mail("", "", "", "c@d")},
      {"MAILTO:a@b", mail("a@b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(action_of(c.link), c.action);
  }
  EXPECT_EQ(mail("a@b"),
            R"({"path":"/mail","state":{"compose":{"to":"a@b","subject":"","body":"","cc":"","bcc":""}}})");
}

TEST(LinkActions, RouteLinksNameOneOfTheTenRoutesExactly) {
  for (const char* route :
       {"mail", "calendar", "contacts", "tasks", "notes", "chat", "files", "meet", "office", "admin"}) {
    EXPECT_EQ(action_of(std::string("orvix://open/") + route),
              std::string(R"({"path":"/)") + route + R"("})");
  }
  const struct {
    std::string link;
    std::string action;
  } cases[] = {
      {"orvix://open/calendar?view=week#today", R"({"path":"/calendar"})"},
      {"ORVIX://open/mail", R"({"path":"/mail"})"},  // the scheme is not case-sensitive
      {"orvix://open/Mail", "ignored"},
      {"orvix://open/mail/", "ignored"},
      {"orvix://open//mail", "ignored"},
      {"orvix://open/m%61il", "ignored"},
      {"orvix://OPEN/mail", "ignored"},
      {"orvix://close/mail", "ignored"},
      {"orvix://open", "ignored"},
      {"orvix://open/", "ignored"},
      {"orvix:open/mail", "ignored"},
      {"orvix://open/settings", "ignored"},
      {"https://open/mail", "ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(action_of(c.link), c.action);
  }
}

std::vector<std::string> links(const std::vector<base::Url>& urls) {
  std::vector<std::string> texts;
  for (const auto& url : urls) texts.push_back(url.serialize());
  return texts;
}

TEST(LinkActions, MailLinksOnACommandLineAreFoundInOrder) {
  const std::vector<std::string> argv = {"mailto:program@example.org", "--minimized",
                                         "mailto:a@b", "https://example.org", "mailto:\xff@b",
                                         "not a link", "mailto:c@d"};
  EXPECT_EQ(links(find_mailto_arg_startup(argv)),
            (std::vector<std::string>{"mailto:a@b", "mailto:c@d"}));
  EXPECT_EQ(links(find_mailto_arg(argv)),
            (std::vector<std::string>{"mailto:program@example.org", "mailto:a@b", "mailto:c@d"}));
  EXPECT_TRUE(find_mailto_arg_startup({}).empty());
}

}  // namespace
}  // namespace orvix::shell
