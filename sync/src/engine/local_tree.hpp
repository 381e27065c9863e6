// The pass's operations on the local sync folder. Paths below the sync folder are followed
// one folder at a time without following a link, so a name the server lists never leads a
// write or a deletion out of the tree; and a file is only replaced or removed while it is
// still what the scan saw.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"
#include "sync/src/entries.hpp"
#include "sync/src/local/local_scan.hpp"

namespace orvix::sync {

// The sync folder followed by every non-empty part of the relative path.
std::filesystem::path local_path(const std::filesystem::path& local_dir, std::string_view path);

// Where a relative path lives: its folder, opened without following links, and its name.
struct LocalSpot {
  base::FileDescriptor folder;
  std::string name;
};

// Errors are errno values. With `create`, missing folders on the way are made (0777 less
// the umask).
std::expected<LocalSpot, int> open_local_spot(const std::filesystem::path& local_dir, std::string_view path,
                                              bool create);

// What is at the spot now, as the scan would record it (links not followed); none when absent.
std::expected<std::optional<LocalEntry>, int> entry_at(const LocalSpot& spot);
// The same for another name in the spot's folder.
std::expected<std::optional<LocalEntry>, int> entry_in(const LocalSpot& spot, const std::string& name);

// Whether an entry is what the scan saw: both absent, or the same kind, size and time.
bool same_as_scanned(const std::optional<LocalEntry>& now, const LocalEntry* seen);

// Whether a folder holds nothing but what the scan recorded below it, all of it unchanged;
// content the exclusions cover is never synced, so it neither counts nor holds the folder
// back. A folder that is gone holds nothing.
bool holds_only_scanned(const std::filesystem::path& local_dir, const std::string& path,
                        const LocalScanResult& scan, const std::vector<std::string>& excludes);

// Removes the spot's entry, a folder with everything in it, through the folders' descriptors
// and never following a link; an entry already gone is success.
std::expected<void, int> remove_local_path(const LocalSpot& spot);

// Opens the spot's file for an upload without following a final link (ELOOP for a link).
std::expected<base::FileDescriptor, int> open_for_upload(const LocalSpot& spot, const std::string& name);

// Moves a complete file into the spot: over what is there when `replace`, else only into an
// empty place (EEXIST when something appeared there). A file it replaces hands on its
// permission bits; otherwise the file keeps its own. When the spot lies on another file
// system, the file is copied to a hidden file in the spot's folder first (times and
// permission bits kept) and renamed from there.
std::expected<void, int> place_file(const std::filesystem::path& file, const LocalSpot& spot, bool replace);

// Renames the spot's entry to another name in the same folder, never over an existing entry.
std::expected<void, int> rename_beside(const LocalSpot& spot, const std::string& new_name);
// Renames that other entry back to the spot's name, never over an existing entry.
std::expected<void, int> rename_back(const LocalSpot& spot, const std::string& other_name);

// The spot's regular file, as the scan records it, when it holds exactly the bytes of `file`
// (sizes compared first); none when it differs, is anything else (never read through a
// link), changed while it was read, or cannot be read.
std::optional<LocalEntry> same_content(const LocalSpot& spot, const std::filesystem::path& file);

// Creates the spot as a folder; an existing folder is fine.
std::expected<void, int> make_folder(const LocalSpot& spot);

// The open file's size and time as the scan records them; none when they cannot be read.
std::optional<LocalEntry> entry_of(const base::FileDescriptor& file);

// Forces the file's content to the disk, so that it survives a crash once renamed into place,
// and gives its size and time as the scan will record them there (a rename keeps both).
std::expected<LocalEntry, std::string> flush_file(const std::filesystem::path& file);

}  // namespace orvix::sync
