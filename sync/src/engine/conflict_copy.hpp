// The name of the copy that keeps the local version of a file changed on both sides.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvix::sync {

// "{stem} (conflict {stamp}){extension}" beside the file, the stamp the current UTC time as
// "%Y-%m-%dT%H-%M-%SZ" (no colons, which some file systems refuse). The extension runs from
// the file name's last "."; dots in folder names never count. A copy's name that would pass
// 255 bytes has its stem shortened, at a character boundary, until it fits; where the
// extension alone leaves no room, the whole name counts as the stem.
std::string conflict_copy_name(std::string_view path);
std::string conflict_copy_name(std::string_view path, std::chrono::system_clock::time_point now);

}  // namespace orvix::sync
