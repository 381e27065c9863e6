// The records' file forms: exact bytes written, and every rule of reading.
#include "sync/src/records/record_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace orvix::sync {
namespace {

using base::parse_json_strict;
using base::write_json_pretty;

// Reader<T> is the shape shared by read_sync_config, read_pairing, read_journal, read_conflicts
// and read_activity: the parsed JSON plus, optionally, where each value sat in the text, giving
// the record or an error text.
template <class T>
using Reader = std::expected<T, std::string> (*)(const base::Json&, const base::JsonLocations*);

// Errors of the readers without their place; see ErrorsNameTheLineAndColumnOfTheValue.
template <class T>
std::expected<T, std::string> read_text(std::string_view text, Reader<T> read) {
  // A parse failure is returned as it stands, so cases with bad syntax (a duplicate key, trailing
  // text, empty input) expect the parser's own "parse error at line L, column C" text.
  auto json = parse_json_strict(text);
  if (!json) return std::unexpected(json.error());
  // With nullptr for the locations, reader errors carry no position prefix, which keeps the
  // expected texts in the tables short.
  return read(*json, nullptr);
}

// A case expects either the record read or the start of the error text.
template <class T>
struct ReadCase {
  std::string text;
  // Holds T when the read must succeed and equal it, or a string the error must begin with, so a
  // long message can be matched by its head alone, as with "\"intervalMs\": expected an unsigned
  // 64-bit integer".
  std::variant<T, std::string> expected;
};

template <class T>
void check_reads(const std::vector<ReadCase<T>>& cases, Reader<T> read) {
  // Cases run in order; an ASSERT stops the test at the first case that succeeds or fails the
  // wrong way, while a wrong value or error text is only recorded and the loop goes on.
  for (const auto& c : cases) {
    auto result = read_text(c.text, read);
    if (const T* record = std::get_if<T>(&c.expected)) {
      ASSERT_TRUE(result) << c.text << ": " << result.error();
      // Compared with == inside EXPECT_TRUE, so a record type needs operator== but no printer for
      // gtest.
      EXPECT_TRUE(*result == *record) << c.text;
    } else {
      const auto& error = std::get<std::string>(c.expected);
      ASSERT_FALSE(result) << c.text;
      EXPECT_TRUE(result.error().starts_with(error)) << c.text << ": " << result.error();
    }
  }
}

// Every field differs from its default; download_limit_bps is 2^64−1, the largest uint64, to show
// the writer keeps every digit. The same record is what the ten-value positional list must read
// back as.
SyncConfig full_config() {
  return {.server_url = "https://cloud.example",
          .email = "b\xC3\xA9@example.com",
          .password = Password("hunter2"),
          .local_dir = "/home/u/Orvix",
          .remote_base = "Team/Docs",
          .interval_ms = 15000,
          .excludes = {"*.tmp", "node_modules"},
          .upload_limit_bps = 102400,
          .download_limit_bps = 18446744073709551615u,
          .paused = true};
}

// A default config writes only serverUrl, email and localDir, so those three are always written
// and other keys only when they differ from their default. The password is left out even when it
// is set.
TEST(SyncConfigJson, WritesKeysInOrderLeavingOutDefaultsAndThePassword) {
  SyncConfig defaults;
  defaults.password = Password("secret");
  EXPECT_EQ(write_json_pretty(to_json(defaults)),
            "{\n  \"serverUrl\": \"\",\n  \"email\": \"\",\n  \"localDir\": \"\"\n}");
  // Keys come in a fixed order whatever their values, and excludes are written one string per line
  // inside the list.
  EXPECT_EQ(write_json_pretty(to_json(full_config())),
            "{\n"
            "  \"serverUrl\": \"https://cloud.example\",\n"
            "  \"email\": \"b\xC3\xA9@example.com\",\n"
            "  \"localDir\": \"/home/u/Orvix\",\n"
            "  \"remoteBase\": \"Team/Docs\",\n"
            "  \"intervalMs\": 15000,\n"
            "  \"excludes\": [\n"
            "    \"*.tmp\",\n"
            "    \"node_modules\"\n"
            "  ],\n"
            "  \"uploadLimitBps\": 102400,\n"
            "  \"downloadLimitBps\": 18446744073709551615,\n"
            "  \"paused\": true\n"
            "}");
}

TEST(SyncConfigJson, ReadsByTheRules) {
  // The password key is read though it is never written; with_password is expected from the object
  // case, where the unknown "color" key and its nested value are skipped, and from the short list
  // ["s", "", "old"].
  SyncConfig with_password;
  with_password.server_url = "s";
  with_password.password = Password("old");
  SyncConfig positional_full = full_config();
  SyncConfig max_limit;
  max_limit.upload_limit_bps = 18446744073709551615u;
  // A list is read by position (server, email, password, local dir, remote base, interval,
  // excludes, upload limit, download limit, paused), and missing trailing values keep their
  // defaults. Null is refused rather than read as a default, and integral-looking numbers such as
  // 1.0 and 1e3 are refused like 1.5. A value of 2^64 is one past the uint64 range.
  check_reads<SyncConfig>(
      {
          {"{}", SyncConfig{}},
          {" \n{ \"excludes\" : [ ] ,\n \"intervalMs\": 0 }\n\t", SyncConfig{}},
          {R"({"serverUrl": "s", "password": "old", "color": {"deep": [null]}})", with_password},
          {R"({"uploadLimitBps": 18446744073709551615})", max_limit},
          {R"(["https://cloud.example", "b\u00e9@example.com", "hunter2", "/home/u/Orvix", "Team/Docs", 15000,
               ["*.tmp", "node_modules"], 102400, 18446744073709551615, true])",
           positional_full},
          {R"(["s", "", "old"])", with_password},
          {"[]", SyncConfig{}},
          {R"({"intervalMs": 1, "intervalMs": 2})", "parse error at line 1, column 19: duplicate key \"intervalMs\""},
          {R"({"paused": null})", "\"paused\": expected a boolean, found null"},
          {R"({"serverUrl": null})", "\"serverUrl\": expected a string, found null"},
          {R"({"password": 271828})", "\"password\": expected a string, found an integer"},
          {R"({"uploadLimitBps": -1})", "\"uploadLimitBps\": expected an unsigned 64-bit integer, found a negative integer"},
          {R"({"uploadLimitBps": 1.5})", "\"uploadLimitBps\": expected an unsigned 64-bit integer, found a number that is not a 64-bit integer"},
          {R"({"intervalMs": 1e3})", "\"intervalMs\": expected an unsigned 64-bit integer, found a number that is not"},
          {R"({"intervalMs": 1.0})", "\"intervalMs\": expected an unsigned 64-bit integer, found a number that is not"},
          {R"({"intervalMs": 18446744073709551616})", "\"intervalMs\": expected an unsigned 64-bit integer"},
          {R"({"intervalMs": "5"})", "\"intervalMs\": expected an unsigned 64-bit integer, found a string"},
          {R"({"excludes": ["a", null]})", "\"excludes\": item 1: expected a string, found null"},
          {R"({"excludes": "a"})", "\"excludes\": expected a list of strings, found a string"},
          {R"(["s", "e", "p", "/d", "", 0, [], 0, 0, false, "extra"])", "expected at most 10 values, found 11"},
          {R"(["s", null])", "\"email\": expected a string, found null"},
          {"null", "expected an object or a list, found null"},
          {"\"text\"", "expected an object or a list, found a string"},
          {"{} {}", "parse error at line 1, column 4"},
          {"{} x", "parse error at line 1, column 4"},
          {"", "parse error at line 1, column 1"},
      },
      read_sync_config);
}

// With the parse's locations, as "config.json" is read, an error names the line and column of
// the value it is about (of the record, for a missing key or too many values).
TEST(SyncConfigJson, ErrorsNameTheLineAndColumnOfTheValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\n  \"serverUrl\": \"s\",\n  \"paused\": null\n}", "parse error at line 3, column 13: \"paused\": expected a boolean, found null"},
      {"{\"uploadLimitBps\": -1}", "parse error at line 1, column 20: \"uploadLimitBps\": expected an unsigned 64-bit integer, found a negative integer"},
      {"{\n\"intervalMs\":\n   1.5 }", "parse error at line 3, column 4: \"intervalMs\": expected an unsigned 64-bit integer"},
      {"{\"excludes\": [\"a\",\n  7]}", "parse error at line 2, column 3: \"excludes\": item 1: expected a string, found an integer"},
      {"[\"s\", \"e\", \"p\", \"/d\", \"\", 0, [], 0, 0, false, \"extra\"]", "parse error at line 1, column 1: expected at most 10 values"},
      {"\n  \"text\"", "parse error at line 2, column 3: expected an object or a list, found a string"},
      {"{\"intervalMs\": 1,\n \"intervalMs\": 2}", "parse error at line 2, column 2: duplicate key \"intervalMs\""},
  };
  for (const auto& [text, error] : cases) {
    base::JsonLocations where;
    auto json = parse_json_strict(text, &where);
    // A parse failure is passed on as the read's error, so the duplicate-key case runs through the
    // same check as the reader errors.
    const auto read = json ? read_sync_config(*json, &where) : std::unexpected(json.error());
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_TRUE(read.error().starts_with(error)) << text << ": " << read.error();
  }
  base::JsonLocations where;
  auto pairing = parse_json_strict("{\"serverUrl\": \"s\",\n \"email\": \"e\"}", &where);
  ASSERT_TRUE(pairing);
  EXPECT_EQ(read_pairing(*pairing, &where).error(), "parse error at line 1, column 1: missing key \"remoteBase\"");
  auto journal = parse_json_strict("{\"a\": {\"type\": \"dir\"},\n \"b\": {\"type\": \"folder\"}}", &where);
  ASSERT_TRUE(journal);
  EXPECT_EQ(read_journal(*journal, &where).error(),
            "parse error at line 2, column 16: \"b\": \"type\": unknown variant `folder`, expected `file` or `dir`");
}

TEST(PairingJson, WritesEveryKeyAndRequiresThemAll) {
  // Unlike SyncConfig, every Pairing key is written, even an empty remoteBase, and every key is
  // required when read. Object key order does not matter, unknown keys are ignored, and a list may
  // hold at most 3 values.
  EXPECT_EQ(write_json_pretty(to_json(Pairing{"https://s", "a@b", ""})),
            "{\n  \"serverUrl\": \"https://s\",\n  \"email\": \"a@b\",\n  \"remoteBase\": \"\"\n}");
  check_reads<Pairing>(
      {
          {R"({"remoteBase": "r", "email": "e", "serverUrl": "s", "extra": 1})", Pairing{"s", "e", "r"}},
          {R"(["s", "e", "r"])", Pairing{"s", "e", "r"}},
          {R"({"serverUrl": "s", "email": "e"})", "missing key \"remoteBase\""},
          {R"(["s", "e"])", "missing key \"remoteBase\""},
          {R"(["s", "e", "r", "x"])", "expected at most 3 values, found 4"},
          {R"({"serverUrl": "s", "email": "e", "remoteBase": null})", "\"remoteBase\": expected a string"},
      },
      read_pairing);
}

// write_journal hands its output to the sink in pieces; the sink appends them and always reports
// success, so any failure seen here comes from write_journal.
std::string journal_text(const Journal& journal) {
  std::string text;
  const auto written = write_journal(journal, [&](std::string_view piece) -> std::expected<void, std::string> {
    text += piece;
    return {};
  });
  EXPECT_TRUE(written) << written.error();
  return text;
}

// The keys are given out of order and must come out sorted by byte: "a", then "a b" (space 0x20),
// "a/b" ('/' 0x2F), "a0" ('0' 0x30), and last the key whose first byte is above 0x7F. An empty
// etag is left out, while size and localMtime are always written, including the negative -1500.
TEST(JournalJson, WritesPathsInBytewiseOrderAndEntriesByTheirRules) {
  const JournalEntry dir{.type = JournalEntryType::Dir, .etag = "", .size = 0, .local_mtime = 0};
  const JournalEntry file{.type = JournalEntryType::File, .etag = "Zm9v+/=", .size = 12, .local_mtime = -1500};
  const JournalEntry no_etag{.type = JournalEntryType::File, .etag = "", .size = 0, .local_mtime = 7};
  const Journal journal{{"a/b", file}, {"a0", no_etag}, {"a", dir}, {"\xC3\xA9t\xC3\xA9", dir}, {"a b", file}};
  EXPECT_EQ(journal_text(journal),
            "{\n"
            "  \"a\": {\n    \"type\": \"dir\",\n    \"size\": 0,\n    \"localMtime\": 0\n  },\n"
            "  \"a b\": {\n    \"type\": \"file\",\n    \"etag\": \"Zm9v+/=\",\n    \"size\": 12,\n"
            "    \"localMtime\": -1500\n  },\n"
            "  \"a/b\": {\n    \"type\": \"file\",\n    \"etag\": \"Zm9v+/=\",\n    \"size\": 12,\n"
            "    \"localMtime\": -1500\n  },\n"
            "  \"a0\": {\n    \"type\": \"file\",\n    \"size\": 0,\n    \"localMtime\": 7\n  },\n"
            "  \"\xC3\xA9t\xC3\xA9\": {\n    \"type\": \"dir\",\n    \"size\": 0,\n    \"localMtime\": 0\n  }\n"
            "}");
  // An empty journal is written as "{}" on a single line, not split across lines.
  EXPECT_EQ(journal_text(Journal{}), "{}");
  // Reading the written text gives back the same journal.
  EXPECT_EQ(read_text(journal_text(journal), read_journal), journal);
}

TEST(JournalJson, ReadsByTheRules) {
  const JournalEntry dir{.type = JournalEntryType::Dir, .etag = "", .size = 0, .local_mtime = 0};
  const JournalEntry file{.type = JournalEntryType::File, .etag = "e", .size = -3, .local_mtime = 9223372036854775807};
  // type may be a string or an object with one key naming the variant and a null value. An entry
  // may be a list of type, etag, size and localMtime, where ["dir"] alone is enough. size may be
  // negative; localMtime may reach 2^63−1, while 2^63 is out of range. The top level must be an
  // object, never a list.
  check_reads<Journal>(
      {
          {"{}", Journal{}},
          {R"({"d": {"type": {"dir": null}}})", Journal{{"d", dir}}},
          {R"({"f": {"type": "file", "etag": "e", "size": -3, "localMtime": 9223372036854775807, "x": 0}})",
           Journal{{"f", file}}},
          {R"({"f": [{"file": null}, "e", -3, 9223372036854775807], "d": ["dir"]})", Journal{{"d", dir}, {"f", file}}},
          {R"({"d": {"type": "folder"}})", "\"d\": \"type\": unknown variant `folder`, expected `file` or `dir`"},
          {R"({"d": {"type": {"folder": null}}})", "\"d\": \"type\": unknown variant `folder`"},
          {R"({"d": {"type": {"dir": 1}}})", "\"d\": \"type\": expected null, found an integer"},
          {R"({"d": {"type": {"dir": null, "file": null}}})", "\"d\": \"type\": expected \"file\" or \"dir\", found an object"},
          {R"({"d": {"type": null}})", "\"d\": \"type\": expected \"file\" or \"dir\", found null"},
          {R"({"d": {"size": 0}})", "\"d\": missing key \"type\""},
          {R"({"d": {"type": "dir", "size": 9223372036854775808}})", "\"d\": \"size\": expected a signed 64-bit integer, found one out of its range"},
          {R"({"d": {"type": "dir", "size": 0.5}})", "\"d\": \"size\": expected a signed 64-bit integer"},
          {R"({"d": null})", "\"d\": expected an object or a list, found null"},
          {R"({"d": {"type": "dir"}, "d": {"type": "dir"}})", "parse error at line 1, column 24: duplicate key \"d\""},
          {R"([])", "expected an object, found a list"},
      },
      read_journal);
}

TEST(ConflictsJson, WritesAListAndRequiresEveryKey) {
  // The top level must be a list; each item is an object or a list of path, conflictCopy and
  // detectedMs, all three required. Errors name items from 0, so "item 1" is the second.
  EXPECT_EQ(write_json_pretty(to_json(std::vector<Conflict>{})), "[]");
  EXPECT_EQ(write_json_pretty(to_json(std::vector<Conflict>{{"d/a.txt", "d/a (conflict 2024-01-02T03-04-05Z).txt", 17}})),
            "[\n  {\n    \"path\": \"d/a.txt\",\n    \"conflictCopy\": \"d/a (conflict 2024-01-02T03-04-05Z).txt\",\n"
            "    \"detectedMs\": 17\n  }\n]");
  const std::vector<Conflict> two{{"p", "c", -1}, {"q", "r", 2}};
  check_reads<std::vector<Conflict>>(
      {
          {"[]", std::vector<Conflict>{}},
          {R"([{"detectedMs": -1, "conflictCopy": "c", "path": "p"}, ["q", "r", 2]])", two},
          {R"([{"path": "p", "conflictCopy": "c", "detectedMs": 1}, {"path": "q", "conflictCopy": "r"}])",
           "item 1: missing key \"detectedMs\""},
          {R"([null])", "item 0: expected an object or a list, found null"},
          {R"({"path": "p", "conflictCopy": "c", "detectedMs": 1})", "expected a list, found an object"},
      },
      read_conflicts);
}

TEST(ActivityJson, LeavesOutEmptyPathAndDetailAndAcceptsAnyKind) {
  // An empty path or detail is left out when written; tsMs and kind are always written.
  const std::vector<ActivityEntry> entries{{5, "upload", "a/\xE2\x80\xA6.txt", ""},
                                           {6, "error", "", "upload x: PUT x: 507"}};
  EXPECT_EQ(write_json_pretty(to_json(entries)),
            "[\n"
            "  {\n    \"tsMs\": 5,\n    \"kind\": \"upload\",\n    \"path\": \"a/\xE2\x80\xA6.txt\"\n  },\n"
            "  {\n    \"tsMs\": 6,\n    \"kind\": \"error\",\n    \"detail\": \"upload x: PUT x: 507\"\n  }\n"
            "]");
  // kind is read as free text, so unknown kinds pass. A list item is read as tsMs, kind, path and
  // detail, and a list too short for tsMs and kind fails by naming the first key it lacks.
  check_reads<std::vector<ActivityEntry>>(
      {
          {R"([{"tsMs": 1, "kind": "resolveKeepBoth"}, [2, "anything at all", "p", "d"]])",
           std::vector<ActivityEntry>{{1, "resolveKeepBoth", "", ""}, {2, "anything at all", "p", "d"}}},
          {R"([{"kind": "upload"}])", "item 0: missing key \"tsMs\""},
          {R"([[1]])", "item 0: missing key \"kind\""},
          {R"([{"tsMs": 1, "kind": "upload", "detail": null}])", "item 0: \"detail\": expected a string, found null"},
      },
      read_activity);
}

}  // namespace
}  // namespace orvix::sync
