// The single-instance hand-over over the rig's private session bus. The later start is a real
// second process (single_instance_peer); the test's own thread never runs a main loop, so a
// hand-over that reaches the first process shows that it was served on the bus thread.
#include "platform/services/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "platform/tests/temp_home.hpp"

namespace orvix::platform {
namespace {

struct Peer {
  int status = -1;
  std::string output;
};

// Runs the peer program in `cwd` with the given arguments after the program and an
// environment variable of the test's choosing.
Peer run_peer(const std::string& app_id, const std::vector<std::string>& args,
              const std::filesystem::path& cwd, const std::string& env = "") {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    setenv("ORVIX_TEST_APP_ID", app_id.c_str(), 1);
    if (!env.empty()) putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> argv{const_cast<char*>(ORVIX_TEST_PEER)};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(ORVIX_TEST_PEER, argv.data());
    _exit(121);
  }
  close(pipe_fds[1]);
  Peer peer;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) peer.output.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  peer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return peer;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  struct Call {
    std::vector<std::string> argv;
    std::string cwd;
    std::thread::id thread;
  };

  SingleInstance::Callback recorder() {
    return [this](std::vector<std::string> argv, std::string cwd) {
      std::lock_guard lock(mutex);
      calls.push_back({std::move(argv), std::move(cwd), std::this_thread::get_id()});
    };
  }
  std::vector<Call> received() {
    std::lock_guard lock(mutex);
    return calls;
  }

  // Unique per test process: the rig's bus is shared by every test running at the time.
  const std::string app_id = "org.orvix.test-app.i" + std::to_string(getpid());
  orvix::testing::TempHome home;
  std::mutex mutex;
  std::vector<Call> calls;
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverItsCommandLineAndEndsBeforeGoingOn) {
  SingleInstance first(app_id, {"first"}, recorder());
  ASSERT_EQ(first.start(), SingleInstance::Role::Owner);

  const auto cwd = home.root() / "working folder é";
  std::filesystem::create_directories(cwd);
  const auto peer = run_peer(app_id, {"orvix://open/mail", "\xff\xfe", "--minimized", "mailto:zoë@example.org"}, cwd);
  EXPECT_EQ(peer.status, 0);
  EXPECT_EQ(peer.output, "") << "the later start went on after handing over";

  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  // An argument that is not UTF-8 keeps its place as the empty text.
  EXPECT_EQ(got[0].argv, (std::vector<std::string>{ORVIX_TEST_PEER, "orvix://open/mail", "",
                                                    "--minimized", "mailto:zoë@example.org"}));
  EXPECT_EQ(got[0].cwd, cwd.string());
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
}

TEST_F(SingleInstanceTest, OtherProcessesCallTheMethodByItsPublishedNameAndPath) {
  SingleInstance first(app_id, {"first"}, recorder());
  ASSERT_EQ(first.start(), SingleInstance::Role::Owner);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const std::string name = app_id + ".SingleInstance";
  const std::string path = "/org/orvix/test_app/i" + std::to_string(getpid()) + "/SingleInstance";
  const auto call = [&](GVariant* parameters, GError** error) {
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.SingleInstance.DBus",
                                                  "ExecuteCallback", parameters, G_VARIANT_TYPE("()"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  };
  const char* argv[] = {"orvix-desktop", "orvix://open/calendar", nullptr};
  GError* error = nullptr;
  EXPECT_TRUE(call(g_variant_new("(^ass)", argv, "/home/zoë"), &error)) << (error ? error->message : "");
  g_clear_error(&error);
  EXPECT_FALSE(call(g_variant_new("(s)", "orvix-desktop"), &error)) << "a call of another shape is refused";
  g_clear_error(&error);
  g_object_unref(bus);

  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv, (std::vector<std::string>{"orvix-desktop", "orvix://open/calendar"}));
  EXPECT_EQ(got[0].cwd, "/home/zoë");
}

TEST_F(SingleInstanceTest, ReleasedNameGoesToTheNextStart) {
  SingleInstance first(app_id, {"first"}, recorder());
  ASSERT_EQ(first.start(), SingleInstance::Role::Owner);
  first.release();
  const auto next = run_peer(app_id, {}, home.root());
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.output, "owner") << "the released name was handed over to the old process";
  EXPECT_TRUE(received().empty());

  // And that one releases it when it ends, so a start after it owns the name again.
  SingleInstance after(app_id, {"after"}, recorder());
  EXPECT_EQ(after.start(), SingleInstance::Role::Owner);
}

// A hand-over's handler may wait for the GUI thread (showing the main window does), while the
// GUI thread, at the end of its loop, releases the name before it lets such waits go. The
// handler here waits for what the test thread does only after release() has returned.
TEST_F(SingleInstanceTest, ReleaseDoesNotWaitForAHandOverThatWaitsForTheGuiThread) {
  std::promise<void> entered;
  std::promise<void> gui_lets_go;
  const std::shared_future<void> let_go = gui_lets_go.get_future().share();
  SingleInstance first(app_id, {"first"}, [&, record = recorder()](auto argv, auto cwd) {
    record(std::move(argv), std::move(cwd));
    entered.set_value();
    let_go.wait();
  });
  ASSERT_EQ(first.start(), SingleInstance::Role::Owner);
  Peer handing_over;
  std::thread later([&] { handing_over = run_peer(app_id, {"orvix://open/mail"}, home.root()); });
  entered.get_future().wait();

  first.release();
  const auto restarted = run_peer(app_id, {}, home.root());
  EXPECT_EQ(restarted.output, "owner") << "a restart finds the name free";

  gui_lets_go.set_value();
  later.join();
  EXPECT_EQ(handing_over.status, 0);
  EXPECT_EQ(handing_over.output, "") << "the hand-over was still answered";
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received()[0].argv, (std::vector<std::string>{ORVIX_TEST_PEER, "orvix://open/mail"}));
}

TEST_F(SingleInstanceTest, WithoutASessionBusTheProgramRunsUnguarded) {
  const auto peer = run_peer(app_id, {"orvix://open/mail"}, home.root(),
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.root() / "no-bus").string());
  EXPECT_EQ(peer.status, 0);
  EXPECT_EQ(peer.output, "unguarded");
}

}  // namespace
}  // namespace orvix::platform
