// Decodes the named arguments of one command call from its JSON argument record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvix::platform {

// A key that is missing or null leaves an optional argument absent and a required one
// missing; so does a record that is not a JSON object. A raw byte payload in place of the
// record makes every argument an error. Errors read
// "invalid args `{key}` for command `{command}`: {reason}".
class CommandArgs {
 public:
  // The record must outlive the reader.
  CommandArgs(std::string_view command, const nlohmann::json& record);

  std::expected<std::string, std::string> required_text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<bool, std::string> required_bool(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
  std::expected<std::uint32_t, std::string> required_u32(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, std::string> optional_u64(std::string_view key) const;
  std::expected<std::optional<std::vector<std::string>>, std::string> optional_text_list(
      std::string_view key) const;

 private:
  // Reads one present, non-null value, or says why it does not fit.
  template <class T>
  using Reader = std::expected<T, std::string> (*)(const nlohmann::json&);
  template <class T>
  std::expected<T, std::string> required(std::string_view key, Reader<T> read) const;
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key,
                                                        Reader<T> read) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  const nlohmann::json& record_;
};

}  // namespace orvix::platform
