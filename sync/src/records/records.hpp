// What the sync remembers between two passes in the metadata folder of the synced folder,
// and the operations on these records that touch no file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/entries.hpp"

namespace orvix::sync {

// The server, account and remote folder the local folder was last synced with.
struct Pairing {
  std::string server_url;  // as the configuration stores it, not normalised
  std::string email;
  std::string remote_base;
  bool operator==(const Pairing&) const = default;
};

enum class JournalEntryType { File, Dir };

// What both sides held for one path at the end of the last pass.
struct JournalEntry {
  JournalEntryType type = JournalEntryType::File;
  std::string etag;              // the server's ETag of the file; empty for a folder
  std::int64_t size = 0;         // the local file's size; 0 for a folder
  std::int64_t local_mtime = 0;  // the local file's modification time in ms; 0 for a folder
  bool operator==(const JournalEntry&) const = default;
};

// Keyed by relative sync path, in ascending bytewise order.
using Journal = std::map<std::string, JournalEntry>;

// A conflict copy that is not yet resolved.
struct Conflict {
  std::string path;           // the file that was in conflict
  std::string conflict_copy;  // the copy that kept the local version
  std::int64_t detected_ms = 0;
  bool operator==(const Conflict&) const = default;
};

// One line of the activity log: an action's name (or "error", or a resolution) and its path.
struct ActivityEntry {
  std::int64_t ts_ms = 0;
  std::string kind;
  std::string path;
  std::string detail;
  bool operator==(const ActivityEntry&) const = default;
};

// The log keeps the newest this many entries.
inline constexpr std::size_t max_activity_entries = 500;

ActivityEntry new_activity_entry(std::int64_t ts_ms, std::string_view kind, std::string_view path);

// Drops every record of the path; the others keep their order.
void remove_conflicts_for_path(std::vector<Conflict>& conflicts, std::string_view path);

// The journal of what both sides now agree on: every remote folder, and every remote file
// that the local side holds as a file (with the remote ETag and the local size and time).
Journal build_journal(const RemoteListing& remote, const LocalScan& local);
// The same for one path, from its remote entry and its local one (null when absent): none
// when the local side does not hold a remote file as a file.
std::optional<JournalEntry> journal_entry_for(const RemoteEntry& remote, const LocalEntry* local);

}  // namespace orvix::sync
