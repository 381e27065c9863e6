#include "sync/src/engine/sync_plan.hpp"

#include <algorithm>

#include "sync/src/text/path_segments.hpp"
#include "sync/src/webdav/etag.hpp"

namespace orvix::sync {
namespace {

// A journal entry without a tag records a file the server told no tag of when it was synced:
// only its size is known (the local file's, the same as what was sent or fetched). Another
// size is a change; the same size with a tag listed now may hide one, and only the content
// can tell (the download and the conflict compare it first). A listing without a tag either
// tells nothing more than the size.
bool remote_changed(const RemoteEntry& remote, const JournalEntry& journal) {
  if (!journal.etag.empty()) return !same_etag(remote.etag, journal.etag);
  return remote.size != journal.size || !remote.etag.empty();
}

bool local_changed(const LocalEntry& local, const JournalEntry& journal) {
  return static_cast<std::int64_t>(local.size) != journal.size || local.mtime_ms != journal.local_mtime;
}

int ordering_group(SyncActionKind kind) {
  switch (kind) {
    case SyncActionKind::MkdirLocal:
    case SyncActionKind::MkdirRemote:
      return 0;
    case SyncActionKind::Download:
    case SyncActionKind::Upload:
      return 1;
    default:
      return 2;
  }
}

bool is_delete(SyncActionKind kind) {
  return kind == SyncActionKind::DeleteLocal || kind == SyncActionKind::DeleteRemote;
}

// The entry of the map's next key when that key is the path, and the map moves past it.
template <class Map>
const typename Map::mapped_type* take(typename Map::const_iterator& next, const Map& map, const std::string& path) {
  if (next == map.end() || next->first != path) return nullptr;
  return &(next++)->second;
}

}  // namespace

std::string_view action_name(SyncActionKind kind) {
  switch (kind) {
    case SyncActionKind::MkdirLocal: return "mkdirLocal";
    case SyncActionKind::MkdirRemote: return "mkdirRemote";
    case SyncActionKind::Download: return "download";
    case SyncActionKind::Upload: return "upload";
    case SyncActionKind::DeleteLocal: return "deleteLocal";
    case SyncActionKind::DeleteRemote: return "deleteRemote";
    case SyncActionKind::Conflict: return "conflict";
  }
  return "";
}

std::optional<SyncActionKind> decide(const RemoteEntry* remote, const LocalEntry* local, const JournalEntry* journal) {
  using enum SyncActionKind;
  if (remote && local) {
    if (remote->is_dir && local->is_dir) return std::nullopt;
    if (remote->is_dir || local->is_dir || !journal) return Conflict;
    const bool r = remote_changed(*remote, *journal), l = local_changed(*local, *journal);
    if (r && l) return Conflict;
    if (r) return Download;
    if (l) return Upload;
    return std::nullopt;
  }
  if (remote) {
    if (remote->is_dir) return journal ? DeleteRemote : MkdirLocal;
    return journal && !remote_changed(*remote, *journal) ? DeleteRemote : Download;
  }
  if (local) {
    if (local->is_dir) return journal ? DeleteLocal : MkdirRemote;
    return journal && !local_changed(*local, *journal) ? DeleteLocal : Upload;
  }
  return std::nullopt;
}

std::vector<SyncAction> plan_actions(const RemoteListing& remote, const LocalScanResult& local,
                                     const Journal& journal) {
  std::vector<SyncAction> actions;
  // The three maps are walked side by side in their (bytewise) order, each key once, without
  // a copy of all the paths.
  auto r = remote.begin();
  auto l = local.entries.begin();
  auto j = journal.begin();
  while (r != remote.end() || l != local.entries.end() || j != journal.end()) {
    const std::string* next = nullptr;
    if (r != remote.end()) next = &r->first;
    if (l != local.entries.end() && (!next || l->first < *next)) next = &l->first;
    if (j != journal.end() && (!next || j->first < *next)) next = &j->first;
    const std::string& path = *next;
    const RemoteEntry* there = take(r, remote, path);
    const LocalEntry* here = take(l, local.entries, path);
    const auto kind = decide(there, here, take(j, journal, path));
    if (!kind || (*kind == SyncActionKind::DeleteRemote && was_unreadable(local, path))) continue;
    actions.push_back({path, *kind});
  }
  return actions;
}

std::vector<SyncAction> order_actions(std::vector<SyncAction> actions) {
  const auto deletes = std::stable_partition(actions.begin(), actions.end(),
                                             [](const SyncAction& a) { return !is_delete(a.kind); });
  std::stable_sort(actions.begin(), deletes, [](const SyncAction& a, const SyncAction& b) {
    const auto da = path_depth(a.path), db = path_depth(b.path);
    return da != db ? da < db : ordering_group(a.kind) < ordering_group(b.kind);
  });
  std::stable_sort(deletes, actions.end(),
                   [](const SyncAction& a, const SyncAction& b) { return path_depth(a.path) > path_depth(b.path); });
  return actions;
}

std::size_t path_depth(std::string_view path) { return nonempty_segments(path).size(); }

}  // namespace orvix::sync
