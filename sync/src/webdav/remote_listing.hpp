// The remote tree under the base folder, read one folder at a time with PROPFIND (depth 1).
// An XML parser that resolves namespaces reads each answer: its response blocks and the
// values of their DAV: properties.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/entries.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace orvix::sync {

// Everything under the client's remote base folder, or the first error met.
std::expected<RemoteListing, std::string> list_remote(WebDavClient& client);

// What one folder (its relative path) holds, its own block left out; any answer that is not
// a complete listing of it, a 404 too, is an error. `skipped`, when given, counts the members
// left out for names that are never synced.
std::expected<std::vector<RemoteEntry>, std::string> list_folder(WebDavClient& client, const std::string& folder,
                                                                 std::size_t* skipped = nullptr);

// The entries of one PROPFIND answer for `folder` (its relative path), in document order.
// An answer that is no complete listing of that folder is an error, never a shorter list:
// whatever read_blocks refuses, no response element at all, a block with more than one href
// or one that does not describe its resource, a block for anything but the folder itself and
// its direct members, no block for the folder itself or one that does not mark it as a
// folder, a path named both as a folder and as a file, an href with blanks around it, or a
// collection element holding text. A file without an ETag gets the change token of its
// length and last-modified text instead. `skipped`, when given, counts the members left out
// for names that are never synced.
std::expected<std::vector<RemoteEntry>, std::string> read_multistatus(std::string_view body,
                                                                     std::span<const std::string> base_segments,
                                                                     std::string_view folder,
                                                                     std::size_t* skipped = nullptr);

// The file at `path` (its relative path) as a PROPFIND of depth 0 reports it: the answer's one
// block, read as its folder's listing reads its members; any other answer is an error.
std::expected<RemoteEntry, std::string> read_file_answer(std::string_view body,
                                                         std::span<const std::string> base_segments,
                                                         std::string_view path);
std::expected<RemoteEntry, std::string> stat_remote_file(WebDavClient& client, const std::string& path);

}  // namespace orvix::sync
