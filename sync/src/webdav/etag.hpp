// ETags as the sync keeps them: the server's text with every '"' at either end removed, so a
// strong "x" is kept as x and a weak W/"x" as W/"x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvix::sync {

// The kept form of an ETag as a server writes it.
std::string kept_etag(std::string_view written);

// Weak comparison: W/"x" and "x" are the same tag, so a file whose tag the server only
// marks weak or strong again counts as unchanged.
bool same_etag(std::string_view a, std::string_view b);

// A weak tag never matches a strong comparison, so it cannot guard a write.
bool is_weak_etag(std::string_view kept);

// A tag as HTTP writes it holds no control character: sent back, a line break in it would
// end the header early and start another.
bool is_sendable_etag(std::string_view kept);

// The change token that stands in for the ETag of a file the server lists without one: its
// length and its last-modified text. An entity tag holds no space, so the two never meet.
std::string change_token(std::int64_t size, std::string_view last_modified);
// Whether a kept tag is such a token: it cannot be sent back, so a write over the file is
// guarded the way a weak tag's is.
bool is_change_token(std::string_view kept);
// The value of "If-Match" for a strong kept tag.
std::string if_match_value(std::string_view kept);

}  // namespace orvix::sync
