#include <gtest/gtest.h>

#include <regex>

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
  const std::regex pattern(R"(d/x \(conflict \d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ\)\.txt)");
  EXPECT_TRUE(std::regex_match(conflict_copy_name("d/x.txt"), pattern)) << conflict_copy_name("d/x.txt");
}

}  // namespace
}  // namespace orvix::sync
