// Writing whole files, with the operating system's error text on failure.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvix::platform {

// Creates or truncates the file and writes the bytes in place.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the parent folders, writes a sibling temporary file, flushes it to disk and renames
// it over the target, so that a crash or a full disk never leaves a truncated file behind.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace orvix::platform
