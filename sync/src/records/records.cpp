/*
 * Builds the records the sync keeps from the two sides' listings, with no file access:
 * build_journal walks the remote listing and asks journal_entry_for about each path.
 */
#include "sync/src/records/records.hpp"

namespace orvix::sync {

ActivityEntry new_activity_entry(std::int64_t ts_ms, std::string_view kind, std::string_view path) {
  return {.ts_ms = ts_ms, .kind = std::string(kind), .path = std::string(path), .detail = {}};
}

void remove_conflicts_for_path(std::vector<Conflict>& conflicts, std::string_view path) {
  std::erase_if(conflicts, [&](const Conflict& c) { return c.path == path; });
}

Journal build_journal(const RemoteListing& remote, const LocalScan& local) {
  Journal journal;
  for (const auto& [path, entry] : remote) {
    const auto found = local.find(path);
    auto recorded = journal_entry_for(entry, found == local.end() ? nullptr : &found->second);
    // The end hint costs constant time while remote yields keys in ascending order; any other
    // order still inserts correctly.
    if (recorded) journal.emplace_hint(journal.end(), path, std::move(*recorded));
  }
  return journal;
}

std::optional<JournalEntry> journal_entry_for(const RemoteEntry& remote, const LocalEntry* local) {
  // A remote folder is recorded whatever the local side holds, even when that is absent or a file.
  if (remote.is_dir) return JournalEntry{.type = JournalEntryType::Dir, .etag = {}, .size = 0, .local_mtime = 0};
  if (!local || local->is_dir) return std::nullopt;
  return JournalEntry{.type = JournalEntryType::File,
                      .etag = remote.etag,
                      .size = static_cast<std::int64_t>(local->size),
                      .local_mtime = local->mtime_ms};
}

}  // namespace orvix::sync
