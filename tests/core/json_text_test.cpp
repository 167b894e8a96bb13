// JSON column text, file text, false-like values, whole numbers and text forms. Expected texts
// were produced with Python's json module (json.dumps(v, ensure_ascii=False), json.dump(indent=2)).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_text.h"

namespace ovix {
namespace {

// Pins down how JSON values become text and how text becomes values again, mainly through tables
// whose rows are run under their own name. TextCase is the row type shared by the tables for
// to_column_text and text_form, which differ for bare strings, booleans and null. The other tests
// cover the parser with its depth limit, the false-like rule with the lookups built around it, and
// the strict conversion to a signed 64-bit integer.
struct TextCase {
  const char* name;
  Json value;
  std::string expected;
};

TEST(ColumnText, MatchesPythonCompactDumps) {
  // Floats are written out from 0.0001 up to below 1e16 and take an exponent outside that range:
  // 1e15 gives "1000000000000000.0" but 1e16 gives "1e+16", and 0.00001 gives "1e-05". A whole
  // float keeps ".0", so it is read back as a float and not as an integer.
  const std::vector<TextCase> cases = {
      {"empty object", Json::object(), "{}"},
      {"empty list", Json::array(), "[]"},
      {"separators", Json::parse(R"({"a":1,"b":[1,2]})"), R"({"a": 1, "b": [1, 2]})"},
      {"key order kept", Json::parse(R"({"z":1,"a":2,"m":3})"), R"({"z": 1, "a": 2, "m": 3})"},
      {"nested", Json::parse(R"({"b":[1,{"x":[],"y":{}}],"a":null,"t":true,"f":false})"),
       R"({"b": [1, {"x": [], "y": {}}], "a": null, "t": true, "f": false})"},
      {"non-ASCII as is", Json("é ü 漢字 😀"), "\"é ü 漢字 😀\""},
      {"non-ASCII key", Json::parse(R"({"ключ":"значение"})"), "{\"ключ\": \"значение\"}"},
      {"control characters lower-case", Json(std::string("a\x01\x1f\x7f", 4)), "\"a\\u0001\\u001f\x7f\""},
      {"short escapes", Json("\"\\/\n\t\b\f\r"), R"("\"\\/\n\t\b\f\r")"},
      {"float one", Json(1.0), "1.0"},
      {"float half", Json(0.5), "0.5"},
      {"float 1e20", Json(1e20), "1e+20"},
      {"negative zero", Json(-0.0), "-0.0"},
      {"float 1e16", Json(1e16), "1e+16"},
      {"float 1e15 written out", Json(1e15), "1000000000000000.0"},
      {"float sixteen digits", Json(1234567890123456.0), "1234567890123456.0"},
      {"float 0.0001", Json(0.0001), "0.0001"},
      {"float 1e-05", Json(0.00001), "1e-05"},
      {"float 123.456", Json(123.456), "123.456"},
      {"float max", Json(1.7976931348623157e308), "1.7976931348623157e+308"},
      {"negative integer", Json(-42), "-42"},
      {"large unsigned", Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"floats in a list", Json::parse("[1.0, 2.5, -3]"), "[1.0, 2.5, -3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_column_text(c.value), c.expected);
  }
}

TEST(ColumnText, RoundTripsThroughTheParser) {
  Json value = Json::parse(R"({"k":"é\u0002","n":[1.5,{"x":null}],"z":0})");
  EXPECT_EQ(parse_json(to_column_text(value)), value);
  // Writing, parsing and writing again gives the same text, so stored text does not drift when it
  // is saved repeatedly.
  EXPECT_EQ(to_column_text(parse_json(to_column_text(value))), to_column_text(value));
}

TEST(ColumnText, InvalidUtf8TextIsRefused) {
  // The byte 0xff never occurs in UTF-8. The literal is split because "b" is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_THROW(to_column_text(Json(std::string("a\xff" "b"))), Json::type_error);
}

TEST(FileText, IsTwoSpaceIndentedLikePythonDump) {
  Json value = Json::parse(R"({"a":{},"b":[],"c":[1,[2,{}]],"d":{"e":"ü"},"f":1.0})");
  // Empty containers stay on one line, while others put each item on its own line, two spaces
  // deeper per level. The text ends without a line break.
  EXPECT_EQ(to_file_text(value),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [],\n"
            "  \"c\": [\n"
            "    1,\n"
            "    [\n"
            "      2,\n"
            "      {}\n"
            "    ]\n"
            "  ],\n"
            "  \"d\": {\n"
            "    \"e\": \"ü\"\n"
            "  },\n"
            "  \"f\": 1.0\n"
            "}");
  EXPECT_EQ(to_file_text(Json::object()), "{}");
  EXPECT_EQ(to_file_text(Json::array()), "[]");
  // File text follows the same float rule as column text.
  EXPECT_EQ(to_file_text(Json(1e15)), "1000000000000000.0");
}

TEST(ParseJson, TryParseGivesNulloptForBadText) {
  EXPECT_FALSE(try_parse_json("{").has_value());
  // Empty text is bad input and not null.
  EXPECT_FALSE(try_parse_json("").has_value());
  EXPECT_FALSE(try_parse_json("[1,]").has_value());
  auto ok = try_parse_json(R"({"b":1,"a":2})");
  // Must stop here on failure, because the next check reads through the optional.
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->begin().key(), "b");  // insertion order kept
  EXPECT_THROW(parse_json("nope"), Json::parse_error);
}

TEST(ParseJson, RefusesNestingBeyond512Levels) {
  // Builds balanced lists inside each other: nested(2) gives "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Depth 512 is the last one accepted. The size is 1 because the outer list holds just the next
  // list.
  EXPECT_EQ(parse_json(nested(512)).size(), 1u);
  EXPECT_THROW(parse_json(nested(513)), Json::parse_error);
  // Far beyond the limit the result is still a plain nullopt, with no exception for the caller.
  EXPECT_FALSE(try_parse_json(nested(100000)).has_value());
  // The text value holds 2000 brackets, then an escaped quote and one more bracket. A depth count
  // that took \" for the end of the string would go wrong here.
  EXPECT_TRUE(try_parse_json(R"({"text": ")" + std::string(2000, '[') + R"(\" ["})").has_value())
      << "brackets inside strings do not count";
}

TEST(FalseLike, Table) {
  struct Case {
    const char* name;
    Json value;
    bool false_like;
  };
  const std::vector<Case> cases = {
      {"null", Json(), true},
      {"false", Json(false), true},
      {"integer 0", Json(0), true},
      {"unsigned 0", Json(std::uint64_t{0}), true},
      {"float 0.0", Json(0.0), true},
      {"float -0.0", Json(-0.0), true},
      {"empty text", Json(""), true},
      {"empty list", Json::array(), true},
      {"empty map", Json::object(), true},
      {"blank text", Json(" "), false},
      {"text 0", Json("0"), false},
      {"text false", Json("false"), false},
      {"list of 0", Json::parse("[0]"), false},
      {"map with null", Json::parse(R"({"a":null})"), false},
      {"true", Json(true), false},
      {"1", Json(1), false},
      {"-1", Json(-1), false},
      {"0.1", Json(0.1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule asks for zero or emptiness and does not interpret text: "0", "false" and a single
    // blank are not false-like, nor is a list that holds only a 0.
    EXPECT_EQ(is_false_like(c.value), c.false_like);
    EXPECT_EQ(is_false_like(&c.value), c.false_like);
  }
  // A null pointer counts as false-like, so the result of member() can be passed on without a
  // check of its own.
  EXPECT_TRUE(is_false_like(nullptr));
}

TEST(Member, FindsKeysOfObjectsOnly) {
  Json obj = Json::parse(R"({"a":0,"b":"x","c":"","d":"y"})");
  ASSERT_NE(member(obj, "a"), nullptr);
  // A key whose value is 0 is still found; only an absent key gives null.
  EXPECT_EQ(*member(obj, "a"), 0);
  EXPECT_EQ(member(obj, "missing"), nullptr);
  // Asking something other than an object is allowed and gives null instead of an exception.
  EXPECT_EQ(member(Json::parse("[1]"), "a"), nullptr);
  EXPECT_EQ(member(Json("a"), "a"), nullptr);

  // The order of the arguments decides, not that of the object: "missing" is absent, "a" is 0 and
  // "c" is empty, so "d" wins although "b" stands earlier in the object.
  const Json* first = first_truthy(obj, {"missing", "a", "c", "d", "b"});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, "y");
  EXPECT_EQ(first_truthy(obj, {"a", "c", "missing"}), nullptr);
}

TEST(WholeNumber, AcceptedValues) {
  struct Case {
    const char* name;
    Json value;
    std::int64_t expected;
  };
  // Text may have blanks, tabs and line breaks around the number and one sign directly before the
  // digits. A float is accepted if it has no fraction, and both ends of the signed 64-bit range
  // are included.
  const std::vector<Case> cases = {
      {"integer", Json(3), 3},
      {"negative integer", Json(-3), -3},
      {"unsigned", Json(std::uint64_t{7}), 7},
      {"integral float", Json(2.0), 2},
      {"negative integral float", Json(-4.0), -4},
      {"text", Json("3"), 3},
      {"text with plus and blanks", Json(" +3 "), 3},
      {"negative text", Json("-3"), -3},
      {"text with tab", Json(" 7\t"), 7},
      {"text with line break", Json("\n12\r\n"), 12},
      {"largest", Json("9223372036854775807"), std::numeric_limits<std::int64_t>::max()},
      {"smallest", Json("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_whole_number(c.value), c.expected);
  }
}

TEST(WholeNumber, RefusedValues) {
  struct Case {
    const char* name;
    Json value;
  };
  // Booleans are refused although they resemble 1 and 0, and so is the text "3.0" although the
  // float 2.0 is accepted. 9223372036854775808 is one more than the largest value, as text and as
  // an unsigned number, and 1e19 is whole but too large as well.
  const std::vector<Case> cases = {
      {"fraction", Json(2.5)},
      {"word", Json("abc")},
      {"empty text", Json("")},
      {"blank text", Json("   ")},
      {"lone plus", Json("+")},
      {"plus minus", Json("+-3")},
      {"minus plus", Json("-+3")},
      {"double plus", Json("++3")},
      {"decimal text", Json("3.0")},
      {"inner blank", Json("3 4")},
      {"sign then blank", Json("+ 3")},
      {"hex text", Json("0x10")},
      {"true", Json(true)},
      {"false", Json(false)},
      {"null", Json()},
      {"list", Json::array()},
      {"map", Json::object()},
      {"NaN", Json(std::nan(""))},
      {"infinity", Json(std::numeric_limits<double>::infinity())},
      {"text nan", Json("nan")},
      {"beyond 64 bits", Json("9223372036854775808")},
      {"unsigned beyond 64-bit signed", Json(std::uint64_t{9223372036854775808u})},
      {"huge float", Json(1e19)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Values out of range raise the same type as malformed ones, so callers need a single handler.
    EXPECT_THROW(to_whole_number(c.value), std::invalid_argument);
  }
}

TEST(WholeNumber, MessageNamesTheValue) {
  try {
    to_whole_number(Json("abc"));
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("abc"), std::string::npos) << e.what();
  }
}

TEST(TextForm, Table) {
  // Strings come out bare, without quotes or escapes, and null becomes empty text. Booleans are
  // capitalised as in Python's str(), while lists and maps use the column text, where inner
  // strings keep their quotes.
  const std::vector<TextCase> cases = {
      {"text as is", Json("héllo \"x\""), "héllo \"x\""},
      {"integer", Json(-12), "-12"},
      {"float", Json(1.0), "1.0"},
      {"float fraction", Json(0.25), "0.25"},
      {"true", Json(true), "True"},
      {"false", Json(false), "False"},
      {"null", Json(), ""},
      {"list", Json::parse(R"([1,"a"])"), R"([1, "a"])"},
      {"map", Json::parse(R"({"k":"é"})"), "{\"k\": \"é\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_form(c.value), c.expected);
  }
}

}  // namespace
}  // namespace ovix
