// A throw-away home folder for one test: HOME and the XDG folders point into it while the
// object lives, so that nothing touches the user's own files or another test's.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/file_io.hpp"
#include "base/tests/temp_folder.hpp"

namespace orvix::testing {

class TempHome {
 public:
  TempHome() : home_(root_ / "home") {
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", data().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  }

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data() const { return home_ / ".local/share"; }

 private:
  TempFolder root_;
  std::filesystem::path home_;
};

// The file's bytes, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  return base::read_file(path).value_or("");
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace orvix::testing
