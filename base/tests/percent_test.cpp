#include "base/percent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvix::base {
namespace {

TEST(PercentEncodeSet, PrintableAsciiInEachSet) {
  const struct {
    EncodeSet set;
    std::string_view encoded;  // the printable ASCII bytes the set holds, in byte order
  } cases[] = {
      {EncodeSet::C0Control, ""},
      {EncodeSet::Fragment, " \"<>`"},
      {EncodeSet::Query, " \"#<>"},
      {EncodeSet::SpecialQuery, " \"#'<>"},
      {EncodeSet::Path, " \"#<>?^`{}"},
      {EncodeSet::Userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::Component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {EncodeSet::FormUrlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    std::string in_set;
    for (int byte = 0x20; byte <= 0x7E; ++byte) {
      const auto b = static_cast<unsigned char>(byte);
      if (in_encode_set(b, c.set)) in_set.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(in_set, c.encoded);
    // Controls, DEL and every non-ASCII byte are in every set.
    for (const int byte : {0x00, 0x1F, 0x7F, 0x80, 0xC3, 0xFF}) {
      EXPECT_TRUE(in_encode_set(static_cast<unsigned char>(byte), c.set)) << byte;
    }
  }
}

TEST(PercentEncode, UpperCaseHexForTheSetOnly) {
  EXPECT_EQ(percent_encode("a b/\xC3\xBC?", EncodeSet::Path), "a%20b/%C3%BC%3F");
  EXPECT_EQ(percent_encode("a b/\xC3\xBC?", EncodeSet::Component), "a%20b%2F%C3%BC%3F");
  EXPECT_EQ(percent_encode(std::string_view("\0\n", 2), EncodeSet::C0Control), "%00%0A");
  EXPECT_EQ(percent_encode("100%", EncodeSet::Path), "100%");
  EXPECT_EQ(percent_encode("100%", EncodeSet::Component), "100%25");
  EXPECT_EQ(percent_encode("", EncodeSet::Query), "");
}

TEST(PercentDecode, OnlyCompleteEscapes) {
  const struct {
    std::string_view text;
    std::string_view decoded;
  } cases[] = {
      {"%41%42", "AB"},
      {"%c3%BC", "\xC3\xBC"},
      {"%00", std::string_view("\0", 1)},
      {"%ff", "\xFF"},  // bytes, not necessarily UTF-8
      {"%4", "%4"},
      {"%", "%"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once only
      {"+", "+"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.decoded) << c.text;
}

TEST(PercentCoding, ComponentEncodingSurvivesDecoding) {
  // The component set holds "%", so even text that looks encoded comes back unchanged.
  const std::string bytes = "%41 a+b/\xC3\xBC\x01~";
  EXPECT_EQ(percent_decode(percent_encode(bytes, EncodeSet::Component)), bytes);
}

}  // namespace
}  // namespace orvix::base
