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
  write_text(file(), R"({"custom": {"list": [1, "x", null]}, "closeToTray": false})");
  auto store = open();
  write_text(file(), R"({"changed": "by hand"})");
  EXPECT_EQ(open(), store) << "one open store per file";
  EXPECT_EQ(store->entries(), nlohmann::json::parse(R"({"custom": {"list": [1, "x", null]}, "closeToTray": false})"));

  store->set("closeToTray", true);
  store->set("name", "Zoë");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"closeToTray\": true,\n"
            "  \"custom\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      \"x\",\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"name\": \"Zoë\"\n"
            "}");
}

TEST_F(StoreTest, AnythingButAJsonObjectStartsEmpty) {
  for (const char* content : {"", "not json", "[1, 2]", "\"text\"", "{\"a\": 1", "{} {}"}) {
    StoreService fresh{runtime, "org.orvix.test"};
    write_text(file(), content);
    auto store = fresh.open("settings.json");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->entries(), nlohmann::json::object()) << content;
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
    EXPECT_EQ((*store)->entries().contains("closeToTray"), c.readable);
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
  EXPECT_EQ(store->entries(), nlohmann::json::object());
}

// Well-formed, yet past the settings' limit, which lies far below that of any other file.
TEST_F(StoreTest, AFileJustPastTheSettingsLimitStartsEmpty) {
  write_text(file(), R"({"closeToTray": false})" + std::string(base::kSettingsFileLimit, ' '));
  auto store = open();
  EXPECT_EQ(store->entries(), nlohmann::json::object());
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
  EXPECT_EQ(store->entries()["serverUrl"], "https://example.org");

  std::filesystem::remove(home.data() / "org.orvix.test");
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_file(file()), "{\n  \"serverUrl\": \"https://example.org\"\n}");
}

}  // namespace
}  // namespace orvix::platform
