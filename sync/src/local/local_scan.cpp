/*
 * Walks the sync folder through directory descriptors, recording each file and folder by its
 * relative path and each place it could not read. scan_local opens the top folder and hands the
 * descriptor to scan_local_dir, which takes it over, recurses into subfolders through openat and
 * closes it. The unreadable list lets was_unreadable tell an entry that is missing from one that
 * was never seen.
 */
#include "sync/src/local/local_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "base/utf8.hpp"
#include "sync/src/records/metadata_files.hpp"

namespace orvix::sync {
namespace {

// Any other d_type, DT_UNKNOWN included, makes the loop stat the entry before it decides whether
// it is a folder.
bool has_usual_kind(unsigned char type) {
  static constexpr std::array kKinds{DT_REG, DT_DIR, DT_LNK, DT_FIFO, DT_SOCK, DT_CHR, DT_BLK};
  for (const auto kind : kKinds) {
    if (type == kind) return true;
  }
  return false;
}

}  // namespace

bool is_never_recorded(std::string_view name) {
  return name == ".DS_Store" || name == "Thumbs.db" || name == metadata_folder_name;
}

std::int64_t mtime_ms_of(const std::timespec& time) {
  if (time.tv_nsec < 0 || time.tv_nsec >= 1'000'000'000) return 0;
  // Before the epoch the fraction pulls toward zero: -1.5 s is {-2 s, +0.5 s}.
  const bool before = time.tv_sec < 0 && time.tv_nsec > 0;
  const std::int64_t seconds = before ? time.tv_sec + 1 : time.tv_sec;
  // {-1 s, 999'999'999 ns} gives seconds 0 and fraction -(1 / 1'000'000) = 0, so 0 ms; {1 s,
  // 250'000'000 ns} gives 1250.
  const std::int64_t fraction_ms = before ? -((1'000'000'000 - time.tv_nsec) / 1'000'000) : time.tv_nsec / 1'000'000;
  std::int64_t ms = 0;
  // On overflow the result is the int64 limit on the side of the seconds' sign, not a wrapped
  // value.
  if (__builtin_mul_overflow(seconds, 1000, &ms) || __builtin_add_overflow(ms, fraction_ms, &ms)) {
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return ms;
}

LocalScanResult scan_local(const std::filesystem::path& folder) {
  LocalScanResult result;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // An empty path in unreadable covers every path, so no server file is deleted when the top
    // folder cannot be opened.
    result.unreadable.emplace_back();
    return result;
  }
  scan_local_dir(fd, "", result);
  return result;
}

void scan_local_dir(int folder_fd, const std::string& prefix, LocalScanResult& result) {
  // On success the DIR owns the descriptor and closedir releases it; on failure it is closed here,
  // so each descriptor is closed once.
  DIR* dir = ::fdopendir(folder_fd);
  if (!dir) {
    ::close(folder_fd);
    result.unreadable.push_back(prefix);
    return;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, so only a set errno marks the folder
    // unreadable; the entries listed before it are kept.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) result.unreadable.push_back(prefix);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || is_never_recorded(name)) continue;
    std::string rel = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
    // A name no path of the sync can hold: the file or folder is there all the same, so its
    // folder must not look emptier than it is. Named with U+FFFD for each bad sequence.
    if (!base::is_valid_utf8(name)) {
      result.unreadable.push_back(base::replace_invalid_utf8(rel));
      continue;
    }

    struct stat info {};
    bool have_info = false;
    bool is_dir = entry->d_type == DT_DIR;
    if (!has_usual_kind(entry->d_type)) {
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        result.unreadable.push_back(std::move(rel));
        continue;
      }
      have_info = true;
      is_dir = S_ISDIR(info.st_mode);
    }
    if (is_dir) {
      result.entries.insert_or_assign(rel, LocalEntry{rel, 0, 0, true});
      // O_NOFOLLOW: a folder swapped for a link since the listing is not entered.
      const int sub = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        result.unreadable.push_back(std::move(rel));
      } else {
        scan_local_dir(sub, rel, result);
      }
      continue;
    }
    // A link is stated without being followed and recorded as a file with the link's own size and
    // time.
    if (!have_info && ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      result.unreadable.push_back(std::move(rel));
      continue;
    }
    const LocalEntry file{rel, static_cast<std::uint64_t>(info.st_size), mtime_ms_of(info.st_mtim), false};
    result.entries.insert_or_assign(std::move(rel), file);
  }
  ::closedir(dir);
}

bool was_unreadable(const LocalScanResult& scan, std::string_view path) {
  for (const std::string& unread : scan.unreadable) {
    if (unread.empty() || path == unread ||
        (path.size() > unread.size() && path.starts_with(unread) && path[unread.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace orvix::sync
