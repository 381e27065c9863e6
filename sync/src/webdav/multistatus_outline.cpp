#include "sync/src/webdav/multistatus_outline.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>

#include "base/ascii.hpp"

namespace orvix::sync {
namespace {

// An answer nests some ten levels deep. The parser keeps each open element, at some fifty
// times its tag's size: without a limit, an answer of 256 MiB of opening tags would take
// gigabytes.
constexpr std::size_t kNestingLimit = 256;

// What an open element is to the outline; every element it does not look into is Other.
enum class Role {
  Other,
  Multistatus,
  Response,
  Href,
  Status,
  Propstat,
  Prop,
  PropstatStatus,
  Etag,
  ContentLength,
  ResourceType,
  Collection
};

bool is_named(std::string_view name, std::string_view lower) {
  const auto colon = name.rfind(':');
  return base::equals_ignoring_case(colon == std::string_view::npos ? name : name.substr(colon + 1), lower);
}

struct Outliner {
  XML_Parser parser;
  std::vector<Role> open;
  std::vector<ResponseOutline> blocks;
  std::optional<std::string> refusal;  // why a handler stopped the parser

  std::size_t event_begin() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)); }
  std::size_t event_end() const { return event_begin() + static_cast<std::size_t>(XML_GetCurrentByteCount(parser)); }

  void refuse(std::string why) {
    if (!refusal) refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  Role role_of(std::string_view name) {
    if (open.empty()) return root_role(name);
    switch (open.back()) {
      case Role::Multistatus:
        return role_in_multistatus(name);
      case Role::Response:
        return role_in_response(name);
      case Role::Propstat:
        return role_in_propstat(name);
      case Role::Prop:
        return role_in_prop(name);
      case Role::ResourceType:
        return is_named(name, "collection") ? first(propstat().collection, Role::Collection) : Role::Other;
      default:
        return Role::Other;
    }
  }

  Role root_role(std::string_view name) {
    if (is_named(name, "multistatus")) return Role::Multistatus;
    refuse("no multistatus");
    return Role::Other;
  }

  Role role_in_multistatus(std::string_view name) {
    if (is_named(name, "response")) {
      blocks.emplace_back();
      return Role::Response;
    }
    // Anything else there may hold a member the listing would miss.
    if (!is_named(name, "responsedescription")) {
      refuse("the answer could not be read: an element other than a response block in the multistatus");
    }
    return Role::Other;
  }

  Role role_in_response(std::string_view name) {
    ResponseOutline& block = blocks.back();
    if (is_named(name, "href")) {
      block.hrefs.push_back({event_begin(), 0});
      return Role::Href;
    }
    if (is_named(name, "status")) {
      block.status.emplace();
      return Role::Status;
    }
    if (is_named(name, "propstat")) {
      block.propstats.emplace_back();
      return Role::Propstat;
    }
    return Role::Other;
  }

  Role role_in_propstat(std::string_view name) {
    if (is_named(name, "prop")) return Role::Prop;
    if (!is_named(name, "status")) return Role::Other;
    propstat().status.emplace();
    return Role::PropstatStatus;
  }

  Role role_in_prop(std::string_view name) {
    if (is_named(name, "resourcetype")) {
      propstat().has_resource_type = true;
      return Role::ResourceType;
    }
    if (is_named(name, "getetag")) return first(propstat().etag, Role::Etag);
    if (is_named(name, "getcontentlength")) return first(propstat().content_length, Role::ContentLength);
    return Role::Other;
  }

  PropstatOutline& propstat() { return blocks.back().propstats.back(); }

  // An element opening here takes the span when none of its kind came before it.
  Role first(std::optional<MatchSpan>& span, Role role) {
    if (span) return Role::Other;
    span = MatchSpan{event_begin(), 0};
    return role;
  }

  // Inside an element whose text the patterns read: markup there (a CDATA section, an element)
  // they would read as part of the value, or miss the element for it.
  bool in_value() const {
    if (open.empty()) return false;
    const Role role = open.back();
    return role == Role::Href || role == Role::Etag || role == Role::ContentLength || role == Role::Collection;
  }

  void refuse_in_value(std::string_view what) {
    refuse("the answer could not be read: " + std::string(what) +
           " inside an href, getetag, getcontentlength or collection element");
  }

  void started(std::string_view name) {
    if (in_value()) refuse_in_value("an element");
    if (open.size() == kNestingLimit) {
      refuse("the answer could not be read: elements nested deeper than " + std::to_string(kNestingLimit) + " levels");
    }
    open.push_back(role_of(name));
  }

  void ended() {
    const Role role = open.back();
    open.pop_back();
    if (role == Role::Href) blocks.back().hrefs.back().end = event_end();
    if (role == Role::Etag) propstat().etag->end = event_end();
    if (role == Role::ContentLength) propstat().content_length->end = event_end();
    if (role == Role::Collection) propstat().collection->end = event_end();
  }

  void text(std::string_view data) {
    if (open.empty()) return;
    if (open.back() == Role::Status) *blocks.back().status += data;
    if (open.back() == Role::PropstatStatus) *propstat().status += data;
  }

  bool in_block() const { return std::ranges::find(open, Role::Response) != open.end(); }
};

Outliner& outliner(void* data) { return *static_cast<Outliner*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char**) { outliner(data).started(name); }
void on_end(void* data, const XML_Char*) { outliner(data).ended(); }
void on_text(void* data, const XML_Char* text, int length) {
  outliner(data).text(std::string_view(text, static_cast<std::size_t>(length)));
}
void on_comment(void* data, const XML_Char*) { outliner(data).refuse("the answer could not be read: a comment"); }
void on_cdata(void* data) {
  if (outliner(data).in_value()) outliner(data).refuse_in_value("a CDATA section");
}
// The patterns would read its text as markup wherever it stands.
void on_instruction(void* data, const XML_Char*, const XML_Char*) {
  outliner(data).refuse("the answer could not be read: a processing instruction");
}
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  outliner(data).refuse("the answer could not be read: a document type declaration");
}

// The text ended before the document did: a body cut short where the connection closed.
bool is_cut_short(XML_Error error) {
  return error == XML_ERROR_NO_ELEMENTS || error == XML_ERROR_UNCLOSED_TOKEN || error == XML_ERROR_PARTIAL_CHAR ||
         error == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

std::string failure(const Outliner& outline) {
  if (outline.refusal) return *outline.refusal;
  const XML_Error error = XML_GetErrorCode(outline.parser);
  // A closing tag met while a block is the innermost open element: that block never closed.
  if (error == XML_ERROR_TAG_MISMATCH && outline.open.back() == Role::Response) {
    return "incomplete multistatus: a response block is never closed";
  }
  if (is_cut_short(error)) {
    if (outline.in_block()) return "incomplete multistatus: a response block is never closed";
    if (!outline.open.empty()) return "incomplete multistatus: no closing multistatus element";
    return "no multistatus";
  }
  return "the answer could not be read: " + std::string(XML_ErrorString(error)) + " at line " +
         std::to_string(XML_GetCurrentLineNumber(outline.parser)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(outline.parser)) + " of the XML";
}

}  // namespace

std::expected<std::vector<ResponseOutline>, std::string> outline_multistatus(std::string_view text) {
  struct Free {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
  };
  // The text is UTF-8 whatever its declaration says. Expat expands no entity but the five
  // predefined ones and character references without a document type, loads nothing from
  // outside, and the declaration itself is refused.
  const std::unique_ptr<XML_ParserStruct, Free> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return std::unexpected(std::string("the answer could not be read: no memory for its parser"));
  Outliner outline{parser.get(), {}, {}, std::nullopt};
  XML_SetUserData(parser.get(), &outline);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetCommentHandler(parser.get(), on_comment);
  XML_SetStartCdataSectionHandler(parser.get(), on_cdata);
  XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // Expat takes at most INT_MAX bytes at a time; an answer is read whole in one piece below that.
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t at = 0;;) {
    const std::size_t size = std::min(kPiece, text.size() - at);
    const bool last = at + size == text.size();
    if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(size), last) != XML_STATUS_OK) {
      return std::unexpected(failure(outline));
    }
    if (last) break;
    at += size;
  }
  return std::move(outline.blocks);
}

}  // namespace orvix::sync
