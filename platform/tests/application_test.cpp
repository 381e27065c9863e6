// The application's life: services in order, the GUI thread and its queue, windows closing,
// the end of the loop and the restart.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/webview/process.hpp"
#include "platform/tests/web_view_rig.hpp"

namespace orvix::platform {
namespace {

using nlohmann::json;

class Recorder : public Service {
 public:
  Recorder(std::string name, std::vector<std::string>& log, bool fails = false)
      : name_(std::move(name)), log_(log), fails_(fails) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> initialize(Application& app) override {
    log_.push_back("start " + name_ + (app.is_gui_thread() ? " on the GUI thread" : ""));
    if (fails_) return std::unexpected(name_ + " cannot start");
    return {};
  }
  void on_exit(Application&) override { log_.push_back("exit " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool fails_;
};

TEST(Application, ServicesStartInOrderAndHearTheOrderlyEnd) {
  testing::UserFolders folders;
  std::vector<std::string> log;
  ApplicationBuilder builder;
  builder.service(std::make_unique<Recorder>("first", log))
      .service(std::make_unique<Recorder>("second", log))
      .setup([&](Application& app) {
        log.push_back("setup");
        EXPECT_EQ(app.service<Recorder>()->name(), "first");
        EXPECT_TRUE(app.exit(3));
        return std::expected<void, std::string>{};
      });
  auto app = testing::build(builder);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"start first on the GUI thread",
                                           "start second on the GUI thread", "setup",
                                           "exit first", "exit second"}));
}

TEST(Application, AFailingServiceOrSetupStopsTheStart) {
  testing::UserFolders folders;
  std::vector<std::string> log;
  ApplicationBuilder builder;
  builder.service(std::make_unique<Recorder>("first", log, true))
      .service(std::make_unique<Recorder>("second", log));
  auto app = builder.build(build_generated_context(embedded_asset_table()));
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().kind, BuildError::Kind::Other);
  EXPECT_EQ(app.error().message, "first cannot start");
  EXPECT_EQ(log, std::vector<std::string>{"start first on the GUI thread"});

  ApplicationBuilder failing_setup;
  failing_setup.setup([](Application&) -> std::expected<void, std::string> {
    return std::unexpected("no tray");
  });
  auto second = testing::build(failing_setup);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->run(), std::unexpected(std::string("error encountered during setup hook: no tray")));
}

TEST(Application, OtherThreadsWaitForTheGuiThreadAndNeverHang) {
  testing::UserFolders folders;
  std::vector<std::string> order;
  std::thread worker;
  bool after_end = true;
  ApplicationBuilder builder;
  builder.setup([&](Application& app) {
    // On the GUI thread itself waiting means running at once.
    EXPECT_TRUE(app.run_on_gui_thread([&] { order.push_back("at once"); }));
    worker = std::thread([&] {
      bool on_gui = false;
      EXPECT_TRUE(app.run_on_gui_thread([&] { on_gui = app.is_gui_thread(); }));
      EXPECT_TRUE(on_gui);
      EXPECT_TRUE(app.post([&] { order.push_back("first"); }));
      EXPECT_TRUE(app.post([&] { order.push_back("second"); }));
      EXPECT_TRUE(app.exit(0));
      EXPECT_TRUE(app.post([&] { order.push_back("after the exit request"); }));
    });
    return std::expected<void, std::string>{};
  });
  const auto app = testing::run(builder);
  worker.join();
  ASSERT_TRUE(app);
  EXPECT_EQ(order, (std::vector<std::string>{"at once", "first", "second"}));

  // Once the loop has ended nothing runs, and nobody waits for it.
  std::thread late([&] { after_end = app->run_on_gui_thread([] {}); });
  late.join();
  EXPECT_FALSE(after_end);
  EXPECT_FALSE(app->exit(0));
}

TEST(Application, ClosingCanBePreventedAndTheLastWindowEndsTheLoop) {
  testing::UserFolders folders;
  std::vector<std::string> events;
  bool keep_open = true;
  ApplicationBuilder builder;
  builder
      .on_window_event([&](Window& window, WindowEvent& event) {
        switch (event.kind) {
          case WindowEvent::Kind::CloseRequested:
            events.push_back("close requested");
            event.close_prevented = keep_open;
            keep_open = false;
            break;
          case WindowEvent::Kind::Destroyed:
            events.push_back("destroyed " + window.label());
            break;
          case WindowEvent::Kind::Resized:
            if (event.size.width == 640 && event.size.height == 480) {
              events.push_back("resized to 640 x 480");
              // Twice: the first is kept from closing, the second closes it.
              EXPECT_TRUE(window.close());
              EXPECT_TRUE(window.application().window("main"));
              EXPECT_TRUE(window.close());
            }
            break;
          case WindowEvent::Kind::Moved: break;
        }
      })
      .setup([&](Application& app) {
        WindowConfig config;
        config.label = "main";
        config.inner_size = {640, 480};
        config.url = WebViewUrl::local("index.html");
        return testing::open(app, std::move(config));
      });
  const auto app = testing::run(builder);
  ASSERT_TRUE(app);
  EXPECT_EQ(events, (std::vector<std::string>{"resized to 640 x 480", "close requested",
                                              "close requested", "destroyed main"}));
  EXPECT_FALSE(app->window("main"));
}

TEST(Application, WindowOperationsFromAnotherThreadReachTheWindow) {
  testing::UserFolders folders;
  std::vector<std::string> seen;
  std::thread worker;
  ApplicationBuilder builder;
  builder.setup([&](Application& app) -> std::expected<void, std::string> {
    WindowConfig keeps_running;
    keeps_running.label = "settings";
    keeps_running.url = WebViewUrl::local("index.html");
    if (auto opened = testing::open(app, std::move(keeps_running)); !opened) return opened;
    WindowConfig config;
    config.label = "main";
    config.title = "under test";
    config.visible = false;
    config.url = WebViewUrl::local("index.html");
    auto window = app.create_window(std::move(config));
    if (!window) return std::unexpected(window.error());
    worker = std::thread([&app, window = *window, &seen] {
      const auto look = [&](const std::string& step) {
        app.run_on_gui_thread([&] {
          const auto shown = testing::find_window("under test");
          seen.push_back(step + (shown ? (shown->visible ? ": shown" : ": hidden") : ": gone"));
        });
      };
      look("built hidden");
      EXPECT_TRUE(window.show());
      look("show");
      EXPECT_TRUE(window.hide());
      look("hide");
      EXPECT_TRUE(window.set_focus());
      look("focus");
      EXPECT_TRUE(window.unminimize());
      EXPECT_TRUE(window.destroy());
      look("destroy");
      EXPECT_EQ(window.show(), std::unexpected(std::string("window main is gone")));
      app.exit(0);
    });
    return {};
  });
  const auto app = testing::run(builder);
  worker.join();
  ASSERT_TRUE(app);
  EXPECT_EQ(seen, (std::vector<std::string>{"built hidden: hidden", "show: shown", "hide: hidden",
                                            "focus: shown", "destroy: gone"}));
}

constexpr const char* kRestartMarker = "ORVIX_TEST_RESTART_MARKER";

// Appends its exit notice to the marker file, which the new process appends to in turn.
class ExitMarker : public Service {
 public:
  explicit ExitMarker(std::filesystem::path marker) : marker_(std::move(marker)) {}
  std::string_view name() const override { return "exit marker"; }
  std::expected<void, std::string> initialize(Application&) override { return {}; }
  void on_exit(Application&) override { std::ofstream(marker_, std::ios::app) << "exit notice\n"; }

 private:
  std::filesystem::path marker_;
};

TEST(Application, RestartStartsTheSameCommandLineAfterTheExitNotices) {
  if (const char* marker = std::getenv(kRestartMarker)) {
    // The new process: it says how it was started, and ends.
    std::ofstream(marker, std::ios::app) << json(read_command_line()).dump() << "\n";
    std::exit(0);
  }
  testing::UserFolders folders;
  const auto marker = folders.home() / "marker";
  setenv(kRestartMarker, marker.c_str(), 1);
  ApplicationBuilder builder;
  builder.service(std::make_unique<ExitMarker>(marker)).setup([](Application& app) {
    // Asked off the GUI thread, a restart never returns there.
    std::thread([&app] { app.restart(); }).detach();
    return std::expected<void, std::string>{};
  });
  const auto app = testing::run(builder);
  ASSERT_TRUE(app);

  const std::string expected = "exit notice\n" + json(app->command_line()).dump() + "\n";
  // Only waits for the new process to write; how long it takes is no concern here.
  std::string text;
  for (int i = 0; i < 600 && text.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(marker);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace orvix::platform
