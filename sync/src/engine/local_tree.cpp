#include "sync/src/engine/local_tree.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sync/src/text/path_segments.hpp"

namespace orvix::sync {
namespace {

int open_folder_at(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Some file systems know no "don't replace" rename; the caller has checked that the target
// is absent just before, so a plain rename is the next best.
std::expected<void, int> rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return std::unexpected(errno);
  struct stat info {};
  if (::fstatat(to_folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(EEXIST);
  if (::renameat(from_folder, from, to_folder, to) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

std::filesystem::path local_path(const std::filesystem::path& local_dir, std::string_view path) {
  std::filesystem::path result = local_dir;
  for (const auto part : nonempty_segments(path)) result /= part;
  return result;
}

std::expected<void, std::string> remove_local_path(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(base::os_error(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return std::unexpected(error.message());
    return {};
  }
  if (::unlink(path.c_str()) == 0) return {};
  const int unlink_error = errno;
  if (!S_ISLNK(info.st_mode)) return std::unexpected(base::os_error(unlink_error));
  if (::rmdir(path.c_str()) != 0) return std::unexpected(base::os_error(errno));
  return {};
}

std::expected<LocalSpot, int> open_local_spot(const std::filesystem::path& local_dir, std::string_view path,
                                              bool create) {
  const auto names = nonempty_segments(path);
  if (names.empty()) return std::unexpected(EINVAL);
  // The sync folder itself may be a link to a folder; below it, no link is followed.
  base::FileDescriptor folder(::open(local_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(errno);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string name(names[i]);
    int next = open_folder_at(folder.get(), name);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = open_folder_at(folder.get(), name);
    }
    if (next < 0) return std::unexpected(errno);
    folder = base::FileDescriptor(next);
  }
  return LocalSpot{std::move(folder), std::string(names.back())};
}

std::expected<std::optional<LocalEntry>, int> entry_at(const LocalSpot& spot) { return entry_in(spot, spot.name); }

std::expected<std::optional<LocalEntry>, int> entry_in(const LocalSpot& spot, const std::string& name) {
  struct stat info {};
  if (::fstatat(spot.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(errno);
  }
  if (S_ISDIR(info.st_mode)) return LocalEntry{name, 0, 0, true};
  return LocalEntry{name, static_cast<std::uint64_t>(info.st_size), mtime_ms_of(info.st_mtim), false};
}

bool same_as_scanned(const std::optional<LocalEntry>& now, const LocalEntry* seen) {
  if (!now || !seen) return !now && !seen;
  return now->is_dir == seen->is_dir && now->size == seen->size && now->mtime_ms == seen->mtime_ms;
}

bool holds_only_scanned(const std::filesystem::path& local_dir, const std::string& path,
                        const LocalScanResult& scan) {
  const auto now = scan_local(local_path(local_dir, path));
  if (!now.unreadable.empty()) return false;
  for (const auto& [rel, entry] : now.entries) {
    const auto seen = scan.entries.find(path + "/" + rel);
    if (seen == scan.entries.end() || !same_as_scanned(entry, &seen->second)) return false;
  }
  return true;
}

std::expected<void, int> place_file(const std::filesystem::path& file, const LocalSpot& spot, bool replace) {
  if (!replace) return rename_no_replace(AT_FDCWD, file.c_str(), spot.folder.get(), spot.name.c_str());
  if (::renameat(AT_FDCWD, file.c_str(), spot.folder.get(), spot.name.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> rename_beside(const LocalSpot& spot, const std::string& new_name) {
  return rename_no_replace(spot.folder.get(), spot.name.c_str(), spot.folder.get(), new_name.c_str());
}

bool is_regular_file_in(const LocalSpot& spot, const std::string& name) {
  struct stat info {};
  return ::fstatat(spot.folder.get(), name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode);
}

std::expected<void, int> make_folder(const LocalSpot& spot) {
  if (::mkdirat(spot.folder.get(), spot.name.c_str(), 0777) == 0) return {};
  const int error = errno;
  const auto existing = entry_at(spot);
  if (error == EEXIST && existing && *existing && (*existing)->is_dir) return {};
  return std::unexpected(error);
}

std::expected<LocalEntry, std::string> flush_file(const std::filesystem::path& file) {
  base::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fsync(fd.get()) != 0 || ::fstat(fd.get(), &info) != 0) {
    return std::unexpected(base::os_error(errno));
  }
  return LocalEntry{file.filename().string(), static_cast<std::uint64_t>(info.st_size), mtime_ms_of(info.st_mtim),
                    false};
}

}  // namespace orvix::sync
