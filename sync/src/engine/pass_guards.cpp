/*
 * Implements the pass's safety gates. lock_pass_folder makes the sync folder and locks it.
 * refuse_emptied_side counts the deletions planned against a side that holds nothing and turns
 * them into one refusal message. guard_for turns the listed server entry into the precondition a
 * write carries. The three share no state; each works only on its arguments.
 */
#include "sync/src/engine/pass_guards.hpp"

#include <cerrno>

#include "sync/src/records/metadata_files.hpp"

namespace orvix::sync {
namespace {

std::string were_synced(std::size_t count, std::string_view kind) {
  // Example: (1, "file") gives "1 file was synced before", and (3, "folder") gives "3 folders were
  // synced before".
  return std::to_string(count) + " " + std::string(kind) + (count == 1 ? " was" : "s were") + " synced before";
}

}  // namespace

std::expected<base::FileDescriptor, std::string> lock_pass_folder(const std::filesystem::path& local_dir) {
  // An empty folder name would make the pass mirror the working directory.
  if (local_dir.empty()) return std::unexpected(base::os_error(ENOENT));
  // A creation error is returned as it is, so the lock is only tried on a folder that could be
  // made.
  if (auto made = base::create_folders(local_dir); !made) return std::unexpected(made.error());
  // Two passes over one folder would send the same files and trip over each other's work.
  return lock_sync_folder(local_dir);
}

std::expected<void, std::string> refuse_emptied_side(const Sides& sides, const std::vector<SyncAction>& actions) {
  const bool empty_there = sides.remote.empty(), empty_here = sides.local.entries.empty();
  if (!empty_there && !empty_here) return {};
  std::size_t files = 0, folders = 0;
  for (const auto& action : actions) {
    // Only deletions aimed at the side that is not empty count, and at() expects each planned
    // deletion's path in that side's entries.
    if (empty_there && action.kind == SyncActionKind::DeleteLocal) {
      ++(sides.local.entries.at(action.path).is_dir ? folders : files);
    } else if (empty_here && action.kind == SyncActionKind::DeleteRemote) {
      ++(sides.remote.at(action.path).is_dir ? folders : files);
    }
  }
  // With no such deletion, an empty side just has nothing synced yet, and the pass goes on.
  if (files + folders == 0) return {};
  // Files are named whenever any were counted, else folders: 3 files and 2 folders give "3 files
  // were synced before".
  const std::string synced = files > 0 ? were_synced(files, "file") : were_synced(folders, "folder");
  if (empty_there) {
    return std::unexpected(std::string("the server folder is ") + (sides.base_missing ? "missing" : "empty") +
                           ", but " + synced +
                           "; nothing was deleted: delete them here too, or restore them on the server");
  }
  return std::unexpected("the local folder is empty, but " + synced +
                         "; nothing was deleted: delete them on the server too, or restore them here");
}

std::expected<Precondition, std::string> guard_for(WebDavClient& client, const std::string& path,
                                                   const RemoteEntry* listed) {
  // With no listed entry, the write must find nothing there. A folder gets the default
  // precondition, and a file gets the guard built from its listed ETag.
  if (!listed) return Precondition{Precondition::Kind::Absent, {}};
  if (listed->is_dir) return Precondition{};
  return tag_guard(client, path, listed->etag);
}

}  // namespace orvix::sync
