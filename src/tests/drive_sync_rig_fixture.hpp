// The drive-sync service in a real application against the rig's Apache WebDAV server and
// secret service: a settings and a main window whose pages report every "sync:status" they
// hear, the worker on a thread the test can join, and each scenario on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/services/async_runtime.hpp"
#include "platform/tests/web_view_rig.hpp"
#include "platform/webview/application.hpp"
#include "src/drivesync/conflict_resolution.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_commands.hpp"
#include "sync/tests/pass_fixture.hpp"

namespace orvix::shell {

namespace fs = std::filesystem;
using sync::Tree;

class ServiceRig : public sync::PassFixture {
 protected:
  using Application = platform::Application;

  void SetUp() override;

  // Builds and runs the application; the scenario runs once both pages listen, with the
  // worker started when asked, and the application ends after it.
  void run(const std::function<void(Application&)>& scenario, bool worker = true);
  // The same with a script of its own in the main window's page.
  void run_with_page(const std::string& main_script, const std::function<void(Application&)>& scenario);

  // The payloads the page of the window heard, as the page's JSON text, in order.
  std::vector<std::string> heard(const std::string& who);
  // The messages heard by the settings page, in order.
  std::vector<std::string> messages();
  // Waits until the settings page has heard the message `count` times in all.
  void wait_for_message(const std::string& message, std::size_t count = 1);

  // A GUI-thread body called as the dispatch would.
  template <class Body>
  auto on_gui(Application& app, Body body) {
    std::optional<decltype(body())> result;
    app.run_on_gui_thread([&] { result.emplace(body()); });
    return std::move(*result);
  }
  PublicStateAnswer set_config(Application& app, SyncConfigRequest request);
  // The request that sets up the test's account and folder.
  SyncConfigRequest account_request() const;
  ConflictsAnswer resolve(Application& app, const std::string& path, const std::string& resolution);
  // Closes the wake-up channel and waits for the worker to end its cycle.
  void end_worker(Application& app);
  // Waits until no pass or resolution holds the pass lock.
  static void wait_for_pass_end(Application& app);
  static SyncStatus status_of(Application& app);

  testing::UserFolders folders_;
  testing::PageServer pages_;
  platform::AsyncRuntime runtime_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::map<int, std::string>> heard_;  // by page, by sequence number
  int listening_ = 0;
  std::string main_script_;
  std::thread ticker_;
  std::thread scenario_;
};

}  // namespace orvix::shell
