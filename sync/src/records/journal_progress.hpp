// The progress of a pass under way, kept beside the journal it extends instead of rewriting
// it: ".journal.progress" in the metadata folder, one line of compact JSON per record. The
// first line names the pairing and the "journal.json" (by a hash of its bytes) that the
// records extend; each further line is one path and the entry it has now, or none. Only
// appended to, so that its cost grows with the work done; a save of the journal ends it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file_io.hpp"
#include "sync/src/records/records.hpp"

namespace orvix::sync {

// "journal.json" as passes left it: with the progress recorded since against exactly that
// file, for the stored pairing. A line cut short by a kill, and everything after a line
// that does not read, are left out.
struct StoredJournal {
  Journal journal;
  std::optional<std::uint64_t> file_hash;  // of the bytes of "journal.json", when it could be read
  bool with_progress = false;              // progress was laid over the file's journal
};
StoredJournal load_stored_journal(const std::filesystem::path& local_dir);

// The hash of the bytes of "journal.json" that progress names; none when it cannot be read.
std::optional<std::uint64_t> journal_file_hash(const std::filesystem::path& local_dir);

class JournalProgress {
 public:
  // A new record of progress against the journal file of that hash, replacing any older one.
  static std::expected<JournalProgress, std::string> start(const std::filesystem::path& local_dir,
                                                           const Pairing& pairing, std::uint64_t journal_hash);
  // The path's entry now (none: the journal has none for it). Written at once, so that a
  // killed process loses nothing it recorded.
  std::expected<void, std::string> record(const std::string& path, const std::optional<JournalEntry>& entry);
  // What is recorded survives a crash of the system too.
  std::expected<void, std::string> flush();

 private:
  explicit JournalProgress(base::FileDescriptor file) : file_(std::move(file)) {}
  base::FileDescriptor file_;
};

}  // namespace orvix::sync
