/*
 * Reads typed values out of a command's argument record and words each failure for the page.
 * Per-type readers turn one JSON value into a string, boolean, unsigned integer or list of
 * strings, or else give a reason. optional looks the key up, treating a missing key or a null as
 * absent, and wraps the reason with the key and command name. required builds on optional and
 * tells a key given as null, reported with the reader's own type error, from a key left out.
 */
#include "platform/webview/command_args.hpp"

#include <cmath>

namespace orvix::platform {
namespace {

using nlohmann::json;

std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::binary: return "binary data";
    // Every kind of number, integer or floating point, shares this one wording.
    default: return "a number";
  }
}

std::string wrong_type(std::string_view expected, const json& found) {
  return "expected " + std::string(expected) + ", found " + std::string(kind_of(found));
}

// The value as an integer from 0 to max, or the reason it is none.
std::expected<std::uint64_t, std::string> unsigned_integer(const json& value, std::uint64_t max,
                                                           std::string_view expected) {
  const auto out_of_range = [&] {
    return std::unexpected(value.dump() + " is out of range for " + std::string(expected));
  };
  // The nlohmann parser stores non-negative integers as unsigned, so this is the usual path;
  // 4294967296 against the 32-bit max 4294967295 is out of range.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= max) return n;
    return out_of_range();
  }
  if (value.is_number_integer()) {  // negative, or "-0"
    // Only negative integers reach this point, and zero only as "-0", which is taken as 0; -1 is
    // out of range.
    if (value.get<std::int64_t>() == 0) return 0;
    return out_of_range();
  }
  if (value.is_number_float()) {
    // A JSON integer beyond 64 bits arrives as floating point too; every other one written
    // with a fraction, a decimal point or an exponent (5.0, 1e3, -0.0) is no JSON integer.
    const double d = value.get<double>();
    // 2.5 fails here as a number with a fraction.
    if (std::trunc(d) != d) {
      return std::unexpected("expected " + std::string(expected) + ", found a number with a fraction");
    }
    // max + 1 is exact in a double for both widths used here.
    if (d >= static_cast<double>(max) + 1.0) return out_of_range();
    return std::unexpected("expected " + std::string(expected) +
                           ", found a number with a decimal point or an exponent");
  }
  return std::unexpected(wrong_type(expected, value));
}

std::expected<std::string, std::string> as_text(const json& value) {
  if (!value.is_string()) return std::unexpected(wrong_type("a string", value));
  return value.get<std::string>();
}

std::expected<bool, std::string> as_bool(const json& value) {
  if (!value.is_boolean()) return std::unexpected(wrong_type("a boolean", value));
  return value.get<bool>();
}

std::expected<std::uint32_t, std::string> as_u32(const json& value) {
  auto n = unsigned_integer(value, UINT32_MAX, "an unsigned 32-bit integer");
  if (!n) return std::unexpected(n.error());
  // The cast loses no bits, because unsigned_integer already capped the value at UINT32_MAX.
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::uint64_t, std::string> as_u64(const json& value) {
  return unsigned_integer(value, UINT64_MAX, "an unsigned 64-bit integer");
}

std::expected<std::vector<std::string>, std::string> as_text_list(const json& value) {
  constexpr std::string_view expected = "a list of strings";
  if (!value.is_array()) return std::unexpected(wrong_type(expected, value));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      // For ["a", 3] the reason reads "expected a list of strings, found a number at index 1".
      return std::unexpected(wrong_type(expected, value[i]) + " at index " + std::to_string(i));
    }
    texts.push_back(value[i].get<std::string>());
  }
  return texts;
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, const json& record)
    : command_(command), record_(record) {}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
         std::string(reason);
}

template <class T>
std::expected<std::optional<T>, std::string> CommandArgs::optional(std::string_view key,
                                                                   Reader<T> read) const {
  // A binary record is refused whatever the key; any other record that is not an object simply has
  // no keys, so every lookup is absent.
  if (record_.is_binary()) {
    return std::unexpected(invalid(key, "command " + command_ + " expected a value for key " +
                                            std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  if (!record_.is_object()) return std::nullopt;
  const auto it = record_.find(key);
  // A null counts as absent, so an optional key may be sent as null.
  if (it == record_.end() || it->is_null()) return std::nullopt;
  auto value = read(*it);
  if (!value) return std::unexpected(invalid(key, value.error()));
  return std::move(*value);
}

template <class T>
std::expected<T, std::string> CommandArgs::required(std::string_view key, Reader<T> read) const {
  auto value = optional(key, read);
  if (!value) return std::unexpected(value.error());
  if (*value) return std::move(**value);
  if (record_.is_object() && record_.contains(key)) {  // present but null
    // read(nullptr) hands the reader a JSON null so that its own wording is reused, such as
    // "expected a string, found null".
    return std::unexpected(invalid(key, read(nullptr).error()));
  }
  // For command x without key event this gives "invalid args `event` for command `x`: command x
  // missing required key event".
  return std::unexpected(
      invalid(key, "command " + command_ + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> CommandArgs::required_text(std::string_view key) const {
  return required<std::string>(key, as_text);
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(
    std::string_view key) const {
  return optional<std::string>(key, as_text);
}

std::expected<bool, std::string> CommandArgs::required_bool(std::string_view key) const {
  return required<bool>(key, as_bool);
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_bool(
    std::string_view key) const {
  return optional<bool>(key, as_bool);
}

std::expected<std::uint32_t, std::string> CommandArgs::required_u32(std::string_view key) const {
  return required<std::uint32_t>(key, as_u32);
}

std::expected<std::optional<std::uint64_t>, std::string> CommandArgs::optional_u64(
    std::string_view key) const {
  return optional<std::uint64_t>(key, as_u64);
}

std::expected<std::optional<std::vector<std::string>>, std::string>
CommandArgs::optional_text_list(std::string_view key) const {
  return optional<std::vector<std::string>>(key, as_text_list);
}

}  // namespace orvix::platform
