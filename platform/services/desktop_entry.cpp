#include "platform/services/desktop_entry.hpp"

#include <algorithm>

namespace orvix::platform {
namespace {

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

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string exec_argument(std::string_view argument) { return escape_exec(argument, false); }

std::string quoted_exec_argument(std::string_view argument) { return escape_exec(argument, true); }

std::optional<DesktopEntryFile> DesktopEntryFile::parse(std::string_view text) {
  DesktopEntryFile file;
  file.final_newline_ = text.ends_with('\n');
  if (file.final_newline_) text.remove_suffix(1);
  std::string section;
  bool in_section = false;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view raw = text.substr(start, end - start);
    const std::string_view line = trim(raw);
    Line parsed{std::string(raw), section, {}, {}};
    if (line.starts_with('[')) {
      if (!line.ends_with(']') || line.size() < 3) return std::nullopt;
      section = std::string(line.substr(1, line.size() - 2));
      in_section = true;
      parsed.section = section;
    } else if (!line.empty() && !line.starts_with('#')) {
      const auto equals = line.find('=');
      if (equals == std::string_view::npos || !in_section) return std::nullopt;
      parsed.key = std::string(trim(line.substr(0, equals)));
      parsed.value = std::string(trim(line.substr(equals + 1)));
      if (parsed.key.empty()) return std::nullopt;
    }
    file.lines_.push_back(std::move(parsed));
    start = end + 1;
  }
  if (text.empty()) file.lines_.clear();
  return file;
}

std::optional<std::pair<std::size_t, std::size_t>> DesktopEntryFile::find(
    std::string_view section) const {
  for (std::size_t header = 0; header < lines_.size(); ++header) {
    const Line& line = lines_[header];
    if (!line.key.empty() || line.section != section || !trim(line.text).starts_with('[')) continue;
    std::size_t end = header + 1;
    while (end < lines_.size() && !trim(lines_[end].text).starts_with('[')) ++end;
    return std::pair{header, end};
  }
  return std::nullopt;
}

bool DesktopEntryFile::has_section(std::string_view section) const {
  return find(section).has_value();
}

std::optional<std::string> DesktopEntryFile::take(std::string_view section, std::string_view key) {
  const auto range = find(section);
  if (!range) return std::nullopt;
  std::optional<std::string> value;
  for (std::size_t i = range->second; i-- > range->first;) {
    if (lines_[i].key != key) continue;
    if (!value) value = lines_[i].value;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return value;
}

void DesktopEntryFile::append(std::string_view section, std::string_view key,
                              std::string_view value) {
  const auto range = find(section);
  if (!range) return;
  std::size_t after = range->first + 1;
  for (std::size_t i = range->first + 1; i < range->second; ++i) {
    if (!lines_[i].key.empty()) after = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after),
                Line{std::string(key) + "=" + std::string(value), std::string(section),
                     std::string(key), std::string(value)});
}

std::string DesktopEntryFile::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i].text;
  }
  if (final_newline_ && !lines_.empty()) out += '\n';
  return out;
}

}  // namespace orvix::platform
