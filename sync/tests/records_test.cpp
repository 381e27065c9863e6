// The record operations that touch no file, and where the configuration file lies.
#include "sync/src/records/records.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "sync/src/records/sync_config.hpp"

namespace orvix::sync {
namespace {

// Each helper fills only the fields a test sets; remote_file gives a size of 1 unless told
// otherwise.
RemoteEntry remote_file(const std::string& path, const std::string& etag, std::int64_t size = 1) {
  return {.path = path, .etag = etag, .size = size, .is_dir = false};
}
// A remote folder carries the ETag "d", but the expected journal below gives every folder an empty
// ETag, so a folder's ETag is not recorded.
RemoteEntry remote_dir(const std::string& path) { return {.path = path, .etag = "d", .size = 0, .is_dir = true}; }
LocalEntry local_file(const std::string& path, std::uint64_t size, std::int64_t mtime) {
  return {.path = path, .size = size, .mtime_ms = mtime, .is_dir = false};
}
LocalEntry local_dir(const std::string& path) { return {.path = path, .size = 0, .mtime_ms = 0, .is_dir = true}; }

// keyed turns a list into the path-keyed map that RemoteListing and LocalScan are; emplace keeps
// the first entry if two share a path.
template <class Entry>
std::map<std::string, Entry> keyed(std::initializer_list<Entry> entries) {
  std::map<std::string, Entry> map;
  for (const auto& e : entries) map.emplace(e.path, e);
  return map;
}

TEST(BuildJournal, RecordsRemoteFoldersAndFilesPresentOnBothSides) {
  const RemoteListing remote = keyed<RemoteEntry>({
      remote_dir("d"),                      // missing locally: still recorded
      remote_dir("e"),                      // a file locally: the local side is not consulted
      remote_file("both", "etag-1", 999),   // remote size plays no part
      remote_file("x", "etag-x"),           // a folder locally
      remote_file("remote-only", "etag-r"),
      remote_file("no-etag", ""),
  });
  const LocalScan local = keyed<LocalEntry>({
      local_file("e", 3, 30),
      local_file("both", 12, -1500),
      local_dir("x"),
      local_file("local-only", 5, 50),
      local_file("no-etag", 7, 70),
  });
  // Each recorded file takes its ETag from the remote entry and its size and mtime from the local
  // one: "both" gets 12 and -1500, not 999. A remote file that is a folder locally ("x") and an
  // entry on one side only are left out.
  const Journal expected{
      {"both", {.type = JournalEntryType::File, .etag = "etag-1", .size = 12, .local_mtime = -1500}},
      {"d", {.type = JournalEntryType::Dir, .etag = "", .size = 0, .local_mtime = 0}},
      {"e", {.type = JournalEntryType::Dir, .etag = "", .size = 0, .local_mtime = 0}},
      {"no-etag", {.type = JournalEntryType::File, .etag = "", .size = 7, .local_mtime = 70}},
  };
  EXPECT_EQ(build_journal(remote, local), expected);
  // With an empty remote listing the journal is empty, whatever the local scan holds.
  EXPECT_TRUE(build_journal({}, local).empty());
}

TEST(RemoveConflictsForPath, DropsEveryRecordOfThePathAndKeepsTheOrder) {
  // Matching is exact and case-sensitive: both "p" records go, "P" stays, and the survivors keep
  // their order.
  std::vector<Conflict> conflicts{{"p", "c1", 1}, {"q", "c2", 2}, {"p", "c3", 3}, {"P", "c4", 4}, {"r", "c5", 5}};
  remove_conflicts_for_path(conflicts, "p");
  EXPECT_EQ(conflicts, (std::vector<Conflict>{{"q", "c2", 2}, {"P", "c4", 4}, {"r", "c5", 5}}));
  // A path with no record leaves the vector as it was.
  remove_conflicts_for_path(conflicts, "absent");
  EXPECT_EQ(conflicts.size(), 3u);
}

// nullopt unsets the variable, while an empty string sets it to empty; the cases below treat these
// two apart.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

TEST(SyncConfigPath, FollowsTheConfigurationFolderAndHome) {
  // The expected fallback home comes from the password database, because it is used when HOME is
  // empty or unset.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const std::string user_home = user->pw_dir;
  struct Case {
    std::optional<std::string> xdg_config_home, home;
    std::string path;
  };
  // An absolute XDG_CONFIG_HOME is used as given. A relative or empty one falls back to
  // HOME/.config, and an empty or unset HOME falls back to the user's home.
  const Case cases[] = {
      {"/xdg/conf", "/home/u", "/xdg/conf/orvix-sync/config.json"},
      {"relative/conf", "/home/u", "/home/u/.config/orvix-sync/config.json"},
      {"", "/home/u", "/home/u/.config/orvix-sync/config.json"},
      {std::nullopt, "/home/u", "/home/u/.config/orvix-sync/config.json"},
      {std::nullopt, "", user_home + "/.config/orvix-sync/config.json"},
      {std::nullopt, std::nullopt, user_home + "/.config/orvix-sync/config.json"},
  };
  for (const auto& c : cases) {
    set_or_unset("XDG_CONFIG_HOME", c.xdg_config_home);
    set_or_unset("HOME", c.home);
    // The streamed inputs name the failing case, with "(unset)" standing for nullopt.
    EXPECT_EQ(sync_config_path(), c.path) << c.xdg_config_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace orvix::sync
