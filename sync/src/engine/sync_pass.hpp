// One sync pass: lists both sides, decides every path against the journal of the last pass,
// carries the actions out in a fixed order, keeps the local side of a file changed on both
// sides as a conflict copy, and records the new state in the sync folder's metadata.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/records/records.hpp"
#include "sync/src/records/sync_config.hpp"

namespace orvix::sync {

// Both are called on the pass's thread and may be left empty.
struct SyncCallbacks {
  // "Scanning…", then "Applying {} change(s)…" or "Up to date", and "Idle" at the end.
  std::function<void(std::string_view status)> on_status;
  // The action's name and path before each action; "error" and the failure text after a
  // failed one.
  std::function<void(std::string_view kind, std::string_view text)> on_event;
};

struct SyncSummary {
  std::vector<std::string> conflict_copies;   // in the order they were made
  std::vector<ActivityEntry> activity;        // one entry per executed action
  std::vector<Conflict> conflict_records;     // conflicts that left a copy here, listed as it was made
  std::uint32_t uploaded = 0;
  std::uint32_t downloaded = 0;
  std::uint32_t deleted_local = 0;
  std::uint32_t deleted_remote = 0;
  std::uint32_t mkdir_local = 0;
  std::uint32_t mkdir_remote = 0;
  std::uint32_t conflicts = 0;  // two files of equal content are none
  std::uint32_t errors = 0;  // failed actions; they do not end the pass
};

// Ends with an error only when it cannot prepare, list the server, or record the end state;
// and, before it changes anything, when one side holds nothing at all while the journal says
// files were synced there, or when most of the files synced before are gone from one side:
// nothing is deleted on the other side.
// A download lands in the metadata folder first and is moved into place once complete;
// no local file is replaced or removed unless it is still as the scan saw it, and no server
// file unless it still carries the listed ETag. No link is followed below the sync folder.
// The journal it saves holds what it saw and did, so a change made on either side while it
// ran is found by the next pass. Its progress is recorded beside it as the pass goes, so an
// interrupted pass leaves the next one only what was still pending; a pass that changes
// nothing writes nothing. A conflict copy is listed in "conflicts.json" before it is made.
std::expected<SyncSummary, std::string> run_sync_pass(const SyncConfig& config, const SyncCallbacks& callbacks);

}  // namespace orvix::sync
