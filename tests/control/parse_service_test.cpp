#include "control/parse_service.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace quelm {
namespace {

// A description that reaches the engine's other capabilities: a required
// positional taking a date or a signed number, a repeating string
// positional, and switches with choices, strings and glued values.
struct Engine {
  FakeMachine m;
  ValueRange signedRange{5, static_cast<uint32_t>(-10), 10};
  ValueList signedValues{1, 1, &signedRange, 0, nullptr};
  ValueChoice choices[2] = {{1, 7}, {2, 42}};
  ValueList choiceValues{1, 0, nullptr, 2, choices};
  ValueList noList{};
  ParseResult positional;
  ParseResult sw;
  ParameterControl first{kMatchDate | kMatchSigned, 0, &positional, &signedValues};
  ParameterControl rest{kMatchString | kMatchRepeating | kMatchOptional,
                        kFunctionCharUpper | kFunctionStripColon, &positional, &noList};
  ParameterControl pick{kMatchUnsigned, 0, &sw, &choiceValues};
  ParameterControl name{kMatchString, kFunctionFileNameUpper, &sw, &noList};
  ParameterControl glued{kMatchUnsigned, kFunctionValueWithoutColon, &sw, nullptr};
  ParameterControl tolerant{kMatchColonTolerant | kMatchOptional, 0, &sw, nullptr};
  ParameterControl lower{kMatchOptional, 0, &sw, nullptr};
  const ParameterControl* positionals[2] = {&first, &rest};
  const ParameterControl* switches[5] = {&pick, &name, &glued, &tolerant, &lower};
  ParameterLayout layout{1, 2, positionals, 5, switches, 0, nullptr};
  ParseInput input{&layout, 2, 1, ";", 1, "#"};

  Engine() {
    SetSynonyms(&pick, {"/PICK"});
    SetSynonyms(&name, {"/NAME", "/N"});
    SetSynonyms(&glued, {"/G"});
    SetSynonyms(&tolerant, {"/T:"});
    SetSynonyms(&lower, {"/low"});
  }
};

struct Step {
  uint16_t rc;
  std::string rest;   // text left for the next call
  uint8_t type = 0;   // result type, 0 = no result expected
  uint8_t tag = 0;
  uint32_t value = 0;
  std::string text;   // string results
};

struct Case {
  const char* line;
  uint8_t positionalsBefore;
  Step step;
};

TEST(ParseService, OneCallOnTheEngineDescription) {
  const Case kCases[] = {
      // End of line: only blanks left; too few positionals is code 2.
      {"   \r", 1, {kParseEndOfLine, "\r"}},
      {"", 1, {kParseEndOfLine, ""}},
      {"  # ignored", 1, {kParseEndOfLine, "# ignored"}},
      {" \r", 0, {kParseMissingParameter, "\r"}},
      // A leading hard delimiter is an empty positional; the first control
      // is not optional.
      {",x", 0, {kParseMissingParameter, "x"}},
      {";x", 1, {kParseOk, "x", kResultString, kNoTag, 0, ""}},
      // Signed numbers against a signed range; bounds included.
      {"-10 x", 0, {kParseOk, "x", kResultNumber, 5, static_cast<uint32_t>(-10)}},
      {"+10", 0, {kParseOk, "", kResultNumber, 5, 10}},
      {"11", 0, {kParseOutOfRange, "", kResultNumber, kNoTag, 11}},
      {"-2147483649", 0, {kParseSyntaxError, "", kResultString, kNoTag, 0, "-2147483649"}},
      // Dates, month-day-year; slashes between digits keep one item.
      {"12/25/89 x", 0, {kParseOk, "x", kResultDate, kNoTag, 1989u | (12u << 16) | (25u << 24)}},
      {"1-2-2003", 0, {kParseOk, "", kResultDate, kNoTag, 2003u | (1u << 16) | (2u << 24)}},
      // A two-digit year is in the 1900s, 00 included; two numbers leave
      // the year out.
      {"1/2/00", 0, {kParseOk, "", kResultDate, kNoTag, 1900u | (1u << 16) | (2u << 24)}},
      {"12.25", 0, {kParseOk, "", kResultDate, kNoTag, 0u | (12u << 16) | (25u << 24)}},
      {"13.1.90", 0, {kParseSyntaxError, "", kResultString, kNoTag, 0, "13.1.90"}},
      // Repeating string positional, upper-cased, one trailing colon removed.
      {"abc: d", 1, {kParseOk, "d", kResultString, kNoTag, 0, "ABC"}},
      {"\x84x", 1, {kParseOk, "", kResultString, kNoTag, 0, "\x8EX"}},
      // Choices: a hit gives its tag, a miss code 7.
      {"/PICK:42", 1, {kParseOk, "", kResultNumber, 2, 42}},
      {"/pick:8", 1, {kParseValueNotAllowed, "", kResultNumber, kNoTag, 8}},
      // Strings for switches, upper-cased by the file-name table.
      {"/n:file.txt", 1, {kParseOk, "", kResultString, kNoTag, 0, "FILE.TXT"}},
      {"/NAME", 1, {kParseMissingParameter, "", kResultString, kNoTag, 0, ""}},
      // Value right after the name; a switch leaves a hard delimiter.
      {"/G12,3", 1, {kParseOk, ",3", kResultNumber, kNoTag, 12}},
      {"/G:12", 1, {kParseOk, "", kResultNumber, kNoTag, 12}},
      // Colon-tolerant synonym "/T:" also matches "/T".
      {"/T", 1, {kParseOk, "", kResultString, kNoTag, 0, ""}},
      {"/T:", 1, {kParseSyntaxError, "", kResultString, kNoTag, 0, ""}},
      {"/t:x", 1, {kParseOk, ""}},
      // A synonym stored in lower case never matches.
      {"/low", 1, {kParseInvalidSwitch, ""}},
      {"/pick:1/n:x", 1, {kParseValueNotAllowed, "/n:x", kResultNumber, kNoTag, 1}},
      // Keywords are refused; inside them hard delimiters act as blanks.
      {"a=b,, c", 1, {kParseKeywordNotAllowed, "c"}},
      {"\"a=b\"", 1, {kParseOk, "", kResultString, kNoTag, 0, "\"A=B\""}},
      // A blank then a hard delimiter after a positional: both consumed.
      {"abc , d", 1, {kParseOk, " d", kResultString, kNoTag, 0, "ABC"}},
      {"/G1 , d", 1, {kParseOk, ", d", kResultNumber, kNoTag, 1}},
  };
  for (const Case& c : kCases) {
    Engine e;
    e.m.platform.leadBytes = {};
    std::string line = c.line;
    const ParseOutcome r = ParseNextItem(e.m.p(), line.c_str(), e.input, c.positionalsBefore);
    SCOPED_TRACE(std::string("line '") + c.line + "'");
    EXPECT_EQ(c.step.rc, r.returnCode);
    EXPECT_EQ(c.step.rest, std::string(r.next));
    if (c.step.type == 0) {
      EXPECT_EQ(nullptr, r.result);
      continue;
    }
    ASSERT_NE(nullptr, r.result);
    EXPECT_EQ(c.step.type, r.result->type);
    EXPECT_EQ(c.step.tag, r.result->itemTag);
    if (c.step.type == kResultString) {
      ASSERT_NE(nullptr, r.result->text);
      EXPECT_EQ(c.step.text, std::string(r.result->text));
    } else if (c.step.rc == kParseOk || c.step.rc == kParseOutOfRange) {
      if (c.step.type != kResultNumber || c.step.value != 0) {
        EXPECT_EQ(c.step.value, r.result->value);
      }
    }
  }
}

TEST(ParseService, PositionalCountAdvancesExceptForRepeatingControls) {
  Engine e;
  std::string line = "1 a b c\r";
  const char* at = line.c_str();
  uint8_t count = 0;
  std::vector<uint16_t> codes;
  for (;;) {
    const ParseOutcome r = ParseNextItem(e.m.p(), at, e.input, count);
    codes.push_back(r.returnCode);
    if (r.returnCode != kParseOk) break;
    at = r.next;
    count = r.positionalCount;
  }
  EXPECT_EQ((std::vector<uint16_t>{0, 0, 0, 0, kParseEndOfLine}), codes);
  EXPECT_EQ(1, count);
}

TEST(ParseService, TerminatorReportsTheHardDelimiter) {
  Engine e;
  std::string line = "5;a b\r";
  ParseOutcome r = ParseNextItem(e.m.p(), line.c_str(), e.input, 0);
  EXPECT_EQ(';', r.terminator);
  r = ParseNextItem(e.m.p(), r.next, e.input, r.positionalCount);
  EXPECT_EQ(' ', r.terminator);
}

TEST(ParseService, DateOrderFollowsTheCountry) {
  Engine e;
  e.m.platform.dateFormat = 2;  // year-month-day
  std::string line = "1990-03-04";
  const ParseOutcome r = ParseNextItem(e.m.p(), line.c_str(), e.input, 0);
  ASSERT_EQ(kParseOk, r.returnCode);
  EXPECT_EQ(1990u | (3u << 16) | (4u << 24), r.result->value);
}

TEST(ParseService, DoubleByteTrailIsNeverADelimiter) {
  Engine e;
  e.m.platform.leadBytes = {{0x81, 0x9F}};
  // 81h 2Ch: the second byte looks like "," but belongs to the character.
  std::string line = "\x81,x y";
  const ParseOutcome r = ParseNextItem(e.m.p(), line.c_str(), e.input, 1);
  ASSERT_EQ(kParseOk, r.returnCode);
  EXPECT_EQ(std::string("\x81,X"), r.result->text);
  EXPECT_EQ(std::string("y"), r.next);
}

TEST(ParseService, OverlongItemStaysInsideTheTokenBuffer) {
  Engine e;
  std::string line(300, 'a');
  const ParseOutcome r = ParseNextItem(e.m.p(), line.c_str(), e.input, 1);
  ASSERT_EQ(kParseOk, r.returnCode);
  EXPECT_EQ(size_t{kTokenBufferSize - 1}, std::string(r.result->text).size());
  EXPECT_EQ(std::string(""), r.next);
}

}  // namespace
}  // namespace quelm
