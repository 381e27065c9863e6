// The remote tree under the base folder, read one folder at a time with PROPFIND (depth 1).
// An XML parser checks each answer and finds its response blocks and their properties; a few
// patterns read the values of those properties.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/entries.hpp"
#include "sync/src/webdav/pattern.hpp"
#include "sync/src/webdav/webdav_client.hpp"

namespace orvix::sync {

// Everything under the client's remote base folder, or the first error met.
std::expected<RemoteListing, std::string> list_remote(WebDavClient& client);

// What one folder (its relative path) holds, its own block left out; any answer that is not
// a complete listing of it, a 404 too, is an error.
std::expected<std::vector<RemoteEntry>, std::string> list_folder(WebDavClient& client, const std::string& folder);

// The entries of one PROPFIND answer for `folder` (its relative path), in document order.
// An answer that is no complete listing of that folder is an error, never a shorter list: XML
// that is not well-formed (a body cut short, too), a document type declaration, a comment or
// a processing instruction, markup inside an href, getetag, getcontentlength or collection
// element, or a collection element the pattern cannot read, no response element at all, a
// block with more than one href or one that does not describe its resource, a block for anything but the folder itself and its direct members, no block
// for the folder itself or one that does not mark it as a folder, a path named both as a
// folder and as a file, an href holding markup or blanks around it, or a search the pattern
// engine gave up. Read in time linear in the answer's size.
std::expected<std::vector<RemoteEntry>, std::string> read_multistatus(std::string_view body,
                                                                     std::span<const std::string> base_segments,
                                                                     std::string_view folder);

// The file at `path` (its relative path) as a PROPFIND of depth 0 reports it: the answer's one
// block, read as its folder's listing reads its members; any other answer is an error.
std::expected<RemoteEntry, std::string> read_file_answer(std::string_view body,
                                                         std::span<const std::string> base_segments,
                                                         std::string_view path);
std::expected<RemoteEntry, std::string> stat_remote_file(WebDavClient& client, const std::string& path);

// The property template compiled with `tag` put in: group 1 is the element's text.
Pattern prop_regex(std::string_view tag);
// The response-block pattern. The walk takes the multistatus element's own response
// children from the XML parser instead: this pattern would also split a block at a response
// tag inside a CDATA section, and read an unclosed block once for every opening that follows.
const Pattern& init_response_regex();
const Pattern& init_collection_regex();
const Pattern& init_href_regex();
const Pattern& init_etag_regex();
const Pattern& init_contentlength_regex();

}  // namespace orvix::sync
