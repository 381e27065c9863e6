// Whole-file reading and replacing. Errors carry the operating system's text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvix::base {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Creates the folder and every missing one above it (0777 less the umask); an existing
// folder is fine.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

enum class FileAccess {
  Default,  // 0666 less the umask
  Private,  // exactly 0600, from the moment the file exists
};

// Replaces the file's content as one step: the bytes go to a new file in the same folder,
// which is flushed to disk and then renamed over the target. A failure at any point leaves
// the old file as it was and no new file behind. The folder must exist.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes, FileAccess access);

}  // namespace orvix::base
