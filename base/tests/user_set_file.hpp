// A file on which the user has set something that a rewrite must keep: a narrower mode, or
// a symbolic link to where the file really lives (which may not exist yet). Shared by the
// tests of every module that rewrites a file of its own.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace orvix::testing {

enum class UserSet { Mode0600, Symlink, DanglingSymlink };

inline const UserSet kEveryUserSetting[] = {UserSet::Mode0600, UserSet::Symlink,
                                            UserSet::DanglingSymlink};

inline std::string describe(UserSet set) {
  switch (set) {
    case UserSet::Mode0600: return "mode 0600";
    case UserSet::Symlink: return "a symlink";
    case UserSet::DanglingSymlink: return "a dangling symlink";
  }
  return {};
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The mode of a file created now: 0666 less the umask.
inline mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The file at `path`, set up as the user set it; `content` is what an existing file holds.
class UserSetFile {
 public:
  UserSetFile(std::filesystem::path path, UserSet set, const std::string& content)
      : path_(std::move(path)), set_(set) {
    std::filesystem::create_directories(path_.parent_path());
    if (set_ == UserSet::Mode0600) {
      write(path_, content);
      ::chmod(path_.c_str(), 0600);
      return;
    }
    // The file really lives in a folder of the user's own, beside the one the program uses.
    target_ = path_.parent_path().parent_path() / "kept elsewhere" / path_.filename();
    std::filesystem::create_directories(target_.parent_path());
    if (set_ == UserSet::Symlink) {
      write(target_, content);
      ::chmod(target_.c_str(), 0640);
    }
    std::filesystem::create_symlink(target_, path_);
  }

  // Where the content is: the link's target, or the file itself.
  const std::filesystem::path& content_path() const { return set_ == UserSet::Mode0600 ? path_ : target_; }

  // After a rewrite: a link is still the same link, and the file has the mode the user gave
  // it (0600, or 0640 behind the link); a target the rewrite created has `new_mode`.
  void expect_kept(mode_t new_mode) const {
    expect_mode(set_ == UserSet::Mode0600  ? 0600
                : set_ == UserSet::Symlink ? 0640
                                           : new_mode);
  }
  // The same for a file that is only ever 0600.
  void expect_kept_private() const { expect_mode(0600); }

 private:
  void expect_mode(mode_t expected) const {
    if (set_ != UserSet::Mode0600) {
      EXPECT_TRUE(std::filesystem::is_symlink(path_)) << path_;
      EXPECT_EQ(std::filesystem::read_symlink(path_), target_);
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(content_path())) << content_path();
    EXPECT_EQ(mode_of(content_path()), expected) << std::oct << mode_of(content_path());
  }
  static void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  std::filesystem::path path_;
  std::filesystem::path target_;
  UserSet set_;
};

}  // namespace orvix::testing
