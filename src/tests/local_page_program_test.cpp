// The local page in the real program, used through the display as a user would, with keys
// and clicks: the setup view connects to a server and the program restarts onto it; the
// settings window sets up the drive sync against the rig's WebDAV server with its second
// account and settles the conflict of the first pass. Screenshots of both windows go to
// ORVIX_SCREENSHOT_DIR, else to the working folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "platform/services/single_instance.hpp"
#include "platform/webview/generated_config.hpp"
#include "src/tests/desktop_session.hpp"
#include "src/tests/link_server.hpp"
#include "src/tests/tray_watcher.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/src/webdav/webdav_client.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sync::env;
using Window = PrivateDisplay::WindowId;

const std::string kAppId = platform::embedded_identity().identifier;

// The page's error texts and the conflicts' badge, and its texts of a good outcome.
constexpr std::uint32_t kRed = 0xc50f1f;
constexpr std::uint32_t kGreen = 0x107c41;

// The main window cannot be narrower than 980; the settings window opens at 460 x 640.
const std::vector<std::pair<unsigned, unsigned>> kMainSizes = {{1280, 840}};
const std::vector<std::pair<unsigned, unsigned>> kSettingsSizes = {{1280, 840}, {460, 640}};

struct Session {
  PrivateBus bus;
  PrivateDisplay display{1400, 900};  // room for a window of 1280 x 840
  ProgramHome home;
  LinkServer server;

  fs::path settings_file() const { return home.data() / kAppId / "settings.json"; }
  std::unique_ptr<Program> start() { return std::make_unique<Program>(home, bus, &display, Program::Options{}); }

  // Saves the window as it looks at each size; it keeps the last.
  void screenshots(Window window, const std::string& name, const std::vector<std::pair<unsigned, unsigned>>& sizes) {
    const char* dir = std::getenv("ORVIX_SCREENSHOT_DIR");
    const fs::path folder = dir && *dir ? dir : ".";
    fs::create_directories(folder);
    for (const auto& [width, height] : sizes) {
      ASSERT_TRUE(display.move_resize(window, 0, 0, width, height));
      display.wait_until_settled(window);
      const auto file = folder / (name + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
      EXPECT_TRUE(display.save_png(window, file)) << file;
    }
  }
};

// Chooses the tray menu's entry once the menu has it.
bool choose(TrayWatcher& watcher, const TrayWatcher::Item& item, const std::string& label) {
  std::optional<TrayMenuEntry> entry;
  return eventually([&] { return (entry = entry_labelled(watcher.menu(item), label)).has_value(); }) &&
         watcher.click(item, entry->id);
}

void end(pid_t pid) {
  kill(pid, SIGTERM);
  eventually([&] { return kill(pid, 0) != 0; });
}

TEST(LocalPageProgram, TheSetupViewConnectsAndTheProgramRestartsOntoTheServer) {
  Session session;
  auto first = session.start();
  const auto window = session.display.wait_for_map();
  ASSERT_TRUE(window) << first->errors();
  session.screenshots(*window, "setup", kMainSizes);

  // An address the shell refuses shows its error in the view and starts nothing.
  session.display.focus(*window);
  session.display.type("ftp://files.example.org");
  session.display.press("Return");
  EXPECT_TRUE(eventually([&] { return session.display.shows(*window, kRed); }));
  session.screenshots(*window, "setup-refused", kMainSizes);

  // Ctrl+A replaces the refused address, once the view has answered the first one: until
  // then it takes no second address.
  session.display.press("a", true);
  session.display.type(session.server.origin());
  session.display.press("Return");
  ASSERT_TRUE(eventually([&] { return session.server.probes() > 0; })) << first->errors();
  EXPECT_EQ(first->wait(), 0) << first->errors();

  const std::string bus_name = platform::SingleInstance::bus_name(kAppId);
  std::optional<pid_t> second;
  ASSERT_TRUE(eventually([&] { return (second = session.bus.owner_pid(bus_name)) && *second != first->pid(); }));
  // The restarted program's main window shows the server's page, which reports from there.
  EXPECT_EQ(session.server.report_after(0), (json{{"why", "load"}, {"answer", {{"pending", json::array()}}}}));
  const auto settings = json::parse(base::read_file(session.settings_file()).value_or("{}"), nullptr, false);
  EXPECT_EQ(settings.value("serverUrl", json()), session.server.origin()) << settings;
  end(*second);
}

struct DriveAccount {
  std::string remote_base = "page-" + std::to_string(::getpid());
  sync::WebDavClient client = sync::new_webdav_client(env("ORVIX_TEST_DAV_URL"), env("ORVIX_TEST_DAV_USER2"),
                                                      env("ORVIX_TEST_DAV_PASSWORD2"), remote_base);
  ~DriveAccount() {
    auto root = sync::new_webdav_client(env("ORVIX_TEST_DAV_URL"), env("ORVIX_TEST_DAV_USER2"),
                                        env("ORVIX_TEST_DAV_PASSWORD2"), "");
    (void)sync::dav_delete(root, remote_base);
  }
  std::string read(const std::string& path, const fs::path& scratch) {
    if (!sync::dav_get(client, path, scratch)) return "(no such file)";
    return base::read_file(scratch).value_or("(unreadable)");
  }
};

// The page's controls in the order the Tab key visits them from its top, up to the
// conflict list: "Change", the five switches, "Set up", then the five sync actions.
constexpr int kTabsToSetUp = 7;
constexpr int kTabsToFirstConflict = 13;

TEST(LocalPageProgram, TheSettingsWindowSetsUpTheDriveSyncAndSettlesAConflict) {
  ASSERT_FALSE(env("ORVIX_TEST_DAV_USER2").empty()) << "run inside scripts/rig/run-in-rig";
  Session session;
  const auto keyring = start_secret_service(session.home, session.bus);
  EXPECT_TRUE(session.bus.owner_pid("org.freedesktop.secrets")) << keyring->errors();
  fs::create_directories(session.settings_file().parent_path());
  ASSERT_TRUE(base::write_file_atomically(session.settings_file(), json{{"serverUrl", session.server.origin()}}.dump(),
                                          base::FileAccess::Default));
  // The same file on both sides before the first pass: that pass keeps both.
  DriveAccount account;
  const fs::path folder = session.home.path() / "Drive";
  fs::create_directories(folder);
  std::ofstream(folder / "note.txt") << "written on this computer\n";
  ASSERT_TRUE(sync::ensure_remote_base(account.client));
  {
    const fs::path theirs = session.home.path() / "theirs.txt";
    std::ofstream(theirs) << "written on the server\n";
    ASSERT_TRUE(sync::dav_put(account.client, "note.txt", theirs, "text/plain"));
  }

  setenv("DBUS_SESSION_BUS_ADDRESS", session.bus.address().c_str(), 1);
  TrayWatcher watcher;
  // Where the clicks below go, on the settings page's left margin: the pointer is there before
  // the window opens, so that no click moves it. The view takes pointer and keys in queues of
  // their own, and a click held behind a motion would come after keys pressed later.
  session.display.move_pointer(5, 300);
  auto program = session.start();
  const auto main_window = session.display.wait_for_map();
  ASSERT_TRUE(main_window) << program->errors();
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item) << program->errors();
  ASSERT_TRUE(choose(watcher, *item, "Desktop settings\u2026"));
  const auto window = session.display.wait_for_map();
  ASSERT_TRUE(window) << program->errors();
  ASSERT_TRUE(session.display.wait_until_settled(*window));
  session.screenshots(*window, "settings", kSettingsSizes);
  // The keys and clicks below are meant for the drive sync only: no switch changes.
  const auto settings_before = base::read_file(session.settings_file()).value_or("");

  // The Tab key starts from the top of the page while no control has had the keyboard; once
  // one has, a click on the page's margin takes the keyboard off it. Keys pressed before the
  // click reach the page after it unless the page has shown what they did: each step below
  // waits for that.
  const auto tabs_from_top = [&](int tabs, bool used) {
    session.display.focus(*window);
    if (used) session.display.click(*window, 5, 300);
    for (int i = 0; i < tabs; ++i) session.display.press("Tab");
  };
  // "Set up" opens the form, or closes it when open, with the keyboard in its first field,
  // which holds the app's server: Ctrl+A replaces it.
  const auto set_up = [&](const std::string& password, bool form_open) {
    tabs_from_top(kTabsToSetUp, form_open);
    session.display.press("Return");
    if (form_open) session.display.press("Return");
    session.display.press("a", true);
    for (const auto& field : {env("ORVIX_TEST_DAV_URL"), env("ORVIX_TEST_DAV_USER2"), password, folder.string(),
                              account.remote_base}) {
      session.display.type(field);
      session.display.press("Tab");
    }
    session.display.press("Return");
  };
  const fs::path config_file = session.home.config() / "orvix-sync/config.json";

  // A wrong password: the form says so, and nothing is set up.
  set_up(env("ORVIX_TEST_DAV_PASSWORD2") + "-wrong", false);
  ASSERT_TRUE(eventually([&] { return session.display.shows(*window, kRed); }));
  ASSERT_TRUE(session.display.wait_until_settled(*window));
  session.screenshots(*window, "settings-wrong-password", {{460, 640}});
  EXPECT_FALSE(fs::exists(config_file));

  set_up(env("ORVIX_TEST_DAV_PASSWORD2"), true);
  ASSERT_TRUE(eventually([&] { return fs::exists(config_file); })) << program->errors();
  const auto config = json::parse(base::read_file(config_file).value_or("{}"), nullptr, false);
  EXPECT_EQ(config.value("email", ""), env("ORVIX_TEST_DAV_USER2")) << config;
  EXPECT_FALSE(config.contains("password")) << "the password went to the file, not the secret service";

  // The first pass ends with the conflict, which the page lists with its three choices: the
  // pass's outcome shows, with the conflicts' badge, whose count has asked for the list. Its
  // answer reaches the page before any key pressed from here on.
  ASSERT_TRUE(eventually([&] { return sync::load_conflicts(folder).size() == 1; })) << program->errors();
  ASSERT_TRUE(eventually([&] {
    return session.display.shows(*window, kGreen) && session.display.shows(*window, kRed);
  })) << program->errors();
  ASSERT_TRUE(session.display.wait_until_settled(*window));
  session.screenshots(*window, "settings-conflict", kSettingsSizes);

  // "Keep mine": the server gets this computer's version and the copy goes on both sides.
  tabs_from_top(kTabsToFirstConflict, true);
  session.display.press("Return");
  ASSERT_TRUE(eventually([&] { return sync::load_conflicts(folder).empty(); })) << program->errors();
  EXPECT_EQ(account.read("note.txt", session.home.path() / "read.txt"), "written on this computer\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{".orvix-sync", "note.txt"}));
  ASSERT_TRUE(session.display.wait_until_settled(*window));
  session.screenshots(*window, "settings-settled", kSettingsSizes);

  EXPECT_EQ(base::read_file(session.settings_file()).value_or(""), settings_before);

  ASSERT_TRUE(choose(watcher, *item, "Quit"));
  EXPECT_EQ(program->wait(), 0) << program->errors();
  EXPECT_EQ(program->errors().find(env("ORVIX_TEST_DAV_PASSWORD2")), std::string::npos);
}

}  // namespace
}  // namespace orvix::testing
