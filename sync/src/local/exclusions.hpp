// The user's exclusion patterns: a pattern without "/" names a file or folder at any depth,
// one with "/" a path counted from the top of the sync folder; "*" and "?" are wildcards.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/entries.hpp"

namespace orvix::sync {

// True when some pattern covers the path or a folder above it.
bool is_excluded(std::string_view path, std::span<const std::string> patterns);
// Whether one pattern segment matches one whole path segment, character by character.
bool glob_match(std::span<const char32_t> pattern, std::span<const char32_t> segment);
// The Unicode scalar values of a text, the input of glob_match.
std::vector<char32_t> to_char_vec(std::string_view text);

void retain_unexcluded_local(LocalScan& scan, std::span<const std::string> patterns);
void retain_unexcluded_remote(RemoteListing& listing, std::span<const std::string> patterns);

}  // namespace orvix::sync
