// The application's life: services in order, the GUI thread and its queue, windows closing,
// the end of the loop, SIGTERM and the restart. Where an end could hang, the test runs as a
// process of its own (this test binary again), so that a hang shows as a process that does
// not end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "platform/services/async_runtime.hpp"
#include "platform/services/single_instance.hpp"
#include "platform/webview/process.hpp"
#include "platform/tests/web_view_rig.hpp"

extern char** environ;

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

TEST(Application, SigtermEndsTheLoopThroughASteadyStreamOfPostedTasks) {
  testing::UserFolders folders;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::size_t ran = 0;
  std::function<void(Application&)> feed = [&](Application& app) {
    // Each task posts the next, so that one is always waiting.
    if (++ran == 100) kill(getpid(), SIGTERM);
    if (std::chrono::steady_clock::now() > give_up) return (void)app.exit(7);
    app.post([&] { feed(app); });
  };
  ApplicationBuilder builder;
  builder.exit_on_signal(SIGTERM).setup([&](Application& app) {
    app.post([&] { feed(app); });
    return std::expected<void, std::string>{};
  });
  auto app = testing::build(builder);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->run(), 0) << "the stream held the signal back";
  EXPECT_GE(ran, 100u);
}

// What a process of this test binary does when started by one of the tests below.
constexpr const char* kRole = "ORVIX_TEST_ROLE";
constexpr const char* kMarker = "ORVIX_TEST_MARKER";

// This test binary again, running only the current test, with the variables set.
pid_t start_this_test(const std::map<std::string, std::string>& variables) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!variables.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// The exit status of a child; -1 when it was killed by a signal or did not end within a
// minute (it is killed then).
int exit_status(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < until;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// True once every process holding the pipe's write end has ended, within a minute.
bool all_ended(int read_end) {
  pollfd readable{read_end, POLLIN, 0};
  char byte;
  while (poll(&readable, 1, 60'000) > 0) {
    if (read(read_end, &byte, 1) <= 0) return true;
  }
  return false;
}

// The old process: a runtime worker, a plain thread or both ask for the restart, and the
// process ends as the program does, the runtime after the loop, the thread joined.
int restart_from(const std::string& from, const std::filesystem::path& marker) {
  AsyncRuntime runtime;
  std::thread thread;
  ApplicationBuilder builder;
  builder.service(std::make_unique<ExitMarker>(marker)).setup([&](Application& app) {
    setenv(kRole, "new", 1);
    if (from != "thread") runtime.post([&app] { app.restart(); });
    if (from != "worker") thread = std::thread([&app] { app.restart(); });
    return std::expected<void, std::string>{};
  });
  auto app = testing::build(builder);
  if (!app) return 1;
  const auto code = app->run();
  runtime.shutdown();
  if (thread.joinable()) thread.join();
  return code.value_or(1);
}

TEST(Application, ARestartOffTheGuiThreadEndsTheOldProcessAndStartsOneNew) {
  if (const char* role = std::getenv(kRole)) {
    const std::filesystem::path marker = std::getenv(kMarker);
    if (std::string(role) != "new") std::exit(restart_from(role, marker));
    std::ofstream(marker, std::ios::app) << "new process\n";
    std::exit(0);
  }
  for (const std::string from : {"worker", "thread", "both"}) {
    SCOPED_TRACE(from);
    testing::UserFolders folders;
    const auto marker = folders.home() / "marker";
    // The old process and every new one hold the write end: once it reads as ended, every
    // new process has written its line.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    const pid_t old = start_this_test({{kRole, from}, {kMarker, marker}});
    close(ends[1]);
    EXPECT_EQ(exit_status(old), 0) << "the old process did not end";
    EXPECT_TRUE(all_ended(ends[0])) << "a new process did not end";
    close(ends[0]);
    EXPECT_EQ(base::read_file(marker).value_or(""), "exit notice\nnew process\n");
  }
}

// Once the loop and the exit notices are over, a termination request ends the process, as
// it would while the program still waits for its runtime's last tasks.
TEST(Application, AfterTheEndSigtermEndsTheProcessAgain) {
  if (std::getenv(kRole)) {
    ApplicationBuilder builder;
    builder.exit_on_signal(SIGTERM).setup([](Application& app) {
      app.exit(0);
      return std::expected<void, std::string>{};
    });
    auto app = testing::build(builder);
    if (!app || app->run() != 0) std::exit(1);
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::exit(2);  // the signal was swallowed
  }
  testing::UserFolders folders;
  const pid_t child = start_this_test({{kRole, "ends"}});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << "ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// A later start of the single-instance peer, handing over to this process; it waits until
// that hand-over waits for the GUI thread.
class LaterStart {
 public:
  explicit LaterStart(std::string app_id) : app_id_(std::move(app_id)) {}

  SingleInstance::AppCallback on_hand_over() {
    return [this](Application& app, auto, auto) {
      entered_.set_value();
      app.run_on_gui_thread([] {});  // as bringing the main window forward does
    };
  }
  void start_and_wait() {
    std::string peer = ORVIX_TEST_PEER;
    char* argv[] = {peer.data(), nullptr};
    setenv("ORVIX_TEST_APP_ID", app_id_.c_str(), 1);
    if (posix_spawn(&pid_, peer.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    entered_.get_future().wait();
  }
  // True when it ended with 0, its hand-over answered.
  bool answered() { return exit_status(pid_) == 0; }

 private:
  std::string app_id_;
  std::promise<void> entered_;
  pid_t pid_ = -1;
};

// Fails its start while the later start's hand-over waits.
class FailsDuringAHandOver : public Service {
 public:
  explicit FailsDuringAHandOver(LaterStart& later) : later_(later) {}
  std::string_view name() const override { return "fails"; }
  std::expected<void, std::string> initialize(Application&) override {
    later_.start_and_wait();
    return std::unexpected("cannot start");
  }

 private:
  LaterStart& later_;
};

// The first start, failing its build or its setup; 0 when it came to its end and the later
// start's hand-over was answered.
int fail_during_a_hand_over(const std::string& failing) {
  // Unique per process: the rig's bus is shared by every test running at the time.
  const std::string app_id = "org.orvix.test-app.f" + std::to_string(getpid());
  LaterStart later(app_id);
  bool failed = false;
  {
    ApplicationBuilder builder;
    builder.service(std::make_unique<SingleInstance>(app_id, std::vector<std::string>{"first"},
                                                     later.on_hand_over()));
    if (failing == "build") builder.service(std::make_unique<FailsDuringAHandOver>(later));
    builder.setup([&](Application&) -> std::expected<void, std::string> {
      later.start_and_wait();
      return std::unexpected("no tray");
    });
    auto app = builder.build(build_generated_context(embedded_asset_table()));
    failed = failing == "build" ? !app : app && !app.value()->run();
  }
  return failed && later.answered() ? 0 : 1;
}

TEST(Application, AFailedStartEndsWhileALaterStartsHandOverWaitsForIt) {
  if (const char* role = std::getenv(kRole)) std::exit(fail_during_a_hand_over(role));
  for (const std::string failing : {"build", "setup"}) {
    SCOPED_TRACE(failing);
    testing::UserFolders folders;
    EXPECT_EQ(exit_status(start_this_test({{kRole, failing}})), 0);
  }
}

}  // namespace
}  // namespace orvix::platform
