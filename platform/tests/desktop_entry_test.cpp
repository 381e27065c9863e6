// The desktop entry reader and writer as the URL-scheme handler's merge uses it: what it
// keeps, takes and adds, and that a large or odd file costs time and memory in proportion to
// its size.
#include "platform/services/desktop_entry.hpp"

#include <gtest/gtest.h>

#include "platform/tests/cost_meter.hpp"

namespace orvix::platform {
namespace {

constexpr std::string_view kSection = "Desktop Entry";

// The handler entry's merge: both keys taken out, then added at the section's end.
struct Merged {
  std::optional<std::string> mime, exec;  // the values taken
  std::string text;
};
std::optional<Merged> merge(std::string_view text) {
  auto file = DesktopEntryFile::parse(text);
  if (!file || !file->has_section(kSection)) return std::nullopt;
  Merged merged{file->take(kSection, "MimeType"), file->take(kSection, "Exec"), {}};
  file->append(kSection, "MimeType", "M");
  file->append(kSection, "Exec", "E");
  merged.text = file->text();
  return merged;
}

TEST(DesktopEntryFile, TheMergeKeepsEveryOtherLineWhereItWas) {
  struct Case {
    std::string what;
    std::string before;
    std::optional<std::string> mime, exec;
    std::string after;
  };
  const Case cases[] = {
      {"both keys", "[Desktop Entry]\nName=A\nMimeType=a;\nExec=x %u\n", "a;", "x %u",
       "[Desktop Entry]\nName=A\nMimeType=M\nExec=E\n"},
      {"repeated, the last one counts, comments and blank lines stay",
       "[Desktop Entry]\nMimeType=1\n# c\n MimeType = 2 \n\nName=x\n# tail\n\n[Other]\nMimeType=o\n", "2",
       std::nullopt, "[Desktop Entry]\n# c\n\nName=x\nMimeType=M\nExec=E\n# tail\n\n[Other]\nMimeType=o\n"},
      {"the first of two sections of the name", "[Desktop Entry]\nA=1\n[Desktop Entry]\nMimeType=z\n",
       std::nullopt, std::nullopt, "[Desktop Entry]\nA=1\nMimeType=M\nExec=E\n[Desktop Entry]\nMimeType=z\n"},
      {"no final line feed", "[Desktop Entry]\nExec=x", std::nullopt, "x",
       "[Desktop Entry]\nMimeType=M\nExec=E"},
      {"only the header", "[Desktop Entry]", std::nullopt, std::nullopt, "[Desktop Entry]\nMimeType=M\nExec=E"},
      {"blanks and tabs around", "  [Desktop Entry]  \n\tExec\t=\ta=b\t\n\n", std::nullopt, "a=b",
       "  [Desktop Entry]  \nMimeType=M\nExec=E\n\n"},
      {"another section first", "# top\n\n[Other]\nExec=o\n[Desktop Entry]\nExec=\n\n", std::nullopt, "",
       "# top\n\n[Other]\nExec=o\n[Desktop Entry]\nMimeType=M\nExec=E\n\n"},
      {"a section named like the key", "[Exec]\nExec=1\n[Desktop Entry]\nNoDisplay=true\n", std::nullopt,
       std::nullopt, "[Exec]\nExec=1\n[Desktop Entry]\nNoDisplay=true\nMimeType=M\nExec=E\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto merged = merge(c.before);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->mime, c.mime);
    EXPECT_EQ(merged->exec, c.exec);
    EXPECT_EQ(merged->text, c.after);
  }
}

TEST(DesktopEntryFile, ReadsOnlyIniFilesAndKeepsThemAsTheyWere) {
  for (const std::string text : {"", "\n\n", "# only\n", "[A]\nk=v", "[A]\n\n# x", "[A]\r\n"}) {
    SCOPED_TRACE(text);
    const auto file = DesktopEntryFile::parse(text);
    if (text == "[A]\r\n") {
      EXPECT_FALSE(file) << "a header ends in its bracket";
      continue;
    }
    ASSERT_TRUE(file);
    EXPECT_EQ(file->text(), text);
    EXPECT_FALSE(file->has_section(kSection));
  }
  for (const std::string text : {"x\n", "Exec=x\n[Desktop Entry]\n", "[]\n", "[Desktop Entry]\n=v\n", "[A\n"}) {
    EXPECT_FALSE(DesktopEntryFile::parse(text)) << text;
  }
  auto file = DesktopEntryFile::parse("[Exec]\nExec=1\n");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->take("Exec", "Exec"), "1");
  EXPECT_EQ(file->text(), "[Exec]\n") << "a header is no entry";
}

// The file lies in the user's own folder and is read at every start. Ten times the text costs
// about ten times the time and memory, with bounds generous enough never to be reached by
// chance: a cost that grows with the square of the size is ten times over them.
TEST(DesktopEntryFile, TimeAndMemoryGrowInProportionToTheText) {
  struct Shape {
    std::string what;
    std::string (*make)(std::size_t size);
  };
  const Shape shapes[] = {
      {"a long section name before many lines",
       [](std::size_t size) {
         std::string text = "[" + std::string(size / 2, 's') + "]\n";
         while (text.size() < size) text += "k=v\n";
         return text + "[Desktop Entry]\nExec=x\n";
       }},
      {"the keys taken out between other lines",
       [](std::size_t size) {
         std::string text = "[Desktop Entry]\n";
         while (text.size() < size) text += "MimeType=a\nName=b\nExec=c\n";
         return text;
       }},
      {"blank lines",
       [](std::size_t size) { return "[Desktop Entry]\n" + std::string(size, '\n'); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const std::string small = shape.make(100'000), large = shape.make(1'000'000);
    const auto cost = [](const std::string& text) {
      return testing::measure([&] { ASSERT_TRUE(merge(text)); });
    };
    const testing::Cost of_small = cost(small), of_large = cost(large);
    EXPECT_LT(of_large.seconds, 30 * of_small.seconds) << of_small.seconds << " s, then " << of_large.seconds << " s";
    EXPECT_LT(of_large.bytes, 8 * large.size()) << of_small.bytes << " bytes, then " << of_large.bytes;
  }
}

}  // namespace
}  // namespace orvix::platform
