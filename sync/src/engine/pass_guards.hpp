// The safety gates of a sync pass, in the order a pass applies them: the folder's lock before
// anything is read, the emptied side once the actions are planned, and the server's file
// guarded for every write. Each one stops what would harm a user's files, not the pass's work.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "sync/src/engine/sync_plan.hpp"
#include "sync/src/entries.hpp"
#include "sync/src/local/local_scan.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace orvix::sync {

// What a pass listed and scanned at its start.
struct Sides {
  RemoteListing remote;
  LocalScanResult local;
  bool base_missing = false;  // the server holds no base folder: nothing is listed
};

// The sync folder, made when missing, locked for this pass until the descriptor closes.
std::expected<base::FileDescriptor, std::string> lock_pass_folder(const std::filesystem::path& local_dir);

// A side that holds nothing while the pass would delete on the other side what the journal
// says was synced is taken for a mistake (a folder emptied or deleted there, a stray deletion
// or a wrong mount here), not for deletions: the pass changes nothing. A user who meant it
// empties the other side too, and the next pass has nothing to delete.
std::expected<void, std::string> refuse_emptied_side(const Sides& sides, const std::vector<SyncAction>& actions);

// What a write over the listed entry demands of the server. A tag that cannot guard it makes
// the write wait for the next pass.
std::expected<Precondition, std::string> guard_for(WebDavClient& client, const std::string& path,
                                                   const RemoteEntry* listed);

}  // namespace orvix::sync
