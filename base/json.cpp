#include "base/json.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"

namespace orvix::base {
namespace {

// nlohmann's text without its identifier ("[json.exception.parse_error.101] ") and without
// the bytes it last read, which may be part of a secret such as a stored password.
std::string grammar_error_text(std::string what, const std::string& last_read) {
  if (const auto end = what.find("] "); what.starts_with('[') && end != what.npos) what.erase(0, end + 2);
  const std::string echo = "; last read: '" + last_read + "'";
  if (const auto at = what.find(echo); at != what.npos) what.erase(at, echo.size());
  return what;
}

std::string at_position(JsonLocations::Position position) {
  return "line " + std::to_string(position.line) + ", column " + std::to_string(position.column);
}

// The text as nlohmann's parser reads it, one byte at a time, counting how far it got.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char* begin, std::size_t* consumed)
      : at_(at), begin_(begin), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *consumed_ = static_cast<std::size_t>(++at_ - begin_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char* begin_;
  std::size_t* consumed_;
};

// Where the value or key that the parser has just read begins. The parser calls the builder
// right after a token: a string has just read its closing quote, a literal its last letter,
// "{" and "[" themselves, a number the byte after it (unless the text ended).
class StartFinder {
 public:
  StartFinder(std::string_view text, const std::size_t& consumed) : text_(text), consumed_(consumed) {}

  std::size_t of_string() const {
    for (std::size_t at = consumed_ - 1; at-- > 0;) {
      if (text_[at] != '"') continue;
      std::size_t slashes = 0;
      while (at > slashes && text_[at - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 0) return at;
    }
    return 0;
  }
  std::size_t of_number() const {
    std::size_t at = consumed_;
    if (at > 0 && !is_number_byte(text_[at - 1])) --at;
    while (at > 0 && is_number_byte(text_[at - 1])) --at;
    return at;
  }
  std::size_t of_token(std::size_t length) const { return consumed_ - length; }

  // Line and column of an offset; offsets must come in ascending order.
  JsonLocations::Position position(std::size_t offset) {
    for (; scanned_ < offset; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {line_, offset - line_start_ + 1};
  }

 private:
  static bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  std::string_view text_;
  const std::size_t& consumed_;
  std::size_t scanned_ = 0, line_ = 1, line_start_ = 0;
};

// Builds the value as nlohmann's own parser would, but stops at a key repeated in one object,
// which that parser would silently let the last occurrence win; and notes where each value
// begins, in the order the values come.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(StartFinder& starts) : starts_(starts) {}

  bool null() override { return add(nullptr, starts_.of_token(4)); }
  bool boolean(bool value) override { return add(value, starts_.of_token(value ? 4 : 5)); }
  bool number_integer(number_integer_t value) override { return add(value, starts_.of_number()); }
  bool number_unsigned(number_unsigned_t value) override { return add(value, starts_.of_number()); }
  bool number_float(number_float_t value, const string_t&) override { return add(value, starts_.of_number()); }
  bool string(string_t& value) override { return add(std::move(value), starts_.of_string()); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value)), starts_.of_token(0)); }

  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    value_starts_.push_back(starts_.of_token(1));
    open_.push_back(&place(Json::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) {
      error_ = "parse error at " + at_position(starts_.position(starts_.of_string())) + ": duplicate key " +
               Json(key).dump();
      return false;
    }
    key_ = std::move(key);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!deeper()) return false;
    value_starts_.push_back(starts_.of_token(1));
    open_.push_back(&place(Json::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string& last_read, const nlohmann::detail::exception& error) override {
    error_ = grammar_error_text(error.what(), last_read);
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  const std::vector<std::size_t>& value_starts() const { return value_starts_; }

 private:
  bool deeper() {
    if (open_.size() < json_nesting_limit) return true;
    error_ = "nesting deeper than " + std::to_string(json_nesting_limit) + " levels";
    return false;
  }
  bool add(Json value, std::size_t start) {
    value_starts_.push_back(start);
    place(std::move(value));
    return true;
  }
  // Pointers into open containers stay valid: only the innermost one grows.
  Json& place(Json value) {
    if (open_.empty()) return root_ = std::move(value);
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    append_member(parent, std::move(key_), std::move(value));
    return parent.get_ref<Json::object_t&>().back().second;
  }

  StartFinder& starts_;
  std::vector<std::size_t> value_starts_;
  Json root_;
  std::vector<Json*> open_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
  std::string error_;
};

// nlohmann's reader takes a NUL byte for the end of the text and leaves what follows unread.
// No JSON text holds one, so in a text that parsed it stands after the value.
std::optional<std::string> nul_after_value(std::string_view text) {
  const auto at = text.find('\0');
  if (at == text.npos) return std::nullopt;
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  const auto line_start = text.rfind('\n', at);
  const auto column = at - (line_start == text.npos ? 0 : line_start + 1) + 1;
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": syntax error while parsing value - unexpected NUL byte; expected end of input";
}

}  // namespace

// Pairs the finished tree's values, taken in document order, with their starts.
class JsonLocationsBuilder {
 public:
  static void fill(JsonLocations& locations, const Json& root, const std::vector<std::size_t>& starts,
                   StartFinder& finder) {
    std::size_t next = 0;
    const auto visit = [&](const auto& self, const Json& value) -> void {
      if (next == starts.size()) return;
      const auto position = finder.position(starts[next++]);
      if (&value == &root) {
        locations.top_ = position;
      } else {
        locations.nested_.emplace(&value, position);
      }
      if (value.is_object()) {
        for (const auto& member : value.get_ref<const Json::object_t&>()) self(self, member.second);
      } else if (value.is_array()) {
        for (const auto& element : value.get_ref<const Json::array_t&>()) self(self, element);
      }
    };
    visit(visit, root);
  }
};

std::string JsonLocations::of(const Json& value) const {
  const auto found = nested_.find(&value);
  return at_position(found == nested_.end() ? top_ : found->second);
}

std::expected<Json, std::string> parse_json_strict(std::string_view text, JsonLocations* locations) {
  std::size_t consumed = 0;
  StartFinder starts(text, consumed);
  StrictBuilder builder(starts);
  const CountingIterator first(text.data(), text.data(), &consumed), last(text.data() + text.size(), text.data(), &consumed);
  if (!Json::sax_parse(first, last, &builder)) return std::unexpected(builder.error());
  if (auto trailing = nul_after_value(text)) return std::unexpected(std::move(*trailing));
  Json value = builder.take();
  if (locations) {
    *locations = JsonLocations{};
    JsonLocationsBuilder::fill(*locations, value, builder.value_starts(), starts);
  }
  return value;
}

namespace {

// Reads a text only as deep as the limit: nlohmann's parser, told by its callback to discard
// a value, would read on to the end, its stacks growing with every level.
class NestingCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= json_nesting_limit; }
  bool key(string_t&) override { return true; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= json_nesting_limit; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::size_t depth_ = 0;
};

}  // namespace

nlohmann::json parse_json_lenient(std::string_view text) {
  // Deeper nesting would overflow the stack of whoever copies or writes the value.
  NestingCheck check;
  if (!nlohmann::json::sax_parse(text, &check)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

std::string replace_lone_surrogate_escapes(std::string_view text) {
  // The surrogate of a "\uXXXX" at `at`.
  const auto surrogate_at = [text](std::size_t at) -> std::optional<char32_t> {
    if (text.size() - at < 6 || text.substr(at, 2) != "\\u") return std::nullopt;
    char32_t code = 0;
    for (const char c : text.substr(at + 2, 4)) {
      const int digit = hex_digit_value(c);
      if (digit < 0) return std::nullopt;
      code = code * 16 + static_cast<char32_t>(digit);
    }
    if (code < 0xD800 || code > 0xDFFF) return std::nullopt;
    return code;
  };
  std::string replaced;
  std::size_t copied = 0;
  // Every backslash of a valid text begins an escape within a string.
  for (std::size_t at = text.find('\\'); at != text.npos; at = text.find('\\', at)) {
    const auto code = surrogate_at(at);
    if (!code) {
      at += 2;  // any other escape, whose second character may be a backslash
      continue;
    }
    if (*code <= 0xDBFF) {
      if (const auto low = surrogate_at(at + 6); low && *low >= 0xDC00) {
        at += 12;
        continue;
      }
    }
    replaced.append(text.substr(copied, at - copied)).append("\\ufffd");
    at += 6;
    copied = at;
  }
  if (copied == 0) return std::string(text);
  return replaced.append(text.substr(copied));
}

namespace {

// Walks a JSON text by its grammar, as nlohmann's reader checks it, without building values.
class MemberScanner {
 public:
  // nlohmann's reader skips a byte order mark and takes a NUL byte for the end of the text.
  explicit MemberScanner(std::string_view text) : text_(text.substr(0, text.find('\0'))) {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
  }

  std::expected<std::vector<JsonMemberText>, std::string> object() {
    std::vector<JsonMemberText> members;
    skip_white_space();
    if (!eat('{')) return fail();
    if (!next_is('}')) {
      do {
        JsonMemberText member;
        skip_white_space();
        const std::size_t key_start = at_;
        if (!string(&member.key)) return fail();
        member.key_text = text_.substr(key_start, at_ - key_start);
        if (!colon()) return fail();
        const std::size_t value_start = at_;
        if (!value(2)) return fail();
        member.value_text = text_.substr(value_start, at_ - value_start);
        members.push_back(std::move(member));
        skip_white_space();
      } while (eat(','));
      if (!eat('}')) return fail();
    }
    skip_white_space();
    if (at_ != text_.size()) return fail();
    return members;
  }

 private:
  std::unexpected<std::string> fail() const {
    return std::unexpected(error_.empty() ? "syntax error at byte " + std::to_string(at_ + 1) : error_);
  }

  void skip_white_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool eat(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // White space, then the closing bracket of an empty container, which is taken.
  bool next_is(char close) {
    skip_white_space();
    return eat(close);
  }
  bool colon() {
    skip_white_space();
    if (!eat(':')) return false;
    skip_white_space();
    return true;
  }

  // One value at the given nesting depth; the top-level object is at depth 1.
  bool value(std::size_t depth) {
    if (at_ == text_.size()) return false;
    switch (text_[at_]) {
      case '{':
      case '[':
        return container(depth);
      case '"':
        return string(nullptr);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }
  bool container(std::size_t depth) {
    if (depth > json_nesting_limit) {
      error_ = "nesting deeper than " + std::to_string(json_nesting_limit) + " levels";
      return false;
    }
    const bool object = text_[at_++] == '{';
    const char close = object ? '}' : ']';
    if (next_is(close)) return true;
    do {
      skip_white_space();
      if (object && !(string(nullptr) && colon())) return false;
      if (!value(depth + 1)) return false;
      skip_white_space();
    } while (eat(','));
    return eat(close);
  }
  bool word(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }
  bool number() {
    eat('-');
    if (!eat('0') && digits() == 0) return false;
    if (eat('.') && digits() == 0) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (digits() == 0) return false;
    }
    return true;
  }
  std::size_t digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_ascii_digit(text_[at_])) ++at_;
    return at_ - start;
  }

  // A string, its text decoded into `decoded` when one is given.
  bool string(std::string* decoded) {
    if (!eat('"')) return false;
    for (std::size_t run = at_;;) {
      if (at_ == text_.size()) return false;
      const char c = text_[at_];
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '"' && c != '\\') {
        ++at_;
        continue;
      }
      // The bytes since the last escape: no escape splits a character, so each run is whole.
      const std::string_view bytes = text_.substr(run, at_ - run);
      if (!is_valid_utf8(bytes)) return false;
      if (decoded) decoded->append(bytes);
      ++at_;
      if (c == '"') return true;
      if (!escape(decoded)) return false;
      run = at_;
    }
  }
  bool escape(std::string* decoded) {
    if (at_ == text_.size()) return false;
    const char c = text_[at_++];
    constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
    if (const auto simple = from.find(c); simple != from.npos) {
      if (decoded) *decoded += to[simple];
      return true;
    }
    if (c != 'u') return false;
    auto code = hex4();
    if (!code || (*code >= 0xDC00 && *code <= 0xDFFF)) return false;
    if (*code >= 0xD800 && *code <= 0xDBFF) {
      if (!word("\\u")) return false;
      const auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (decoded) append_utf8(*decoded, *code);
    return true;
  }
  std::optional<char32_t> hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    char32_t code = 0;
    for (const char c : text_.substr(at_, 4)) {
      const int digit = hex_digit_value(c);
      if (digit < 0) return std::nullopt;
      code = code * 16 + static_cast<char32_t>(digit);
    }
    at_ += 4;
    return code;
  }

  const std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

std::expected<std::vector<JsonMemberText>, std::string> split_json_object(std::string_view text) {
  return MemberScanner(text).object();
}

std::expected<Json, std::string> read_json_file(const std::filesystem::path& path, JsonLocations* locations) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_json_strict(*text, locations);
}

std::string write_json_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void append_member(Json& object, std::string key, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

}  // namespace orvix::base
