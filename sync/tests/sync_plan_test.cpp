// The decision table and the execution order of a pass, on hand-made maps.
#include <gtest/gtest.h>

#include <tuple>

#include "sync/src/engine/sync_plan.hpp"
#include "sync/src/webdav/etag.hpp"

namespace orvix::sync {
namespace {

using enum SyncActionKind;

const RemoteEntry kRemoteDir{"p", "", 0, true};
const RemoteEntry kRemoteSame{"p", "e1", 5, false};
const RemoteEntry kRemoteChanged{"p", "e2", 5, false};
const LocalEntry kLocalDir{"p", 0, 0, true};
const LocalEntry kLocalSame{"p", 5, 100, false};
const LocalEntry kLocalResized{"p", 6, 100, false};
const LocalEntry kLocalTouched{"p", 5, 101, false};
const JournalEntry kJournal{JournalEntryType::File, "e1", 5, 100};

TEST(Decide, TheThreeWayTable) {
  const struct {
    const RemoteEntry* remote;
    const LocalEntry* local;
    const JournalEntry* journal;
    std::optional<SyncActionKind> action;
  } cases[] = {
      {&kRemoteDir, &kLocalDir, nullptr, std::nullopt},
      {&kRemoteDir, &kLocalDir, &kJournal, std::nullopt},
      {&kRemoteDir, &kLocalSame, &kJournal, Conflict},
      {&kRemoteSame, &kLocalDir, nullptr, Conflict},
      {&kRemoteSame, &kLocalSame, nullptr, Conflict},  // equal content too: nothing says so
      {&kRemoteSame, &kLocalSame, &kJournal, std::nullopt},
      {&kRemoteChanged, &kLocalSame, &kJournal, Download},
      {&kRemoteSame, &kLocalResized, &kJournal, Upload},
      {&kRemoteSame, &kLocalTouched, &kJournal, Upload},
      {&kRemoteChanged, &kLocalTouched, &kJournal, Conflict},
      {&kRemoteDir, nullptr, nullptr, MkdirLocal},
      {&kRemoteDir, nullptr, &kJournal, DeleteRemote},
      {&kRemoteSame, nullptr, &kJournal, DeleteRemote},
      {&kRemoteChanged, nullptr, &kJournal, Download},  // deleted here, changed there
      {&kRemoteSame, nullptr, nullptr, Download},
      {nullptr, &kLocalDir, nullptr, MkdirRemote},
      {nullptr, &kLocalDir, &kJournal, DeleteLocal},
      {nullptr, &kLocalSame, &kJournal, DeleteLocal},
      {nullptr, &kLocalResized, &kJournal, Upload},  // deleted there, changed here
      {nullptr, &kLocalSame, nullptr, Upload},
      {nullptr, nullptr, &kJournal, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(decide(c.remote, c.local, c.journal), c.action) << "case " << i;
  }
}

// Weak comparison: a server that marks a tag weak for a moment (W/"e1", kept as W/"e1) has
// not changed the file; the opaque part is still compared byte for byte. A strong tag whose
// text begins with W/ (kept as W/e1, no quote) is not weak and not the same as e1.
TEST(Decide, ETagsAreComparedWeaklyAndTheJournalTypeIsNeverRead) {
  const RemoteEntry no_etag{"p", "", 5, false};
  const JournalEntry folder_entry{JournalEntryType::Dir, "", 5, 100};
  EXPECT_EQ(decide(&no_etag, &kLocalSame, &folder_entry), std::nullopt);
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"W/\"e1", "e1", false}, {"e1", "W/\"e1", false}, {"W/\"e1", "W/\"e1", false},
      {"W/\"e2", "e1", true},  {"E1", "e1", true},       {"W/e1", "e1", true},
      {"W/e1", "W/e1", false}, {"W/e1", "W/\"e1", true},
  };
  for (const auto& [listed, recorded, changed] : cases) {
    const RemoteEntry remote{"p", listed, 5, false};
    const JournalEntry journal{JournalEntryType::File, recorded, 5, 100};
    EXPECT_EQ(decide(&remote, &kLocalSame, &journal), changed ? std::optional(Download) : std::nullopt)
        << listed << " " << recorded;
  }
  EXPECT_TRUE(is_weak_etag("W/\"e1"));
  EXPECT_FALSE(is_weak_etag("W/e1"));  // may guard a write
}

// A journal entry without a tag (the server told none for the file it was sent) knows the
// file's size only. Another size there is a change; the same size with a tag listed now may
// hide one, so the file is fetched and compared (the download and the conflict leave equal
// contents as they are) instead of being taken for unchanged, or deleted. With no tag listed
// either, the size is all there is.
TEST(Decide, AJournalEntryWithoutATagComparesTheSize) {
  const JournalEntry untagged{JournalEntryType::File, "", 5, 100};
  const struct {
    RemoteEntry remote;
    const LocalEntry* local;
    std::optional<SyncActionKind> action;
  } cases[] = {
      {{"p", "e1", 5, false}, &kLocalSame, Download},
      {{"p", "e1", 6, false}, &kLocalSame, Download},
      {{"p", "", 5, false}, &kLocalSame, std::nullopt},
      {{"p", "", 6, false}, &kLocalSame, Download},
      {{"p", "size 5, modified x", 5, false}, &kLocalResized, Conflict},
      {{"p", "", 5, false}, &kLocalResized, Upload},
      {{"p", "", 6, false}, &kLocalResized, Conflict},
      {{"p", "e1", 5, false}, nullptr, Download},
      {{"p", "", 5, false}, nullptr, DeleteRemote},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(decide(&cases[i].remote, cases[i].local, &untagged), cases[i].action) << "case " << i;
  }
}

TEST(PlanActions, EveryPathOnceInBytewiseOrderAndNoRemoteDeletionOfWhatWasNotRead) {
  RemoteListing remote;
  LocalScanResult local;
  Journal journal;
  for (const std::string path : {"locked", "locked/a", "gone", "z", "\xC3\xA9t\xC3\xA9"}) {
    remote[path] = {path, "e1", 5, path == "locked"};
    journal[path] = kJournal;
  }
  local.entries["locked"] = {"locked", 0, 0, true};
  local.unreadable = {"locked"};
  for (const std::string path : {"a b", "a/b", "a0"}) local.entries[path] = {path, 1, 1, false};
  journal["only-journal"] = kJournal;

  EXPECT_EQ(plan_actions(remote, local, journal),
            (std::vector<SyncAction>{{"a b", Upload}, {"a/b", Upload}, {"a0", Upload}, {"gone", DeleteRemote},
                                     {"z", DeleteRemote}, {"\xC3\xA9t\xC3\xA9", DeleteRemote}}));
  local.unreadable = {""};  // the sync folder itself could not be read
  EXPECT_EQ(plan_actions(remote, local, journal).size(), 3u);
}

TEST(OrderActions, FoldersBeforeTheirContentAndContentBeforeItsFolderIsDeleted) {
  const std::vector<SyncAction> planned{{"a", MkdirLocal}, {"a/x", MkdirLocal}, {"b", Upload},
                                        {"c", Conflict},   {"d", DeleteRemote}, {"d/e", DeleteRemote}};
  EXPECT_EQ(order_actions(planned),
            (std::vector<SyncAction>{{"a", MkdirLocal}, {"b", Upload}, {"c", Conflict}, {"a/x", MkdirLocal},
                                     {"d/e", DeleteRemote}, {"d", DeleteRemote}}));
  const std::vector<SyncAction> same_keys{{"m", Download}, {"n", Upload}, {"o", DeleteLocal}, {"p", DeleteRemote}};
  EXPECT_EQ(order_actions(same_keys), same_keys);
}

TEST(PathDepth, CountsOnlyNames) {
  const std::pair<std::string, std::size_t> cases[] = {{"a/b/c", 3}, {"a//b/", 2}, {"", 0}, {"/", 0}, {"x", 1}};
  for (const auto& [path, depth] : cases) EXPECT_EQ(path_depth(path), depth) << path;
}

}  // namespace
}  // namespace orvix::sync
