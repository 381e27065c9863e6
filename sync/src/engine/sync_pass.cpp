#include "sync/src/engine/sync_pass.hpp"

#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/file_io.hpp"
#include "sync/src/engine/clock.hpp"
#include "sync/src/engine/conflict_copy.hpp"
#include "sync/src/engine/local_tree.hpp"
#include "sync/src/engine/sync_plan.hpp"
#include "sync/src/local/exclusions.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/src/webdav/content_type.hpp"
#include "sync/src/webdav/remote_listing.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace orvix::sync {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, std::string>;

constexpr std::string_view kScanning = "Scanning\u2026";
constexpr std::string_view kUpToDate = "Up to date";
constexpr std::string_view kIdle = "Idle";
constexpr std::string_view kLocalChanged = "local file changed during sync";
// Inside the metadata folder: on the sync folder's file system, and never scanned.
constexpr const char* kDownloadName = "download.part";

std::string applying(std::size_t count) { return "Applying " + std::to_string(count) + " change(s)\u2026"; }

std::unexpected<std::string> os_failure(int code) { return std::unexpected(base::os_error(code)); }

fs::path download_file(const fs::path& local_dir) { return local_dir / metadata_folder_name / kDownloadName; }

struct Sides {
  RemoteListing remote;
  LocalScanResult local;
};

std::expected<Sides, std::string> list_both(WebDavClient& client, const SyncConfig& config) {
  auto remote = list_remote(client);
  if (!remote) return std::unexpected(remote.error());
  Sides sides{std::move(*remote), scan_local(config.local_dir)};
  if (!config.excludes.empty()) {
    retain_unexcluded_remote(sides.remote, config.excludes);
    retain_unexcluded_local(sides.local.entries, config.excludes);
  }
  return sides;
}

// The journal is trusted only for the server, account and folder it was made with.
Journal planning_journal(const SyncConfig& config, const Pairing& current) {
  const auto stored = load_pairing(config.local_dir);
  Journal journal = stored && *stored != current ? Journal{} : load_journal(config.local_dir);
  if (!config.excludes.empty()) {
    std::erase_if(journal, [&](const auto& entry) { return is_excluded(entry.first, config.excludes); });
  }
  return journal;
}

bool has_path_below(const std::set<std::string>& paths, const std::string& folder) {
  const std::string prefix = folder + "/";
  const auto next = paths.lower_bound(prefix);
  return next != paths.end() && next->starts_with(prefix);
}

// The paths below a folder follow it in a row: from "folder/" up to the first that is not below it.
template <class Map>
void erase_at_and_below(Map& map, const std::string& path) {
  map.erase(path);
  const std::string prefix = path + "/";
  auto end = map.lower_bound(prefix);
  const auto begin = end;
  while (end != map.end() && end->first.starts_with(prefix)) ++end;
  map.erase(begin, end);
}

class Pass {
 public:
  Pass(fs::path local_dir, const SyncCallbacks& callbacks, WebDavClient& client, Sides sides, Journal journal)
      : callbacks_(callbacks),
        client_(client),
        local_dir_(std::move(local_dir)),
        sides_(std::move(sides)),
        journal_(std::move(journal)),
        t_(now_ms()) {}

  void execute(const SyncAction& action);
  Journal next_journal(const Sides& end) const;
  SyncSummary& summary() { return summary_; }

 private:
  Result carry_out(const SyncAction& action);
  Result mkdir_local(const std::string& path);
  Result mkdir_remote(const std::string& path);
  Result download(const std::string& path);
  Result upload(const std::string& path);
  Result delete_local(const std::string& path);
  Result delete_remote(const std::string& path);
  Result conflict(const std::string& path);
  std::expected<LocalEntry, std::string> fetch(const std::string& path);
  Result place(const std::string& path, LocalEntry fetched, const LocalSpot& spot, const LocalEntry* seen);
  void made_here(const std::string& path, LocalEntry entry);

  bool is_folder_deletion(const SyncAction& action) const;
  void succeeded(const SyncAction& action);
  void report_failure(const SyncAction& action, const std::string& detail);
  const LocalEntry* scanned(const std::string& path) const;

  const SyncCallbacks& callbacks_;
  WebDavClient& client_;
  const fs::path local_dir_;
  const Sides sides_;
  const Journal journal_;  // the one this pass planned with
  const std::int64_t t_;
  SyncSummary summary_;
  std::set<std::string> failed_;  // they keep their planned-with journal entry
  // Folders left in place over content not reconciled. They are no failed actions: the
  // journal records them as the pass saw them, so a folder gone from the server counts as new
  // here next time, and the content that held the deletion back is planned again.
  std::set<std::string> withheld_;
  // What the pass changed itself: entries it made or moved here, as they were right then,
  // and the paths it wrote or removed on either side.
  LocalScan made_local_;
  std::set<std::string> made_remote_, removed_local_, removed_remote_;
};

void Pass::execute(const SyncAction& action) {
  if (callbacks_.on_event) callbacks_.on_event(action_name(action.kind), action.path);
  if (is_folder_deletion(action)) {
    // Deleting the folder would take content with it that exists only on this side.
    if (has_path_below(failed_, action.path) || has_path_below(withheld_, action.path)) {
      withheld_.insert(action.path);
      return;
    }
    if (action.kind == SyncActionKind::DeleteLocal && !holds_only_scanned(local_dir_, action.path, sides_.local)) {
      withheld_.insert(action.path);
      report_failure(action, std::string(kLocalChanged));
      return;
    }
  }
  if (auto done = carry_out(action); done) {
    succeeded(action);
  } else {
    failed_.insert(action.path);
    report_failure(action, done.error());
  }
}

Result Pass::carry_out(const SyncAction& action) {
  const std::string& path = action.path;
  switch (action.kind) {
    case SyncActionKind::MkdirLocal: return mkdir_local(path);
    case SyncActionKind::MkdirRemote: return mkdir_remote(path);
    case SyncActionKind::Download: return download(path);
    case SyncActionKind::Upload: return upload(path);
    case SyncActionKind::DeleteLocal: return delete_local(path);
    case SyncActionKind::DeleteRemote: return delete_remote(path);
    case SyncActionKind::Conflict: return conflict(path);
  }
  return {};
}

Result Pass::mkdir_local(const std::string& path) {
  auto spot = open_local_spot(local_dir_, path, true);
  if (!spot) return os_failure(spot.error());
  if (auto made = make_folder(*spot); !made) return os_failure(made.error());
  made_here(path, {path, 0, 0, true});
  return {};
}

Result Pass::mkdir_remote(const std::string& path) {
  auto response = dav_send(client_, dav_request(client_, "MKCOL", dav_url_for_path(client_, path)));
  if (!response) return std::unexpected(response.error());
  if (response->status != 201 && response->status != 405) {
    return std::unexpected("MKCOL " + path + ": " + std::to_string(response->status));
  }
  made_remote_.insert(path);
  return {};
}

Result Pass::download(const std::string& path) {
  auto fetched = fetch(path);
  if (!fetched) return std::unexpected(fetched.error());
  auto spot = open_local_spot(local_dir_, path, true);
  if (!spot) {
    ::unlink(download_file(local_dir_).c_str());
    return os_failure(spot.error());
  }
  return place(path, std::move(*fetched), *spot, scanned(path));
}

Result Pass::upload(const std::string& path) {
  auto put = dav_put(client_, path, local_path(local_dir_, path), content_type_for(path));
  if (put) made_remote_.insert(path);
  return put;
}

Result Pass::delete_local(const std::string& path) {
  auto spot = open_local_spot(local_dir_, path, false);
  if (!spot) return spot.error() == ENOENT || spot.error() == ENOTDIR ? std::unexpected(std::string(kLocalChanged))
                                                                        : os_failure(spot.error());
  const auto now = entry_at(*spot);
  if (!now) return os_failure(now.error());
  if (!same_as_scanned(*now, scanned(path))) return std::unexpected(std::string(kLocalChanged));
  auto removed = remove_local_path(local_path(local_dir_, path));
  if (removed) removed_local_.insert(path);
  return removed;
}

Result Pass::delete_remote(const std::string& path) {
  auto deleted = dav_delete(client_, path);
  if (deleted) removed_remote_.insert(path);
  return deleted;
}

// The local side is renamed to a conflict copy (and a file uploaded under that name), then
// the server's side takes the path.
Result Pass::conflict(const std::string& path) {
  auto spot = open_local_spot(local_dir_, path, true);
  if (!spot) return os_failure(spot.error());
  const auto now = entry_at(*spot);
  if (!now) return os_failure(now.error());
  std::string copy;
  if (*now) {
    copy = conflict_copy_name(path);
    const std::string copy_name = copy.substr(copy.rfind('/') + 1);
    if (auto renamed = rename_beside(*spot, copy_name); !renamed) return os_failure(renamed.error());
    if (const auto moved = entry_in(*spot, copy_name); moved && *moved) made_here(copy, **moved);
    if (is_regular_file_in(*spot, copy_name)) {
      auto put = dav_put(client_, copy, local_path(local_dir_, copy), content_type_for(copy));
      if (!put) return put;
      made_remote_.insert(copy);
    }
    summary_.conflict_copies.push_back(copy);
  }
  // A folder on the server has no content to download: the path becomes that folder.
  if (sides_.remote.at(path).is_dir) {
    if (auto made = make_folder(*spot); !made) return os_failure(made.error());
    made_here(path, {path, 0, 0, true});
  } else {
    auto fetched = fetch(path);
    if (!fetched) return std::unexpected(fetched.error());
    if (auto placed = place(path, std::move(*fetched), *spot, nullptr); !placed) return placed;
  }
  if (!copy.empty()) summary_.conflict_records.push_back({path, copy, t_});
  return {};
}

// The server's file, complete and on the disk, in the metadata folder; and its entry.
std::expected<LocalEntry, std::string> Pass::fetch(const std::string& path) {
  const fs::path file = download_file(local_dir_);
  if (auto made = base::create_folders(file.parent_path()); !made) return std::unexpected(made.error());
  if (auto got = dav_get(client_, path, file); !got) return std::unexpected(got.error());
  auto flushed = flush_file(file);
  if (!flushed) ::unlink(file.c_str());
  return flushed;
}

// Moves a fetched file into place only while the place is as the scan saw it (`seen`: null
// when it was absent), so a local edit made since the scan is never overwritten.
Result Pass::place(const std::string& path, LocalEntry fetched, const LocalSpot& spot, const LocalEntry* seen) {
  const fs::path file = download_file(local_dir_);
  Result result;
  const auto now = entry_at(spot);
  if (!now) {
    result = os_failure(now.error());
  } else if (!same_as_scanned(*now, seen)) {
    result = std::unexpected(std::string(kLocalChanged));
  } else if (auto placed = place_file(file, spot, now->has_value()); !placed) {
    result = placed.error() == EEXIST ? std::unexpected(std::string(kLocalChanged)) : os_failure(placed.error());
  }
  if (!result) {
    ::unlink(file.c_str());
  } else {
    made_here(path, std::move(fetched));
  }
  return result;
}

void Pass::made_here(const std::string& path, LocalEntry entry) {
  entry.path = path;
  made_local_.insert_or_assign(path, std::move(entry));
}

bool Pass::is_folder_deletion(const SyncAction& action) const {
  if (action.kind == SyncActionKind::DeleteLocal) return sides_.local.entries.at(action.path).is_dir;
  if (action.kind == SyncActionKind::DeleteRemote) return sides_.remote.at(action.path).is_dir;
  return false;
}

const LocalEntry* Pass::scanned(const std::string& path) const {
  const auto found = sides_.local.entries.find(path);
  return found == sides_.local.entries.end() ? nullptr : &found->second;
}

void Pass::succeeded(const SyncAction& action) {
  std::uint32_t* counters[] = {&summary_.mkdir_local, &summary_.mkdir_remote,  &summary_.downloaded,
                               &summary_.uploaded,    &summary_.deleted_local, &summary_.deleted_remote,
                               &summary_.conflicts};
  ++*counters[static_cast<std::size_t>(action.kind)];
  summary_.activity.push_back(new_activity_entry(t_, action_name(action.kind), action.path));
}

void Pass::report_failure(const SyncAction& action, const std::string& detail) {
  ++summary_.errors;
  const std::string text = std::string(action_name(action.kind)) + " " + action.path + ": " + detail;
  if (callbacks_.on_event) callbacks_.on_event("error", text);
  ActivityEntry entry = new_activity_entry(t_, "error", "");
  entry.detail = text;
  summary_.activity.push_back(std::move(entry));
}

// What both sides hold as far as this pass knows: what it listed and scanned at the start,
// with the changes it made itself. A change someone made meanwhile is left for the next pass
// to find, not taken for agreed. A failed action and a path the scan could not read keep the
// entry the pass planned with, so the next pass plans the same again instead of taking the
// two sides for equal.
Journal Pass::next_journal(const Sides& end) const {
  RemoteListing remote = sides_.remote;
  LocalScan local = sides_.local.entries;
  // The ETag of what the pass wrote there is known only from the end listing.
  for (const auto& path : made_remote_) {
    if (const auto now = end.remote.find(path); now != end.remote.end()) {
      remote.insert_or_assign(path, now->second);
    } else {
      remote.erase(path);
    }
  }
  for (const auto& [path, entry] : made_local_) local.insert_or_assign(path, entry);
  for (const auto& path : removed_remote_) erase_at_and_below(remote, path);
  for (const auto& path : removed_local_) erase_at_and_below(local, path);
  Journal next = build_journal(remote, local);
  const auto keep_planned = [&](const std::string& path) {
    if (const auto old = journal_.find(path); old != journal_.end()) {
      next.insert_or_assign(path, old->second);
    } else {
      next.erase(path);
    }
  };
  for (const auto& path : failed_) keep_planned(path);
  if (sides_.local.unreadable.empty() && end.local.unreadable.empty()) return next;
  const auto unread = [&](const std::string& path) {
    return was_unreadable(sides_.local, path) || was_unreadable(end.local, path);
  };
  std::vector<std::string> unread_paths;
  for (const auto& [path, entry] : journal_) {
    if (unread(path)) unread_paths.push_back(path);
  }
  for (const auto& [path, entry] : next) {
    if (unread(path)) unread_paths.push_back(path);
  }
  for (const auto& path : unread_paths) keep_planned(path);
  return next;
}

void report_status(const SyncCallbacks& callbacks, std::string_view status) {
  if (callbacks.on_status) callbacks.on_status(status);
}

}  // namespace

std::expected<SyncSummary, std::string> run_sync_pass(const SyncConfig& config, const SyncCallbacks& callbacks) {
  WebDavClient client =
      with_limits(new_webdav_client(config.server_url, config.email, config.password.reveal(), config.remote_base),
                  config.upload_limit_bps, config.download_limit_bps);
  // An empty folder name would make the pass mirror the working directory.
  if (config.local_dir.empty()) return os_failure(ENOENT);
  if (auto made = base::create_folders(config.local_dir); !made) return std::unexpected(made.error());
  // A download cut short by a crash.
  ::unlink(download_file(config.local_dir).c_str());
  if (auto base = ensure_remote_base(client); !base) return std::unexpected(base.error());
  report_status(callbacks, kScanning);

  auto sides = list_both(client, config);
  if (!sides) return std::unexpected(sides.error());
  const Pairing pairing{config.server_url, config.email, config.remote_base};
  Journal journal = planning_journal(config, pairing);

  const auto actions = order_actions(plan_actions(sides->remote, sides->local, journal));
  report_status(callbacks, actions.empty() ? std::string(kUpToDate) : applying(actions.size()));
  Pass pass(config.local_dir, callbacks, client, std::move(*sides), std::move(journal));
  for (const auto& action : actions) pass.execute(action);

  const auto end = list_both(client, config);
  if (!end) return std::unexpected(end.error());
  if (auto saved = save_journal(config.local_dir, pass.next_journal(*end)); !saved) return std::unexpected(saved.error());
  if (auto saved = save_pairing(config.local_dir, pairing); !saved) return std::unexpected(saved.error());
  SyncSummary& summary = pass.summary();
  (void)merge_conflicts(config.local_dir, summary.conflict_records);
  (void)append_activity(config.local_dir, summary.activity);
  report_status(callbacks, kIdle);
  return std::move(summary);
}

}  // namespace orvix::sync
