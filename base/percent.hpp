// Percent-encoding and -decoding with the encode sets of the WHATWG URL Standard.
#pragma once

#include <string>
#include <string_view>

namespace orvix::base {

enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// True when the byte is in the set and must be written as "%XX".
bool in_encode_set(unsigned char byte, EncodeSet set);
// Encodes every byte of the set (and every non-ASCII byte) as "%XX" with upper-case hex.
std::string percent_encode(std::string_view bytes, EncodeSet set);
// Appends one byte to out, as "%XX" when percent_encode would encode it.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
// Turns every "%XX" with two hex digits into its byte; anything else stays as it is.
// The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace orvix::base
