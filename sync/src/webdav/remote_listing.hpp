// The remote tree under the base folder, read one folder at a time with PROPFIND (depth 1).
// Answers are read with a few patterns, not an XML parser.
#pragma once

#include <expected>
#include <optional>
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

// The entries of one PROPFIND answer for `folder` (its relative path), in document order;
// no value when the answer holds no response element at all.
std::optional<std::vector<RemoteEntry>> read_multistatus(std::string_view body,
                                                         std::span<const std::string> base_segments,
                                                         std::string_view folder);

// The property template compiled with `tag` put in: group 1 is the element's text.
Pattern prop_regex(std::string_view tag);
const Pattern& init_response_regex();
const Pattern& init_collection_regex();
const Pattern& init_href_regex();
const Pattern& init_etag_regex();
const Pattern& init_contentlength_regex();

}  // namespace orvix::sync
