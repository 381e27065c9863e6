// The record files in the metadata folder ".orvix-sync" of the synced folder. Loading never
// fails: a missing, unreadable or malformed file reads as empty (or absent). Saving replaces a
// file as one step, creating the folder (and the synced folder) when missing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "sync/src/records/records.hpp"

namespace orvix::sync {

inline constexpr const char* metadata_folder_name = ".orvix-sync";

std::filesystem::path journal_path(const std::filesystem::path& local_dir);
std::filesystem::path pairing_path(const std::filesystem::path& local_dir);
std::filesystem::path conflicts_path(const std::filesystem::path& local_dir);
std::filesystem::path activity_path(const std::filesystem::path& local_dir);
std::filesystem::path pass_lock_path(const std::filesystem::path& local_dir);
// The progress of a pass under way (see journal_progress.hpp).
std::filesystem::path journal_progress_path(const std::filesystem::path& local_dir);

// The text of a pass or resolution that finds the folder's lock held.
inline constexpr std::string_view kAnotherPass = "another sync pass is running on this folder";

// One pass or conflict resolution at a time in a sync folder, across processes: an exclusive
// flock on "pass.lock", held while the descriptor is open, and dropped by the system with the
// process, so a crash never leaves it held. Never waits: held elsewhere, it is kAnotherPass.
std::expected<base::FileDescriptor, std::string> lock_sync_folder(const std::filesystem::path& local_dir);

// Removes the temporary files of saves that a kill cut short, left beside the record files
// for ever otherwise. Only for the holder of the folder's lock, while no save can be under
// way; one that cannot be removed is tried again by the next pass.
void remove_unfinished_saves(const std::filesystem::path& local_dir);

std::optional<Pairing> load_pairing(const std::filesystem::path& local_dir);
std::expected<void, std::string> save_pairing(const std::filesystem::path& local_dir, const Pairing& pairing);

// With the progress recorded against the file since (load_stored_journal).
Journal load_journal(const std::filesystem::path& local_dir);
// The progress recorded against the journal it replaces is removed with it.
std::expected<void, std::string> save_journal(const std::filesystem::path& local_dir, const Journal& journal);

std::vector<Conflict> load_conflicts(const std::filesystem::path& local_dir);
std::expected<void, std::string> save_conflicts(const std::filesystem::path& local_dir,
                                                const std::vector<Conflict>& conflicts);
// Adds the records in their order, each replacing every older record of its path. Nothing
// is written when there are none.
std::expected<void, std::string> merge_conflicts(const std::filesystem::path& local_dir,
                                                 const std::vector<Conflict>& added);

std::vector<ActivityEntry> load_activity(const std::filesystem::path& local_dir);
// Adds the entries at the end and keeps the newest max_activity_entries. Nothing is written
// when there are none.
std::expected<void, std::string> append_activity(const std::filesystem::path& local_dir,
                                                 const std::vector<ActivityEntry>& added);

}  // namespace orvix::sync
