// What a pass does: the decision for every path, from the remote listing, the local scan and
// the journal of the last pass, and the order in which the actions run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/entries.hpp"
#include "sync/src/local/local_scan.hpp"
#include "sync/src/records/records.hpp"

namespace orvix::sync {

enum class SyncActionKind : std::uint8_t {
  MkdirLocal,
  MkdirRemote,
  Download,
  Upload,
  DeleteLocal,
  DeleteRemote,
  Conflict,
};

// The name on the event callback and in the activity log: "mkdirLocal", "download", ...
std::string_view action_name(SyncActionKind kind);

struct SyncAction {
  std::string path;
  SyncActionKind kind = SyncActionKind::MkdirLocal;
  bool operator==(const SyncAction&) const = default;
};

// Three-way comparison of one path; absent sides are null. A file on both sides without a
// journal entry is a conflict: nothing says which side is newer.
std::optional<SyncActionKind> decide(const RemoteEntry* remote, const LocalEntry* local, const JournalEntry* journal);

// The actions for every path of the three maps, in ascending bytewise path order. A path the
// scan could not read (or one below it) is never deleted on the server: missing from the scan
// does not mean deleted there.
std::vector<SyncAction> plan_actions(const RemoteListing& remote, const LocalScanResult& local,
                                     const Journal& journal);

// Creations and transfers first, shallow before deep (folders before what goes into them),
// then deletions, deep before shallow (contents before their folder).
std::vector<SyncAction> order_actions(std::vector<SyncAction> actions);

// The number of non-empty names in a "/"-separated path.
std::size_t path_depth(std::string_view path);

}  // namespace orvix::sync
