#include "src/drivesync/conflict_resolution.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "base/ascii.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_status.hpp"
#include "sync/src/engine/clock.hpp"
#include "sync/src/engine/local_tree.hpp"
#include "sync/src/local/exclusions.hpp"
#include "sync/src/local/local_scan.hpp"
#include "sync/src/ratelimit/throttled_io.hpp"
#include "sync/src/records/metadata_files.hpp"
#include "sync/src/text/path_segments.hpp"
#include "sync/src/webdav/content_type.hpp"
#include "sync/src/webdav/remote_listing.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace orvix::shell {

namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, std::string>;

// Inside the metadata folder: on the sync folder's file system, and never scanned.
constexpr const char* kKeptCopyName = "resolve.part";
constexpr const char* kCopyChanged = "the conflict copy changed while it was kept";

struct ResolutionWords {
  Resolution resolution;
  std::array<std::string_view, 3> words;
  std::string_view activity_kind;
};

constexpr std::array kResolutions{
    ResolutionWords{Resolution::KeepLocal, {"local", "keeplocal", "keep-local"}, "resolveKeepLocal"},
    ResolutionWords{Resolution::KeepRemote, {"remote", "keepremote", "keep-remote"}, "resolveKeepRemote"},
    ResolutionWords{Resolution::KeepBoth, {"both", "keepboth", "keep-both"}, "resolveKeepBoth"},
};

std::unexpected<std::string> os_failure(int code) { return std::unexpected(base::os_error(code)); }

// Every control character fits in two of them.
constexpr std::string_view kHexDigits = "0123456789abcdef";

std::string no_conflict(std::string_view path) { return "no unresolved conflict for " + quoted_text(path); }

// A relative sync path as the pass writes them: no empty, "." or ".." part, so it names a
// place inside the sync folder.
bool is_sync_path(std::string_view path) {
  std::size_t position = 0;
  while (const auto part = sync::next_path_segment(path, position)) {
    if (part->empty() || *part == "." || *part == "..") return false;
  }
  return !path.empty();
}

// A record from the file is trusted only when both its paths stay in the folder and differ.
bool is_sound(const sync::Conflict& record) {
  return is_sync_path(record.path) && is_sync_path(record.conflict_copy) && record.path != record.conflict_copy;
}

// Exactly the size the body was opened with: a copy cut short meanwhile is an error.
Result copy_body(sync::ThrottledBody& body, int to) {
  std::array<char, sync::kThrottleStep> buffer{};
  for (;;) {
    const auto got = sync::throttled_body_read(body, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto written = base::write_all(to, std::string_view(buffer.data(), *got)); !written) return written;
  }
}

// The copy's content streamed into a new file of the metadata folder, flushed to the disk;
// and the copy as it was opened. Only a regular file is read, and opening never waits for a
// writer (a named pipe).
std::expected<sync::LocalEntry, std::string> copy_to_temporary(const fs::path& local_dir, const std::string& copy,
                                                               const fs::path& temporary) {
  auto spot = sync::open_local_spot(local_dir, copy, false);
  if (!spot) return os_failure(spot.error());
  auto source = sync::open_for_upload(*spot, spot->name);
  if (!source) return os_failure(source.error());
  auto body = sync::throttled_body_of(std::move(*source), nullptr);
  if (!body) return std::unexpected(body.error());
  const auto opened = sync::entry_of(body->file);
  if (!opened) return os_failure(errno);
  if (auto made = base::create_folders(temporary.parent_path()); !made) return std::unexpected(made.error());
  base::FileDescriptor target(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (target.get() < 0) return os_failure(errno);
  auto copied = copy_body(*body, target.get());
  if (copied && ::close(target.release()) != 0) copied = os_failure(errno);
  if (copied) {
    if (auto flushed = sync::flush_file(temporary); !flushed) copied = std::unexpected(flushed.error());
  }
  if (!copied) return std::unexpected(copied.error());
  return *opened;
}

// The server's version as the last pass recorded it, the one the user chose against: keep
// local replaces only that one, never an edit made there since. The same guard as the pass's
// write over that file; without a recorded entry there is nothing to guard.
std::expected<sync::Precondition, std::string> recorded_version(sync::WebDavClient& client, const fs::path& local_dir,
                                                                const std::string& path) {
  const sync::Journal journal = sync::load_journal(local_dir);
  const auto entry = journal.find(path);
  if (entry == journal.end()) return sync::Precondition{};
  return sync::tag_guard(client, path, entry->second.etag);
}

// The copy's content, read into `temporary`, goes to the server, then takes the file's place
// here. Gives the copy as it was read.
std::expected<sync::LocalEntry, std::string> send_and_place(sync::WebDavClient& client, const fs::path& local_dir,
                                                            const std::string& path, const std::string& copy,
                                                            const fs::path& temporary) {
  auto read = copy_to_temporary(local_dir, copy, temporary);
  if (!read) return read;
  const auto guard = recorded_version(client, local_dir, path);
  if (!guard) return std::unexpected(guard.error());
  if (auto put = sync::dav_put(client, path, temporary, sync::content_type_for(path), *guard); !put) {
    return std::unexpected(put.error());
  }
  auto spot = sync::open_local_spot(local_dir, path, true);
  if (!spot) return os_failure(spot.error());
  if (auto moved = sync::place_file(temporary, *spot, true); !moved) return os_failure(moved.error());
  return read;
}

// The local version takes the file's place on both sides: on the server first, so that a write
// it refuses changes neither side; here by a rename, so that a failed copy never leaves the
// file cut short.
std::expected<sync::LocalEntry, std::string> keep_local(sync::WebDavClient& client, const fs::path& local_dir,
                                                        const std::string& path, const std::string& copy) {
  const fs::path temporary = local_dir / sync::metadata_folder_name / kKeptCopyName;
  auto kept = send_and_place(client, local_dir, path, copy, temporary);
  if (!kept) ::unlink(temporary.c_str());
  return kept;
}

// The copy goes on both sides; one already gone counts as removed. With `kept`, the copy as
// keep local read it, a copy edited since stays, and so does its record.
Result drop_copy(sync::WebDavClient& client, const fs::path& local_dir, const std::string& copy,
                 const std::optional<sync::LocalEntry>& kept) {
  if (auto spot = sync::open_local_spot(local_dir, copy, false); spot) {
    if (kept) {
      const auto now = sync::entry_at(*spot);
      if (!now) return os_failure(now.error());
      if (*now && !sync::same_as_scanned(*now, &*kept)) return std::unexpected(kCopyChanged);
    }
    if (auto removed = sync::remove_local_path(*spot); !removed) return os_failure(removed.error());
  } else if (spot.error() != ENOENT && spot.error() != ENOTDIR) {
    return os_failure(spot.error());
  }
  return sync::dav_delete(client, copy);
}

// Only the paths the resolution changed on both sides take what both sides hold now: every
// other entry keeps what the last pass saw, so a change still pending elsewhere (also in a
// file or copy the resolution left as it was) is not taken for agreed. A journal that is
// missing or unreadable stays empty for the rest, as the pass would plan with it.
Result rebaseline(sync::WebDavClient& client, const sync::SyncConfig& config,
                  const std::vector<std::string>& changed) {
  if (changed.empty()) return {};
  if (auto base = sync::ensure_remote_base(client); !base) return base;
  auto remote = sync::list_remote(client);
  if (!remote) return std::unexpected(remote.error());
  sync::LocalScan local = sync::scan_local(config.local_dir).entries;
  if (!config.excludes.empty()) {
    sync::retain_unexcluded_remote(*remote, config.excludes);
    sync::retain_unexcluded_local(local, config.excludes);
  }
  const sync::Journal fresh = sync::build_journal(*remote, local);
  sync::Journal journal = sync::load_journal(config.local_dir);
  for (const std::string& path : changed) {
    if (const auto entry = fresh.find(path); entry != fresh.end()) {
      journal.insert_or_assign(path, entry->second);
    } else {
      journal.erase(path);
    }
  }
  return sync::save_journal(config.local_dir, journal);
}

// Keep both changes no file, so the two are taken for agreed only where the journal has no
// entry for them (none when it is missing or unreadable): the next pass would find each new
// on both sides, a conflict again. An entry it has stays, and with it any change made since.
std::vector<std::string> unrecorded(const fs::path& local_dir, std::vector<std::string> paths) {
  const sync::Journal journal = sync::load_journal(local_dir);
  std::erase_if(paths, [&](const std::string& path) { return journal.contains(path); });
  return paths;
}

Result resolve(const sync::SyncConfig& config, const std::string& path, Resolution resolution) {
  sync::WebDavClient client = sync::with_limits(
      sync::new_webdav_client(config.server_url, config.email, config.password.reveal(), config.remote_base),
      config.upload_limit_bps, config.download_limit_bps);
  const fs::path local_dir = config.local_dir;
  auto conflicts = sync::load_conflicts(local_dir);
  const auto record = std::ranges::find(conflicts, path, &sync::Conflict::path);
  if (record == conflicts.end() || !is_sound(*record)) return std::unexpected(no_conflict(path));
  const sync::Conflict resolved = *record;

  std::optional<sync::LocalEntry> kept;
  std::vector<std::string> changed;
  if (resolution == Resolution::KeepLocal) {
    auto read = keep_local(client, local_dir, path, resolved.conflict_copy);
    if (!read) return std::unexpected(read.error());
    kept = std::move(*read);
    changed.push_back(path);
  }
  if (resolution != Resolution::KeepBoth) {
    if (auto dropped = drop_copy(client, local_dir, resolved.conflict_copy, kept); !dropped) return dropped;
    changed.push_back(resolved.conflict_copy);
  } else {
    changed = unrecorded(local_dir, {path, resolved.conflict_copy});
  }
  if (auto done = rebaseline(client, config, changed); !done) return done;
  sync::remove_conflicts_for_path(conflicts, path);
  if (auto saved = sync::save_conflicts(local_dir, conflicts); !saved) return saved;

  const auto& words = *std::ranges::find(kResolutions, resolution, &ResolutionWords::resolution);
  (void)sync::append_activity(local_dir, {sync::new_activity_entry(sync::now_ms(), words.activity_kind, path)});
  return {};
}

}  // namespace

std::optional<Resolution> parse_resolution(std::string_view word) {
  std::string lowered(base::trim_white_space(word));
  std::ranges::transform(lowered, lowered.begin(), base::ascii_lower);
  for (const auto& entry : kResolutions) {
    if (std::ranges::find(entry.words, lowered) != entry.words.end()) return entry.resolution;
  }
  return std::nullopt;
}

void sync_resolve_conflict(platform::Application& app, platform::AsyncRuntime& runtime, std::string path,
                           const std::string& resolution, std::move_only_function<void(ConflictsAnswer)> done) {
  const auto chosen = parse_resolution(resolution);
  if (!chosen) return done(std::unexpected("unknown resolution " + quoted_text(resolution)));
  auto config = current_sync_config(app);
  if (!config) return done(std::unexpected(config.error()));
  DriveSync& drive = *app.state<DriveSync>();
  runtime.post_blocking([&runtime, &drive, config = std::move(*config), path = std::move(path), chosen,
                         done = std::move(done)]() mutable {
    config.password = account_password(drive, config);
    auto applied = apply_conflict_resolution(config, path, *chosen, drive.pass_lock);
    runtime.post([applied = std::move(applied), local_dir = std::move(config.local_dir),
                  done = std::move(done)]() mutable {
      if (!applied) return done(std::unexpected(applied.error()));
      done(sync::load_conflicts(local_dir));
    });
  });
}

std::expected<void, std::string> apply_conflict_resolution(const sync::SyncConfig& config, const std::string& path,
                                                           Resolution resolution, std::mutex& pass_lock) {
  std::lock_guard pass(pass_lock);
  const auto folder = sync::lock_sync_folder(config.local_dir);
  auto result = folder ? resolve(config, path, resolution) : Result(std::unexpected(folder.error()));
  if (!result) return std::unexpected(without_password(result.error(), config.password));
  return {};
}

std::string quoted_text(std::string_view text) {
  std::string quoted = "\"";
  for (const char32_t c : base::utf8_code_points(text)) {
    switch (c) {
      case U'"': quoted += "\\\""; break;
      case U'\\': quoted += "\\\\"; break;
      case U'\b': quoted += "\\b"; break;
      case U'\f': quoted += "\\f"; break;
      case U'\n': quoted += "\\n"; break;
      case U'\r': quoted += "\\r"; break;
      case U'\t': quoted += "\\t"; break;
      default:
        if (base::is_control_character(c)) {
          quoted += "\\u00";
          quoted += kHexDigits[c >> 4];
          quoted += kHexDigits[c & 0xf];
        } else {
          base::append_utf8(quoted, c);
        }
    }
  }
  return quoted + "\"";
}

}  // namespace orvix::shell
