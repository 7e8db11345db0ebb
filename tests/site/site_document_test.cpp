// The site document's schema reader and the compact answer, on text alone.
#include "site/site_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace taleno::site {
namespace {

// The answer for a body, or "error: " and the reader's text.
std::string answer(std::string_view body) {
  // Each case checks the reader and the writer together, because only a body that the reader
  // accepts is written back.
  auto info = read_site_document(body);
  // The whole chain is compared, so each expected refusal spells out the reader's text down to its
  // line and column.
  if (!info) return "error: " + info.error().chain();
  // The written answer is compared byte for byte, so its key order and its nulls for absent
  // optionals are part of what is tested.
  return write_site_info(*info);
}

// This is the writer's form of kMinimal. The nine fields always come in this order, and every
// optional field that is absent becomes an explicit null.
constexpr std::string_view kMinimalAnswer =
    R"({"online":true,"players":7,"serverTime":"12:00 CET","serverEpochMs":null,"serverTimeZone":null,)"
    R"("news":[],"mvp":null,"event":null,"mvpUrl":null})";

// The name becomes the test's name through the last argument of INSTANTIATE_TEST_SUITE_P, so it
// may hold only letters, digits and underscores.
struct Case {
  const char* name;
  // Accepted bodies may have white space around them and unknown keys at any level. They may also
  // take the array form, where the nine fields come by position in the same order as the answer.
  // For example, news items are [date,title,category,url,pinned] and mvp is [alive,total], so
  // [1,2] gives alive 1 and total 2.
  std::string body;
  // Either the compact answer, or "error: " and the reader's text. Columns count from 1 and point
  // at the last character read, so a missing field is reported at its object's closing brace, and
  // an empty body is reported at column 0.
  std::string expected;
};

class SiteDocument : public ::testing::TestWithParam<Case> {};

// Runs once for each Case below.
TEST_P(SiteDocument, AnswersOrRefuses) { EXPECT_EQ(answer(GetParam().body), GetParam().expected); }

// Holds only the four fields the reader requires. Its 62 characters put the "x" of trailing_text
// at column 64, after one space.
const std::string kMinimal = R"({"online":true,"players":7,"serverTime":"12:00 CET","news":[]})";

// Accepted cases show what the answer fills in. Absent news fields become category null, url null
// and pinned false, and the mvp and event keys are written in a fixed order. Refused cases show
// the limits of each type. players must be an integer from 0 to 4294967295, and integral floats
// such as 12.0 or 1e3 are refused too. A duplicate key is refused even when its first value was
// null. Nesting stops at the 127th bracket after {"x":, which is column 132.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteDocument,
    ::testing::Values(
        Case{"minimal", kMinimal, std::string(kMinimalAnswer)},
        Case{"white_space_around", " \t\r\n" + kMinimal + "\n  ", std::string(kMinimalAnswer)},
        Case{"explicit_nulls",
             R"({"online":true,"players":7,"serverTime":"12:00 CET","serverEpochMs":null,"serverTimeZone":null,)"
             R"("news":[],"mvp":null,"event":null,"mvpUrl":null})",
             std::string(kMinimalAnswer)},
        Case{"full_with_unknown_keys_everywhere",
             R"({"extra":{"a":[1,{"b":null}],"c":"x"},"online":false,"players":4294967295,"serverTime":"T",)"
             R"("serverEpochMs":-1700000000000,"serverTimeZone":"Europe/Madrid","n":1.5e3,)"
             R"("news":[{"date":"d","title":"t","category":null,"url":"u","pinned":true,"more":[[]]},)"
             R"({"title":"t2","date":"d2","x":{}}],)"
             R"("mvp":{"total":30,"alive":12,"skip":"me"},"event":{"now":"n","name":"Boss","endsAt":"e","k":0},)"
             R"("mvpUrl":"https://talenoro.test/mvp"})",
             R"({"online":false,"players":4294967295,"serverTime":"T","serverEpochMs":-1700000000000,)"
             R"("serverTimeZone":"Europe/Madrid","news":[{"date":"d","title":"t","category":null,"url":"u","pinned":true},)"
             R"({"date":"d2","title":"t2","category":null,"url":null,"pinned":false}],"mvp":{"alive":12,"total":30},)"
             R"("event":{"name":"Boss","endsAt":"e","now":"n"},"mvpUrl":"https://talenoro.test/mvp"})"},
        Case{"array_forms",
             R"([true,1,"T",5,"Z",[["d","t"],["d","t","c","u",true]],[1,2],["e","f","g"],"m"])",
             R"({"online":true,"players":1,"serverTime":"T","serverEpochMs":5,"serverTimeZone":"Z",)"
             R"("news":[{"date":"d","title":"t","category":null,"url":null,"pinned":false},)"
             R"({"date":"d","title":"t","category":"c","url":"u","pinned":true}],"mvp":{"alive":1,"total":2},)"
             R"("event":{"name":"e","endsAt":"f","now":"g"},"mvpUrl":"m"})"},
        Case{"array_without_trailing_optionals", R"([true,1,"T",null,null,[]])",
             R"({"online":true,"players":1,"serverTime":"T","serverEpochMs":null,"serverTimeZone":null,)"
             R"("news":[],"mvp":null,"event":null,"mvpUrl":null})"},
        Case{"escapes_and_unicode",
             R"({"online":true,"players":0,"serverTime":"a\"b\\c\/d\u00e9\ud83d\ude00\n\t\u0001","news":[]})",
             "{\"online\":true,\"players\":0,\"serverTime\":\"a\\\"b\\\\c/d\xC3\xA9\xF0\x9F\x98\x80\\n\\t\\u0001\","
             "\"serverEpochMs\":null,\"serverTimeZone\":null,\"news\":[],\"mvp\":null,\"event\":null,\"mvpUrl\":null}"},

        // Missing, duplicate and mistyped fields.
        Case{"missing_online", R"({"players":1,"serverTime":"T","news":[]})",
             "error: missing field `online` at line 1 column 40"},
        Case{"missing_news", R"({"online":true,"players":1,"serverTime":"T"})",
             "error: missing field `news` at line 1 column 44"},
        Case{"first_missing_in_field_order", R"({"news":[]})", "error: missing field `online` at line 1 column 11"},
        Case{"missing_news_date", R"({"online":true,"players":1,"serverTime":"T","news":[{"title":"t"}]})",
             "error: missing field `date` at line 1 column 65"},
        Case{"mvp_twice_null_first", R"({"online":true,"players":1,"serverTime":"T","news":[],"mvp":null,"mvp":{"alive":1,"total":2}})",
             "error: duplicate field `mvp` at line 1 column 70"},
        Case{"online_null", R"({"online":null,"players":1,"serverTime":"T","news":[]})",
             "error: invalid type: null, expected a boolean at line 1 column 14"},
        Case{"pinned_null", R"({"online":true,"players":1,"serverTime":"T","news":[{"date":"d","title":"t","pinned":null}]})",
             "error: invalid type: null, expected a boolean at line 1 column 89"},
        Case{"players_negative", R"({"online":true,"players":-1,"serverTime":"T","news":[]})",
             "error: invalid value: integer `-1`, expected u32 at line 1 column 27"},
        Case{"players_too_large", R"({"online":true,"players":4294967296,"serverTime":"T","news":[]})",
             "error: invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
        Case{"players_fraction", R"({"online":true,"players":12.0,"serverTime":"T","news":[]})",
             "error: invalid type: floating point `12.0`, expected u32 at line 1 column 29"},
        Case{"players_exponent", R"({"online":true,"players":1e3,"serverTime":"T","news":[]})",
             "error: invalid type: floating point `1000.0`, expected u32 at line 1 column 28"},
        Case{"players_string", R"({"online":true,"players":"7","serverTime":"T","news":[]})",
             "error: invalid type: string \"7\", expected u32 at line 1 column 28"},
        Case{"epoch_beyond_i64", R"({"online":true,"players":1,"serverTime":"T","serverEpochMs":9223372036854775808,"news":[]})",
             "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 79"},
        Case{"news_as_object", R"({"online":true,"players":1,"serverTime":"T","news":{}})",
             "error: invalid type: map, expected a sequence at line 1 column 51"},
        Case{"mvp_as_number", R"({"online":true,"players":1,"serverTime":"T","news":[],"mvp":5})",
             "error: invalid type: integer `5`, expected struct MvpSummary at line 1 column 61"},
        Case{"document_string", R"("hola")", "error: invalid type: string \"hola\", expected struct SiteInfo at line 1 column 6"},

        // Array forms of the wrong length.
        Case{"site_array_of_three", R"([true,1,"T"])",
             "error: invalid length 5, expected struct SiteInfo with 9 elements at line 1 column 12"},
        Case{"mvp_array_of_one", R"({"online":true,"players":1,"serverTime":"T","news":[],"mvp":[1]})",
             "error: invalid length 1, expected struct MvpSummary with 2 elements at line 1 column 63"},
        Case{"site_array_of_ten", R"([true,1,"T",null,null,[],null,null,null,1])",
             "error: trailing characters at line 1 column 41"},

        // Text around the document.
        Case{"trailing_text", kMinimal + " x", "error: trailing characters at line 1 column 64"},
        Case{"html", "<!doctype html><html></html>", "error: expected value at line 1 column 1"},
        Case{"empty", "", "error: EOF while parsing a value at line 1 column 0"},
        Case{"cut_short", R"({"online":true,"players")", "error: EOF while parsing an object at line 1 column 24"},
        Case{"second_line", "{\n\"online\":true,\n\"players\":x}", "error: expected value at line 3 column 11"},
        Case{"too_deep", R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
             "error: recursion limit exceeded at line 1 column 132"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace taleno::site
