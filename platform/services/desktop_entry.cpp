/*
 * Escapes Exec arguments and edits desktop-entry text in place rather than rebuilding it from
 * parsed values. parse checks every line with classify and keeps the text without one final
 * newline. find, lines_of, take and append then work on byte offsets into that text, where a
 * section runs from its header line to just before the next header. text() puts the final newline
 * back when there was one and text remains.
 */
#include "platform/services/desktop_entry.hpp"

#include <algorithm>

namespace orvix::platform {
namespace {

// Quotes when asked to or when a reserved character appears, and always doubles '%': "a%b" gives
// "a%%b". Inside quotes, double quote, backtick, '$' and backslash get Exec's backslash, doubled
// again for the string value, so "$" becomes two backslashes and "$", and one backslash becomes
// four. '\r' is not reserved, so it is escaped even without quotes.
std::string escape_exec(std::string_view argument, bool quote) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#`()";
  quote = quote || argument.find_first_of(reserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      out += "\\\\";  // the Exec escape, itself escaped once more as a string value
      if (c == '\\') out += "\\\\";
      else out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  if (quote) out += '"';
  return out;
}

// Only spaces and tabs are trimmed; an all-blank line gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One line as the reader sees it.
struct Line {
  enum class Kind { Header, Entry, Other, Invalid } kind = Kind::Other;
  std::string_view name;   // a header's section, an entry's key
  std::string_view value;  // an entry's value
};

// Leading blanks are trimmed first, so an indented header still counts. "[]" is invalid because a
// header needs at least one character of name. Blank and '#' lines are Other, and a line with no
// '=' or an empty key is Invalid.
Line classify(std::string_view raw) {
  const std::string_view line = trim(raw);
  if (line.starts_with('[')) {
    if (!line.ends_with(']') || line.size() < 3) return {Line::Kind::Invalid, {}, {}};
    return {Line::Kind::Header, line.substr(1, line.size() - 2), {}};
  }
  if (line.empty() || line.starts_with('#')) return {};
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return {Line::Kind::Invalid, {}, {}};
  const std::string_view key = trim(line.substr(0, equals));
  if (key.empty()) return {Line::Kind::Invalid, {}, {}};
  return {Line::Kind::Entry, key, trim(line.substr(equals + 1))};
}

// Calls visit(offset, line) for each line of the text, in order, while it answers true.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  // Offsets count from the start of the text. Text without '\n' is visited once, empty text once
  // as an empty line, and a trailing '\n' yields a final empty line.
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (!visit(start, text.substr(start, end - start)) || end == text.size()) return;
    start = end + 1;
  }
}

}  // namespace

std::string exec_argument(std::string_view argument) { return escape_exec(argument, false); }

std::string quoted_exec_argument(std::string_view argument) { return escape_exec(argument, true); }

std::optional<DesktopEntryFile> DesktopEntryFile::parse(std::string_view text) {
  DesktopEntryFile file;
  // Dropping one final newline keeps for_each_line from visiting an empty last line.
  file.final_newline_ = text.ends_with('\n');
  if (file.final_newline_) text.remove_suffix(1);
  bool valid = true, in_section = false;
  for_each_line(text, [&](std::size_t, std::string_view raw) {
    const Line line = classify(raw);
    in_section = in_section || line.kind == Line::Kind::Header;
    // The walk stops at the first false, so valid ends false only for an Invalid line or for an
    // entry before any header; comments and blank lines before the first header are allowed.
    valid = line.kind != Line::Kind::Invalid && (in_section || line.kind != Line::Kind::Entry);
    return valid;
  });
  if (!valid) return std::nullopt;
  file.lines_ = text;
  return file;
}

// The first header with the name wins. Its range ends at the '\n' just before the next header, or
// at the end of the text: in "[A]\nk=v\n[B]", "A" spans offsets 0 to 7, and lines_of gives
// "[A]\nk=v".
std::optional<DesktopEntryFile::Range> DesktopEntryFile::find(std::string_view section) const {
  std::optional<Range> found;
  for_each_line(lines_, [&](std::size_t start, std::string_view raw) {
    const Line line = classify(raw);
    if (line.kind != Line::Kind::Header) return true;
    if (found) {
      found->end = start - 1;
      return false;
    }
    if (line.name == section) found = Range{start, lines_.size()};
    return true;
  });
  return found;
}

std::string_view DesktopEntryFile::lines_of(Range section) const {
  return std::string_view(lines_).substr(section.header, section.end - section.header);
}

bool DesktopEntryFile::has_section(std::string_view section) const {
  return find(section).has_value();
}

// Removes every entry of the key in the section and returns the value of the last one. A missing
// section changes nothing; a missing key rebuilds the same text and returns nullopt.
// "[A]\nk=1\nx=2\nk=3" becomes "[A]\nx=2" and returns "3".
std::optional<std::string> DesktopEntryFile::take(std::string_view section, std::string_view key) {
  const auto range = find(section);
  if (!range) return std::nullopt;
  // The lines before the section, then the section's without the key's, then the rest.
  std::string kept;
  kept.reserve(lines_.size());
  kept.append(lines_, 0, range->header);
  std::optional<std::string_view> last;
  for_each_line(lines_of(*range), [&](std::size_t start, std::string_view raw) {
    if (start > 0) {  // the header stays
      const Line line = classify(raw);
      if (line.kind == Line::Kind::Entry && line.name == key) {
        last = line.value;
        return true;
      }
      // Each kept line after the header is joined with '\n', so removed lines take their line
      // break with them.
      kept += '\n';
    }
    kept += raw;
    return true;
  });
  std::optional<std::string> value;
  // last points into the old lines_, so it is copied before lines_ is replaced below.
  if (last) value = std::string(*last);  // before the text it points into goes
  kept.append(lines_, range->end);
  lines_ = std::move(kept);
  return value;
}

// A missing section is a no-op. The key and value are inserted as given, with no check or
// escaping.
void DesktopEntryFile::append(std::string_view section, std::string_view key,
                              std::string_view value) {
  const auto range = find(section);
  if (!range) return;
  // After the header, or after the section's last entry.
  std::size_t after = 0;
  for_each_line(lines_of(*range), [&](std::size_t start, std::string_view raw) {
    // Comments and blank lines after the last entry stay below the new one: in "[A]\nk=v\n# c",
    // after is 7, giving "[A]\nk=v\nx=1\n# c".
    if (start == 0 || classify(raw).kind == Line::Kind::Entry) after = range->header + start + raw.size();
    return true;
  });
  lines_.insert(after, "\n" + std::string(key) + "=" + std::string(value));
}

std::string DesktopEntryFile::text() const {
  return final_newline_ && !lines_.empty() ? lines_ + "\n" : lines_;
}

}  // namespace orvix::platform
