#include "sync/src/engine/pass_guards.hpp"

#include <algorithm>
#include <cerrno>

#include "sync/src/records/metadata_files.hpp"

namespace orvix::sync {
namespace {

// Deleting this many of the files synced before, and at least half of them, is taken for a
// mistake; so is deleting all of them when fewer were synced.
constexpr std::size_t kManyDeletions = 10;

// What the actions of one kind would delete on the side they act on.
struct Deletions {
  std::size_t files = 0, folders = 0;
};

template <class Side>
Deletions deletions(const std::vector<SyncAction>& actions, SyncActionKind kind, const Side& side) {
  Deletions counted;
  for (const auto& action : actions) {
    if (action.kind == kind) ++(side.at(action.path).is_dir ? counted.folders : counted.files);
  }
  return counted;
}

bool are_many(std::size_t deleted, std::size_t synced) {
  return deleted > 0 && 2 * deleted >= synced && deleted >= std::min(kManyDeletions, synced);
}

// `there`: what is gone, is gone from the server folder, and would be deleted here.
std::string nothing_deleted(bool there, std::size_t count) {
  const std::string them = count == 1 ? "it" : "them";
  return "; nothing was deleted: " + (there ? "delete " + them + " here too, or restore " + them + " on the server"
                                            : "delete " + them + " on the server too, or restore " + them + " here");
}

std::string were_synced(std::size_t count, std::string_view kind) {
  return std::to_string(count) + " " + std::string(kind) + (count == 1 ? " was" : "s were") + " synced before";
}

// A side that holds nothing while the pass would delete on the other side what the journal
// says was synced: a folder emptied or deleted there, a stray deletion or a wrong mount here.
std::expected<void, std::string> refuse_emptied_side(const Sides& sides, const Deletions& here,
                                                     const Deletions& there) {
  const bool empty_there = sides.remote.empty(), empty_here = sides.local.entries.empty();
  const Deletions& deleted = empty_there ? here : there;
  if ((!empty_there && !empty_here) || deleted.files + deleted.folders == 0) return {};
  const std::size_t count = deleted.files > 0 ? deleted.files : deleted.folders;
  const std::string synced = deleted.files > 0 ? were_synced(count, "file") : were_synced(count, "folder");
  if (empty_there) {
    return std::unexpected(std::string("the server folder is ") + (sides.base_missing ? "missing" : "empty") +
                           ", but " + synced + nothing_deleted(true, count));
  }
  return std::unexpected("the local folder is empty, but " + synced + nothing_deleted(false, count));
}

// Most of the files synced before gone from one side at once: `rm -rf *` that left a dotfile,
// the files deleted but their folders kept, another client deleting all but a few there.
std::expected<void, std::string> refuse_many_gone(std::size_t synced, const Deletions& here,
                                                  const Deletions& there) {
  for (const bool gone_there : {true, false}) {
    const std::size_t gone = (gone_there ? here : there).files;
    if (!are_many(gone, synced)) continue;
    return std::unexpected(std::to_string(gone) + " of the " + std::to_string(synced) +
                           (synced == 1 ? " file" : " files") + " synced before " + (gone == 1 ? "is" : "are") +
                           " gone from the " + (gone_there ? "server" : "local") + " folder" +
                           nothing_deleted(gone_there, gone));
  }
  return {};
}

}  // namespace

std::expected<base::FileDescriptor, std::string> lock_pass_folder(const std::filesystem::path& local_dir) {
  // An empty folder name would make the pass mirror the working directory.
  if (local_dir.empty()) return std::unexpected(base::os_error(ENOENT));
  if (auto made = base::create_folders(local_dir); !made) return std::unexpected(made.error());
  // Two passes over one folder would send the same files and trip over each other's work.
  auto lock = lock_sync_folder(local_dir);
  if (lock) remove_unfinished_saves(local_dir);
  return lock;
}

std::expected<void, std::string> refuse_mass_deletion(const Sides& sides, const Journal& journal,
                                                      const std::vector<SyncAction>& actions) {
  const Deletions here = deletions(actions, SyncActionKind::DeleteLocal, sides.local.entries);
  const Deletions there = deletions(actions, SyncActionKind::DeleteRemote, sides.remote);
  if (auto kept = refuse_emptied_side(sides, here, there); !kept) return kept;
  const auto synced = static_cast<std::size_t>(std::ranges::count_if(
      journal, [](const auto& entry) { return entry.second.type == JournalEntryType::File; }));
  return refuse_many_gone(synced, here, there);
}

std::expected<Precondition, std::string> guard_for(WebDavClient& client, const std::string& path,
                                                   const RemoteEntry* listed) {
  if (!listed) return Precondition{Precondition::Kind::Absent, {}};
  if (listed->is_dir) return Precondition{};
  return tag_guard(client, path, listed->etag);
}

}  // namespace orvix::sync
