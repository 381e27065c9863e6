// The key-value store against real files in a throw-away home folder. The delayed save runs on
// a manual-clock runtime, so "not before 100 ms" is checked by order, not by waiting.
#include "platform/services/key_value_store.hpp"

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "base/json.hpp"
#include "platform/tests/temp_home.hpp"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;
using orvix::testing::read_file;
using orvix::testing::write_text;

class StoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<Store> open() {
    auto store = stores.open("settings.json");
    EXPECT_TRUE(store) << store.error();
    return *store;
  }
  std::filesystem::path file() const { return home.data() / "org.orvix.test" / "settings.json"; }
  void advance(std::chrono::milliseconds step) {
    runtime.advance_clock(step);
    runtime.wait_idle();
  }

  orvix::testing::TempHome home;
  AsyncRuntime runtime{{.workers = 1, .blocking = 1, .manual_clock = true}};
  StoreService stores{runtime, "org.orvix.test"};
};

TEST_F(StoreTest, ABurstOfChangesIsWrittenOnceAHundredMillisecondsAfterTheLast) {
  auto store = open();
  for (int i = 0; i < 5; ++i) {
    store->set("count", i);
    advance(60ms);  // each change comes before the previous one's save is due
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
  advance(39ms);
  EXPECT_FALSE(std::filesystem::exists(file()));
  advance(1ms);
  EXPECT_EQ(read_file(file()), "{\n  \"count\": 4\n}");

  std::filesystem::remove(file());
  advance(1h);
  EXPECT_FALSE(std::filesystem::exists(file())) << "the earlier, cancelled saves never write";
}

TEST_F(StoreTest, AnExplicitSaveWritesAtOnceAndCancelsThePendingOne) {
  auto store = open();
  store->set("a", true);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(file()), "{\n  \"a\": true\n}");
  std::filesystem::remove(file());
  advance(1h);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(StoreTest, FileIsReadOnceAndKeysTheProgramDoesNotUseSurvive) {
  write_text(file(), R"({"custom": {"list": [1, "x", null]}, "closeToTray": false, "big": 1e400})");
  auto store = open();
  write_text(file(), R"({"changed": "by hand"})");
  EXPECT_EQ(open(), store) << "one open store per file";
  EXPECT_EQ(store->entries({"custom", "closeToTray", "missing"}),
            nlohmann::json::parse(R"({"custom": {"list": [1, "x", null]}, "closeToTray": false})"));
  EXPECT_EQ(store->entries({"big"}), nlohmann::json::object()) << "no double holds it";

  store->set("closeToTray", true);
  store->set("name", "Zoë");
  store->set("set", {{"list", {1, "x"}}, {"empty", nlohmann::json::object()}});
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"big\": 1e400,\n"
            "  \"closeToTray\": true,\n"
            "  \"custom\": {\"list\": [1, \"x\", null]},\n"
            "  \"name\": \"Zoë\",\n"
            "  \"set\": {\n"
            "    \"empty\": {},\n"
            "    \"list\": [\n"
            "      1,\n"
            "      \"x\"\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(store->entries({"set"})["set"]["list"], nlohmann::json({1, "x"}));
}

// A value nested `depth` deep whose text is about `size` bytes, most of it at the bottom:
// written pretty, every level would indent each of those bytes' lines further.
std::string nested_value(std::size_t depth, std::size_t size) {
  std::string text(depth, '[');
  text += "0";
  while (text.size() + depth < size) text += ",1";
  return text + std::string(depth, ']');
}

// Text in the store's own form, entries in key order.
std::string store_form(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "{";
  for (const auto& [key, value] : entries) text += (text.size() == 1 ? "\n  \"" : ",\n  \"") + key + "\": " + value;
  return text + "\n}";
}

// What the program never sets is written back as it was read, whatever the store could make
// of it; the file neither grows nor loses anything.
TEST_F(StoreTest, EntriesTheProgramDoesNotSetAreWrittenBackAsTheyWereRead) {
  struct Case {
    std::string what;
    std::string file;
    std::string written;  // empty: the file as it was
  };
  const Case cases[] = {
      {"a number past a double's range", R"({"big": 1e400, "closeToTray": false, "tiny": -1E-400})",
       store_form({{"big", "1e400"}, {"closeToTray", "false"}, {"tiny", "-1E-400"}})},
      {"more digits than a double holds",
       R"({"id": 123456789012345678901234567890, "pi": 3.14159265358979323846264338327950288})",
       store_form({{"id", "123456789012345678901234567890"}, {"pi", "3.14159265358979323846264338327950288"}})},
      {"white space, escapes and a byte order mark of its own",
       "\xEF\xBB\xBF\r\n{ \"b\" :{ \"x\" :\t[1 ,\r\n 2] } ,\"\\u0061\":\"\\u00e9\\ud83d\\ude00\\/\"\t}\n",
       "{\n  \"\\u0061\": \"\\u00e9\\ud83d\\ude00\\/\",\n  \"b\": { \"x\" :\t[1 ,\r\n 2] }\n}"},
      {"100 kB nested 200 deep", store_form({{"closeToTray", "false"}, {"deep", nested_value(200, 100'000)}}), ""},
      {"1 MB nested 200 deep", store_form({{"closeToTray", "false"}, {"deep", nested_value(200, 1'000'000)}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreService fresh{runtime, "org.orvix.test"};
    write_text(file(), c.file);
    ASSERT_TRUE(fresh.open("settings.json"));
    fresh.save_all();
    const std::string written = read_file(file()), expected = c.written.empty() ? c.file : c.written;
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << written.substr(0, 200);
  }
}

// A file just within the read limit, and one more entry set: a file that would be too large
// to be read again is not written, and the one there stays.
TEST_F(StoreTest, AFileTooLargeToBeReadAgainIsNotWritten) {
  const std::string text = R"({"pad":")" + std::string(base::kSettingsFileLimit - 16, 'x') + R"("})";
  write_text(file(), text);
  auto store = open();
  store->set("closeToTray", true);
  const auto saved = store->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large");
  EXPECT_TRUE(read_file(file()) == text);
  EXPECT_EQ(store->entries({"closeToTray"})["closeToTray"], true) << "kept for this process";
}

TEST_F(StoreTest, AnythingButAJsonObjectStartsEmpty) {
  for (const char* content : {"", "not json", "[1, 2]", "\"text\"", "{\"a\": 1", "{} {}"}) {
    StoreService fresh{runtime, "org.orvix.test"};
    write_text(file(), content);
    auto store = fresh.open("settings.json");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->entries({"a", "x"}), nlohmann::json::object()) << content;
  }
}

// Nesting past the reader's limit, in a key the program never reads, makes the file
// unreadable like any malformed one: no crash at the start, no huge file at the exit.
TEST_F(StoreTest, NestingDeeperThanTheLimitStartsEmpty) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const std::string kept = R"({"closeToTray": false, "deep": )" + nested(base::json_nesting_limit - 1) + "}";
  struct Case {
    std::string content;
    bool readable;
  };
  const Case cases[] = {
      {kept, true},
      {R"({"closeToTray": false, "deep": )" + nested(base::json_nesting_limit) + "}", false},
      {R"({"closeToTray": false, "deep": )" + nested(20000) + "}", false},
      {R"({"closeToTray": false, "deep": )" + nested(200000) + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    StoreService fresh{runtime, "org.orvix.test"};
    write_text(file(), c.content);
    auto store = fresh.open("settings.json");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->entries({"closeToTray"}).contains("closeToTray"), c.readable);
    fresh.save_all();
    if (c.readable) {
      EXPECT_EQ(nlohmann::json::parse(read_file(file())), nlohmann::json::parse(kept));
    } else {
      EXPECT_EQ(read_file(file()), "{}");
    }
  }
}

// A sparse settings file of 100 GB takes no disk; read whole it would end every start.
TEST_F(StoreTest, AFileFarLargerThanSettingsStartsEmpty) {
  write_text(file(), R"({"closeToTray": false})");
  std::filesystem::resize_file(file(), std::uint64_t{100} << 30);
  auto store = open();
  EXPECT_EQ(store->entries({"closeToTray"}), nlohmann::json::object());
}

// Well-formed, yet past the settings' limit, which lies far below that of any other file.
TEST_F(StoreTest, AFileJustPastTheSettingsLimitStartsEmpty) {
  write_text(file(), R"({"closeToTray": false})" + std::string(base::kSettingsFileLimit, ' '));
  auto store = open();
  EXPECT_EQ(store->entries({"closeToTray"}), nlohmann::json::object());
}

TEST_F(StoreTest, ExitSavesEveryOpenStoreChangedOrNot) {
  auto empty = open();
  auto other = *stores.open("other.json");
  write_text(other->path(), R"({"kept": 1})");  // replaced by what the store holds
  stores.save_all();
  EXPECT_EQ(read_file(file()), "{}");
  EXPECT_EQ(read_file(other->path()), "{}");
}

TEST_F(StoreTest, AFailedWriteKeepsTheValuesForTheNextSave) {
  auto store = open();
  write_text(home.data() / "org.orvix.test", "a file where the folder belongs");
  store->set("serverUrl", "https://example.org");
  auto saved = store->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory");
  EXPECT_EQ(store->entries({"serverUrl"})["serverUrl"], "https://example.org");

  std::filesystem::remove(home.data() / "org.orvix.test");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(file()), "{\n  \"serverUrl\": \"https://example.org\"\n}");
}

}  // namespace
}  // namespace orvix::platform
