#include <gtest/gtest.h>

#include <cctype>

#include "sync/src/engine/conflict_copy.hpp"

namespace orvix::sync {
namespace {

TEST(ConflictCopyName, StemStampAndExtension) {
  // 2024-03-05 07:08:09.750 UTC
  const std::chrono::system_clock::time_point at{std::chrono::milliseconds(1'709'622'489'750)};
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report (conflict 2024-03-05T07-08-09Z).pdf"},
      {"dir/notes", "dir/notes (conflict 2024-03-05T07-08-09Z)"},
      {"dir.v2/readme", "dir.v2/readme (conflict 2024-03-05T07-08-09Z)"},
      {"archive.tar.gz", "archive.tar (conflict 2024-03-05T07-08-09Z).gz"},
      {".env", " (conflict 2024-03-05T07-08-09Z).env"},
      {"a/.env", "a/ (conflict 2024-03-05T07-08-09Z).env"},
      {"a.b/c.d", "a.b/c (conflict 2024-03-05T07-08-09Z).d"},
      {"trailing.", "trailing (conflict 2024-03-05T07-08-09Z)."},
  };
  for (const auto& [path, copy] : cases) EXPECT_EQ(conflict_copy_name(path, at), copy) << path;
}

// A name near the file system's limit of 255 bytes loses characters at the end of its stem,
// never half a character, and never from its folders or extension.
TEST(ConflictCopyName, ALongNameIsShortenedToFit) {
  const std::chrono::system_clock::time_point at{std::chrono::milliseconds(1'709'622'489'750)};
  const std::string suffix = " (conflict 2024-03-05T07-08-09Z)";  // 32 bytes
  const std::string folders(300, 'f');
  const std::string ascii(250, 'a'), accented = std::string(1, 'a') + [] {
    std::string text;
    for (int i = 0; i < 125; ++i) text += "\xC3\xA9";  // é, two bytes each
    return text;
  }();
  struct Case {
    std::string path, copy;
  };
  const Case cases[] = {
      {ascii + ".txt", std::string(255 - 32 - 4, 'a') + suffix + ".txt"},
      {folders + "/" + ascii, folders + "/" + std::string(255 - 32, 'a') + suffix},
      {accented + ".md", accented.substr(0, 1 + 2 * 109) + suffix + ".md"},  // 219 of 220 bytes, whole
      {std::string(223, 'b'), std::string(223, 'b') + suffix},                 // exactly 255: kept
      // An extension that leaves no room for the stamp: the whole name is shortened.
      {"s." + std::string(240, 'x'), "s." + std::string(255 - 32 - 2, 'x') + suffix},
      {"d/" + accented.substr(0, 1) + "." + accented.substr(1), "d/a." + accented.substr(1, 2 * 110) + suffix},
      {"s." + std::string(222, 'x'), "s." + std::string(221, 'x') + suffix},
      {"s." + std::string(221, 'x'), "s" + suffix + "." + std::string(221, 'x')},  // 255 with one byte of stem
  };
  for (const auto& c : cases) {
    const std::string copy = conflict_copy_name(c.path, at);
    EXPECT_EQ(copy, c.copy) << c.path.size();
    EXPECT_LE(copy.size() - (copy.rfind('/') == std::string::npos ? 0 : copy.rfind('/') + 1), 255u);
  }
}

TEST(ConflictCopyName, TakesTheStampFromTheClock) {
  const std::string name = conflict_copy_name("d/x.txt");
  const std::string shape = "d/x (conflict 0000-00-00T00-00-00Z).txt";  // 0: any digit
  ASSERT_EQ(name.size(), shape.size()) << name;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_TRUE(shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(name[i])) != 0 : name[i] == shape[i]) << name;
  }
}

}  // namespace
}  // namespace orvix::sync
