// The safety gates of a sync pass, in the order a pass applies them: the folder's lock before
// anything is read, mass deletions once the actions are planned, and the server's file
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
#include "sync/src/records/records.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace orvix::sync {

// What a pass listed and scanned at its start.
struct Sides {
  RemoteListing remote;
  LocalScanResult local;
  bool base_missing = false;  // the server holds no base folder: nothing is listed
};

// The sync folder, made when missing, locked for this pass until the descriptor closes, and
// rid of the temporary files of saves a kill cut short.
std::expected<base::FileDescriptor, std::string> lock_pass_folder(const std::filesystem::path& local_dir);

// Deletions on one side that look like a mistake rather than what the user wants done on the
// other: a side that holds nothing while the journal says files were synced there, or at least
// half of the files synced before gone from one side at once (10 of them, or all when fewer
// were synced). The pass then changes nothing; a user who meant it deletes them on the other
// side too, and the next pass has nothing to delete. Excluded paths are not in the journal.
std::expected<void, std::string> refuse_mass_deletion(const Sides& sides, const Journal& journal,
                                                      const std::vector<SyncAction>& actions);

// What a write over the listed entry demands of the server. A tag that cannot guard it makes
// the write wait for the next pass.
std::expected<Precondition, std::string> guard_for(WebDavClient& client, const std::string& path,
                                                   const RemoteEntry* listed);

}  // namespace orvix::sync
