// What the sync benchmarks share: the rig's environment, the figures' format, and the tree
// of 10,000 files written straight into the rig's WebDAV data folder.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvix::bench {

namespace fs = std::filesystem;

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline void print_ratio(const char* what, double measured, double baseline, const char* unit) {
  std::printf("%-36s %10.3f %-5s baseline %10.3f %-5s ratio %6.2f\n", what, measured, unit, baseline, unit,
              measured / baseline);
}

// The server's workers own what they serve.
inline void chown_tree(const fs::path& root) {
  const passwd* web = ::getpwnam("www-data");
  if (!web) return;
  ::lchown(root.c_str(), web->pw_uid, web->pw_gid);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ::lchown(entry.path().c_str(), web->pw_uid, web->pw_gid);
  }
}

// 10,000 files of 100 bytes in 1,000 folders (100 folders of 9 sub-folders each), or that
// many times `scale`, written straight into the server's data folder under `base`; returns
// the folders.
inline std::vector<std::string> make_server_tree(const std::string& base, int scale = 1) {
  const fs::path root = fs::path(env("ORVIX_TEST_DAV_DATA")) / env("ORVIX_TEST_DAV_USER") / base;
  std::vector<std::string> folders;
  for (int top = 0; top < 100 * scale; ++top) {
    const std::string t = "folder " + std::to_string(top);
    folders.push_back(t);
    for (int sub = 0; sub < 9; ++sub) folders.push_back(t + "/sub " + std::to_string(sub));
  }
  for (const auto& folder : folders) {
    fs::create_directories(root / folder);
    for (int f = 0; f < 10; ++f) {
      std::ofstream(root / folder / ("file " + std::to_string(f) + ".txt")) << std::string(100, 'x');
    }
  }
  chown_tree(root);
  return folders;
}

inline void remove_server_tree(const std::string& base) {
  fs::remove_all(fs::path(env("ORVIX_TEST_DAV_DATA")) / env("ORVIX_TEST_DAV_USER") / base);
}

}  // namespace orvix::bench
