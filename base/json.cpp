#include "base/json.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/file_io.hpp"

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

// Builds the value as nlohmann's own parser would, but stops at a key repeated in one object,
// which that parser would silently let the last occurrence win.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    open_.push_back(&place(Json::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& key) override {
    if (!keys_.back().insert(key).second) {
      error_ = "duplicate key " + Json(key).dump();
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

 private:
  bool deeper() {
    if (open_.size() < json_nesting_limit) return true;
    error_ = "nesting deeper than " + std::to_string(json_nesting_limit) + " levels";
    return false;
  }
  bool add(Json value) {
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

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  StrictBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(builder.error());
  if (auto trailing = nul_after_value(text)) return std::unexpected(std::move(*trailing));
  return builder.take();
}

std::expected<Json, std::string> read_json_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_json_strict(*text);
}

std::string write_json_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void append_member(Json& object, std::string key, Json value) {
  object.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

}  // namespace orvix::base
