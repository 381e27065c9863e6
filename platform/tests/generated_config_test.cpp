// The generated configuration: the application's manifest, the resolved grant of the local
// pages, the server's grant added at run time, and the default window icon.
#include "platform/webview/generated_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/webview/framework_manifests.hpp"
#include "platform/tests/app_commands.hpp"

namespace orvix::platform {
namespace {

using testing::kAppCommands;

const std::vector<std::string> kFrameworkCommands = {
    std::string(kListenCommand), std::string(kUnlistenCommand), std::string(kAppNameCommand),
    std::string(kAppVersionCommand), std::string(kAppIdentifierCommand)};

const std::set<std::string> kServerCommands = {"notify", "set_badge", "desktop_ping",
                                               "desktop_ready", std::string(kListenCommand),
                                               std::string(kUnlistenCommand)};

// Operations that no page of ours is given: other services' and window-changing ones.
const std::vector<std::string> kUnknownCommands = {"store.set", "opener.open_url",
                                                   "window.close", "window.set_size",
                                                   "autostart.enable", "Notify", ""};

// Turns a command name into the form used in permission identifiers: "set_badge" becomes
// "set-badge", as in "allow-set-badge".
std::string hyphenated(std::string name) {
  std::ranges::replace(name, '_', '-');
  return name;
}

// Finds the manifest whose `name` member equals `kAppManifest`, using the projection argument of
// `ranges::find`.
const PermissionManifest& app_manifest(const GeneratedConfig& config) {
  const auto& manifests = config.access->manifests();
  const auto it = std::ranges::find(manifests, kAppManifest, &PermissionManifest::name);
  EXPECT_NE(it, manifests.end());
  return *it;
}

TEST(GeneratedConfig, AppManifestHasOneAllowAndOneDenyPerCommand) {
  const GeneratedConfig config = build_generated_context(embedded_asset_table());
  const PermissionManifest& manifest = app_manifest(config);
  EXPECT_FALSE(manifest.default_set);

  std::vector<std::string> expected;
  for (const auto* kind : {"allow-", "deny-"})
    for (const auto& command : kAppCommands) expected.push_back(kind + hyphenated(command));
  std::vector<std::string> identifiers;
  for (const auto& [identifier, permission] : manifest.permissions) {
    identifiers.push_back(identifier);
    EXPECT_EQ(permission.identifier, identifier);
    // Each permission names exactly one command, on the side its prefix says and none on the
    // other, and its identifier must be rebuilt from that command.
    const bool allow = identifier.starts_with("allow-");
    const auto& granted = allow ? permission.allow : permission.deny;
    EXPECT_TRUE((allow ? permission.deny : permission.allow).empty()) << identifier;
    ASSERT_EQ(granted.size(), 1u) << identifier;
    EXPECT_EQ((allow ? "allow-" : "deny-") + hyphenated(granted.front()), identifier);
  }
  EXPECT_EQ(identifiers, expected);
}

TEST(GeneratedConfig, LocalPagesGrantIsResolvedIntoOneEntryPerCommand) {
  const GeneratedConfig config = build_generated_context(embedded_asset_table());
  const CommandTable allowed = config.access->allowed();
  std::set<std::string> expected(kAppCommands.begin(), kAppCommands.end());
  expected.insert(kFrameworkCommands.begin(), kFrameworkCommands.end());
  std::set<std::string> commands;
  for (const auto& [command, entries] : allowed) {
    commands.insert(command);
    // Every command, application or framework, resolves to the same single entry, which names the
    // windows "main" and "settings".
    EXPECT_EQ(entries, (std::vector<AllowedCommand>{{false, "", {"main", "settings"}, {}, {}}}))
        << command;
  }
  EXPECT_EQ(commands, expected);
  EXPECT_TRUE(config.access->denied().empty());
}

// The bridge's view: every page of every window against every command.
TEST(GeneratedConfig, WhoMayCallWhat) {
  const GeneratedConfig config = build_generated_context(embedded_asset_table());
  // The grant covers only the window "main" and pages under the one remote URL.
  const auto grant = AccessTable::read_capability(R"({
    "identifier": "remote-server",
    "windows": ["main"],
    "remote": {"urls": ["https://orvix.example.com"]},
    "permissions": ["events/listen", "events/unlisten", "allow-desktop-ping",
                    "allow-set-badge", "allow-notify", "allow-desktop-ready"]
  })");
  ASSERT_TRUE(grant) << grant.error();
  ASSERT_TRUE(config.access->add_capability(*grant));

  struct Caller {
    const char* what;
    const char* window;
    const char* page;
    bool local;
    std::set<std::string> allowed;
  };
  std::set<std::string> everything(kAppCommands.begin(), kAppCommands.end());
  everything.insert(kFrameworkCommands.begin(), kFrameworkCommands.end());
  // A remote page matches with any path, query or fragment, but not on another port, over plain
  // http or from another host. Window labels must match whole: "popup-1" and "mainwindow" get
  // nothing, even for a local page.
  const Caller callers[] = {
      {"local page in main", "main", "app://localhost/index.html", true, everything},
      {"local page in settings", "settings", "app://localhost/index.html#settings", true,
       everything},
      {"server page in main", "main", "https://orvix.example.com/mail/inbox?f=1#top", false,
       kServerCommands},
      {"server page in a popup", "popup-1", "https://orvix.example.com/", false, {}},
      {"other origin in main", "main", "https://evil.example.net/", false, {}},
      {"other port in main", "main", "https://orvix.example.com:8443/", false, {}},
      {"plain http in main", "main", "http://orvix.example.com/", false, {}},
      {"local page in a popup", "popup-1", "app://localhost/index.html", true, {}},
      {"local page in another window", "mainwindow", "app://localhost/index.html", true, {}},
  };
  std::vector<std::string> commands = kAppCommands;
  commands.insert(commands.end(), kFrameworkCommands.begin(), kFrameworkCommands.end());
  // The operations that are never granted and the lower- or mixed-case and empty names are checked
  // too, and must all be refused.
  commands.insert(commands.end(), kUnknownCommands.begin(), kUnknownCommands.end());
  for (const auto& caller : callers) {
    const auto page = base::parse_url(caller.page);
    ASSERT_TRUE(page) << caller.page;
    const CallOrigin origin{caller.window, caller.window, *page, caller.local};
    for (const auto& command : commands) {
      const auto result = config.access->check(command, origin);
      const bool expected = caller.allowed.contains(command);
      EXPECT_EQ(result.has_value(), expected) << caller.what << ": " << command;
      if (!expected && !result) {
        // Refusals give this one text, for unknown names as well as for known commands that are
        // not granted.
        EXPECT_EQ(result.error(), "Command " + command + " not allowed by ACL");
      }
    }
  }
}

// Checks the generator's text literals as much as the configuration's texts.
TEST(GeneratedConfig, IdentitySurvivesTheBuildByteForByte) {
  const AppIdentity id = build_generated_context(embedded_asset_table()).identity;
  EXPECT_EQ(id.product_name, "Orvix Desktop");
  EXPECT_EQ(id.description,
            "Orvix Desktop \xE2\x80\x94 native shell around the Orvix groupware web app");
  EXPECT_EQ(id.version, "0.1.0");
  EXPECT_EQ(std::tie(id.semver.major, id.semver.minor, id.semver.patch),
            std::make_tuple(0u, 1u, 0u));
  EXPECT_TRUE(id.semver.pre_release.empty() && id.semver.build.empty());
}

TEST(GeneratedConfig, DefaultWindowIconIsTheBlueMarkAt32x32) {
  const GeneratedConfig config = build_generated_context(embedded_asset_table());
  const WindowIcon& icon = config.default_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes of RGBA gives 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Row-major offsets: pixel(5, 16) starts at (16 * 32 + 5) * 4 = 2068.
  const auto pixel = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "transparent corner";
  // The left side of the ring, half-way down.
  const auto ring = pixel(5, 16);
  EXPECT_EQ(ring[3], 255);
  // Index 2 is blue in RGBA order, so the ring pixel is more blue than red or green.
  EXPECT_GT(ring[2], ring[0]);
  EXPECT_GT(ring[2], ring[1]);
}

}  // namespace
}  // namespace orvix::platform
