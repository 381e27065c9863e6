// A sync folder in a temporary folder, paired with a remote folder of its own on the rig's
// Apache WebDAV server (or on a private Apache the test starts), and plain views of both trees.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "base/tests/temp_folder.hpp"
#include "sync/src/engine/sync_pass.hpp"
#include "sync/src/text/path_segments.hpp"
#include "sync/src/webdav/content_type.hpp"
#include "sync/src/webdav/remote_listing.hpp"
#include "sync/src/webdav/webdav_client.hpp"
#include "sync/tests/altering_proxy.hpp"

namespace orvix::sync {

namespace fs = std::filesystem;

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Files by path with their content, folders with kFolder.
using Tree = std::map<std::string, std::string>;
inline const std::string kFolder = "<folder>";

inline int run_shell(const std::string& command) { return std::system(command.c_str()); }

// What a folder on disk holds, without the sync's metadata folder.
inline Tree tree_on_disk(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".orvix-sync") {
      it.disable_recursion_pending();
      continue;
    }
    tree[rel] = it->is_directory() ? kFolder : base::read_file(it->path()).value_or("<unreadable>");
  }
  return tree;
}

// An Apache of the test's own, for what must not happen to the shared server: being stopped,
// getting another password, another configuration.
class PrivateServer {
 public:
  PrivateServer(const fs::path& dir, const std::string& user, const std::string& password) : dir_(dir) {
    ::chmod(dir.parent_path().c_str(), 0755);  // the server's workers run as www-data
    FILE* out = ::popen((env("ORVIX_TEST_APACHE") + " start " + dir.string() + " " + user + ":" + password).c_str(), "r");
    int pid = 0;
    if (!out || std::fscanf(out, "%d %d", &port_, &pid) != 2) ADD_FAILURE() << "private server did not start";
    if (out) ::pclose(out);
  }
  ~PrivateServer() { stop(); }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  fs::path data() const { return dir_ / "data"; }
  fs::path config_file() const { return dir_ / "conf/httpd.conf"; }

  void stop() { run_shell(env("ORVIX_TEST_APACHE") + " stop " + dir_.string()); }
  // Starts again with the configuration as it now is, on the same port.
  void resume() {
    const std::string d = dir_.string();
    run_shell("apache2 -f " + d + "/conf/httpd.conf -DFOREGROUND </dev/null >>" + d + "/run/stdout.log 2>&1 & echo $! >" +
              d + "/run/apache.pid");
    for (int i = 0; i < 200 && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void set_password(const std::string& user, const std::string& password) {
    run_shell("htpasswd -b -B -C 4 " + (dir_ / "conf/htpasswd").string() + " " + user + " " + password + " 2>/dev/null");
  }

 private:
  bool answers() const {
    auto client = new_webdav_client(url(), "", "", "");
    return dav_send(client, dav_request(client, "PROPFIND", dav_url(client, {}))).has_value();
  }

  fs::path dir_;
  int port_ = 0;
};

class PassFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("ORVIX_TEST_DAV_URL").empty()) << "run inside scripts/rig/run-in-rig";
    base_ = std::string("pass-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(::getpid());
    config_.server_url = env("ORVIX_TEST_DAV_URL");
    config_.email = env("ORVIX_TEST_DAV_USER");
    config_.password = Password(env("ORVIX_TEST_DAV_PASSWORD"));
    config_.local_dir = (temp_ / "sync").string();
    config_.remote_base = base_;
    fs::create_directories(scratch_);
  }
  void TearDown() override {
    auto root = new_webdav_client(config_.server_url, config_.email, config_.password.reveal(), "");
    (void)dav_delete(root, base_);
  }

  // Moves the test to a server of its own, with one account; `file_etag` is its FileETag
  // setting ("None": no ETag at all, in no header and in no listing).
  PrivateServer& use_private_server(const std::string& file_etag = "Digest") {
    server_.emplace(temp_ / "srv", kPrivateUser, kPrivatePassword);
    config_.server_url = server_->url();
    config_.email = kPrivateUser;
    config_.password = Password(kPrivatePassword);
    if (file_etag != "Digest") {
      EXPECT_EQ(run_shell("sed -i 's/^FileETag Digest/FileETag " + file_etag + "/' " + server_->config_file().string()), 0);
      server_->stop();
      server_->resume();
    }
    return *server_;
  }
  // Puts a proxy that alters the server's answers between the test and its server.
  void use_proxy(orvix::testing::Alteration alteration) {
    proxy_.emplace(config_.server_url, alteration);
    config_.server_url = proxy_->url();
  }
  static constexpr const char* kPrivateUser = "owner";
  static constexpr const char* kPrivatePassword = "owner-pw";

  // The test's remote folder on the server's disk.
  fs::path remote_on_disk(const fs::path& data) const { return data / config_.email / config_.remote_base; }
  // A fresh sync folder and remote folder (below the test's own) for one case of a table.
  void start_case(const std::string& name) {
    config_.local_dir = (temp_ / name).string();
    config_.remote_base = base_ + "/" + name;
  }

  WebDavClient remote() const {
    return new_webdav_client(config_.server_url, config_.email, config_.password.reveal(), config_.remote_base);
  }

  // Creates the folders above the path (and the path itself when `folder`) on the server.
  void mkdir_remote(const std::string& path, bool folder = true) {
    auto dav = remote();
    ASSERT_TRUE(ensure_remote_base(dav).has_value());
    std::string prefix;
    const auto parts = nonempty_segments(path);
    for (std::size_t i = 0; i < parts.size() - (folder ? 0 : 1); ++i) {
      prefix += (prefix.empty() ? "" : "/") + std::string(parts[i]);
      const auto made = dav_send(dav, dav_request(dav, "MKCOL", dav_url_for_path(dav, prefix)));
      ASSERT_TRUE(made && (made->status == 201 || made->status == 405)) << prefix;
    }
  }
  void put_remote(const std::string& path, const std::string& content) {
    mkdir_remote(path, false);
    const auto file = scratch_ / ("put" + std::to_string(counter_++));
    std::ofstream(file, std::ios::binary) << content;
    auto dav = remote();
    const auto put = dav_put(dav, path, file, content_type_for(path));
    ASSERT_TRUE(put.has_value()) << put.error();
  }
  void delete_remote(const std::string& path) {
    auto dav = remote();
    ASSERT_TRUE(dav_delete(dav, path).has_value()) << path;
  }
  Tree remote_tree() {
    auto dav = remote();
    const auto listing = list_remote(dav);
    if (!listing) return {{"<error>", listing.error()}};
    Tree tree;
    for (const auto& [path, entry] : *listing) {
      const auto file = scratch_ / "get";
      tree[path] = entry.is_dir                   ? kFolder
                   : dav_get(dav, path, file)     ? base::read_file(file).value_or("<unreadable>")
                                                  : "<no answer>";
    }
    return tree;
  }

  fs::path local(const std::string& path) const { return fs::path(config_.local_dir) / path; }
  void write_local(const std::string& path, const std::string& content) const {
    fs::create_directories(local(path).parent_path());
    std::ofstream(local(path), std::ios::binary | std::ios::trunc) << content;
  }
  Tree local_tree() const { return tree_on_disk(config_.local_dir); }

  // Runs a pass and keeps what it reported; `on_action` runs before each action.
  std::expected<SyncSummary, std::string> pass() {
    statuses_.clear();
    actions_.clear();
    errors_.clear();
    SyncCallbacks callbacks;
    callbacks.on_status = [this](std::string_view status) { statuses_.emplace_back(status); };
    callbacks.on_event = [this](std::string_view kind, std::string_view text) {
      if (kind == "error") {
        errors_.emplace_back(text);
        return;
      }
      actions_.push_back(std::string(kind) + " " + std::string(text));
      if (on_action) on_action(kind, text);
    };
    return run_sync_pass(config_, callbacks);
  }
  // A pass that must complete.
  SyncSummary completed_pass() {
    auto summary = pass();
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return summary.value_or(SyncSummary{});
  }

  testing::TempFolder temp_;
  std::optional<PrivateServer> server_;
  std::optional<orvix::testing::AlteringProxy> proxy_;
  const fs::path scratch_ = temp_ / "scratch";
  std::string base_;
  SyncConfig config_;
  std::function<void(std::string_view kind, std::string_view path)> on_action;
  std::vector<std::string> statuses_, actions_, errors_;
  int counter_ = 0;
};

// Runs a pass in a child process, after `prepare` has run there; the parent may watch or
// end it and then waits for it.
inline pid_t fork_pass(const SyncConfig& config, const std::function<void()>& prepare, const SyncCallbacks& callbacks) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (prepare) prepare();
    ::_exit(run_sync_pass(config, callbacks).has_value() ? 0 : 1);
  }
  return child;
}

inline int wait_for(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// The keys of the tree that are conflict copies of `path` ("stem", then the extension).
inline std::vector<std::string> copies_of(const Tree& tree, const std::string& stem, const std::string& extension) {
  std::vector<std::string> copies;
  for (const auto& [path, content] : tree) {
    if (path.starts_with(stem + " (conflict ") && path.ends_with(")" + extension)) copies.push_back(path);
  }
  return copies;
}

}  // namespace orvix::sync
