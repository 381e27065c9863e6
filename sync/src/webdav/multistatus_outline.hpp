// The structure of a PROPFIND answer as an XML parser reads it: where the multistatus
// element's own response blocks are, in each what tells whether it describes its resource,
// and where its properties are. The values themselves are read from those elements'
// text afterwards, with the listing's patterns.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/src/webdav/pattern.hpp"

namespace orvix::sync {

// Spans hold an element with both its tags (or its empty-element tag).
struct PropstatOutline {
  std::optional<std::string> status;  // the text of its status element
  bool has_resource_type = false;     // a resourcetype among the properties it reports
  // The first getetag and getcontentlength elements of its prop, and the first collection
  // element of a resourcetype there: a dead property's text or children are none of them.
  std::optional<MatchSpan> etag, content_length, collection;
};

struct ResponseOutline {
  std::vector<MatchSpan> hrefs;       // its own href elements
  std::optional<std::string> status;  // the text of its own status element
  std::vector<PropstatOutline> propstats;
};

// The response children of the answer's multistatus element, in document order. The whole
// text must be well-formed XML; a document type declaration (through which an entity could
// stand for a name), a comment or processing instruction (whose text the patterns would read
// as markup), a CDATA section or element inside an href, getetag, getcontentlength or
// collection element (read as part of its value), a root that is no multistatus, a
// multistatus child that is neither a response nor its description, or elements nested
// deeper than 256 levels is an error, and so is a text cut short. Element names are matched
// by their part after any prefix, in any ASCII case, as the patterns match them; namespaces
// are not resolved. Time and memory are linear in the text's size.
std::expected<std::vector<ResponseOutline>, std::string> outline_multistatus(std::string_view text);

}  // namespace orvix::sync
