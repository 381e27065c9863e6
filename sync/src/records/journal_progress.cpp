/*
 * Loads the journal together with the progress appended against it, and writes that progress.
 * load_stored_journal hashes the bytes of "journal.json" and parses them. lay_progress_over then
 * replays the progress file, but only when its header names the stored pairing and that same hash.
 * JournalProgress::start truncates the progress file and writes the header; record appends one
 * line per path, and flush forces the lines to disk. A journal saved again has other bytes and so
 * another hash, and progress written against the old bytes no longer matches.
 */
#include "sync/src/records/journal_progress.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/src/records/record_json.hpp"

namespace orvix::sync {
namespace {

namespace fs = std::filesystem;
using base::Json;

// FNV-1a: enough to tell one journal file from another, and the same in every build.
std::uint64_t hash_of(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3u;
  return hash;
}

std::string hex(std::uint64_t value) {
  char text[17];
  // Sixteen lowercase hexadecimal digits, zero-padded, so that the header's hash compares as plain
  // text.
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// Compact output has no line breaks, so each record takes exactly one line. Invalid UTF-8 in a
// path is replaced instead of raising an error.
std::string line_of(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// Whether the first line names this pairing and this journal file.
bool extends(std::string_view header, const std::optional<Pairing>& stored, std::uint64_t journal_hash) {
  const auto json = base::parse_json_strict(header);
  if (!json || !json->is_array() || json->size() != 2 || !(*json)[1].is_string()) return false;
  const auto pairing = read_pairing((*json)[0]);
  // No stored pairing, a different pairing or another hash each reject the whole progress file.
  return pairing && stored && *pairing == *stored && (*json)[1].get_ref<const std::string&>() == hex(journal_hash);
}

// Lays the records over the journal read from the file of that hash; false when there are
// none for it.
bool lay_progress_over(const fs::path& local_dir, std::uint64_t journal_hash, Journal& journal) {
  const auto text = base::read_file(journal_progress_path(local_dir));
  if (!text) return false;
  std::string_view rest = *text;
  // Only whole lines: the last one may have been cut short by a kill.
  const auto next_line = [&]() -> std::optional<std::string_view> {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  };
  const auto header = next_line();
  // A missing header, or a file holding only the header, leaves laid false.
  if (!header || !extends(*header, load_pairing(local_dir), journal_hash)) return false;
  bool laid = false;
  while (const auto line = next_line()) {
    const auto json = base::parse_json_strict(*line);
    // The first line that does not read ends the replay, and the lines after it are ignored even
    // if they would read. A three-item line such as ["a", {}, 1] counts as unreadable.
    if (!json || !json->is_array() || json->empty() || json->size() > 2 || !(*json)[0].is_string()) break;
    const auto& path = (*json)[0].get_ref<const std::string&>();
    // ["path"] removes the path and ["path", entry] sets it. When a path appears on several lines,
    // the later line wins.
    if (json->size() == 1) {
      journal.erase(path);
    } else if (auto entry = read_journal_entry((*json)[1])) {
      journal.insert_or_assign(path, std::move(*entry));
    } else {
      break;
    }
    laid = true;
  }
  return laid;
}

}  // namespace

StoredJournal load_stored_journal(const fs::path& local_dir) {
  StoredJournal stored;
  auto text = base::read_file(journal_path(local_dir));
  // Without a readable "journal.json" there is no hash, so the progress file is not looked at, and
  // file_hash stays empty.
  if (!text) return stored;
  stored.file_hash = hash_of(*text);
  if (auto json = base::parse_json_strict(*text)) {
    *text = std::string();  // the file's bytes are no longer needed
    if (auto journal = read_journal(*json)) stored.journal = std::move(*journal);
  }
  // If the bytes did not parse or read as a journal, progress naming their hash is still laid over
  // the empty journal.
  stored.with_progress = lay_progress_over(local_dir, *stored.file_hash, stored.journal);
  return stored;
}

std::optional<std::uint64_t> journal_file_hash(const fs::path& local_dir) {
  const auto text = base::read_file(journal_path(local_dir));
  if (!text) return std::nullopt;
  return hash_of(*text);
}

std::expected<JournalProgress, std::string> JournalProgress::start(const fs::path& local_dir, const Pairing& pairing,
                                                                   std::uint64_t journal_hash) {
  const auto path = journal_progress_path(local_dir);
  if (auto made = base::create_folders(path.parent_path()); !made) return std::unexpected(made.error());
  base::FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (file.get() < 0) return std::unexpected(base::os_error(errno));
  // The header is written before a JournalProgress exists, so records are never written without
  // one.
  if (auto written = base::write_all(file.get(), line_of(Json::array({to_json(pairing), hex(journal_hash)})));
      !written) {
    return std::unexpected(written.error());
  }
  return JournalProgress(std::move(file));
}

std::expected<void, std::string> JournalProgress::record(const std::string& path,
                                                         const std::optional<JournalEntry>& entry) {
  Json line = Json::array({path});
  // The entry is left out when the path has none; on reload such a one-item line erases the path.
  if (entry) line.push_back(to_json(*entry));
  return base::write_all(file_.get(), line_of(line));
}

std::expected<void, std::string> JournalProgress::flush() {
  // fdatasync pushes the appended data to stable storage. Lines written by record but not yet
  // flushed may be lost when the system crashes.
  if (::fdatasync(file_.get()) != 0) return std::unexpected(base::os_error(errno));
  return {};
}

}  // namespace orvix::sync
