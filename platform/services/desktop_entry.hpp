// Desktop entry files: the escaping of Exec values and a reader and writer that changes a few
// entries and keeps everything else (other sections, comments, blank lines) as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvix::platform {

// One argument of an Exec value. An ordinary one stays as it is; one with a blank, a quote, a
// line break or another reserved character is quoted and escaped, so that it can neither
// split into other arguments nor add lines to the entry.
std::string exec_argument(std::string_view argument);
// The same, always between double quotes.
std::string quoted_exec_argument(std::string_view argument);

// Each operation is one pass over the text, so that a file of any shape costs time and memory
// in proportion to its size.
class DesktopEntryFile {
 public:
  // Sections in brackets, then lines of a key, "=" and a value; "#" comments and blank lines.
  // Nothing for any other line, or for an entry before the first section.
  static std::optional<DesktopEntryFile> parse(std::string_view text);

  bool has_section(std::string_view section) const;
  // Takes every entry of the key out of the first section of that name and answers the last
  // value, as written in the file.
  std::optional<std::string> take(std::string_view section, std::string_view key);
  // Adds an entry after the last entry of the first section of that name.
  void append(std::string_view section, std::string_view key, std::string_view value);
  std::string text() const;

 private:
  // Where the first section of that name lies in the lines: from the first byte of its header
  // to the end of its last line, before that line's line feed.
  struct Range {
    std::size_t header, end;
  };
  std::optional<Range> find(std::string_view section) const;
  std::string_view lines_of(Range section) const;

  std::string lines_;  // the lines as in the file, joined by line feeds, without the last one
  bool final_newline_ = false;
};

}  // namespace orvix::platform
