/*
 * Names, locks, loads and saves the record files under the metadata folder. Each path joins the
 * synced folder, the metadata folder name and a fixed file name. Loads go through load, which
 * turns any read or parse failure into nothing. Saves go through save, which creates the folders
 * and then writes the file atomically. lock_sync_folder gives one holder at a time, and
 * remove_unfinished_saves runs under that lock. Journal saves also drop the progress file;
 * conflicts and activity are changed by loading, editing and saving the whole list.
 */
#include "sync/src/records/metadata_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "sync/src/records/journal_progress.hpp"
#include "sync/src/records/record_json.hpp"

namespace orvix::sync {
namespace {

constexpr const char* kJournal = "journal.json";
constexpr const char* kPairing = "pairing.json";
constexpr const char* kConflicts = "conflicts.json";
constexpr const char* kActivity = "activity.json";
// The records whose interrupted saves remove_unfinished_saves recognises; pass.lock and the
// progress file are not among them.
constexpr std::array kRecords{kJournal, kPairing, kConflicts, kActivity};

// The name a save gives its temporary file beside a record: "." + the record's name +
// ".tmp-" + hexadecimal digits.
bool is_unfinished_save(std::string_view name) {
  // Example: ".journal.json.tmp-3fa9" matches. ".journal.json.tmp-" has no digits and does not
  // match, and neither does ".pairing.json.tmp-3FA9", which uses uppercase.
  return std::ranges::any_of(kRecords, [&](std::string_view record) {
    const std::string prefix = "." + std::string(record) + ".tmp-";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    return name.substr(prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
  });
}

std::filesystem::path metadata_file(const std::filesystem::path& local_dir, const char* name) {
  return local_dir / metadata_folder_name / name;
}

// The file's record, or nothing for any failure: a damaged file is simply written anew.
template <class T>
std::optional<T> load(const std::filesystem::path& path,
                      std::expected<T, std::string> (*read)(const base::Json&, const base::JsonLocations*)) {
  auto json = base::read_json_file(path);
  if (!json) return std::nullopt;
  // No locations are passed, since the error text is dropped here anyway.
  auto record = read(*json, nullptr);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::expected<void, std::string> save(const std::filesystem::path& path, const base::ByteProducer& produce) {
  if (auto created = base::create_folders(path.parent_path()); !created) return created;
  // The folders come first because the atomic write puts its temporary file beside the target.
  return base::write_file_atomically(path, produce, base::FileAccess::Default);
}

std::expected<void, std::string> save(const std::filesystem::path& path, const base::Json& json) {
  return save(path, [&](const base::ByteWriter& write) { return write(base::write_json_pretty(json)); });
}

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& local_dir) {
  return metadata_file(local_dir, kJournal);
}
std::filesystem::path pairing_path(const std::filesystem::path& local_dir) {
  return metadata_file(local_dir, kPairing);
}
std::filesystem::path conflicts_path(const std::filesystem::path& local_dir) {
  return metadata_file(local_dir, kConflicts);
}
std::filesystem::path activity_path(const std::filesystem::path& local_dir) {
  return metadata_file(local_dir, kActivity);
}

std::filesystem::path pass_lock_path(const std::filesystem::path& local_dir) {
  return metadata_file(local_dir, "pass.lock");
}
std::filesystem::path journal_progress_path(const std::filesystem::path& local_dir) {
  return metadata_file(local_dir, ".journal.progress");
}

std::expected<base::FileDescriptor, std::string> lock_sync_folder(const std::filesystem::path& local_dir) {
  // No folder name is no folder, never the working directory.
  if (local_dir.empty()) return std::unexpected(base::os_error(ENOENT));
  const auto path = pass_lock_path(local_dir);
  if (auto created = base::create_folders(path.parent_path()); !created) return std::unexpected(created.error());
  // Not inherited by a program started meanwhile, which would hold the lock past the pass.
  base::FileDescriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(base::os_error(errno));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting. The returned
  // descriptor keeps the lock for as long as the caller keeps it open.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(errno == EWOULDBLOCK ? std::string(kAnotherPass) : base::os_error(errno));
  }
  return lock;
}

void remove_unfinished_saves(const std::filesystem::path& local_dir) {
  // O_NOFOLLOW means a metadata folder that is a symbolic link is not opened, so nothing is
  // removed through it.
  const int folder = ::open((local_dir / metadata_folder_name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  DIR* dir = ::fdopendir(folder);
  // fdopendir failed, so the descriptor is still this code's to close; on success, closedir closes
  // it.
  if (!dir) {
    ::close(folder);
    return;
  }
  std::vector<std::string> unfinished;
  // Names are collected before any unlink because entries removed while the stream is read may or
  // may not still be returned by readdir.
  while (const dirent* entry = ::readdir(dir)) {
    if (is_unfinished_save(entry->d_name)) unfinished.emplace_back(entry->d_name);
  }
  // Failures are ignored; the file stays until a later pass removes it.
  for (const auto& name : unfinished) ::unlinkat(::dirfd(dir), name.c_str(), 0);
  ::closedir(dir);
}

std::optional<Pairing> load_pairing(const std::filesystem::path& local_dir) {
  return load(pairing_path(local_dir), read_pairing);
}
std::expected<void, std::string> save_pairing(const std::filesystem::path& local_dir, const Pairing& pairing) {
  return save(pairing_path(local_dir), to_json(pairing));
}

Journal load_journal(const std::filesystem::path& local_dir) { return load_stored_journal(local_dir).journal; }
std::expected<void, std::string> save_journal(const std::filesystem::path& local_dir, const Journal& journal) {
  auto saved =
      save(journal_path(local_dir), [&](const base::ByteWriter& write) { return write_journal(journal, write); });
  // Progress is removed only after the new journal is in place. A kill between the two steps
  // leaves progress whose hash names the old file, so the next load ignores it.
  if (saved) ::unlink(journal_progress_path(local_dir).c_str());
  return saved;
}

std::vector<Conflict> load_conflicts(const std::filesystem::path& local_dir) {
  return load(conflicts_path(local_dir), read_conflicts).value_or(std::vector<Conflict>{});
}
std::expected<void, std::string> save_conflicts(const std::filesystem::path& local_dir,
                                                const std::vector<Conflict>& conflicts) {
  return save(conflicts_path(local_dir), to_json(conflicts));
}

std::expected<void, std::string> merge_conflicts(const std::filesystem::path& local_dir,
                                                 const std::vector<Conflict>& added) {
  // Nothing is loaded or written for an empty list, so a damaged file stays as it is.
  if (added.empty()) return {};
  auto conflicts = load_conflicts(local_dir);
  for (const auto& conflict : added) {
    // Example: if added holds two conflicts for "a", the first replaces the older records of "a"
    // and the second then replaces the first.
    remove_conflicts_for_path(conflicts, conflict.path);
    conflicts.push_back(conflict);
  }
  return save_conflicts(local_dir, conflicts);
}

std::vector<ActivityEntry> load_activity(const std::filesystem::path& local_dir) {
  return load(activity_path(local_dir), read_activity).value_or(std::vector<ActivityEntry>{});
}

std::expected<void, std::string> append_activity(const std::filesystem::path& local_dir,
                                                 const std::vector<ActivityEntry>& added) {
  if (added.empty()) return {};
  auto activity = load_activity(local_dir);
  activity.insert(activity.end(), added.begin(), added.end());
  // Example: a list that ends up 7 entries over max_activity_entries loses its first 7 entries,
  // which are the oldest.
  if (activity.size() > max_activity_entries)
    activity.erase(activity.begin(), activity.end() - static_cast<std::ptrdiff_t>(max_activity_entries));
  return save(activity_path(local_dir), to_json(activity));
}

}  // namespace orvix::sync
