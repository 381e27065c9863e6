// The local side of the drive sync: every file and folder under the sync folder, with sizes
// and modification times, and the paths the scan could not read.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/entries.hpp"

namespace orvix::sync {

struct LocalScanResult {
  LocalScan entries;
  // Paths whose content or metadata the scan could not read ("" for the sync folder itself),
  // and entries whose name is not UTF-8 (with U+FFFD for each bad sequence): what is missing
  // at or below them may still exist, so it must never count as deleted.
  std::vector<std::string> unreadable;
};

// Never fails: what cannot be read is left out of `entries` and named in `unreadable`.
LocalScanResult scan_local(const std::filesystem::path& folder);
// Scans the open folder `folder_fd` (taken over and closed) whose relative path is `prefix`.
void scan_local_dir(int folder_fd, const std::string& prefix, LocalScanResult& result);

// Names never synced, at any depth and on either side: Finder and Explorer litter, and the
// sync's own metadata folder.
bool is_never_recorded(std::string_view name);

// True when the path is, or lies below, a path the scan could not read.
bool was_unreadable(const LocalScanResult& scan, std::string_view path);

// Whole milliseconds since the epoch, truncated toward zero; 0 for an invalid time.
std::int64_t mtime_ms_of(const std::timespec& time);

}  // namespace orvix::sync
