// JSON as this program's own files hold it: read strictly, written in one pretty form.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvix::base {

// Objects keep their members in the order they were read or added.
using Json = nlohmann::ordered_json;

// Deeper nesting is an error when reading: no file of ours comes near it, and a value nested
// much deeper would overflow the stack of every routine that walks or writes it.
inline constexpr std::size_t json_nesting_limit = 256;

// Where the values of a parsed text begin, for the error texts of its readers (a value of
// the wrong type, say): filled by a parse, then asked about the values of its result.
class JsonLocations {
 public:
  struct Position {
    std::size_t line = 1, column = 1;  // both from 1; columns count bytes
  };
  // "line L, column C" of a value of the parsed tree. The top-level value moves with the
  // result, so any value not found is taken for it.
  std::string of(const Json& value) const;

 private:
  friend class JsonLocationsBuilder;
  std::unordered_map<const Json*, Position> nested_;
  Position top_;
};

// Parses one JSON value. Besides the grammar's own errors, a key repeated within one object,
// nesting deeper than the limit and anything but white space after the value are errors. The error text names the problem
// and its line and column ("parse error at line L, column C: ..."); it never repeats the
// text's values. With `locations`, where each value begins is kept there.
std::expected<Json, std::string> parse_json_strict(std::string_view text, JsonLocations* locations = nullptr);
// Parses as nlohmann's own parser does, a repeated key keeping its last value; a text that
// does not parse, or nests deeper than the limit, gives a discarded value.
nlohmann::json parse_json_lenient(std::string_view text);

// A JSON text that a script wrote, its lone surrogates as U+FFFD. A script's strings are
// UTF-16, where a surrogate may stand alone, and JSON.stringify writes one as an escape
// ("\ud800") that no reader of UTF-8 text takes. Each such escape becomes "\ufffd", as a
// script's text becomes UTF-8 everywhere else (a form's submission, TextEncoder); pairs and
// everything else stay as they were.
std::string replace_lone_surrogate_escapes(std::string_view text);

// The same for a whole file; a file that cannot be read gives the operating system's text.
std::expected<Json, std::string> read_json_file(const std::filesystem::path& path,
                                                JsonLocations* locations = nullptr);

// One member of a JSON object as the text holds it: its key as read, and its key and its
// value as they stand in the text, from their first byte to their last.
struct JsonMemberText {
  std::string key;
  std::string_view key_text;
  std::string_view value_text;
};
// The members of a text holding one JSON object, in their order, a repeated key as often as
// it comes. The text is checked as parse_json_lenient reads it, nesting limit included, but
// numbers are only checked, not read: one beyond a double's range (1e400) is no error.
std::expected<std::vector<JsonMemberText>, std::string> split_json_object(std::string_view text);

// The form of every file this program writes: each member and element on its own line,
// indented two spaces per level, ": " after a key, "{}" and "[]" when empty, no newline at
// the end; non-ASCII as UTF-8 (text that is not UTF-8 gets U+FFFD for each bad sequence).
std::string write_json_pretty(const Json& value);

// Appends a member to an object without the linear search of Json's own insertion, which
// makes objects of many thousand members quadratic to build. The key must be new.
void append_member(Json& object, std::string key, Json value);

}  // namespace orvix::base
