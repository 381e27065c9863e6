// The real program, started in a desktop session of each test's own: the single-instance
// hand-over, the window geometry across starts, the files written at the end, and a start
// that cannot reach a display.
//
// The program leaves its event loop on SIGTERM as it does after "Quit", and when its last
// window is closed with close-to-tray off; the tests use both.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "platform/webview/generated_config.hpp"
#include "platform/services/single_instance.hpp"
#include "platform/services/window_geometry.hpp"
#include "base/tests/user_set_file.hpp"
#include "platform/tests/process_table.hpp"
#include "src/tests/desktop_session.hpp"
#include "src/tests/tray_watcher.hpp"

namespace orvix::platform {

void PrintTo(const WindowGeometry& g, std::ostream* out) {
  *out << g.width << " x " << g.height << " at " << g.x << ", " << g.y << " (before " << g.prev_x
       << ", " << g.prev_y << ")" << (g.maximized ? " maximized" : "") << (g.visible ? "" : " invisible")
       << (g.decorated ? "" : " undecorated") << (g.fullscreen ? " fullscreen" : "");
}

}  // namespace orvix::platform

namespace orvix::testing {
namespace {

using platform::WindowGeometries;
using platform::WindowGeometry;

const std::string kAppId = platform::embedded_identity().identifier;
const std::string kBusName = platform::SingleInstance::bus_name(kAppId);

// The main window as the program builds it when nothing is saved: 1280 x 840 where the
// display puts it.
constexpr WindowGeometry kBuiltIn{1280, 840, 0, 0, 0, 0, false, true, true, false};

struct Session {
  PrivateBus bus;
  PrivateDisplay display;
  ProgramHome home;

  std::filesystem::path geometry_file() const {
    return home.config() / kAppId / ".window-state.json";
  }
  std::filesystem::path settings_file() const { return home.data() / kAppId / "settings.json"; }
  std::unique_ptr<Program> start(std::vector<std::string> args = {},
                                 std::filesystem::path cwd = {}) {
    return std::make_unique<Program>(home, bus, &display,
                                     Program::Options{std::move(args), std::move(cwd)});
  }
  // Built and past the hand-over: setup comes next, then the event loop.
  bool up() const { return bus.wait_for_owner(kBusName); }
  WindowGeometries saved() const {
    const auto text = base::read_file(geometry_file());
    auto entries = text ? platform::parse_window_geometries(*text) : std::nullopt;
    EXPECT_TRUE(entries) << "no readable " << geometry_file();
    return entries.value_or(WindowGeometries{});
  }
};

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(base::write_file_atomically(path, text, base::FileAccess::Default));
}

TEST(Program, ASecondStartHandsOverAndTheFirstBringsItsMainWindowForward) {
  Session session;
  auto first = session.start({"--minimized"});
  ASSERT_TRUE(session.up()) << first->errors();
  HandOverMonitor monitor(session.bus);

  TempFolder elsewhere;
  Program second(session.home, session.bus, &session.display,
                 {{"orvix://open/mail", "--minimized"}, elsewhere.path()});
  EXPECT_EQ(second.wait(), 0) << second.errors();
  ASSERT_TRUE(eventually([&] { return !monitor.calls().empty(); }));
  const auto calls = monitor.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{program_path(), "orvix://open/mail", "--minimized"}));
  EXPECT_EQ(calls[0].cwd, elsewhere.path().string());

  // The first was started hidden: what is shown now is its main window, brought forward.
  const auto shown = session.display.wait_for_map();
  ASSERT_TRUE(shown);
  EXPECT_EQ(session.display.owner(*shown), first->pid());
  first->terminate();
  EXPECT_EQ(first->wait(), 0) << first->errors();
  EXPECT_EQ(session.display.maps(), 1u) << "the second start showed a window";
}

// The WebKit helpers among this process's children. Once it is their reaper, that includes
// those of a child that has ended (they are taken in then), exited ones too until reaped.
std::set<pid_t> webkit_children() {
  std::set<pid_t> found;
  for (const auto& process : process_table()) {
    if (process.parent == getpid() && process.name.starts_with("WebKit")) found.insert(process.pid);
  }
  return found;
}

TEST(Program, ASecondStartHandsOverBeforeItStartsAnythingOfWebKit) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Session session;
  auto first = session.start();
  ASSERT_TRUE(session.display.wait_for_map()) << first->errors();
  const auto before = webkit_children();

  Program second(session.home, session.bus, &session.display, {{"orvix://open/mail"}, {}});
  EXPECT_EQ(second.wait(), 0) << second.errors();
  EXPECT_EQ(webkit_children(), before) << "the second start left a WebKit process behind";
  first->terminate();
  EXPECT_EQ(first->wait(), 0) << first->errors();
}

Program::Options with_path(const std::string& path) {
  Program::Options options;
  options.environment = {{"PATH", path}};
  return options;
}

// The desktop's tools that the start runs to register the program's scheme: one that never
// ends holds nothing back, and one that is missing is reported.
TEST(Program, TheDesktopToolsAtStartHoldNothingBack) {
  Session session;
  const auto tools = session.home.path() / "tools";
  const auto started = session.home.path() / "tool started";
  const auto hold = session.home.path() / "hold";
  ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
  // It waits until someone writes to the pipe, which nobody does until the test ends.
  write(tools / "update-desktop-database",
        "#!/bin/sh\n: > '" + started.string() + "'\nread line < '" + hold.string() + "'\n");
  ASSERT_EQ(chmod((tools / "update-desktop-database").c_str(), 0755), 0);
  const std::string path = tools.string() + ":" + std::getenv("PATH");
  Program hanging(session.home, session.bus, &session.display, with_path(path));
  EXPECT_TRUE(session.display.wait_for_map()) << "the main window waited for the tool";
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
  hanging.terminate();
  EXPECT_EQ(hanging.wait(), 0) << hanging.errors();
  ::close(::open(hold.c_str(), O_WRONLY | O_NONBLOCK));  // lets the tool end

  const auto none = session.home.path() / "no tools";
  std::filesystem::create_directories(none);
  Program missing(session.home, session.bus, &session.display, with_path(none.string()));
  EXPECT_TRUE(session.display.wait_for_map());
  EXPECT_TRUE(eventually([&] {
    return missing.errors().find("deep link registration failed: No such file or directory\n") !=
           std::string::npos;
  })) << missing.errors();
  missing.terminate();
  EXPECT_EQ(missing.wait(), 0) << missing.errors();
}

TEST(Program, WithoutADisplayTheStartStopsWithTheToolkitsMessage) {
  Session session;
  Program::Options no_display;
  no_display.display = false;
  Program program(session.home, session.bus, &session.display, no_display);
  EXPECT_EQ(program.wait(), 1);
  EXPECT_EQ(program.errors(), "Failed to initialize gtk backend!\n");
  EXPECT_FALSE(std::filesystem::exists(session.geometry_file()));
}

// Relative user folders are ignored by the whole program, the toolkit and the web engine's
// own processes included: nothing lands below the working folder.
TEST(Program, RelativeUserFoldersLeaveTheWorkingFolderAlone) {
  Session session;
  TempFolder working;
  Program::Options options;
  options.cwd = working.path();
  options.environment = {{"XDG_CONFIG_HOME", "rel/config"}, {"XDG_DATA_HOME", "rel/data"},
                         {"XDG_CACHE_HOME", "rel/cache"}, {"XDG_STATE_HOME", "rel/state"}};
  Program program(session.home, session.bus, &session.display, options);
  ASSERT_TRUE(session.display.wait_for_map()) << program.errors();
  program.terminate();
  EXPECT_EQ(program.wait(), 0) << program.errors();
  EXPECT_TRUE(std::filesystem::is_empty(working.path()));
  EXPECT_TRUE(std::filesystem::exists(session.home.path() / ".config" / kAppId / ".window-state.json"));
}

TEST(Program, MovesAndResizesAreSavedWhenTheLastWindowCloses) {
  Session session;
  // With close-to-tray off, closing the main window ends the program.
  write(session.settings_file(), R"({"closeToTray": false})");
  auto program = session.start();
  const auto main = session.display.wait_for_map();
  ASSERT_TRUE(main) << program->errors();
  ASSERT_TRUE(session.display.move_resize(*main, 150, 100, 1000, 700));
  session.display.close(*main);
  EXPECT_EQ(program->wait(), 0) << program->errors();

  EXPECT_EQ(session.saved(),
            (WindowGeometries{{"main", {1000, 700, 150, 100, 0, 0, false, true, true, false}}}));
  // The settings store writes itself at the end too, also when nothing was set.
  EXPECT_EQ(base::read_file(session.settings_file()).value_or("missing"),
            "{\n  \"closeToTray\": false\n}");
}

// Keys the program never reads outlive every start and exit as the user wrote them, and so
// do the settings beside them: a number no double holds, and a value 100 kB large nested 200
// deep, which written pretty would grow about 200 times at every exit.
TEST(Program, SettingsKeepWhatTheProgramDoesNotReadAcrossStartsAndExits) {
  Session session;
  std::string deep = std::string(200, '[') + "0";
  while (deep.size() < 100'000) deep += ",1";
  deep += std::string(200, ']');
  const std::string settings = "{\n  \"big\": 1e400,\n  \"closeToTray\": false,\n  \"deep\": " + deep +
                               ",\n  \"id\": 123456789012345678901234567890,\n"
                               "  \"serverUrl\": \"http://127.0.0.1:9\",\n  \"showBadge\": false\n}";
  write(session.settings_file(), settings);
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    auto program = session.start();
    const auto main = session.display.wait_for_map();
    ASSERT_TRUE(main) << program->errors();
    session.display.close(*main);  // with close-to-tray off as stored, this ends the program
    EXPECT_EQ(program->wait(), 0) << program->errors();
    const std::string written = base::read_file(session.settings_file()).value_or("missing");
    EXPECT_EQ(written.size(), settings.size());
    EXPECT_TRUE(written == settings) << written.substr(0, 200);
  }
}

TEST(Program, SavedGeometryIsRestoredAndWrittenBackAtTheEnd) {
  const WindowGeometry on_screen{1000, 700, 100, 50, 10, 20, false, true, true, false};
  const WindowGeometry off_screen{1100, 660, 3000, 3000, 0, 0, false, true, true, false};
  const auto file_of = [](const WindowGeometry& main) {
    return platform::write_window_geometries({{"main", main}});
  };
  struct Case {
    std::string what;
    std::string file;  // empty: none
    std::vector<std::string> args;
    std::string settings;  // empty: none
    bool shown;
    WindowGeometry after;
  } cases[] = {
      {"on screen", file_of(on_screen), {}, "", true, on_screen},
      // The size is kept; the position is the display's, reached by a move from the saved one.
      {"off every monitor", file_of(off_screen), {}, "", true, {1100, 660, 0, 0, 3000, 3000, false, true, true, false}},
      {"an entry without fullscreen",
       R"({"main": {"width": 1000, "height": 700, "x": 100, "y": 50, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true},
          "settings": {"width": 700, "height": 500, "x": 1, "y": 2, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
       {}, "", true, kBuiltIn},
      {"the default entry", file_of(WindowGeometry{}), {}, "", true, kBuiltIn},
      // A damaged size would leave the window blank: it is cut to the monitor, 1280 x 800.
      {"larger than the monitor", file_of({4294967295u, 16000, 100, 50, 10, 20, false, true, true, false}),
       {}, "", true, {1280, 800, 100, 50, 10, 20, false, true, true, false}},
      {"started with --minimized", file_of(on_screen), {"--minimized"}, "", false, on_screen},
      {"startMinimized set", "", {}, R"({"startMinimized":true,"kept":[1]})", false, kBuiltIn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    if (!c.file.empty()) write(session.geometry_file(), c.file);
    if (!c.settings.empty()) write(session.settings_file(), c.settings);
    auto program = session.start(c.args);
    if (c.shown) {
      ASSERT_TRUE(session.display.wait_for_map()) << program->errors();
    } else {
      ASSERT_TRUE(session.up()) << program->errors();
    }
    program->terminate();
    EXPECT_EQ(program->wait(), 0) << program->errors();
    EXPECT_EQ(session.display.maps(), c.shown ? 1u : 0u);
    // A file that was ignored is replaced as a whole.
    EXPECT_EQ(session.saved(), (WindowGeometries{{"main", c.after}}));
    if (!c.settings.empty()) {  // in the store's form, a key it does not know as it was
      EXPECT_EQ(base::read_file(session.settings_file()).value_or("missing"),
                "{\n  \"kept\": [1],\n  \"startMinimized\": true\n}");
    }
  }
}

// The menu as the tray shows it: label, enabled, separator, without the protocol's numbers.
std::vector<TrayMenuEntry> shown(std::vector<TrayMenuEntry> menu) {
  for (auto& entry : menu) entry.id = 0;
  return menu;
}

// `status`: the status line once the worker has published; empty: as setup builds it.
std::vector<TrayMenuEntry> menu_with(bool configured, bool paused, const std::string& status = "") {
  const std::string built = configured ? "Drive sync: idle" : "Drive sync: not set up";
  return {{0, "Open Orvix", true, false},
          {0, "Desktop settings\u2026", true, false},
          {0, "", true, true},
          {0, status.empty() ? built : "Drive sync: " + status, false, false},
          {0, "Sync now", configured, false},
          {0, paused ? "Resume sync" : "Pause sync", configured, false},
          {0, "Open sync folder", configured, false},
          {0, "", true, true},
          {0, "Quit", true, false}};
}

TEST(Tray, TheMenuShowsTheDriveSyncAsItIsAtStart) {
  struct Case {
    std::string what;
    std::string sync_config;  // empty: none
    std::vector<TrayMenuEntry> menu;
  } cases[] = {
      {"not set up", "", menu_with(false, false)},
      {"an unreadable configuration", "{not json", menu_with(false, false)},
      // The status line reads idle until the worker publishes its first status, which it does
      // at once: here the failure of a pass whose folder cannot be made, reached without a
      // network.
      {"configured", R"({"serverUrl": "https://example.org", "email": "a@example.org",
                         "password": "p", "localDir": "/dev/null/orvix-sync-test"})",
       menu_with(true, false, "Error: Not a directory")},
      {"configured and paused", R"({"serverUrl": "https://example.org", "email": "a@example.org",
                                    "password": "p", "localDir": "/dev/null/orvix-sync-test",
                                    "paused": true})",
       menu_with(true, true, "Paused")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    setenv("DBUS_SESSION_BUS_ADDRESS", session.bus.address().c_str(), 1);
    TrayWatcher watcher;
    if (!c.sync_config.empty()) write(session.home.config() / "orvix-sync/config.json", c.sync_config);
    auto program = session.start({"--minimized"});
    const auto item = watcher.wait_for_item();
    ASSERT_TRUE(item) << program->errors();
    std::vector<TrayMenuEntry> menu;
    EXPECT_TRUE(eventually([&] { return (menu = shown(watcher.menu(*item))) == c.menu; }))
        << ::testing::PrintToString(menu.size());
    EXPECT_EQ(watcher.property(*item, "Title"), "Orvix");
    EXPECT_FALSE(watcher.property(*item, "IconName").empty());
    program->terminate();
    EXPECT_EQ(program->wait(), 0) << program->errors();
  }
}

TEST(Tray, CloseHidesTheMainWindowOpenShowsItAgainAndQuitEndsInOrder) {
  Session session;
  setenv("DBUS_SESSION_BUS_ADDRESS", session.bus.address().c_str(), 1);
  TrayWatcher watcher;
  auto program = session.start();
  const auto main = session.display.wait_for_map();
  ASSERT_TRUE(main) << program->errors();
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item);
  std::vector<TrayMenuEntry> menu;
  ASSERT_TRUE(eventually([&] { return (menu = watcher.menu(*item)).size() == 9; }));

  // Closed with close-to-tray on (the default): hidden, and the program goes on.
  session.display.close(*main);
  ASSERT_TRUE(eventually([&] { return !session.display.viewable(*main); }));
  ASSERT_TRUE(watcher.click(*item, entry_labelled(menu, "Open Orvix")->id));
  const auto again = session.display.wait_for_map();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *main) << "the same window, with its page, not a new one";

  // The settings window, once however often it is asked for.
  ASSERT_TRUE(watcher.click(*item, entry_labelled(menu, "Desktop settings\u2026")->id));
  const auto settings = session.display.wait_for_map();
  ASSERT_TRUE(settings);
  EXPECT_NE(*settings, *main);
  ASSERT_TRUE(watcher.click(*item, entry_labelled(menu, "Desktop settings\u2026")->id));

  ASSERT_TRUE(watcher.click(*item, entry_labelled(menu, "Quit")->id));
  EXPECT_EQ(program->wait(), 0) << program->errors();
  EXPECT_EQ(session.display.maps(), 3u) << "a second settings window was built";
  const auto saved = session.saved();
  EXPECT_TRUE(saved.contains("main"));
  EXPECT_TRUE(saved.contains("settings"));
  EXPECT_EQ(base::read_file(session.settings_file()).value_or("missing"), "{}");
}

// Only the exact word "--minimized", anywhere on the command line, starts the program hidden.
TEST(Program, OnlyTheExactMinimizedArgumentStartsHidden) {
  const struct {
    std::vector<std::string> args;
    bool hidden;
  } cases[] = {
      // Not a link: a mail link would bring the window forward, as every accepted link does.
      {{"https://example.org", "--minimized"}, true},
      {{"-minimized"}, false},
      {{"--minimized=yes"}, false},
      {{"\xff\xfe", "--minimized"}, true},  // an argument that is not UTF-8 is passed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Session session;
    auto program = session.start(c.args);
    if (c.hidden) {
      ASSERT_TRUE(session.up()) << program->errors();
    } else {
      ASSERT_TRUE(session.display.wait_for_map()) << program->errors();
    }
    program->terminate();
    EXPECT_EQ(program->wait(), 0) << program->errors();
    EXPECT_EQ(session.display.maps(), c.hidden ? 0u : 1u);
  }
}

// Another client destroys the main window, or the X server closes the program's connection:
// the program ends as when its last window closes, and writes its files; the window's
// geometry is the one it had, whatever the program could still read of it.
TEST(Program, AWindowDestroyedFromOutsideEndsTheProgramInOrder) {
  const WindowGeometry on_screen{1000, 700, 100, 50, 10, 20, false, true, true, false};
  for (const bool connection : {false, true}) {
    SCOPED_TRACE(connection ? "the connection closed" : "the window destroyed");
    Session session;
    const std::string geometry = platform::write_window_geometries({{"main", on_screen}});
    // Written compact, so that the program's own writing shows in the bytes.
    write(session.geometry_file(), nlohmann::json::parse(geometry).dump());
    write(session.settings_file(), R"({"showBadge":false})");
    auto program = session.start();
    const auto main = session.display.wait_for_map();
    ASSERT_TRUE(main) << program->errors();
    if (connection) {
      session.display.kill_client(*main);
    } else {
      session.display.destroy(*main);
    }
    EXPECT_EQ(program->wait(), 0) << program->errors();
    EXPECT_EQ(session.saved(), (WindowGeometries{{"main", on_screen}}));
    EXPECT_EQ(base::read_file(session.geometry_file()).value_or("missing"), geometry);
    EXPECT_EQ(base::read_file(session.settings_file()).value_or("missing"),
              "{\n  \"showBadge\": false\n}");
  }
}

// Both files are written at the end of every run: a file the user made private, or moved
// elsewhere behind a link, stays so.
TEST(Program, TheFilesWrittenAtTheEndKeepWhatTheUserSetOnThem) {
  const WindowGeometry on_screen{1000, 700, 100, 50, 10, 20, false, true, true, false};
  for (const bool geometry : {false, true}) {
    for (const auto set : kEveryUserSetting) {
      SCOPED_TRACE((geometry ? ".window-state.json, " : "settings.json, ") + describe(set));
      Session session;
      const UserSetFile file(geometry ? session.geometry_file() : session.settings_file(), set,
                             geometry ? platform::write_window_geometries({{"main", on_screen}})
                                      : R"({"showBadge": false})");
      auto program = session.start();
      ASSERT_TRUE(session.display.wait_for_map()) << program->errors();
      program->terminate();
      EXPECT_EQ(program->wait(), 0) << program->errors();
      file.expect_kept(new_file_mode());
      const std::string written = base::read_file(file.content_path()).value_or("missing");
      if (geometry) {
        EXPECT_EQ(platform::parse_window_geometries(written),
                  (WindowGeometries{{"main", set == UserSet::DanglingSymlink ? kBuiltIn : on_screen}}));
      } else {
        EXPECT_EQ(written, set == UserSet::DanglingSymlink ? "{}" : "{\n  \"showBadge\": false\n}");
      }
    }
  }
}

// A file nested past the reader's limit, in a key the program does not know, counts as
// malformed: the program starts and ends as without it, and replaces it by a small one.
TEST(Program, AFileNestedTooDeeplyIsMalformedAndReplaced) {
  const std::string nested = std::string(200000, '[') + std::string(200000, ']');
  for (const bool geometry : {false, true}) {
    SCOPED_TRACE(geometry ? ".window-state.json" : "settings.json");
    Session session;
    write(session.settings_file(), geometry ? "{}" : R"({"startMinimized": true, "unknown": )" + nested + "}");
    write(session.geometry_file(),
          geometry ? R"({"main": {"later": )" + nested + "}}" : platform::write_window_geometries({}));
    auto program = session.start();
    ASSERT_TRUE(session.display.wait_for_map()) << program->errors();
    program->terminate();
    EXPECT_EQ(program->wait(), 0) << program->errors();
    EXPECT_EQ(base::read_file(session.settings_file()).value_or("missing"), "{}");
    EXPECT_EQ(session.saved(), (WindowGeometries{{"main", kBuiltIn}}));
  }
}

}  // namespace
}  // namespace orvix::testing
