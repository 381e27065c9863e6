// The access table's mechanics on small manifests of the test's own.
#include "platform/webview/access_table.hpp"

#include <gtest/gtest.h>

namespace orvix::platform {
namespace {

// The exact refusal text for command x. UrlPatternWidening expects it for every refused page, so a
// URL that misses the pattern is refused with the same words as a command nobody granted.
const std::string kRejectedX = "Command x not allowed by ACL";

// The third member, left empty here, lists refused commands. The "deny-b" entry in
// SetsExpandRecursivelyAndDenialsWin fills it instead of the second.
CommandPermission allows(std::string id, std::vector<std::string> commands) {
  return {std::move(id), std::move(commands), {}};
}

// The optional group names a set of permissions that capabilities can ask for as
// "<manifest>/<group name>". Its members are written without the manifest prefix when they sit in
// the same manifest ("one") and with it when they sit in another ("inner/all").
PermissionManifest manifest(std::string name, std::optional<PermissionGroup> set,
                            std::vector<CommandPermission> permissions) {
  PermissionManifest m{std::move(name), std::move(set), {}};
  // Each permission is filed under its own identifier, the name that capabilities and groups use
  // to refer to it.
  for (auto& p : permissions) m.permissions.emplace(p.identifier, std::move(p));
  return m;
}

// Holds only the app manifest, with "allow-x" granting x, and no capability. Every call is refused
// until a test adds one, and allowed() starts out empty.
AccessTable table_allowing_x() {
  return AccessTable({manifest(std::string(kAppManifest), std::nullopt, {allows("allow-x", {"x"})})},
                     {}, {});
}

// A parse failure fails the test but still returns a default URL, so the check below runs and
// reports too.
base::Url url(std::string_view text) {
  auto parsed = base::parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(base::Url{});
}

// The window label is passed for both window fields of CallOrigin. local selects the page context:
// true for the app's own page, false for a remote one.
std::expected<void, std::string> call(const AccessTable& table, std::string_view command,
                                      std::string_view window, std::string_view page,
                                      bool local = false) {
  const base::Url page_url = url(page);
  return table.check(command, CallOrigin{window, window, page_url, local});
}

TEST(AccessTable, UrlPatternWidening) {
  struct Case {
    const char* pattern;
    const char* page;
    bool allowed;
  };
  const Case cases[] = {
      {"https://h.example", "https://h.example/", true},
      {"https://h.example", "https://h.example/a/b?q=1#f", true},
      {"https://h.example/", "https://h.example/mail?x", true},
      {"https://h.example/app", "https://h.example/app", true},
      {"https://h.example/app", "https://h.example/app/inbox", false},
      {"https://h.example/app", "https://h.example/", false},
      {"https://h.example/?", "https://h.example/?a=1", true},
      {"https://h.example/?a=1", "https://h.example/?a=1", true},
      {"https://h.example/?a=1", "https://h.example/?a=2", false},
      {"https://h.example/?a=1", "https://h.example/", false},
      {"https://h.example/#", "https://h.example/#x", true},
      {"https://h.example/#top", "https://h.example/#top", true},
      {"https://h.example/#top", "https://h.example/#end", false},
      {"https://h.example", "https://h.example:443/", true},
      {"https://h.example", "https://h.example:8443/", false},
      {"https://h.example:8443", "https://h.example:8443/x", true},
      {"https://h.example:8443", "https://h.example/x", false},
      {"https://h.example", "http://h.example/", false},
      {"http://h.example", "https://h.example/", false},
      {"https://H.Example", "https://h.example/", true},
      {"https://h.example", "https://a.h.example/", false},
      {"https://h.example", "https://h.example.test/", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:8080", "http://localhost:8080/x", false},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, so that no capability from an earlier case widens a later one.
    AccessTable table = table_allowing_x();
    ASSERT_TRUE(table.add_capability({"remote", {"main"}, {c.pattern}, {"allow-x"}}));
    const auto result = call(table, "x", "main", c.page);
    EXPECT_EQ(result.has_value(), c.allowed) << c.pattern << " for " << c.page;
    // The !result guard keeps error() from being read on an unexpected success, which the
    // EXPECT_EQ above already reports.
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), kRejectedX);
    }
  }
}

TEST(AccessTable, ContextAndWindowLabels) {
  AccessTable table = table_allowing_x();
  // An empty URL list makes the capability local-only. Window patterns match case-sensitively:
  // "popup-*" covers "popup-7", but "main" covers neither "main-2" nor "Main".
  ASSERT_TRUE(table.add_capability({"local", {"main", "popup-*"}, {}, {"allow-x"}}));
  struct Case {
    const char* window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      {"main", true, true},      {"popup-7", true, true},   {"main", false, false},
      {"main-2", true, false},   {"settings", true, false}, {"Main", true, false},
  };
  for (const auto& c : cases) {
    const auto result = call(table, "x", c.window, "https://h.example/", c.local);
    EXPECT_EQ(result.has_value(), c.allowed) << c.window << (c.local ? " local" : " remote");
  }
  // A remote grant never covers a local page, whatever its URL.
  AccessTable remote = table_allowing_x();
  ASSERT_TRUE(remote.add_capability({"remote", {"main"}, {"https://h.example"}, {"allow-x"}}));
  // The same window and URL as the next line, but flagged local, so the remote grant does not
  // apply.
  EXPECT_FALSE(call(remote, "x", "main", "https://h.example/", true));
  EXPECT_TRUE(call(remote, "x", "main", "https://h.example/", false));
}

// "outer/all" reaches "inner/all", which lists itself and "outer/all" again. The cycle must still
// end the expansion, leaving exactly the two commands granted by "one" and "two".
TEST(AccessTable, SetsExpandRecursivelyAndDenialsWin) {
  AccessTable table(
      {manifest(std::string(kAppManifest), std::nullopt,
                {allows("allow-b", {"b"}), {"deny-b", {}, {"b"}}}),
       manifest("outer", PermissionGroup{"all", {"inner/all", "one"}}, {allows("one", {"outer.one"})}),
       manifest("inner", PermissionGroup{"all", {"two", "all", "outer/all"}},
                {allows("two", {"inner.two"})})},
      {}, {});
  ASSERT_TRUE(table.add_capability({"sets", {"main"}, {}, {"outer/all", "inner/two"}}));
  // inner.two is reached twice, directly through "inner/two" and through outer/all, inner/all and
  // two. Its size of 1 shows the two routes are merged into one entry.
  const CommandTable allowed = table.allowed();
  ASSERT_EQ(allowed.size(), 2u);
  EXPECT_EQ(allowed.at("outer.one").size(), 1u);
  EXPECT_EQ(allowed.at("inner.two").size(), 1u);
  EXPECT_TRUE(call(table, "inner.two", "main", "app://localhost/", true));

  ASSERT_TRUE(table.add_capability({"allow", {"main"}, {}, {"allow-b"}}));
  EXPECT_TRUE(call(table, "b", "main", "app://localhost/", true));
  // A denial in a separate capability refuses b although "allow-b" still grants it, so refusals
  // outweigh grants across capabilities.
  ASSERT_TRUE(table.add_capability({"deny", {"main"}, {}, {"deny-b"}}));
  const auto denied = call(table, "b", "main", "app://localhost/", true);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Command b not allowed by ACL");
}

// Each bad entry is listed after a good one ("allow-x" or a valid URL). The empty allowed()
// afterwards shows a capability is taken whole or not at all.
TEST(AccessTable, AddCapabilityErrorsLeaveTheTableAsItWas) {
  struct Case {
    AccessCapability capability;
    const char* error;
  };
  const Case cases[] = {
      {{"g", {"main"}, {}, {"allow-x", "allow-nothing"}}, "unknown permission allow-nothing"},
      {{"g", {"main"}, {}, {"allow-x", "nosuch/x"}}, "unknown permission nosuch/x"},
      {{"g", {"main"}, {"not a url"}, {"allow-x"}},
       "invalid URL pattern not a url: relative URL without a base"},
      {{"g", {"main"}, {"https://h.example", "mailto:a@h.example"}, {"allow-x"}},
       "invalid URL pattern mailto:a@h.example: no web origin"},
      {{"g", {"main"}, {"file:///tmp/page.html"}, {"allow-x"}},
       "invalid URL pattern file:///tmp/page.html: no web origin"},
  };
  for (const auto& c : cases) {
    AccessTable table = table_allowing_x();
    const auto added = table.add_capability(c.capability);
    ASSERT_FALSE(added) << c.error;
    EXPECT_EQ(added.error(), c.error);
    EXPECT_TRUE(table.allowed().empty()) << c.error;
  }
}

// The URL list sits under remote.urls. A capability without a "remote" key reads with empty
// remote_urls, which is the local form.
TEST(AccessTable, ReadsTheSourceForm) {
  const auto capability = AccessTable::read_capability(R"({
    "identifier": "remote-server",
    "windows": ["main"],
    "remote": {"urls": ["https://orvix.example.com"]},
    "permissions": ["events/listen", "allow-notify"]
  })");
  ASSERT_TRUE(capability) << capability.error();
  EXPECT_EQ(capability->identifier, "remote-server");
  EXPECT_EQ(capability->windows, std::vector<std::string>{"main"});
  EXPECT_EQ(capability->remote_urls, std::vector<std::string>{"https://orvix.example.com"});
  EXPECT_EQ(capability->permissions, (std::vector<std::string>{"events/listen", "allow-notify"}));

  const auto local = AccessTable::read_capability(
      R"({"identifier": "local", "windows": ["main"], "permissions": []})");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->remote_urls.empty());
}

TEST(AccessTable, ReadCapabilityErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"{not json", "parse error at line 1, column 3"},
      {R"({"identifier":"g","identifier":"h","windows":[],"permissions":[]})",
       "parse error at line 1, column 19: duplicate key \"identifier\""},
      {"[]", "not a JSON object"},
      {R"({"identifier":"g","windows":[],"permissions":[],"scope":{}})", "unknown key scope"},
      {R"({"windows":[],"permissions":[]})", "missing key identifier"},
      {R"({"identifier":"g","permissions":[]})", "missing key windows"},
      {R"({"identifier":"g","windows":[]})", "missing key permissions"},
      {R"({"identifier":"","windows":[],"permissions":[]})", "identifier must be a non-empty text"},
      {R"({"identifier":7,"windows":[],"permissions":[]})", "identifier must be a non-empty text"},
      {R"({"identifier":"g","windows":"main","permissions":[]})", "windows must be a list of texts"},
      {R"({"identifier":"g","windows":[],"permissions":[1]})", "permissions must be a list of texts"},
      {R"({"identifier":"g","windows":[],"permissions":[],"remote":{"url":["https://h"]}})",
       "remote must be an object with the one key urls"},
      {R"({"identifier":"g","windows":[],"permissions":[],"remote":{"urls":[],"x":1}})",
       "remote must be an object with the one key urls"},
      {R"({"identifier":"g","windows":[],"permissions":[],"remote":{"urls":"https://h"}})",
       "remote.urls must be a list of texts"},
      {R"({"identifier":"g","windows":[],"permissions":[],"remote":{"urls":[]}})",
       "remote.urls is empty"},
  };
  // Only the prefix is compared, since a JSON reader error may carry more text after the expected
  // words.
  for (const auto& [json, reason] : cases) {
    const auto capability = AccessTable::read_capability(json);
    ASSERT_FALSE(capability) << json;
    // Grammar errors go on with the JSON reader's own words.
    EXPECT_TRUE(capability.error().starts_with(std::string("invalid capability: ") + reason))
        << capability.error();
  }
}

}  // namespace
}  // namespace orvix::platform
