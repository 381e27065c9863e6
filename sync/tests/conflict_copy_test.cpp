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
