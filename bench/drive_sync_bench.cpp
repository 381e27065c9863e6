// The drive-sync service's cost over the sync pass itself, in one run inside the test rig:
// the time from sync_now to the idle status on the 10,000-file tree beside run_sync_pass
// called directly, and the worker's CPU time over 60 idle seconds with a 30 s interval.
//   bench/run-sync-bench is for the library; this one: scripts/rig/run-in-rig build/bench/drive_sync_bench
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "bench/median.hpp"
#include "bench/server_tree.hpp"
#include "bench/service_run.hpp"
#include "platform/services/async_runtime.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_commands.hpp"
#include "src/drivesync/sync_worker.hpp"
#include "sync/src/records/sync_config.hpp"

namespace {

using namespace orvix;
using bench::env;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock{};
  timespec used{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

sync::SyncConfig bench_config(const fs::path& local, const std::string& base) {
  sync::SyncConfig config;
  config.server_url = env("ORVIX_TEST_DAV_URL");
  config.email = env("ORVIX_TEST_DAV_USER");
  config.password = sync::Password(env("ORVIX_TEST_DAV_PASSWORD"));
  config.local_dir = local.string();
  config.remote_base = base;
  config.interval_ms = sync::default_interval_ms;
  return config;
}

// Waits for the worker's next recorded pass, seen by its time.
void wait_for_recorded_pass(shell::DriveSync& drive, std::optional<std::uint64_t> before) {
  for (;;) {
    {
      std::lock_guard lock(drive.status_mutex);
      if (drive.status.state == "idle" && drive.status.lastSyncMs != before) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::optional<std::uint64_t> last_sync(shell::DriveSync& drive) {
  std::lock_guard lock(drive.status_mutex);
  return drive.status.lastSyncMs;
}

void measure(platform::Application& app, const sync::SyncConfig& config, const std::string& message_seen) {
  shell::DriveSync& drive = *app.state<shell::DriveSync>();
  std::vector<double> direct, service;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    const auto pass = sync::run_sync_pass(config, {});
    direct.push_back(seconds_since(start));
    if (!pass) std::printf("direct pass failed: %s\n", pass.error().c_str());
  }
  auto receiver = std::exchange(drive.wake_receiver, std::nullopt);
  std::thread worker(shell::ticker_loop, std::ref(app), std::move(*receiver));
  wait_for_recorded_pass(drive, std::nullopt);  // the worker's first cycle passes at once
  for (int i = 0; i < kRounds; ++i) {
    const auto before = last_sync(drive);
    const auto start = Clock::now();
    app.run_on_gui_thread([&] { (void)shell::sync_now(app); });
    wait_for_recorded_pass(drive, before);
    service.push_back(seconds_since(start));
  }
  {
    std::lock_guard lock(drive.status_mutex);
    std::printf("status after the passes: %s (expected %s)\n", drive.status.message.c_str(), message_seen.c_str());
  }
  bench::print_ratio("sync_now to idle vs run_sync_pass", bench::median(service), bench::median(direct), "s");

  // Idle: the interval runs out twice in 60 s, so the worker runs two passes of its own;
  // their baseline is the CPU of two direct passes on this thread.
  const double direct_cpu_start = thread_cpu_seconds(pthread_self());
  for (int i = 0; i < 2; ++i) (void)sync::run_sync_pass(config, {});
  const double two_passes = thread_cpu_seconds(pthread_self()) - direct_cpu_start;
  const double cpu_start = thread_cpu_seconds(worker.native_handle());
  std::this_thread::sleep_for(std::chrono::seconds(60));
  const double idle_cpu = thread_cpu_seconds(worker.native_handle()) - cpu_start;
  bench::print_ratio("worker CPU, 60 s idle, 30 s interval", idle_cpu, two_passes, "s");

  // Paused: each cycle only confirms the status, so the waits alone are measured.
  app.run_on_gui_thread([&] { (void)shell::set_paused(app, true); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double paused_start = thread_cpu_seconds(worker.native_handle());
  std::this_thread::sleep_for(std::chrono::seconds(60));
  std::printf("%-36s %10.6f s\n", "worker CPU, 60 s paused", thread_cpu_seconds(worker.native_handle()) - paused_start);
  drive.wake_sender->close();
  worker.join();
}

}  // namespace

int main() {
  if (env("ORVIX_TEST_DAV_URL").empty()) {
    std::fprintf(stderr, "run inside the rig: scripts/rig/run-in-rig build/bench/drive_sync_bench\n");
    return 2;
  }
  const std::string base = "bench-service-" + std::to_string(::getpid());
  const fs::path work = fs::temp_directory_path() / base;
  bench::make_server_tree(base);
  const sync::SyncConfig config = bench_config(work / "sync", base);
  // The first pass downloads the tree; every pass measured after it finds nothing to do.
  if (auto first = sync::run_sync_pass(config, {}); !first) {
    std::fprintf(stderr, "first pass failed: %s\n", first.error().c_str());
    return 1;
  }
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  if (auto saved = sync::save_sync_config(sync::sync_config_path(), config); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  std::printf("10,000 files in 1,000 folders, no change; median of %d\n", kRounds);

  platform::AsyncRuntime runtime;
  const int ran = bench::run_service_scenario(
      [&config](platform::Application& app) -> std::expected<void, std::string> {
        // The bench's own copy: the worker replaces the held configuration on every cycle.
        app.manage<shell::DriveSync>(config);
        return {};
      },
      [&config](platform::Application& app) { measure(app, config, "Idle \u2014 \u21910 \u21930"); });
  if (ran != 0) return ran;
  bench::remove_server_tree(base);
  fs::remove_all(work);
  return 0;
}
