// The record files in the metadata folder, on real files in a temporary folder.
#include "sync/src/records/metadata_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "base/tests/temp_folder.hpp"
#include "sync/src/records/journal_progress.hpp"

namespace orvix::sync {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void put(const fs::path& path, const std::string& bytes) {
  // The files under test live in a hidden folder that may not exist yet, so its parents are made
  // first.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
// A file that cannot be read shows as "<unreadable>", which no test writes as content.
std::string content(const fs::path& path) { return base::read_file(path).value_or("<unreadable>"); }

// Entry i has i as its time, "upload" as its kind and "f" followed by i as its path, so runs of
// entries can be compared by their numbers alone.
std::vector<ActivityEntry> numbered_activity(int from, int count) {
  std::vector<ActivityEntry> entries;
  for (int i = from; i < from + count; ++i) entries.push_back(new_activity_entry(i, "upload", "f" + std::to_string(i)));
  return entries;
}

TEST(MetadataFiles, LieInTheHiddenFolderOfTheSyncedFolder) {
  EXPECT_EQ(journal_path("/home/u/Orvix"), "/home/u/Orvix/.orvix-sync/journal.json");
  // A trailing slash on the synced folder gives the same path, without a doubled separator.
  EXPECT_EQ(pairing_path("/home/u/Orvix/"), "/home/u/Orvix/.orvix-sync/pairing.json");
  EXPECT_EQ(conflicts_path("/s"), "/s/.orvix-sync/conflicts.json");
  EXPECT_EQ(activity_path("/s"), "/s/.orvix-sync/activity.json");
}

TEST(MetadataFiles, SavingCreatesTheFoldersAndWritesTheFileForm) {
  TempFolder dir;
  const fs::path local = dir / "not/yet/there";
  // The key is a non-ASCII name, written as its raw UTF-8 bytes.
  const Journal journal{{"\xC3\xA9", {.type = JournalEntryType::File, .etag = "e", .size = 1, .local_mtime = 2}}};
  ASSERT_TRUE(save_journal(local, journal));
  // The file form is indented by two blanks, lists its members in the order type, etag, size,
  // localMtime, and ends without a line break.
  EXPECT_EQ(content(journal_path(local)),
            "{\n  \"\xC3\xA9\": {\n    \"type\": \"file\",\n    \"etag\": \"e\",\n    \"size\": 1,\n"
            "    \"localMtime\": 2\n  }\n}");
  ASSERT_TRUE(save_pairing(local, {"https://s", "a@b", ""}));
  ASSERT_TRUE(save_conflicts(local, {}));
  // An empty conflict list is written as "[]".
  EXPECT_EQ(content(conflicts_path(local)), "[]");

  EXPECT_EQ(load_journal(local), journal);
  EXPECT_EQ(load_pairing(local), (Pairing{"https://s", "a@b", ""}));
  EXPECT_TRUE(load_conflicts(local).empty());
}

// The journal's text as the whole JSON tree gave it, before the journal was written member by member.
std::string journal_as_one_tree(const Journal& journal) {
  // The etag member is left out when it is empty, as it is for folder entries. append_member keeps
  // the journal's own order.
  base::Json object = base::Json::object();
  for (const auto& [path, entry] : journal) {
    base::Json value = base::Json::object();
    value["type"] = entry.type == JournalEntryType::Dir ? "dir" : "file";
    if (!entry.etag.empty()) value["etag"] = entry.etag;
    value["size"] = entry.size;
    value["localMtime"] = entry.local_mtime;
    base::append_member(object, path, std::move(value));
  }
  return base::write_json_pretty(object);
}

TEST(MetadataFiles, TheJournalIsWrittenInPiecesWithTheBytesOfTheWholeTree) {
  // The odd journal holds the empty path and names with quotes, backslashes, control characters,
  // DEL, a four-byte character, bytes that are not UTF-8 and an encoded surrogate. Each name also
  // has a folder entry ending in a slash, and its file entry has a negative size.
  const JournalEntry dir{.type = JournalEntryType::Dir, .etag = "", .size = 0, .local_mtime = 0};
  Journal odd{{"", dir}};
  const std::string names[] = {"quote \" and backslash \\", "controls \x01\x1f\t\n\r\b\f", "delete \x7f",
                               "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x81", "not UTF-8 \xFF \xC3", "a surrogate \xED\xA0\x80"};
  for (const auto& name : names) {
    odd.emplace(name, JournalEntry{.type = JournalEntryType::File, .etag = "W/" + name, .size = -1, .local_mtime = 1});
    odd.emplace(name + "/", dir);
  }
  // The limits of int64 show whether numbers are written in full.
  odd.emplace("limits", JournalEntry{.type = JournalEntryType::File, .etag = "e", .size = INT64_MAX,
                                     .local_mtime = INT64_MIN});
  // Many pieces: about 1 MB.
  Journal large;
  // Folder i/10 gets ten files, so 1000 folders and 10000 files give 11000 entries in all.
  for (int i = 0; i < 10000; ++i) {
    const std::string folder = "folder " + std::to_string(i / 10);
    large.emplace(folder, dir);
    large.emplace(folder + "/file " + std::to_string(i) + ".txt",
                  JournalEntry{.type = JournalEntryType::File, .etag = std::to_string(i * 7919), .size = i,
                               .local_mtime = 1700000000000 + i});
  }
  for (const Journal* journal : {&odd, &large}) {
    TempFolder folder;
    ASSERT_TRUE(save_journal(folder.path(), *journal));
    // The file written piece by piece is compared byte for byte with the text of the whole tree.
    EXPECT_EQ(content(journal_path(folder.path())), journal_as_one_tree(*journal));
  }
}

TEST(MetadataFiles, MissingOrDamagedFilesReadAsEmpty) {
  TempFolder dir;
  const fs::path local = dir.path();
  // Missing files read as no pairing, and as an empty journal and empty lists.
  EXPECT_FALSE(load_pairing(local));
  EXPECT_TRUE(load_journal(local).empty());
  EXPECT_TRUE(load_conflicts(local).empty());
  EXPECT_TRUE(load_activity(local).empty());

  // Each file below is damaged in one way. The pairing lacks a member, one journal entry has an
  // unknown type, the second conflict lacks members, and the activity log has text after its list.
  // Each whole file is then dropped, not just its bad record.
  put(pairing_path(local), R"({"serverUrl": "s", "email": "e"})");
  put(journal_path(local), R"({"a": {"type": "file"}, "b": {"type": "folder"}})");
  put(conflicts_path(local), R"([{"path": "p", "conflictCopy": "c", "detectedMs": 1}, {"path": "q"}])");
  put(activity_path(local), R"([{"tsMs": 1, "kind": "upload"}])" "\n]");  // a stray bracket after the list
  EXPECT_FALSE(load_pairing(local));
  EXPECT_TRUE(load_journal(local).empty());
  EXPECT_TRUE(load_conflicts(local).empty());
  EXPECT_TRUE(load_activity(local).empty());

  // A folder where the journal file belongs also reads as an empty journal.
  fs::remove(journal_path(local));
  fs::create_directory(journal_path(local));
  EXPECT_TRUE(load_journal(local).empty());
}

TEST(MetadataFiles, SavingReportsFailuresAndKeepsWhatWasThere) {
  TempFolder dir;
  put(dir / "file", "x");
  // The metadata folder cannot be made below a plain file. The error is the system's text for
  // ENOTDIR, and the file keeps its one byte.
  auto into_file = save_pairing(dir / "file", {"s", "e", "r"});
  ASSERT_FALSE(into_file);
  EXPECT_EQ(into_file.error(), "Not a directory");
  EXPECT_EQ(content(dir / "file"), "x");

  const fs::path local = dir / "sync";
  fs::create_directories(pairing_path(local));
  // When the pairing's own path is a folder, the save fails with the text for EISDIR.
  EXPECT_EQ(save_pairing(local, {"s", "e", "r"}).error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(pairing_path(local)));
  // The metadata folder afterwards holds only that folder, so the failed save left no other file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(local / ".orvix-sync"), fs::directory_iterator()), 1);
}

TEST(AppendActivity, KeepsTheNewest500) {
  TempFolder dir;
  const fs::path local = dir / "sync";
  // Appending nothing touches nothing; not even the synced folder is created.
  ASSERT_TRUE(append_activity(local, {}));
  EXPECT_FALSE(fs::exists(local));

  ASSERT_TRUE(append_activity(local, numbered_activity(0, 498)));
  // 498 plus 5 makes 503 entries. The oldest 3 go, which leaves entries 3 to 502.
  ASSERT_TRUE(append_activity(local, numbered_activity(498, 5)));
  const auto activity = load_activity(local);
  EXPECT_EQ(activity, numbered_activity(3, 500));

  // 500 kept plus 700 new makes 1200. The newest 500 are entries 1200 to 1699, all from the new
  // batch.
  ASSERT_TRUE(append_activity(local, numbered_activity(1000, 700)));
  EXPECT_EQ(load_activity(local), numbered_activity(1200, 500));
}

TEST(AppendActivity, ADamagedLogStartsOverWithTheNewEntries) {
  TempFolder dir;
  // The null time in the second entry makes the log unreadable, so it is replaced rather than
  // extended.
  put(activity_path(dir.path()), R"([{"tsMs": 1, "kind": "upload"}, {"tsMs": null, "kind": "x"}])");
  ASSERT_TRUE(append_activity(dir.path(), numbered_activity(7, 1)));
  // The log is written like the other files: two-blank indent, with the members tsMs, kind and
  // path in that order.
  EXPECT_EQ(content(activity_path(dir.path())), "[\n  {\n    \"tsMs\": 7,\n    \"kind\": \"upload\",\n    \"path\": \"f7\"\n  }\n]");
}

TEST(MergeConflicts, KeepsOneRecordPerPathTheNewest) {
  TempFolder dir;
  const fs::path local = dir / "sync";
  // Merging nothing creates nothing.
  ASSERT_TRUE(merge_conflicts(local, {}));
  EXPECT_FALSE(fs::exists(local));

  // The stored list already holds "P" twice. After the merge a single "P" remains, the one just
  // merged, and it follows "Q".
  ASSERT_TRUE(save_conflicts(local, {{"P", "old1", 1}, {"Q", "q", 2}, {"P", "old2", 3}}));
  ASSERT_TRUE(merge_conflicts(local, {{"P", "new", 4}}));
  EXPECT_EQ(load_conflicts(local), (std::vector<Conflict>{{"Q", "q", 2}, {"P", "new", 4}}));

  // Within one batch the later record for "R" replaces the earlier one, and "Q" is replaced by its
  // new record. The result lists P, Q and R in that order.
  ASSERT_TRUE(merge_conflicts(local, {{"R", "first", 5}, {"Q", "q2", 6}, {"R", "second", 7}}));
  EXPECT_EQ(load_conflicts(local), (std::vector<Conflict>{{"P", "new", 4}, {"Q", "q2", 6}, {"R", "second", 7}}));
}

// Progress is laid over exactly the journal file and the pairing it was recorded against, up
// to its last whole line.
TEST(JournalProgress, ExtendsOnlyTheJournalItWasRecordedAgainst) {
  const Pairing pairing{"https://s", "e", "r"};
  const Journal stored{{"a", {JournalEntryType::File, "\"1\"", 1, 10}},
                       {"b", {JournalEntryType::File, "\"2\"", 2, 20}},
                       {"d", {JournalEntryType::Dir, "", 0, 0}}};
  const JournalEntry uploaded{JournalEntryType::File, "\"3\"", 3, 30};
  // This is the journal expected after the three records below: "b" removed, a new non-ASCII path
  // added, and "a" replaced.
  Journal with_progress = stored;
  with_progress.erase("b");
  with_progress["d/new \u00e9"] = uploaded;
  with_progress["a"] = uploaded;
  struct Case {
    const char* name;
    Pairing stored_pairing;
    bool other_journal;     // recorded against a journal file with other bytes
    std::string appended;   // bytes a kill left after the last whole record
    Journal expected;
  };
  const Case cases[] = {
      {"as recorded", pairing, false, "", with_progress},
      {"a record cut short", pairing, false, R"(["b",{"type":"file","etag":)", with_progress},
      {"a line that does not read, then a whole one", pairing, false, "x\n[\"a\"]\n", with_progress},
      {"another pairing's", {"https://s", "e", "other"}, false, "", stored},
      {"against another journal", pairing, true, "", stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path local = dir.path();
    // For the other-journal case, the hash is taken of an empty journal's file and the stored
    // journal is saved over it afterwards. The recorded hash then no longer matches the file.
    ASSERT_TRUE(save_journal(local, c.other_journal ? Journal{} : stored));
    const auto hash = journal_file_hash(local);
    ASSERT_TRUE(hash);
    if (c.other_journal) ASSERT_TRUE(save_journal(local, stored));
    ASSERT_TRUE(save_pairing(local, c.stored_pairing));
    // Progress always starts with the pairing above. In the "another pairing's" case the saved
    // pairing differs, and the progress is then ignored.
    auto progress = JournalProgress::start(local, pairing, *hash);
    ASSERT_TRUE(progress);
    // A nullopt entry records a removal.
    ASSERT_TRUE(progress->record("b", std::nullopt));
    ASSERT_TRUE(progress->record("d/new \u00e9", uploaded));
    ASSERT_TRUE(progress->record("a", uploaded));
    ASSERT_TRUE(progress->flush());
    // The appended bytes stand for what a kill in mid-write leaves. Neither a cut record nor a bad
    // line followed by a whole one changes the result.
    std::ofstream(journal_progress_path(local), std::ios::app | std::ios::binary) << c.appended;

    const auto loaded = load_stored_journal(local);
    EXPECT_EQ(loaded.journal, c.expected);
    // with_progress is true only in the cases where the recorded progress was applied.
    EXPECT_EQ(loaded.with_progress, c.expected == with_progress);
    EXPECT_EQ(load_journal(local), c.expected);
    // Saving a journal ends the progress recorded against the one before it.
    ASSERT_TRUE(save_journal(local, loaded.journal));
    EXPECT_FALSE(fs::exists(journal_progress_path(local)));
    EXPECT_EQ(load_journal(local), c.expected);
  }
}

}  // namespace
}  // namespace orvix::sync
