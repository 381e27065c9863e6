// Settling one conflict the pass kept both versions of: the local version, the server's, or
// both. The file work holds the pass lock, so it never overlaps a sync pass.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/async_runtime.hpp"
#include "platform/webview/application.hpp"
#include "sync/src/records/records.hpp"
#include "sync/src/records/sync_config.hpp"

namespace orvix::shell {

enum class Resolution { KeepLocal, KeepRemote, KeepBoth };

// The word trimmed and ASCII-lower-cased: "local", "keeplocal", "keep-local" and so on.
std::optional<Resolution> parse_resolution(std::string_view word);

using ConflictsAnswer = std::expected<std::vector<sync::Conflict>, std::string>;

// Runs the resolution on the runtime's blocking pool; `done` gets the conflicts that remain.
void sync_resolve_conflict(platform::Application& app, platform::AsyncRuntime& runtime,
                           std::string path, const std::string& resolution,
                           std::move_only_function<void(ConflictsAnswer)> done);

// The blocking part: applies the choice on both sides, re-baselines the journal entries of
// what it changed there, drops the record and logs the resolution.
std::expected<void, std::string> apply_conflict_resolution(const sync::SyncConfig& config,
                                                           const std::string& path,
                                                           Resolution resolution,
                                                           std::mutex& pass_lock);

// The text in double quotes, with quotes, backslashes and the control characters (C0, DEL and
// C1) escaped; ill-formed UTF-8 as U+FFFD.
std::string quoted_text(std::string_view text);

}  // namespace orvix::shell
