// C++ source text for values the generator writes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::config {

// A string literal; every byte outside printable ASCII becomes an octal escape.
std::string cpp_string(std::string_view bytes);
// {"a", "b"}
std::string cpp_strings(const std::vector<std::string>& texts);
// An initializer of unsigned char values, twenty to a line.
std::string cpp_bytes(std::span<const unsigned char> bytes);

}  // namespace orvix::config
