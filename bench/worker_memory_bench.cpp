// The idle drive-sync worker's memory over 1,000 cycles, in one run inside the test rig (its
// WebDAV server and its real secret service), beside the baseline of the same number of
// password look-ups in the secret service, which each cycle used to make.
//   scripts/rig/run-in-rig build/bench/worker_memory_bench
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench/server_tree.hpp"
#include "bench/service_run.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_commands.hpp"
#include "src/drivesync/sync_worker.hpp"
#include "sync/src/records/sync_config.hpp"
#include "sync/src/records/sync_password.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace {

using namespace orvix;
using bench::env;
namespace fs = std::filesystem;

constexpr int kWarmUp = 50;
constexpr int kCycles = 1000;

struct Memory {
  long rss_kib = 0;          // resident set, as the system counts it
  std::size_t heap_bytes = 0;  // in use on the heap
};

Memory memory_now() {
  Memory memory;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) memory.rss_kib = std::stol(line.substr(6));
  }
  memory.heap_bytes = mallinfo2().uordblks;
  return memory;
}

void print_growth(const char* what, const Memory& before, const Memory& after, int count) {
  const double heap = static_cast<double>(after.heap_bytes) - static_cast<double>(before.heap_bytes);
  std::printf("%-44s RSS %+7ld KiB  heap %+9.0f B  %+8.1f B each\n", what, after.rss_kib - before.rss_kib, heap,
              heap / count);
}

// Sync now, then waits until the worker's cycle has recorded its pass.
void one_cycle(platform::Application& app, shell::DriveSync& drive) {
  std::uint64_t before = 0;
  {
    std::lock_guard lock(drive.status_mutex);
    before = drive.status_sequence;
  }
  app.run_on_gui_thread([&] { (void)shell::sync_now(app); });
  for (;;) {
    {
      std::lock_guard lock(drive.status_mutex);
      if (drive.status_sequence > before + 1 && drive.status.state != "syncing") return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void measure(platform::Application& app, const sync::SyncConfig& config) {
  shell::DriveSync& drive = *app.state<shell::DriveSync>();
  auto receiver = std::exchange(drive.wake_receiver, std::nullopt);
  std::thread worker(shell::ticker_loop, std::ref(app), std::move(*receiver));
  for (int i = 0; i < kWarmUp; ++i) one_cycle(app, drive);
  const Memory start = memory_now();
  for (int i = 0; i < kCycles; ++i) one_cycle(app, drive);
  const Memory end = memory_now();
  {
    std::lock_guard lock(drive.status_mutex);
    std::printf("status after the cycles: %s\n", drive.status.message.c_str());
  }
  drive.wake_sender->close();
  worker.join();

  // The baseline: the look-up that every cycle made before, on its own.
  for (int i = 0; i < kWarmUp; ++i) (void)sync::lookup_sync_password(config.server_url, config.email);
  const Memory lookups_start = memory_now();
  for (int i = 0; i < kCycles; ++i) (void)sync::lookup_sync_password(config.server_url, config.email);
  const Memory lookups_end = memory_now();

  std::printf("%d cycles after %d to warm up\n", kCycles, kWarmUp);
  print_growth("worker, idle cycles (password kept)", start, end, kCycles);
  print_growth("baseline: one look-up per cycle, as before", lookups_start, lookups_end, kCycles);
}

}  // namespace

int main() {
  if (env("ORVIX_TEST_DAV_URL").empty()) {
    std::fprintf(stderr, "run inside the rig: scripts/rig/run-in-rig build/bench/worker_memory_bench\n");
    return 2;
  }
  const std::string base = "bench-memory-" + std::to_string(::getpid());
  const fs::path work = fs::temp_directory_path() / base;
  sync::SyncConfig config;
  config.server_url = env("ORVIX_TEST_DAV_URL");
  config.email = env("ORVIX_TEST_DAV_USER");
  config.password = sync::Password(env("ORVIX_TEST_DAV_PASSWORD"));
  config.local_dir = (work / "sync").string();
  config.remote_base = base;
  config.interval_ms = sync::default_interval_ms;
  fs::create_directories(config.local_dir);
  std::ofstream(work / "sync" / "a.txt") << "a";
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  if (auto saved = sync::save_sync_config(sync::sync_config_path(), config); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }

  const int ran = bench::run_service_scenario(
      [](platform::Application& app) -> std::expected<void, std::string> {
        // As setup holds it: the file alone, the password to be asked for by the first pass.
        auto held = sync::read_sync_config_file(sync::sync_config_path());
        if (!held) return std::unexpected(held.error());
        app.manage<shell::DriveSync>(std::move(*held));
        return {};
      },
      [&config](platform::Application& app) { measure(app, config); });
  if (ran != 0) return ran;
  (void)sync::forget_sync_password(config.server_url, config.email);
  auto root = sync::new_webdav_client(config.server_url, config.email, config.password.reveal(), "");
  (void)sync::dav_delete(root, base);
  fs::remove_all(work);
  return 0;
}
