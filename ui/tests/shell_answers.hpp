// What the scripted command handler answers in place of the shell, and what the tests read
// back from the page.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvix::testing {

// An answer of get_settings, with the changes applied.
inline nlohmann::json settings_answer(const nlohmann::json& changes = nlohmann::json::object()) {
  nlohmann::json s = {{"serverUrl", "https://orvix.example.org"}, {"closeToTray", true},
                      {"startMinimized", false}, {"showBadge", true}, {"notifications", false},
                      {"autostart", false}, {"version", "0.1.0"}, {"platform", "linux"},
                      {"canRegisterMailto", true}};
  s.update(changes);
  return s;
}

inline nlohmann::json sync_status(const std::string& state, const std::string& message = "") {
  return {{"state", state}, {"message", message}, {"lastSyncMs", 0}, {"summary", nullptr}};
}

// An answer of sync_get_state while the drive sync is not set up.
inline const nlohmann::json kNoSync = {
    {"configured", false}, {"serverUrl", ""},       {"email", ""},
    {"localDir", ""},      {"remoteBase", ""},      {"intervalMs", 0},
    {"excludes", nlohmann::json::array()},          {"uploadLimitKbps", 0},
    {"downloadLimitKbps", 0}, {"paused", false},    {"conflicts", 0},
    {"status", sync_status("off")}};

// A status line as the page helper `page.line` reports it.
inline nlohmann::json line(const std::string& text, const std::string& kind) {
  return {{"hidden", false}, {"text", text}, {"kind", kind}};
}
inline const nlohmann::json kHiddenLine = {{"hidden", true}, {"text", ""}, {"kind", ""}};

}  // namespace orvix::testing
