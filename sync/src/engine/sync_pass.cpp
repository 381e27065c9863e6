#include "sync/src/engine/sync_pass.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "base/file_io.hpp"
#include "sync/src/engine/clock.hpp"
#include "sync/src/engine/conflict_copy.hpp"
#include "sync/src/engine/local_tree.hpp"
#include "sync/src/engine/pass_guards.hpp"
#include "sync/src/engine/sync_plan.hpp"
#include "sync/src/local/exclusions.hpp"
#include "sync/src/records/journal_progress.hpp"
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
constexpr std::string_view kLinkSkipped = "symbolic links are not synced";
constexpr std::string_view kSpecialSkipped = "special files are not synced";
constexpr std::string_view kBackslashSkipped = "names holding \"\\\" are not synced";
// Recorded progress is flushed to disk this often, so that a crash of the system makes the
// next pass redo little; a killed process loses none of it.
constexpr std::size_t kFlushEveryActions = 200;
constexpr std::chrono::seconds kFlushEvery{3};
// Inside the metadata folder: on the sync folder's file system, and never scanned.
constexpr const char* kDownloadName = "download.part";

std::string applying(std::size_t count) { return "Applying " + std::to_string(count) + " change(s)\u2026"; }

std::unexpected<std::string> os_failure(int code) { return std::unexpected(base::os_error(code)); }

fs::path download_file(const fs::path& local_dir) { return local_dir / metadata_folder_name / kDownloadName; }

// Whether the server answers that the base folder does not exist. Asked of a server whose
// listing just failed, perhaps for dripping its answer: only the status is read, within the
// listing's time limit.
bool base_is_missing(WebDavClient& client) {
  DavRequest request = dav_request(client, "PROPFIND", dav_url(client, client.base_segments));
  request.add_header("Depth", "0");
  request.answer_limit = client.listing_limit;
  const auto status = dav_status(client, request);
  return status && *status == 404;
}

// `synced_before`: the base folder held what the journal records, so it is not made anew; if
// it is gone, the server's side is empty.
std::expected<Sides, std::string> list_both(WebDavClient& client, const SyncConfig& config, bool synced_before) {
  auto remote = list_remote(client);
  Sides sides;
  if (remote) {
    sides.remote = std::move(*remote);
  } else if (!synced_before || !base_is_missing(client)) {
    return std::unexpected(remote.error());
  } else {
    sides.base_missing = true;
  }
  sides.local = scan_local(config.local_dir);
  if (!config.excludes.empty()) {
    retain_unexcluded_remote(sides.remote, config.excludes);
    retain_unexcluded_local(sides.local.entries, config.excludes);
  }
  return sides;
}

// The journal a pass plans with, and how it stands to the files that hold it.
struct PlanningJournal {
  Journal journal;
  bool pairing_stored = false;  // "pairing.json" holds this pass's pairing
  bool stored_as_is = false;    // and "journal.json" this very journal
  // The hash of "journal.json" when progress may be recorded against the file as it is.
  std::optional<std::uint64_t> extendable;
};

// The journal is trusted only for the server, account and folder it was made with.
PlanningJournal planning_journal(const SyncConfig& config, const Pairing& current) {
  const auto stored = load_pairing(config.local_dir);
  PlanningJournal planned;
  if (stored && *stored != current) return planned;
  auto file = load_stored_journal(config.local_dir);
  planned.journal = std::move(file.journal);
  planned.pairing_stored = stored.has_value();
  const bool as_read = file.file_hash && !file.with_progress;
  if (planned.pairing_stored && as_read) planned.extendable = file.file_hash;
  std::size_t dropped = 0;
  if (!config.excludes.empty()) {
    dropped = std::erase_if(planned.journal,
                            [&](const auto& entry) { return is_excluded(entry.first, config.excludes); });
  }
  planned.stored_as_is = planned.pairing_stored && as_read && dropped == 0;
  return planned;
}

// The server holds no name with a backslash: it would never be listed, so be sent again and again.
bool holds_backslash(const std::string& path) { return path.find('\\') != std::string::npos; }

bool has_path_below(const std::set<std::string>& paths, const std::string& folder) {
  const std::string prefix = folder + "/";
  const auto next = paths.lower_bound(prefix);
  return next != paths.end() && next->starts_with(prefix);
}

using Paths = std::set<std::string, std::less<>>;

// Whether the path or a folder above it is one of the paths.
bool at_or_below_any(const Paths& paths, std::string_view path) {
  if (paths.empty()) return false;
  for (std::size_t end = path.find('/'); end != std::string_view::npos; end = path.find('/', end + 1)) {
    if (paths.contains(path.substr(0, end))) return true;
  }
  return paths.contains(path);
}

// Why a local entry is never sent: a link is never followed, and a pipe, a socket or a
// device file holds no content to send.
std::optional<std::string_view> never_sent(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return kLinkSkipped;
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return kSpecialSkipped;
  return std::nullopt;
}

class Pass {
 public:
  Pass(const SyncConfig& config, const Pairing& pairing, const SyncCallbacks& callbacks, WebDavClient& client,
       Sides sides, PlanningJournal journal)
      : callbacks_(callbacks),
        client_(client),
        local_dir_(config.local_dir),
        excludes_(config.excludes),
        pairing_(pairing),
        sides_(std::move(sides)),
        journal_(std::move(journal.journal)),
        pairing_stored_(journal.pairing_stored),
        stored_as_is_(journal.stored_as_is),
        extendable_(journal.extendable),
        t_(now_ms()) {}

  // How many of the actions will be carried out: a path that can never be synced is not.
  std::size_t to_carry_out(const std::vector<SyncAction>& actions) const;
  // Carries the actions out in their order, recording the progress as it goes.
  void run(const std::vector<SyncAction>& actions);
  // Saves what both sides hold once the actions are done, letting go first of all the pass
  // no longer needs; nothing when that is what the files hold already.
  Result save_end();
  SyncSummary& summary() { return summary_; }

 private:
  void execute(const SyncAction& action);
  void note(const std::string& path, const std::set<std::string>& pending);
  bool begin_progress(const std::set<std::string>& pending);
  Journal journal_so_far(const std::set<std::string>& pending) const;
  std::optional<JournalEntry> entry_so_far(const std::string& path, const std::set<std::string>& pending) const;
  const LocalEntry* here_now(const std::string& path) const;
  // Whether the action changed anything; a conflict between equal files does not.
  std::expected<bool, std::string> carry_out(const SyncAction& action);
  Result mkdir_local(const std::string& path);
  Result mkdir_remote(const std::string& path);
  std::expected<bool, std::string> download(const std::string& path);
  Result upload(const std::string& path);
  Result delete_local(const std::string& path);
  Result delete_remote(const std::string& path);
  std::expected<bool, std::string> conflict(const std::string& path);
  Result take_server_side(const std::string& path, const LocalSpot& spot, std::optional<LocalEntry> fetched);
  Result upload_copy(const LocalSpot& spot, const std::string& copy, const std::string& copy_name);
  Result send(const std::string& path, ThrottledBody& body, const Precondition& condition);
  std::expected<LocalEntry, std::string> fetch(const std::string& path);
  Result place(const std::string& path, LocalEntry fetched, const LocalSpot& spot, const LocalEntry* seen);
  bool holds_fetched(const std::string& path, const LocalSpot& spot);
  void made_here(const std::string& path, LocalEntry entry);

  Result holds_nothing_remote(const std::string& path);
  bool is_folder_deletion(const SyncAction& action) const;
  std::optional<std::string_view> never_synced(const SyncAction& action) const;
  void succeeded(const SyncAction& action);
  void report_failure(const SyncAction& action, std::string_view detail);
  void skip(const SyncAction& action, std::string_view reason);
  const LocalEntry* scanned(const std::string& path) const;
  const RemoteEntry* listed(const std::string& path) const;

  const SyncCallbacks& callbacks_;
  WebDavClient& client_;
  const fs::path local_dir_;
  const std::vector<std::string>& excludes_;
  const Pairing& pairing_;
  Sides sides_;
  Journal journal_;  // the one this pass planned with
  bool pairing_stored_;
  const bool stored_as_is_;
  const std::optional<std::uint64_t> extendable_;
  const std::int64_t t_;
  SyncSummary summary_;
  std::set<std::string> failed_;  // they keep their planned-with journal entry
  // Folders left in place over content not reconciled. They are no failed actions: the
  // journal records them as the pass saw them, so a folder gone from the server counts as new
  // here next time, and the content that held the deletion back is planned again.
  std::set<std::string> withheld_;
  // Server folders kept over content found in them: the journal forgets them, so the next
  // pass takes each for new there and fetches it with what it holds.
  std::set<std::string> kept_there_;
  // What the pass changed itself: entries it made or moved here, as they were right then,
  // what it wrote there (with the ETag of what it sent), and the paths it removed.
  LocalScan made_local_;
  RemoteListing made_remote_;
  Paths removed_local_, removed_remote_;
  // Reports already in the activity log: a path that can never be synced is reported once.
  std::optional<std::set<std::string>> reported_;
  std::optional<JournalProgress> progress_;  // from the first change on
  bool progress_tried_ = false;  // a record that cannot be started or written is not tried again
};

std::size_t Pass::to_carry_out(const std::vector<SyncAction>& actions) const {
  return std::ranges::count_if(actions, [&](const SyncAction& action) { return !never_synced(action); });
}

// After each action the entries it changed are recorded: after a crash or a quit the next
// pass takes the work done for agreed and decides only what was still pending.
void Pass::run(const std::vector<SyncAction>& actions) {
  std::set<std::string> pending;
  for (const auto& action : actions) pending.insert(action.path);
  auto flushed_at = std::chrono::steady_clock::now();
  std::size_t since_flushed = 0;
  for (const auto& action : actions) {
    const std::size_t copies = summary_.conflict_copies.size();
    execute(action);
    pending.erase(action.path);
    note(action.path, pending);
    for (std::size_t i = copies; i < summary_.conflict_copies.size(); ++i) note(summary_.conflict_copies[i], pending);
    if (progress_ &&
        (++since_flushed >= kFlushEveryActions || std::chrono::steady_clock::now() - flushed_at >= kFlushEvery)) {
      (void)progress_->flush();
      flushed_at = std::chrono::steady_clock::now();
      since_flushed = 0;
    }
  }
}

// Records the path's entry as the pass left it, where it differs from the one planned with.
// Errors are left to the end phase's save.
void Pass::note(const std::string& path, const std::set<std::string>& pending) {
  const auto entry = entry_so_far(path, pending);
  const auto planned = journal_.find(path);
  if (planned == journal_.end() ? !entry : entry == planned->second) return;
  if (!progress_ && !begin_progress(pending)) return;
  if (!progress_->record(path, entry)) progress_.reset();
}

// Progress extends the stored journal file. Any other journal (another pairing's, or one with
// progress laid over it) is saved first, and then the pairing: the pairing follows the
// journal, never the other way round, so an older journal is never trusted for this pairing.
bool Pass::begin_progress(const std::set<std::string>& pending) {
  if (std::exchange(progress_tried_, true)) return false;
  auto base = extendable_;
  if (!base) {
    if (!save_journal(local_dir_, journal_so_far(pending)) || !save_pairing(local_dir_, pairing_)) return false;
    pairing_stored_ = true;
    base = journal_file_hash(local_dir_);
    if (!base) return false;
  }
  auto started = JournalProgress::start(local_dir_, pairing_, *base);
  if (!started) return false;
  progress_ = std::move(*started);
  return true;
}

// The journal is built from the start's listing and scan and what the pass did itself, so
// the end needs neither side again. Saving it ends the recorded progress.
Result Pass::save_end() {
  Journal next = journal_so_far({});
  const bool unchanged = stored_as_is_ && next == journal_;
  sides_ = {};
  journal_ = {};
  made_local_ = {};
  made_remote_ = {};
  progress_.reset();
  if (unchanged) return {};
  if (auto saved = save_journal(local_dir_, next); !saved) return saved;
  next = {};
  if (pairing_stored_) return {};
  return save_pairing(local_dir_, pairing_);
}

void Pass::execute(const SyncAction& action) {
  if (callbacks_.on_event) callbacks_.on_event(action_name(action.kind), action.path);
  if (is_folder_deletion(action)) {
    // Deleting the folder would take content with it that exists only on this side.
    if (has_path_below(failed_, action.path) || has_path_below(withheld_, action.path)) {
      withheld_.insert(action.path);
      return;
    }
    if (action.kind == SyncActionKind::DeleteLocal &&
        !holds_only_scanned(local_dir_, action.path, sides_.local, excludes_)) {
      withheld_.insert(action.path);
      report_failure(action, std::string(kLocalChanged));
      return;
    }
    if (action.kind == SyncActionKind::DeleteRemote) {
      if (auto empty = holds_nothing_remote(action.path); !empty) {
        withheld_.insert(action.path);
        kept_there_.insert(action.path);
        report_failure(action, empty.error());
        return;
      }
    }
  }
  if (const auto reason = never_synced(action)) return skip(action, *reason);
  auto done = carry_out(action);
  if (done) {
    if (*done) succeeded(action);
    return;
  }
  // A link that took a file's place after the scan.
  if (done.error() == kLinkSkipped) return skip(action, kLinkSkipped);
  // An upload torn by a local change is recorded as sent: only that change is left to send.
  if (!made_remote_.contains(action.path)) failed_.insert(action.path);
  report_failure(action, done.error());
}

std::expected<bool, std::string> Pass::carry_out(const SyncAction& action) {
  const std::string& path = action.path;
  const auto changed = [](Result done) -> std::expected<bool, std::string> {
    if (!done) return std::unexpected(done.error());
    return true;
  };
  switch (action.kind) {
    case SyncActionKind::MkdirLocal: return changed(mkdir_local(path));
    case SyncActionKind::MkdirRemote: return changed(mkdir_remote(path));
    case SyncActionKind::Download: return download(path);
    case SyncActionKind::Upload: return changed(upload(path));
    case SyncActionKind::DeleteLocal: return changed(delete_local(path));
    case SyncActionKind::DeleteRemote: return changed(delete_remote(path));
    case SyncActionKind::Conflict: return conflict(path);
  }
  return false;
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
  made_remote_.insert_or_assign(path, RemoteEntry{path, "", 0, true});
  return {};
}

// A local file that already holds the server's bytes is left as it is: nothing changes.
std::expected<bool, std::string> Pass::download(const std::string& path) {
  auto fetched = fetch(path);
  if (!fetched) return std::unexpected(fetched.error());
  auto spot = open_local_spot(local_dir_, path, true);
  if (!spot) {
    ::unlink(download_file(local_dir_).c_str());
    return os_failure(spot.error());
  }
  if (holds_fetched(path, *spot)) return false;
  if (auto placed = place(path, std::move(*fetched), *spot, scanned(path)); !placed) {
    return std::unexpected(placed.error());
  }
  return true;
}

// The file is read through the folders the pass opened, never through a link, and sent only
// while the server's file is still the listed one.
Result Pass::upload(const std::string& path) {
  const auto guard = guard_for(client_, path, listed(path));
  if (!guard) return std::unexpected(guard.error());
  auto spot = open_local_spot(local_dir_, path, false);
  if (!spot) return os_failure(spot.error());
  auto file = open_for_upload(*spot, spot->name);
  if (!file) return file.error() == ELOOP ? std::unexpected(std::string(kLinkSkipped)) : os_failure(file.error());
  auto body = throttled_body_of(std::move(*file), client_.upload_bucket);
  if (!body) return std::unexpected(body.error());
  if (auto sent = send(path, *body, *guard); !sent) return sent;
  // Changed while it was sent: the server may hold a mix of old and new bytes.
  if (!same_as_scanned(entry_of(body->file), scanned(path))) return std::unexpected(std::string(kLocalChanged));
  return {};
}

// A file already gone is what the deletion wanted; anything else changed is left for the next pass.
Result Pass::delete_local(const std::string& path) {
  auto spot = open_local_spot(local_dir_, path, false);
  if (!spot && spot.error() != ENOENT) {
    return spot.error() == ENOTDIR ? std::unexpected(std::string(kLocalChanged)) : os_failure(spot.error());
  }
  const auto now = spot ? entry_at(*spot) : std::optional<LocalEntry>();
  if (!now) return os_failure(now.error());
  if (*now) {
    if (!same_as_scanned(*now, scanned(path))) return std::unexpected(std::string(kLocalChanged));
    if (auto removed = remove_local_path(*spot); !removed) return os_failure(removed.error());
  }
  removed_local_.insert(path);
  return {};
}

Result Pass::delete_remote(const std::string& path) {
  const auto guard = guard_for(client_, path, listed(path));
  if (!guard) return std::unexpected(guard.error());
  auto deleted = dav_delete(client_, path, *guard);
  if (deleted) removed_remote_.insert(path);
  return deleted;
}

// The server's side takes the path, and the local side moves to a conflict copy (a file is
// uploaded under that name too). The server's file is fetched whole before anything moves,
// and the local side moves back when the path cannot take it, so the path never stays empty.
// A local file that holds the server's very bytes is no conflict: the two sides agree, and
// nothing changes.
std::expected<bool, std::string> Pass::conflict(const std::string& path) {
  auto spot = open_local_spot(local_dir_, path, true);
  if (!spot) return os_failure(spot.error());
  std::optional<LocalEntry> fetched;
  if (!sides_.remote.at(path).is_dir) {
    auto got = fetch(path);
    if (!got) return std::unexpected(got.error());
    fetched = std::move(*got);
    if (holds_fetched(path, *spot)) return false;
  }
  const auto now = entry_at(*spot);
  std::string copy, copy_name;
  Result moved = now ? Result() : os_failure(now.error());
  // The records as they were before this copy, put back when the copy is not made after all.
  std::vector<Conflict> listed_before;
  if (moved && *now) {
    copy = conflict_copy_name(path);
    copy_name = copy.substr(copy.rfind('/') + 1);
    listed_before = load_conflicts(local_dir_);
    // Listed before the copy exists: after a kill right behind it the next pass finds both
    // sides in agreement, and nothing else would ever offer the copy for resolution.
    if (auto listed = merge_conflicts(local_dir_, {{path, copy, t_}}); !listed) {
      moved = std::unexpected(listed.error());
    } else if (auto renamed = rename_beside(*spot, copy_name); !renamed) {
      moved = os_failure(renamed.error());
      (void)save_conflicts(local_dir_, listed_before);
    }
  }
  if (!moved) {
    ::unlink(download_file(local_dir_).c_str());
    return std::unexpected(moved.error());
  }
  if (auto taken = take_server_side(path, *spot, std::move(fetched)); !taken) {
    // A copy that cannot move back stays to be resolved, and so does its record.
    if (!copy.empty() && rename_back(*spot, copy_name)) (void)save_conflicts(local_dir_, listed_before);
    return std::unexpected(taken.error());
  }
  if (copy.empty()) return true;
  if (const auto kept = entry_in(*spot, copy_name); kept && *kept) made_here(copy, **kept);
  // The copy is there to resolve, also when it does not reach the server now: the next
  // pass sends it as a new file.
  summary_.conflict_copies.push_back(copy);
  summary_.conflict_records.push_back({path, copy, t_});
  if (auto sent = upload_copy(*spot, copy, copy_name); !sent) return std::unexpected(sent.error());
  return true;
}

// A folder on the server has no content to download: the path becomes that folder.
Result Pass::take_server_side(const std::string& path, const LocalSpot& spot, std::optional<LocalEntry> fetched) {
  if (fetched) return place(path, std::move(*fetched), spot, nullptr);
  if (auto made = make_folder(spot); !made) return os_failure(made.error());
  made_here(path, {path, 0, 0, true});
  return {};
}

// A regular file is sent under the copy's new name, which no file on the server may hold yet;
// a link or anything else that is not a file stays here, as a folder does.
Result Pass::upload_copy(const LocalSpot& spot, const std::string& copy, const std::string& copy_name) {
  auto file = open_for_upload(spot, copy_name);
  if (!file) return file.error() == ELOOP ? Result() : os_failure(file.error());
  auto body = throttled_body_of(std::move(*file), client_.upload_bucket);
  if (!body) return {};
  return send(copy, *body, {Precondition::Kind::Absent, {}});
}

// Sends the body to the path and records what the server stored, with its ETag.
Result Pass::send(const std::string& path, ThrottledBody& body, const Precondition& condition) {
  auto put = dav_put_body(client_, path, body, content_type_for(path), condition);
  if (!put) return std::unexpected(put.error());
  made_remote_.insert_or_assign(path, RemoteEntry{path, std::move(*put), static_cast<std::int64_t>(body.size), false});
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

// Whether the spot's file holds the fetched file's very bytes: then the two sides agree, and
// the fetched file goes.
bool Pass::holds_fetched(const std::string& path, const LocalSpot& spot) {
  auto agreed = same_content(spot, download_file(local_dir_));
  if (!agreed) return false;
  ::unlink(download_file(local_dir_).c_str());
  made_here(path, std::move(*agreed));
  return true;
}

void Pass::made_here(const std::string& path, LocalEntry entry) {
  entry.path = path;
  made_local_.insert_or_assign(path, std::move(entry));
}

// A DELETE of a folder takes all it holds, and no condition guards what another client put in
// it since the listing: the folder must hold nothing synced by now (its content went first).
// A member whose name is never synced (one holding a backslash, say) exists only there: the
// folder stays for it.
Result Pass::holds_nothing_remote(const std::string& path) {
  std::size_t never_synced = 0;
  auto members = list_folder(client_, path, &never_synced);
  if (!members) return std::unexpected(members.error());
  std::erase_if(*members, [&](const RemoteEntry& member) { return is_excluded(member.path, excludes_); });
  if (!members->empty() || never_synced > 0) return std::unexpected(std::string(kServerChanged));
  return {};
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

const RemoteEntry* Pass::listed(const std::string& path) const {
  const auto found = sides_.remote.find(path);
  return found == sides_.remote.end() ? nullptr : &found->second;
}

void Pass::succeeded(const SyncAction& action) {
  std::uint32_t* counters[] = {&summary_.mkdir_local, &summary_.mkdir_remote,  &summary_.downloaded,
                               &summary_.uploaded,    &summary_.deleted_local, &summary_.deleted_remote,
                               &summary_.conflicts};
  ++*counters[static_cast<std::size_t>(action.kind)];
  summary_.activity.push_back(new_activity_entry(t_, action_name(action.kind), action.path));
}

// A path that can never be synced as it is: it keeps its journal entry like a failed action,
// and is reported once, not in every pass.
void Pass::skip(const SyncAction& action, std::string_view reason) {
  failed_.insert(action.path);
  if (!reported_) {
    reported_.emplace();
    for (auto& entry : load_activity(local_dir_)) {
      if (entry.kind == "error") reported_->insert(std::move(entry.detail));
    }
  }
  const std::string text = std::string(action_name(action.kind)) + " " + action.path + ": " + std::string(reason);
  if (reported_->insert(text).second) report_failure(action, reason);
}

void Pass::report_failure(const SyncAction& action, std::string_view detail) {
  ++summary_.errors;
  const std::string text = std::string(action_name(action.kind)) + " " + action.path + ": " + std::string(detail);
  if (callbacks_.on_event) callbacks_.on_event("error", text);
  ActivityEntry entry = new_activity_entry(t_, "error", "");
  entry.detail = text;
  summary_.activity.push_back(std::move(entry));
}

// What both sides hold as far as this pass knows: what it listed and scanned at the start,
// with the changes it made itself (an upload with the ETag of what it sent). A change someone
// made meanwhile is left for the next pass to find, not taken for agreed. A failed or pending
// action and a path the scan could not read keep the entry the pass planned with, so the next
// pass plans the same again instead of taking the two sides for equal. Built from the start's
// maps as they are, with the changes laid over them, so nothing is copied.
Journal Pass::journal_so_far(const std::set<std::string>& pending) const {
  Journal next;
  // Every path listed, written or planned with, once each and in path order.
  auto listed = sides_.remote.begin();
  auto written = made_remote_.begin();
  auto planned = journal_.begin();
  const auto key = [](const auto& at, const auto& map) { return at == map.end() ? nullptr : &at->first; };
  for (;;) {
    const std::string* path = nullptr;
    for (const std::string* at : {key(listed, sides_.remote), key(written, made_remote_), key(planned, journal_)}) {
      if (at && (!path || *at < *path)) path = at;
    }
    if (!path) return next;
    if (auto entry = entry_so_far(*path, pending)) next.emplace_hint(next.end(), *path, std::move(*entry));
    const std::string& done = *path;  // its node outlives the steps below
    if (listed != sides_.remote.end() && listed->first == done) ++listed;
    if (written != made_remote_.end() && written->first == done) ++written;
    if (planned != journal_.end() && planned->first == done) ++planned;
  }
}

// One path of journal_so_far: a written entry wins over the listed one.
std::optional<JournalEntry> Pass::entry_so_far(const std::string& path, const std::set<std::string>& pending) const {
  const auto planned = [&]() -> std::optional<JournalEntry> {
    const auto old = journal_.find(path);
    return old == journal_.end() ? std::nullopt : std::optional(old->second);
  };
  if (!sides_.local.unreadable.empty() && was_unreadable(sides_.local, path)) return planned();
  if (kept_there_.contains(path)) return std::nullopt;
  if (failed_.contains(path) || pending.contains(path)) return planned();
  if (at_or_below_any(removed_remote_, path)) return std::nullopt;
  const auto written = made_remote_.find(path);
  const RemoteEntry* there = written != made_remote_.end() ? &written->second : listed(path);
  if (!there) return std::nullopt;
  return journal_entry_for(*there, here_now(path));
}

// The local entry of a path as the pass left it: gone when it removed it or a folder above,
// as it was made when it made it, else as the scan saw it.
const LocalEntry* Pass::here_now(const std::string& path) const {
  if (at_or_below_any(removed_local_, path)) return nullptr;
  if (const auto made = made_local_.find(path); made != made_local_.end()) return &made->second;
  return scanned(path);
}

// A name with a backslash, a link, which is never followed, or a special file.
std::optional<std::string_view> Pass::never_synced(const SyncAction& action) const {
  const bool sends = action.kind == SyncActionKind::Upload || action.kind == SyncActionKind::MkdirRemote;
  if (sends && holds_backslash(action.path)) return kBackslashSkipped;
  if (action.kind == SyncActionKind::Upload) return never_sent(local_path(local_dir_, action.path));
  return std::nullopt;
}

void report_status(const SyncCallbacks& callbacks, std::string_view status) {
  if (callbacks.on_status) callbacks.on_status(status);
}

}  // namespace

std::expected<SyncSummary, std::string> run_sync_pass(const SyncConfig& config, const SyncCallbacks& callbacks) {
  WebDavClient client =
      with_limits(new_webdav_client(config.server_url, config.email, config.password.reveal(), config.remote_base),
                  config.upload_limit_bps, config.download_limit_bps);
  const auto lock = lock_pass_folder(config.local_dir);
  if (!lock) return std::unexpected(lock.error());
  // A download cut short by a crash.
  ::unlink(download_file(config.local_dir).c_str());
  // Read before the two sides are: the file's text and tree are gone again by then.
  const Pairing pairing{config.server_url, config.email, config.remote_base};
  PlanningJournal journal = planning_journal(config, pairing);
  // A base folder that held what the journal records is not made anew, so that one deleted
  // on the server is found gone instead of empty.
  const bool synced_before = !journal.journal.empty();
  if (!synced_before) {
    if (auto base = ensure_remote_base(client); !base) return std::unexpected(base.error());
  }
  report_status(callbacks, kScanning);

  auto sides = list_both(client, config, synced_before);
  if (!sides) return std::unexpected(sides.error());
  auto actions = order_actions(plan_actions(sides->remote, sides->local, journal.journal));
  if (auto kept = refuse_mass_deletion(*sides, journal.journal, actions); !kept) return std::unexpected(kept.error());
  if (sides->base_missing) {
    if (auto base = ensure_remote_base(client); !base) return std::unexpected(base.error());
  }
  Pass pass(config, pairing, callbacks, client, std::move(*sides), std::move(journal));
  const std::size_t count = pass.to_carry_out(actions);
  report_status(callbacks, count == 0 ? std::string(kUpToDate) : applying(count));
  pass.run(actions);
  actions = {};

  if (auto saved = pass.save_end(); !saved) return std::unexpected(saved.error());
  SyncSummary& summary = pass.summary();
  (void)append_activity(config.local_dir, summary.activity);
  report_status(callbacks, kIdle);
  return std::move(summary);
}

}  // namespace orvix::sync
