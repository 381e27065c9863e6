// A PROPFIND answer read with an XML parser that resolves namespaces: the multistatus
// element's own response blocks, one at a time, each with the values its properties report.
// Only elements of the DAV: namespace count: a dead property that another client set under
// the same name in another namespace ({urn:x}getetag, {urn:x}resourcetype) is no property
// of the resource.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::sync {

// What one response block says, its texts as the parser gives them (references resolved,
// line ends normalised).
struct BlockValues {
  std::size_t hrefs = 0;              // its own href elements
  std::string href;                   // the text of the first
  std::optional<std::string> status;  // the text of its own status element
  bool described = false;             // a propstat reports values: status 200, or none stated
  bool typed = false;                 // a resourcetype under any propstat
  bool typed_reported = false;        // a resourcetype under a propstat that reports values
  // The texts of the first getetag, getcontentlength, getlastmodified and resourcetype's
  // collection element under a propstat that reports values.
  std::optional<std::string> etag, content_length, last_modified, collection;
};

// The code of a status line such as "HTTP/1.1 404 Not Found"; none when the text is no such line.
std::optional<int> status_code(std::string_view line);

// Takes one block, as soon as it has ended.
using BlockTaker = std::function<void(BlockValues&&)>;

// Hands every response child of the answer's multistatus element to `take`, in document
// order, and returns how many there were. The whole text must be well-formed XML with its
// namespaces declared; a document type declaration (through which an entity could stand for
// a name), a comment or processing instruction, a CDATA section or element inside an href,
// getetag, getcontentlength, getlastmodified or collection element, a root that is no
// multistatus, a multistatus child that is neither a response nor its description, elements
// nested deeper than 256 levels, or an answer the parser could read only with more memory
// than the answer's size (and a little more) is an error, and so is a text cut short. DAV:
// element names match in any ASCII case. Time is linear in the text's size; memory too, with the parser's
// share bounded as said.
std::expected<std::size_t, std::string> read_blocks(std::string_view text, const BlockTaker& take);

}  // namespace orvix::sync
