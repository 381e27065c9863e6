#include "sync/src/webdav/multistatus_outline.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace orvix::sync {
namespace {

// An answer nests some ten levels deep. The parser keeps each open element, at some fifty
// times its tag's size: without a limit, an answer of 256 MiB of opening tags would take
// gigabytes.
constexpr std::size_t kNestingLimit = 256;

// Between a namespace and an element's local name in the names the parser reports. A local
// name holds no blank, so the name's last blank ends its namespace.
constexpr XML_Char kSeparator = ' ';
constexpr std::string_view kDav = "DAV:";

// What an open element is to the reader; every element it does not look into is Other.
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
  LastModified,
  ResourceType,
  Collection
};

// Whether the parser's name is the DAV: element `lower`, in any ASCII case.
bool is_dav(std::string_view name, std::string_view lower) {
  const auto separator = name.rfind(kSeparator);
  return separator != std::string_view::npos && name.substr(0, separator) == kDav &&
         base::equals_ignoring_case(name.substr(separator + 1), lower);
}

// The values of the propstat being read: whether they are reported is known only at its end,
// since its status comes after its prop.
struct PropstatValues {
  std::optional<std::string> status;
  bool typed = false;
  std::optional<std::string> etag, content_length, last_modified, collection;
};

// Whether a propstat reports the values of its properties: with the status 200, or without a
// status element, since no status says otherwise.
bool reports(const PropstatValues& propstat) { return !propstat.status || status_code(*propstat.status) == 200; }

void take_first(std::optional<std::string>& kept, std::optional<std::string>& offered) {
  if (!kept && offered) kept = std::move(offered);
}

struct Reader {
  XML_Parser parser;
  const BlockTaker& take;
  std::vector<Role> open;
  BlockValues block;
  PropstatValues propstat;
  std::size_t blocks = 0;
  std::optional<std::string> refusal;  // why a handler stopped the parser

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
        return is_dav(name, "collection") ? first(propstat.collection, Role::Collection) : Role::Other;
      default:
        return Role::Other;
    }
  }

  Role root_role(std::string_view name) {
    if (is_dav(name, "multistatus")) return Role::Multistatus;
    refuse("no multistatus");
    return Role::Other;
  }

  Role role_in_multistatus(std::string_view name) {
    if (is_dav(name, "response")) {
      block = {};
      return Role::Response;
    }
    // Anything else there may hold a member the listing would miss.
    if (!is_dav(name, "responsedescription")) {
      refuse("the answer could not be read: an element other than a response block in the multistatus");
    }
    return Role::Other;
  }

  Role role_in_response(std::string_view name) {
    if (is_dav(name, "href")) {
      ++block.hrefs;
      return Role::Href;
    }
    if (is_dav(name, "status")) {
      block.status.emplace();
      return Role::Status;
    }
    if (is_dav(name, "propstat")) {
      propstat = {};
      return Role::Propstat;
    }
    return Role::Other;
  }

  Role role_in_propstat(std::string_view name) {
    if (is_dav(name, "prop")) return Role::Prop;
    if (!is_dav(name, "status")) return Role::Other;
    propstat.status.emplace();
    return Role::PropstatStatus;
  }

  Role role_in_prop(std::string_view name) {
    if (is_dav(name, "resourcetype")) {
      propstat.typed = true;
      return Role::ResourceType;
    }
    if (is_dav(name, "getetag")) return first(propstat.etag, Role::Etag);
    if (is_dav(name, "getcontentlength")) return first(propstat.content_length, Role::ContentLength);
    if (is_dav(name, "getlastmodified")) return first(propstat.last_modified, Role::LastModified);
    return Role::Other;
  }

  // An element opening here gives the value when none of its kind came before it.
  static Role first(std::optional<std::string>& value, Role role) {
    if (value) return Role::Other;
    value.emplace();
    return role;
  }

  // Inside an element whose text is a value: markup there is refused rather than read past.
  bool in_value() const {
    if (open.empty()) return false;
    const Role role = open.back();
    return role == Role::Href || role == Role::Etag || role == Role::ContentLength || role == Role::LastModified ||
           role == Role::Collection;
  }

  void refuse_in_value(std::string_view what) {
    const std::string_view where = open.back() == Role::LastModified
                                       ? "a getlastmodified element"
                                       : "an href, getetag, getcontentlength or collection element";
    refuse("the answer could not be read: " + std::string(what) + " inside " + std::string(where));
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
    if (role == Role::Propstat) end_propstat();
    if (role == Role::Response) end_block();
  }

  void end_propstat() {
    block.typed = block.typed || propstat.typed;
    if (!reports(propstat)) return;
    block.described = true;
    block.typed_reported = block.typed_reported || propstat.typed;
    take_first(block.etag, propstat.etag);
    take_first(block.content_length, propstat.content_length);
    take_first(block.last_modified, propstat.last_modified);
    take_first(block.collection, propstat.collection);
  }

  void end_block() {
    ++blocks;
    take(std::move(block));
  }

  void text(std::string_view data) {
    if (open.empty()) return;
    switch (open.back()) {
      case Role::Href:
        if (block.hrefs == 1) block.href += data;
        break;
      case Role::Status:
        *block.status += data;
        break;
      case Role::PropstatStatus:
        *propstat.status += data;
        break;
      case Role::Etag:
        *propstat.etag += data;
        break;
      case Role::ContentLength:
        *propstat.content_length += data;
        break;
      case Role::LastModified:
        *propstat.last_modified += data;
        break;
      case Role::Collection:
        *propstat.collection += data;
        break;
      default:
        break;
    }
  }

  bool in_block() const { return std::ranges::find(open, Role::Response) != open.end(); }
};

Reader& reader(void* data) { return *static_cast<Reader*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char**) { reader(data).started(name); }
void on_end(void* data, const XML_Char*) { reader(data).ended(); }
void on_text(void* data, const XML_Char* text, int length) {
  reader(data).text(std::string_view(text, static_cast<std::size_t>(length)));
}
void on_comment(void* data, const XML_Char*) { reader(data).refuse("the answer could not be read: a comment"); }
void on_cdata(void* data) {
  if (reader(data).in_value()) reader(data).refuse_in_value("a CDATA section");
}
void on_instruction(void* data, const XML_Char*, const XML_Char*) {
  reader(data).refuse("the answer could not be read: a processing instruction");
}
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  reader(data).refuse("the answer could not be read: a document type declaration");
}

// The text ended before the document did: a body cut short where the connection closed.
bool is_cut_short(XML_Error error) {
  return error == XML_ERROR_NO_ELEMENTS || error == XML_ERROR_UNCLOSED_TOKEN || error == XML_ERROR_PARTIAL_CHAR ||
         error == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

std::string failure(const Reader& reading) {
  if (reading.refusal) return *reading.refusal;
  const XML_Error error = XML_GetErrorCode(reading.parser);
  if (error == XML_ERROR_NO_MEMORY) {
    return "the answer could not be read: the XML parser would need more memory than the answer's size allows";
  }
  // A closing tag met while a block is the innermost open element: that block never closed.
  if (error == XML_ERROR_TAG_MISMATCH && reading.open.back() == Role::Response) {
    return "incomplete multistatus: a response block is never closed";
  }
  if (is_cut_short(error)) {
    if (reading.in_block()) return "incomplete multistatus: a response block is never closed";
    if (!reading.open.empty()) return "incomplete multistatus: no closing multistatus element";
    return "no multistatus";
  }
  return "the answer could not be read: " + std::string(XML_ErrorString(error)) + " at line " +
         std::to_string(XML_GetCurrentLineNumber(reading.parser)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(reading.parser)) + " of the XML";
}

// The parser's allocations, counted against what is left of an allowance. Its tables keep
// every distinct element, attribute and prefix name for the whole document at some ten times
// the name's size, so 256 MiB of distinct names would take gigabytes. Its memory functions
// take no context: the allowance is the reading thread's own.
thread_local std::size_t* t_allowance = nullptr;

// Each block begins with its size, in a header that keeps the rest aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t& size_of(void* block) { return *static_cast<std::size_t*>(block); }

void* counted_malloc(std::size_t size) {
  if (size > *t_allowance) return nullptr;
  void* block = std::malloc(kHeader + size);
  if (!block) return nullptr;
  size_of(block) = size;
  *t_allowance -= size;
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* pointer) {
  if (!pointer) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  *t_allowance += size_of(block);
  std::free(block);
}

void* counted_realloc(void* pointer, std::size_t size) {
  if (!pointer) return counted_malloc(size);
  void* block = static_cast<char*>(pointer) - kHeader;
  const std::size_t old = size_of(block);
  if (size > old && size - old > *t_allowance) return nullptr;
  void* moved = std::realloc(block, kHeader + size);
  if (!moved) return nullptr;
  size_of(moved) = size;
  *t_allowance = *t_allowance + old - size;
  return static_cast<char*>(moved) + kHeader;
}

// The allowance for the parser while it lives.
class Allowance {
 public:
  explicit Allowance(std::size_t bytes) : left_(bytes), outer_(t_allowance) { t_allowance = &left_; }
  ~Allowance() { t_allowance = outer_; }
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

 private:
  std::size_t left_;
  std::size_t* outer_;
};

// Beyond the answer's own size: the parser's fixed tables and buffers.
constexpr std::size_t kParserAllowance = std::size_t{16} << 20;

// Pieces grow with what was fed: a token longer than a piece, which the parser scans again
// from its start with each new piece, is then scanned a bounded number of times over.
constexpr std::size_t kFirstPiece = std::size_t{64} << 10;
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;  // the parser takes at most INT_MAX at a time

std::expected<std::size_t, std::string> parse(std::string_view text, const BlockTaker& take) {
  const Allowance allowance(text.size() + kParserAllowance);
  struct Free {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
  };
  const XML_Memory_Handling_Suite memory{counted_malloc, counted_realloc, counted_free};
  const XML_Char separator[] = {kSeparator, '\0'};
  // The text is UTF-8 whatever its declaration says. Expat expands no entity but the five
  // predefined ones and character references without a document type, loads nothing from
  // outside, and the declaration itself is refused.
  const std::unique_ptr<XML_ParserStruct, Free> parser(XML_ParserCreate_MM("UTF-8", &memory, separator));
  if (!parser) return std::unexpected(std::string("the answer could not be read: no memory for its parser"));
  Reader reading{parser.get(), take, {}, {}, {}, 0, std::nullopt};
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetCommentHandler(parser.get(), on_comment);
  XML_SetStartCdataSectionHandler(parser.get(), on_cdata);
  XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // Fed in pieces, the parser holds an unfinished token and one piece instead of a copy of
  // the whole answer.
  for (std::size_t at = 0;;) {
    const std::size_t size = std::min({std::max(kFirstPiece, at / 8), kLargestPiece, text.size() - at});
    const bool last = at + size == text.size();
    if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(size), last) != XML_STATUS_OK) {
      return std::unexpected(failure(reading));
    }
    if (last) break;
    at += size;
  }
  return reading.blocks;
}

}  // namespace

std::optional<int> status_code(std::string_view line) {
  line = base::trim_white_space(line);
  const auto space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  const std::string_view code = line.substr(space + 1, 3);
  if (!std::ranges::all_of(code, base::is_ascii_digit) || (line.size() > space + 4 && line[space + 4] != ' ')) {
    return std::nullopt;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

std::expected<std::size_t, std::string> read_blocks(std::string_view text, const BlockTaker& take) {
  // Decoded as UTF-8, every ill-formed sequence read as U+FFFD; copied only when there is one.
  if (base::is_valid_utf8(text)) return parse(text, take);
  const std::string repaired = base::replace_invalid_utf8(text);
  return parse(repaired, take);
}

}  // namespace orvix::sync
