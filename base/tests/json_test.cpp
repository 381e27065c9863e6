// The strict reader and the pretty writer of this program's JSON files.
#include "base/json.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace orvix::base {
namespace {

using namespace std::string_literals;

TEST(ParseJsonStrict, AcceptsValuesAndKeepsMemberOrder) {
  struct Case {
    std::string text;
    std::string compact;  // what the value dumps to
  };
  const Case cases[] = {
      {"{}", "{}"},
      {" \t\r\n[1, -2, true, null, \"x\"] \n", "[1,-2,true,null,\"x\"]"},
      {R"({"b": 1, "a": {"d": 2, "c": 3}})", R"({"b":1,"a":{"d":2,"c":3}})"},
      // The same key in two different objects is no repetition.
      {R"([{"a": 1}, {"a": 2}, {"x": {"a": 3}, "a": 4}])", R"([{"a":1},{"a":2},{"x":{"a":3},"a":4}])"},
      {"\"\xC3\xA9\\u00e9\"", "\"\xC3\xA9\xC3\xA9\""},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_strict(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error();
    EXPECT_EQ(value->dump(), c.compact) << c.text;
  }
}

TEST(ParseJsonStrict, RejectsRepeatedKeysTrailingContentAndBadText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Our own text in full; for the grammar's errors, nlohmann's text from its position on.
  const Case cases[] = {
      // The repeated key's line and column, where its quote opens.
      {R"({"a": 1, "a": 1})", "parse error at line 1, column 10: duplicate key \"a\""},
      {R"({"x": [{"k": 1, "b": 2, "k": 3}]})", "parse error at line 1, column 25: duplicate key \"k\""},
      {"{\n  \"q\\\"\": 1,\n\t\"q\\\"\": 2\n}", "parse error at line 3, column 2: duplicate key \"q\\\"\""},
      {"{} x", "parse error at line 1, column 4: syntax error while parsing value"},
      {"{}\n{}", "parse error at line 2, column 1: syntax error while parsing value"},
      {"", "parse error at line 1, column 1: syntax error while parsing value"},
      {"{\"a\": nul}", "parse error at line 1, column 10: syntax error while parsing value - invalid literal"},
      {"\"\xE9\"", "parse error at line 1, column 3: syntax error while parsing value - invalid string"},
      {"[1] // note", "parse error at line 1, column 5: syntax error while parsing value"},
      {"{\"password\": \"hunter2", "parse error at line 1, column 22: syntax error while parsing value"},
      // nlohmann stops at a NUL byte as at the end of the text; what follows is still content.
      {"{}\0{\"x\": 1}"s, "parse error at line 1, column 3: syntax error while parsing value - unexpected NUL byte"},
      {"[1]\n \0"s, "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    auto value = parse_json_strict(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_TRUE(value.error().starts_with(c.error)) << c.text << ": " << value.error();
    EXPECT_EQ(value.error().find("last read"), std::string::npos) << value.error();
    EXPECT_EQ(value.error().find("hunter2"), std::string::npos) << value.error();
  }
}

// Values nested up to the limit read; one level more, or 200,000 levels, are errors and
// do not crash the reader.
TEST(ParseJsonStrict, NestingDeeperThanTheLimitIsAnError) {
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string too_deep = "nesting deeper than 256 levels";
  EXPECT_TRUE(parse_json_strict(nested(json_nesting_limit, "[", "]")));
  EXPECT_TRUE(parse_json_strict("{\"a\":" + nested(json_nesting_limit - 1, "[", "]") + "}"));
  for (const std::string& text :
       {nested(json_nesting_limit + 1, "[", "]"),
        "{\"a\":" + nested(json_nesting_limit, "[", "]") + "}",
        "{\"serverUrl\": null, \"unknown\": " + nested(200000, "[", "]") + "}",
        nested(200000, "[", "")}) {
    auto value = parse_json_strict(text);
    ASSERT_FALSE(value) << text.size();
    EXPECT_EQ(value.error(), too_deep);
  }
}

TEST(ParseJsonLenient, TakesTheLastOfARepeatedKeyAndDiscardsWhatDoesNotParse) {
  EXPECT_EQ(parse_json_lenient(R"({"a": 1, "a": 2})"), nlohmann::json({{"a", 2}}));
  const std::string deepest = std::string(json_nesting_limit, '[') + std::string(json_nesting_limit, ']');
  EXPECT_FALSE(parse_json_lenient(deepest).is_discarded());
  for (const std::string& text : {"[" + deepest + "]", std::string("{\"a\": 1"), std::string("{} {}")}) {
    EXPECT_TRUE(parse_json_lenient(text).is_discarded()) << text.substr(0, 20);
  }
}

// A page may send a huge text nested far past the limit: the reader stops at the limit,
// instead of reading on into memory many times the text's size (the page's message would
// then hold the GUI thread for seconds, or end the program when memory ran out).
TEST(ParseJsonLenient, StopsReadingAtTheNestingLimit) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's shadow memory cannot run under an address-space limit";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    try {
      const std::string text(64u << 20, '[');
      ::_exit(parse_json_lenient(text).is_discarded() ? 0 : 1);
    } catch (...) {
      ::_exit(2);  // out of memory
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "killed");
}

// What a script's JSON.stringify writes for a string with lone surrogates reads as text with
// U+FFFD in their places; pairs, other escapes and texts without surrogates stay as they were.
TEST(ReplaceLoneSurrogateEscapes, MakesAScriptsLoneSurrogatesReadable) {
  const struct {
    std::string text, replaced;
  } cases[] = {
      {R"(["a\ud800b"])", R"(["a\ufffdb"])"},
      {R"(["\uDC00", "\udbff"])", R"(["\ufffd", "\ufffd"])"},
      {R"(["\udc00\ud800"])", R"(["\ufffd\ufffd"])"},         // a pair the wrong way round
      {R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},  // a high one, then a pair
      {R"(["\ud83d\ude00", "\u00e9\ud7ff\ue000"])", R"(["\ud83d\ude00", "\u00e9\ud7ff\ue000"])"},
      {R"(["\\ud800", "\\\ud800"])", R"(["\\ud800", "\\\ufffd"])"},  // an escaped backslash
      {R"(["\ud800\n", "\"\udc00"])", R"(["\ufffd\n", "\"\ufffd"])"},
      {R"({"\ud800": "\ud8"})", R"({"\ufffd": "\ud8"})"},      // too short: the reader refuses it
      {"", ""},
      {"[1] \\", "[1] \\"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_lone_surrogate_escapes(c.text), c.replaced) << c.text;
  EXPECT_EQ(parse_json_lenient(replace_lone_surrogate_escapes(R"({"title": "New \ud800 mail\udc00"})")),
            nlohmann::json({{"title", "New \uFFFD mail\uFFFD"}}));
}

// The members' reader takes exactly the objects that nlohmann's reader takes, and those that
// it refuses only for a number beyond a double's range.
TEST(SplitJsonObject, ReadsWhatTheLenientReaderReadsAsAnObject) {
  const std::string deepest = std::string(json_nesting_limit - 1, '[') + std::string(json_nesting_limit - 1, ']');
  const std::string texts[] = {
      "{}", " \t\r\n{ } \n", "\xEF\xBB\xBF{\"a\": 1}", "{\"a\": 1}\0 after a NUL byte"s,
      R"({"a": [1, {"b": null}, [], {}], "c": "\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\", "d": true, "e": false})",
      R"({"a": -0, "b": 0.5, "c": -12.5e+3, "d": 1E-2, "e": 18446744073709551616})",
      "{\"a\": \"\x7F\xC3\xA9\xF0\x9F\x98\x80\"}", R"({"a": 1, "a": 2})", "{\"a\": " + deepest + "}",
      // What no reader of ours takes.
      "", " ", "[]", "\"x\"", "1", "null", "{", "}", "{\"a\"}", "{\"a\":}", "{\"a\": 1,}", "{,}", "{1: 2}",
      "{\"a\": 1 \"b\": 2}", "{\"a\": [1 2]}", "{\"a\": [1,]}", "{\"a\": [}", "{\"a\": {\"b\": 1,}}",
      "{\"a\": 01}", "{\"a\": 1.}", "{\"a\": .5}", "{\"a\": +1}", "{\"a\": -}", "{\"a\": 1e}", "{\"a\": 1e+}",
      "{\"a\": 0x1}", "{\"a\": tru}", "{\"a\": nulls}", "{\"a\": NaN}", "{\"a\": \"\\ud800\"}",
      "{\"a\": \"\\ud800\\u0041\"}", "{\"a\": \"\\udc00\"}", "{\"a\": \"\\u00g0\"}", "{\"a\": \"\\u00\"}",
      "{\"a\": \"\\x\"}", "{\"a\": \"\xE9\"}", "{\"a\": \"\xED\xA0\x80\"}", "{\"a\": \"\xC0\xAF\"}",
      "{\"a\": \"\t\"}", "{\"a\": \"\0\"}"s, "{\"a\": \"open}", "{} x", "{}{}", "{}\x0C", " \xEF\xBB\xBF{}",
      "\xEF\xBB{}", "{\"a\": 1 // note\n}", "{\"a\": 1\0}"s, "{\"a\": [" + deepest + "]}",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(split_json_object(text).has_value(), parse_json_lenient(text).is_object()) << text.substr(0, 80);
  }
  for (const std::string& text : {"{\"a\": 1e400}"s, "{\"a\": [-1e400]}"s, "{\"a\": " + std::string(400, '9') + "}"}) {
    EXPECT_TRUE(parse_json_lenient(text).is_discarded()) << text;
    EXPECT_TRUE(split_json_object(text)) << text;
  }
}

TEST(SplitJsonObject, GivesEachMemberWithItsKeyAndValueAsTheyStand) {
  const auto members = split_json_object(
      "{ \"b\" :\t[1 ,\n 2] ,\"\\u0061\\u00e9\":\"x\\\"y\", \"b\": 1e400, \"n\": 123456789012345678901234567890 }");
  ASSERT_TRUE(members) << members.error();
  struct Expected {
    std::string key, key_text, value_text;
  };
  const Expected expected[] = {
      {"b", "\"b\"", "[1 ,\n 2]"},
      {"a\xC3\xA9", "\"\\u0061\\u00e9\"", "\"x\\\"y\""},
      {"b", "\"b\"", "1e400"},
      {"n", "\"n\"", "123456789012345678901234567890"},
  };
  ASSERT_EQ(members->size(), std::size(expected));
  for (std::size_t i = 0; i < members->size(); ++i) {
    EXPECT_EQ((*members)[i].key, expected[i].key);
    EXPECT_EQ((*members)[i].key_text, expected[i].key_text);
    EXPECT_EQ((*members)[i].value_text, expected[i].value_text);
  }
}

TEST(SplitJsonObject, NestingDeeperThanTheLimitIsAnError) {
  for (const std::string& text : {"{\"a\": " + std::string(json_nesting_limit, '[') + std::string(json_nesting_limit, ']') + "}",
                                  "{\"a\": " + std::string(200000, '[')}) {
    const auto members = split_json_object(text);
    ASSERT_FALSE(members);
    EXPECT_EQ(members.error(), "nesting deeper than 256 levels");
  }
  EXPECT_EQ(split_json_object("{\"a\": 1,}").error(), "syntax error at byte 9");
}

// Where each value begins, for the error texts of the readers that check the values' types.
TEST(ParseJsonStrict, KeepsWhereEachValueBegins) {
  const std::string text =
      "{\n  \"s\": \"a\\\\\\\"b\",\n  \"n\": -12.5e3,\n  \"l\": [true, false,null ,7],\n\t\"o\": {}\n}";
  JsonLocations where;
  const auto value = parse_json_strict(text, &where);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(where.of(*value), "line 1, column 1");
  EXPECT_EQ(where.of((*value)["s"]), "line 2, column 8");
  EXPECT_EQ(where.of((*value)["n"]), "line 3, column 8");
  EXPECT_EQ(where.of((*value)["l"]), "line 4, column 8");
  EXPECT_EQ(where.of((*value)["l"][0]), "line 4, column 9");
  EXPECT_EQ(where.of((*value)["l"][1]), "line 4, column 15");
  EXPECT_EQ(where.of((*value)["l"][2]), "line 4, column 21");
  EXPECT_EQ(where.of((*value)["l"][3]), "line 4, column 27");
  EXPECT_EQ(where.of((*value)["o"]), "line 5, column 7");

  const auto number = parse_json_strict("  \n 42", &where);
  ASSERT_TRUE(number);
  EXPECT_EQ(where.of(*number), "line 2, column 2");
}

TEST(WriteJsonPretty, WritesTheFilesForm) {
  struct Case {
    Json value;
    std::string bytes;
  };
  const Case cases[] = {
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json::parse(R"({"b": {}, "a": [], "c": [1, -2, {"k": true}]})", nullptr, true, false),
       "{\n  \"b\": {},\n  \"a\": [],\n  \"c\": [\n    1,\n    -2,\n    {\n      \"k\": true\n    }\n  ]\n}"},
      // Quote, backslash and control characters escaped; "/", DEL and non-ASCII as they are.
      {Json("q\"b\\s/\n\t\x01\x7F\xC3\xA9\xE2\x80\xA6"), "\"q\\\"b\\\\s/\\n\\t\\u0001\x7F\xC3\xA9\xE2\x80\xA6\""},
      {Json("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\""},
      {Json(-9223372036854775807LL - 1), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json_pretty(c.value), c.bytes);
}

TEST(AppendMember, AddsAtTheEndInOrder) {
  Json object = Json::object();
  append_member(object, "z", 1);
  append_member(object, "a", Json::array());
  EXPECT_EQ(object.dump(), R"({"z":1,"a":[]})");
}

}  // namespace
}  // namespace orvix::base
