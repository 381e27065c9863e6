/*
 * Carries out the sync engine's changes to the local tree through folder descriptors.
 * open_local_spot walks a relative path one segment at a time, following no link below the sync
 * folder, and yields a LocalSpot, an open parent folder plus a final name, on which the other
 * operations act. A finished download is renamed into place, or, across file systems, copied
 * beside the spot under the metadata folder's name and then renamed. Renames that must not
 * overwrite use a no-replace rename. Entries on disk are compared with a scan before anything is
 * replaced or removed. Errors come back as errno values, except in flush_file.
 */
#include "sync/src/engine/local_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sync/src/local/exclusions.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/src/text/path_segments.hpp"

namespace orvix::sync {
namespace {

// An O_PATH descriptor serves only as the anchor for later *at calls; O_NOFOLLOW with O_DIRECTORY
// keeps a link from being entered as a folder.
int open_folder_at(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Some file systems know no "don't replace" rename; the caller has checked that the target
// is absent just before, so a plain rename is the next best.
std::expected<void, int> rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
  // EEXIST from this call means the target is present; EINVAL is taken to mean the flag is
  // unsupported, and every other error is returned as it is.
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return std::unexpected(errno);
  struct stat info {};
  // Anything at the target counts as present, whatever its kind; a failure of fstatat itself falls
  // through to the plain rename.
  if (::fstatat(to_folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(EEXIST);
  if (::renameat(from_folder, from, to_folder, to) != 0) return std::unexpected(errno);
  return {};
}

// Removes a name of an open folder; a folder is emptied first, through its own descriptor.
std::expected<void, int> remove_name_at(int folder, const char* name) {
  // Unlinking a folder fails with EISDIR on Linux and EPERM elsewhere; those two lead to emptying
  // it, and a name already gone counts as removed.
  if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return std::unexpected(errno);
  const int sub = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return errno == ENOENT ? std::expected<void, int>() : std::unexpected(errno);
  DIR* dir = ::fdopendir(sub);
  if (!dir) {
    ::close(sub);
    return std::unexpected(errno);
  }
  // Starts as success, so an empty folder goes straight to its removal; the first failing member
  // stops the walk and leaves the rest in place.
  std::expected<void, int> emptied;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view member = entry->d_name;
    if (member == "." || member == "..") continue;
    emptied = remove_name_at(::dirfd(dir), entry->d_name);
    if (!emptied) break;
  }
  ::closedir(dir);
  if (!emptied) return emptied;
  // ENOENT is accepted because the folder may already have been removed by the time its members
  // are gone.
  if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return std::unexpected(errno);
  return {};
}

// Copies until end of file, retrying reads interrupted by signals. A failed write with errno 0
// becomes EIO so that the error value is never 0.
std::expected<void, int> copy_bytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) return {};
    if (!base::write_all(to, {buffer, static_cast<std::size_t>(got)})) return std::unexpected(errno ? errno : EIO);
  }
}

// Named like the metadata folder, which no scan records: a copy cut short by a crash is never
// taken for a file of the user's.
constexpr const char* kCopyName = metadata_folder_name;

// The file copied beside the spot, with its times, flushed to the disk.
std::expected<void, int> copy_beside(const std::filesystem::path& file, const LocalSpot& spot) {
  // The copy goes into the spot's own folder under kCopyName; O_TRUNC overwrites anything a
  // crashed earlier copy left there.
  base::FileDescriptor from(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return std::unexpected(errno);
  base::FileDescriptor to(
      ::openat(spot.folder.get(), kCopyName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (to.get() < 0) return std::unexpected(errno);
  struct stat info {};
  auto copied = copy_bytes(from.get(), to.get());
  // The source is stat'ed only after a full copy, so info and times are used only when copied
  // still holds.
  if (copied && ::fstat(from.get(), &info) != 0) copied = std::unexpected(errno);
  // Access and modification times are kept; the mode keeps only the permission bits (mask 0777),
  // dropping setuid, setgid and sticky.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (copied && (::futimens(to.get(), times) != 0 || ::fchmod(to.get(), info.st_mode & 0777) != 0 ||
                 ::fsync(to.get()) != 0)) {
    copied = std::unexpected(errno);
  }
  // release() hands the descriptor to close so that its error is seen and it is not closed a
  // second time.
  if (copied && ::close(to.release()) != 0) copied = std::unexpected(errno);
  // On any failure the partial copy is removed, so no stray kCopyName is left.
  if (!copied) ::unlinkat(spot.folder.get(), kCopyName, 0);
  return copied;
}

// A download over a read-only or executable file stays so.
std::expected<void, int> take_permissions(const std::filesystem::path& file, const LocalSpot& spot) {
  // Copies the permission bits of the file being replaced onto the new one, e.g. an existing 0555
  // file makes the download 0555. Nothing at the spot, or a non-regular entry there, leaves the
  // new file's mode as it is.
  struct stat info {};
  if (::fstatat(spot.folder.get(), spot.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::expected<void, int>() : std::unexpected(errno);
  }
  if (S_ISREG(info.st_mode) && ::chmod(file.c_str(), info.st_mode & 0777) != 0) return std::unexpected(errno);
  return {};
}

// Reads until `size` bytes are in or the file ends; the count read, or -1.
ssize_t read_up_to(int fd, char* buffer, std::size_t size) {
  // Returns short only at end of file, so two files read side by side in same_bytes stay aligned
  // block for block.
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Compares from the current offsets of both descriptors, 32 KiB at a time; true only when both
// reach their end in the same block with equal bytes, and false on any read error.
bool same_bytes(int a, int b) {
  char left[32768], right[32768];
  for (;;) {
    const ssize_t n = read_up_to(a, left, sizeof left), m = read_up_to(b, right, sizeof right);
    if (n < 0 || n != m || std::memcmp(left, right, static_cast<std::size_t>(n)) != 0) return false;
    if (n == 0) return true;
  }
}

// With replace, renameat silently overwrites whatever is at the spot; without it, an existing
// target gives EEXIST.
std::expected<void, int> rename_into(int from_folder, const char* from, const LocalSpot& spot, bool replace) {
  if (!replace) return rename_no_replace(from_folder, from, spot.folder.get(), spot.name.c_str());
  if (::renameat(from_folder, from, spot.folder.get(), spot.name.c_str()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

// Empty segments are skipped, e.g. "a//b/" under /sync gives /sync/a/b.
std::filesystem::path local_path(const std::filesystem::path& local_dir, std::string_view path) {
  std::filesystem::path result = local_dir;
  for (const auto part : nonempty_segments(path)) result /= part;
  return result;
}

// Opens every segment but the last as a folder and keeps the last as a name. An empty path gives
// EINVAL. With create, missing folders are made with mode 0777 (less the umask); EEXIST is
// accepted because another process may have made the folder in between, and the folder is then
// opened again.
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
  // The descriptor moves into the spot, so the folder stays open for as long as the spot lives.
  return LocalSpot{std::move(folder), std::string(names.back())};
}

std::expected<std::optional<LocalEntry>, int> entry_at(const LocalSpot& spot) { return entry_in(spot, spot.name); }

// Looks at the name itself and not a link's target. Folders report size 0 and time 0, so two
// folders always compare equal; a link is reported as a file with the link's own size and time.
std::expected<std::optional<LocalEntry>, int> entry_in(const LocalSpot& spot, const std::string& name) {
  struct stat info {};
  if (::fstatat(spot.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(errno);
  }
  if (S_ISDIR(info.st_mode)) return LocalEntry{name, 0, 0, true};
  return LocalEntry{name, static_cast<std::uint64_t>(info.st_size), mtime_ms_of(info.st_mtim), false};
}

// Both absent counts as the same, one absent as different; names are not compared.
bool same_as_scanned(const std::optional<LocalEntry>& now, const LocalEntry* seen) {
  if (!now || !seen) return !now && !seen;
  return now->is_dir == seen->is_dir && now->size == seen->size && now->mtime_ms == seen->mtime_ms;
}

// True when the folder is gone; otherwise it is scanned again and every synced entry must be
// readable and match the earlier scan in kind, size and time. Scan keys are path plus "/" plus the
// relative name, e.g. "docs" and "a.txt" give "docs/a.txt". Entries in the old scan that are now
// gone do not make it false.
bool holds_only_scanned(const std::filesystem::path& local_dir, const std::string& path,
                        const LocalScanResult& scan, const std::vector<std::string>& excludes) {
  const std::filesystem::path folder = local_path(local_dir, path);
  struct stat info {};
  // Only ENOENT counts as gone; any other lstat failure goes on to the scan.
  if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT) return true;
  const auto now = scan_local(folder);
  const auto synced = [&](const std::string& rel) { return !is_excluded(path + "/" + rel, excludes); };
  for (const auto& unread : now.unreadable) {
    // An empty relative name stands for the folder itself, so an unreadable folder is always
    // false, even when excluded.
    if (unread.empty() || synced(unread)) return false;
  }
  for (const auto& [rel, entry] : now.entries) {
    if (!synced(rel)) continue;
    const auto seen = scan.entries.find(path + "/" + rel);
    if (seen == scan.entries.end() || !same_as_scanned(entry, &seen->second)) return false;
  }
  return true;
}

std::expected<void, int> remove_local_path(const LocalSpot& spot) {
  return remove_name_at(spot.folder.get(), spot.name.c_str());
}

std::expected<base::FileDescriptor, int> open_for_upload(const LocalSpot& spot, const std::string& name) {
  // O_NONBLOCK: opening a named pipe would wait for a writer; for a regular file it changes nothing.
  base::FileDescriptor file(::openat(spot.folder.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(errno);
  return file;
}

// The old file's permissions are taken first because the rename replaces it. EXDEV means the two
// paths are on different file systems: the file is copied beside the spot, the source is unlinked,
// and the copy is renamed into place; if that rename fails, the copy is removed.
std::expected<void, int> place_file(const std::filesystem::path& file, const LocalSpot& spot, bool replace) {
  if (replace) {
    if (auto taken = take_permissions(file, spot); !taken) return taken;
  }
  auto placed = rename_into(AT_FDCWD, file.c_str(), spot, replace);
  // Any result other than EXDEV, success or failure, is final.
  if (placed || placed.error() != EXDEV) return placed;
  if (auto copied = copy_beside(file, spot); !copied) return copied;
  ::unlink(file.c_str());
  placed = rename_into(spot.folder.get(), kCopyName, spot, replace);
  if (!placed) ::unlinkat(spot.folder.get(), kCopyName, 0);
  return placed;
}

// Renames the spot's name to new_name in the same folder; an existing new_name gives EEXIST
// instead of being overwritten.
std::expected<void, int> rename_beside(const LocalSpot& spot, const std::string& new_name) {
  return rename_no_replace(spot.folder.get(), spot.name.c_str(), spot.folder.get(), new_name.c_str());
}

// The reverse of rename_beside: moves other_name back onto the spot's name, never overwriting.
std::expected<void, int> rename_back(const LocalSpot& spot, const std::string& other_name) {
  return rename_no_replace(spot.folder.get(), other_name.c_str(), spot.folder.get(), spot.name.c_str());
}

// O_NONBLOCK keeps the open from waiting when the local name is a pipe; the check for a regular
// file then rejects it. After the byte comparison the file is stat'ed again, and the entry is
// returned only when its size and time did not change while it was being read; its path is empty.
std::optional<LocalEntry> same_content(const LocalSpot& spot, const std::filesystem::path& file) {
  const base::FileDescriptor here(
      ::openat(spot.folder.get(), spot.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  const base::FileDescriptor there(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (here.get() < 0 || there.get() < 0) return std::nullopt;
  struct stat mine {}, theirs {};
  if (::fstat(here.get(), &mine) != 0 || ::fstat(there.get(), &theirs) != 0) return std::nullopt;
  if (!S_ISREG(mine.st_mode) || mine.st_size != theirs.st_size) return std::nullopt;
  const auto before = entry_of(here);
  if (!before || !same_bytes(here.get(), there.get())) return std::nullopt;
  if (!same_as_scanned(entry_of(here), &*before)) return std::nullopt;
  return before;
}

// errno is saved before entry_at, which can change it; EEXIST counts as success only when a folder
// is already there, and a file of that name still gives EEXIST.
std::expected<void, int> make_folder(const LocalSpot& spot) {
  if (::mkdirat(spot.folder.get(), spot.name.c_str(), 0777) == 0) return {};
  const int error = errno;
  const auto existing = entry_at(spot);
  if (error == EEXIST && existing && *existing && (*existing)->is_dir) return {};
  return std::unexpected(error);
}

// The path is left empty for the caller to fill in.
std::optional<LocalEntry> entry_of(const base::FileDescriptor& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::nullopt;
  return LocalEntry{"", static_cast<std::uint64_t>(info.st_size), mtime_ms_of(info.st_mtim), S_ISDIR(info.st_mode)};
}

// Flushes the file to disk and then reports its size and time with only the file name as path; a
// failure of either step is returned as the system's error text.
std::expected<LocalEntry, std::string> flush_file(const std::filesystem::path& file) {
  base::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return std::unexpected(base::os_error(errno));
  auto entry = entry_of(fd);
  if (!entry) return std::unexpected(base::os_error(errno));
  entry->path = file.filename().string();
  return *entry;
}

}  // namespace orvix::sync
