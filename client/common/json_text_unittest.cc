/*
 * Pins the exact text of printed numbers and documents, and the limits of the parsers. Expected
 * strings are compared character by character, so a change in member order, spacing or number
 * format shows up here. The parser tests cover depth, truncated text, bad UTF-8 and trailing
 * bytes.
 */
#include "client/common/json_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using zrtc::common::jsNumberText;
using zrtc::common::parseJsonText;
using zrtc::common::toJsonText;

TEST(JsonText, NumbersPrintAsInJavaScript) {
  // The pairs 1e20 and 1e21, and 1e-6 and 1e-7, sit on both sides of the switches to exponent
  // form. 5e-324 and 1.7976931348623157e308 are the smallest and largest positive doubles.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1"},           {0.1, "0.1"},          {-0.0, "0"},           {1e21, "1e+21"},
               {1e20, "100000000000000000000"}, {1e-7, "1e-7"}, {1e-6, "0.000001"},
               {123.456, "123.456"}, {5e-324, "5e-324"},    {1.7976931348623157e308, "1.7976931348623157e+308"},
               {-2.5, "-2.5"},       {std::numeric_limits<double>::infinity(), "null"},
               {std::nan(""), "null"}};
  for (const auto& c : cases) EXPECT_EQ(jsNumberText(c.v), c.text) << c.text;
}

TEST(JsonText, SerialisesSortedWithIndent) {
  // Members are given out of order, b before a and y before x, to show the sorting; empty
  // containers must stay on one line even when indented.
  nlohmann::json v = nlohmann::json::parse("{\"b\":[1,{}],\"a\":{\"y\":[],\"x\":\"\\u0001\\n\\\"\"},\"c\":2.0}");
  EXPECT_EQ(toJsonText(v), "{\"a\":{\"x\":\"\\u0001\\n\\\"\",\"y\":[]},\"b\":[1,{}],\"c\":2}");
  EXPECT_EQ(toJsonText(v, 2),
            "{\n  \"a\": {\n    \"x\": \"\\u0001\\n\\\"\",\n    \"y\": []\n  },\n  \"b\": [\n    1,\n    {}\n  ],\n"
            "  \"c\": 2\n}");
  // The byte 0xff never occurs in valid UTF-8.
  EXPECT_THROW(toJsonText(nlohmann::json(std::string("\xff"))), nlohmann::json::exception);
}

TEST(JsonText, OutsideJsonIsDepthChecked) {
  using zrtc::common::kMaxJsonDepth;
  using zrtc::common::parseOutsideJson;
  // nested(3) gives "[[[]]]", so the argument is exactly the depth measured.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(parseOutsideJson(nested(kMaxJsonDepth)).is_discarded());
  // One level past the limit is already refused.
  EXPECT_TRUE(parseOutsideJson(nested(kMaxJsonDepth + 1)).is_discarded());
  EXPECT_TRUE(parseOutsideJson(nested(100000)).is_discarded());
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(parseOutsideJson("{\"s\":\"" + std::string(1000, '[') + "\"}")["s"].get<std::string>().size(), 1000u);
  EXPECT_TRUE(parseOutsideJson("").is_discarded());
  EXPECT_TRUE(parseOutsideJson("{\"a\":").is_discarded());
  EXPECT_EQ(parseOutsideJson(R"({"a":[1,2]})")["a"][1], 2);
}

TEST(JsonText, ParseIsTolerant) {
  EXPECT_TRUE(parseJsonText("").is_null());
  EXPECT_TRUE(parseJsonText("{").is_null());
  EXPECT_TRUE(parseJsonText("\"\xff\"").is_null());
  EXPECT_TRUE(parseJsonText(std::string(300, '[') + std::string(300, ']')).is_null());
  EXPECT_EQ(parseJsonText(std::string(100, '[') + std::string(100, ']')).size(), 1u);
  // The explicit length 12 keeps the NUL and "junk" in the string: 7 bytes of JSON, 1 NUL and 4
  // more. Parsing must stop at the NUL.
  EXPECT_EQ(parseJsonText(std::string("{\"a\":1}\0junk", 12))["a"], 1);
  nlohmann::json first;
  std::string error;
  EXPECT_TRUE(zrtc::common::parseFirstJsonValue("{\"a\":true} trailing", &first, &error));
  EXPECT_FALSE(zrtc::common::parseFirstJsonValue("", &first, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
