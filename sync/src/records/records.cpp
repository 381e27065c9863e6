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
    if (entry.is_dir) {
      journal.emplace(path, JournalEntry{.type = JournalEntryType::Dir, .etag = {}, .size = 0, .local_mtime = 0});
      continue;
    }
    const auto found = local.find(path);
    if (found == local.end() || found->second.is_dir) continue;
    journal.emplace(path, JournalEntry{.type = JournalEntryType::File,
                                       .etag = entry.etag,
                                       .size = static_cast<std::int64_t>(found->second.size),
                                       .local_mtime = found->second.mtime_ms});
  }
  return journal;
}

}  // namespace orvix::sync
