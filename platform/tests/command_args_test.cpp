/*
 * Checks how CommandArgs decodes one key of a command's argument record as text, boolean, unsigned
 * 32-bit or 64-bit integer, or a list of texts, and the exact reason given for each refusal. Every
 * case reads key "count" of a record for command "set_badge". decode picks the accessor by Kind,
 * and outcome turns the result into one string, either a value's JSON, "absent", or "error: " with
 * the message. The loop compares that string with the missing-key text, the shared prefix plus a
 * reason, or the value itself. A bytes payload in place of the record is checked separately for
 * three kinds.
 */
#include "platform/webview/command_args.hpp"

#include <gtest/gtest.h>

namespace orvix::platform {
namespace {

using nlohmann::json;

// One value per accessor of CommandArgs that the cases exercise.
enum class Kind { RequiredText, OptionalText, RequiredBool, OptionalBool, RequiredU32, OptionalU64, OptionalTextList };

// One decoding as text: "absent", the decoded value as JSON, or "error: " and the message.
template <class T>
std::string outcome(const std::expected<T, std::string>& decoded) {
  // The "error: " mark lets the loop tell a refusal from a value that is itself text.
  if (!decoded) return "error: " + decoded.error();
  return json(*decoded).dump();
}

// Optional accessors match both templates, and partial ordering picks this more specialized one.
// An empty optional is then shown as "absent" instead of being dumped.
template <class T>
std::string outcome(const std::expected<std::optional<T>, std::string>& decoded) {
  if (!decoded) return "error: " + decoded.error();
  // The table shows that an absent key and a key set to null both come out as "absent".
  return *decoded ? json(**decoded).dump() : "absent";
}

std::string decode(Kind kind, const json& record, const char* key) {
  // The command name given here appears twice in every refusal, in the prefix and again in the
  // missing-key text.
  const CommandArgs args("set_badge", record);
  switch (kind) {
    case Kind::RequiredText: return outcome(args.required_text(key));
    case Kind::OptionalText: return outcome(args.optional_text(key));
    case Kind::RequiredBool: return outcome(args.required_bool(key));
    case Kind::OptionalBool: return outcome(args.optional_bool(key));
    case Kind::RequiredU32: return outcome(args.required_u32(key));
    case Kind::OptionalU64: return outcome(args.optional_u64(key));
    case Kind::OptionalTextList: return outcome(args.optional_text_list(key));
  }
  // Reached only if kind holds a value outside the enumeration. It keeps the function returning on
  // every path.
  return {};
}

struct Case {
  Kind kind;
  // Expected as follows: null means the missing-key refusal, text without the prefix means a
  // reason, and anything else means the value's JSON or "absent".
  const char* record;  // JSON text
  const char* expected;
};

// The start shared by every refusal. The reason text follows it.
constexpr const char* kPrefix = "error: invalid args `count` for command `set_badge`: ";

TEST(CommandArgs, DecodesEachKindAndNamesTheReason) {
  // The whole text for a required key that is absent, or for a record that is not an object.
  const std::string missing = std::string(kPrefix) + "command set_badge missing required key count";
  // Example: RequiredU32 on {"count":4294967296} is one past the 32-bit maximum, so it refuses
  // with the prefix and "4294967296 is out of range". 18446744073709551616 does not fit 64 bits,
  // so the JSON library parses it as a floating-point number, and the message shows
  // 1.8446744073709552e+19. -0 is taken as 0, while -0.0 is refused for its decimal point.
  const Case cases[] = {
      // Texts.
      {Kind::RequiredText, R"({"count":"héllo"})", R"("héllo")"},
      {Kind::RequiredText, R"({"count":""})", R"("")"},
      {Kind::RequiredText, R"({})", nullptr},
      {Kind::RequiredText, R"({"count":null})", "expected a string, found null"},
      {Kind::RequiredText, R"({"count":5})", "expected a string, found a number"},
      {Kind::OptionalText, R"({})", "absent"},
      {Kind::OptionalText, R"({"count":null})", "absent"},
      {Kind::OptionalText, R"({"count":"x"})", R"("x")"},
      {Kind::OptionalText, R"({"count":["x"]})", "expected a string, found an array"},
      // Booleans.
      {Kind::RequiredBool, R"({"count":false})", "false"},
      {Kind::RequiredBool, R"({"count":"true"})", "expected a boolean, found a string"},
      {Kind::RequiredBool, R"({})", nullptr},
      {Kind::OptionalBool, R"({"count":true})", "true"},
      {Kind::OptionalBool, R"({"count":null})", "absent"},
      {Kind::OptionalBool, R"({"count":0})", "expected a boolean, found a number"},
      // Unsigned 32-bit.
      {Kind::RequiredU32, R"({"count":0})", "0"},
      {Kind::RequiredU32, R"({"count":4294967295})", "4294967295"},
      {Kind::RequiredU32, R"({"count":4294967296})", "4294967296 is out of range for an unsigned 32-bit integer"},
      {Kind::RequiredU32, R"({"count":-1})", "-1 is out of range for an unsigned 32-bit integer"},
      {Kind::RequiredU32, R"({"count":-0})", "0"},
      {Kind::RequiredU32, R"({"count":1.5})", "expected an unsigned 32-bit integer, found a number with a fraction"},
      {Kind::RequiredU32, R"({"count":"5"})", "expected an unsigned 32-bit integer, found a string"},
      {Kind::RequiredU32, R"({"count":null})", "expected an unsigned 32-bit integer, found null"},
      {Kind::RequiredU32, R"({})", nullptr},
      // Optional unsigned 64-bit.
      {Kind::OptionalU64, R"({"count":18446744073709551615})", "18446744073709551615"},
      {Kind::OptionalU64, R"({"count":18446744073709551616})", "1.8446744073709552e+19 is out of range for an unsigned 64-bit integer"},
      // Integers only as JSON writes them: no decimal point, no exponent.
      {Kind::RequiredU32, R"({"count":5})", "5"},
      {Kind::RequiredU32, R"({"count":5.0})", "expected an unsigned 32-bit integer, found a number with a decimal point or an exponent"},
      {Kind::RequiredU32, R"({"count":1e3})", "expected an unsigned 32-bit integer, found a number with a decimal point or an exponent"},
      {Kind::RequiredU32, R"({"count":-0.0})", "expected an unsigned 32-bit integer, found a number with a decimal point or an exponent"},
      {Kind::RequiredU32, R"({"count":true})", "expected an unsigned 32-bit integer, found a boolean"},
      {Kind::OptionalU64, R"({"count":5})", "5"},
      {Kind::OptionalU64, R"({"count":0})", "0"},
      {Kind::OptionalU64, R"({"count":5.0})", "expected an unsigned 64-bit integer, found a number with a decimal point or an exponent"},
      {Kind::OptionalU64, R"({"count":1e3})", "expected an unsigned 64-bit integer, found a number with a decimal point or an exponent"},
      {Kind::OptionalU64, R"({"count":-0.0})", "expected an unsigned 64-bit integer, found a number with a decimal point or an exponent"},
      {Kind::OptionalU64, R"({"count":-1})", "-1 is out of range for an unsigned 64-bit integer"},
      {Kind::OptionalU64, R"({"count":4294967296})", "4294967296"},
      {Kind::OptionalU64, R"({"count":"5"})", "expected an unsigned 64-bit integer, found a string"},
      {Kind::OptionalU64, R"({"count":true})", "expected an unsigned 64-bit integer, found a boolean"},
      {Kind::OptionalU64, R"({"count":-7})", "-7 is out of range for an unsigned 64-bit integer"},
      {Kind::OptionalU64, R"({"count":{}})", "expected an unsigned 64-bit integer, found an object"},
      {Kind::OptionalU64, R"({"count":null})", "absent"},
      // Optional list of texts.
      {Kind::OptionalTextList, R"({"count":["a","b"]})", R"(["a","b"])"},
      {Kind::OptionalTextList, R"({"count":[]})", "[]"},
      {Kind::OptionalTextList, R"({"count":["a",2]})", "expected a list of strings, found a number at index 1"},
      {Kind::OptionalTextList, R"({"count":"a"})", "expected a list of strings, found a string"},
      // A record that is no object: optionals absent, requireds missing.
      {Kind::OptionalText, R"(["count"])", "absent"},
      {Kind::OptionalU64, R"("count")", "absent"},
      {Kind::RequiredBool, R"(null)", nullptr},
      {Kind::RequiredU32, R"([5])", nullptr},
  };
  const std::string bytes = std::string(kPrefix) +
                            "command set_badge expected a value for key count but the IPC call "
                            "used a bytes payload";
  for (Kind kind : {Kind::RequiredText, Kind::OptionalText, Kind::OptionalU64}) {
    // The whole record is a binary value here, not an object holding one, and each kind refuses it
    // with the same text.
    EXPECT_EQ(decode(kind, json::binary({1, 2}), "count"), bytes);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // json::parse throws on malformed text, so every record in the table must be valid JSON.
    const std::string got = decode(c.kind, json::parse(c.record), "count");
    if (!c.expected) {
      EXPECT_EQ(got, missing);
    } else if (got.starts_with("error: ")) {
      EXPECT_EQ(got, std::string(kPrefix) + c.expected);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

}  // namespace
}  // namespace orvix::platform
