/*
 * Checks how ParseKeyScript turns key script text into KeyStroke values or refuses it. Scripts
 * that should be accepted go through Parse, which reports a refusal as a test failure and hands
 * the keys back for comparison. Refused scripts call the parser directly, so that the whole
 * message can be compared.
 */
#include "host/terminal/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelm {
namespace {

// A character key has its code first and scan code 0; X builds the reverse, code 0 with a scan
// code.
KeyStroke P(uint8_t c) { return {c, 0}; }
KeyStroke X(uint8_t scan) { return {0, scan}; }

std::vector<KeyStroke> Parse(const std::string& text) {
  std::vector<KeyStroke> keys;
  std::string error;
  // EXPECT, not ASSERT: gtest's fatal assertions need a function that returns void.
  EXPECT_TRUE(ParseKeyScript(text, &keys, &error)) << text << ": " << error;
  return keys;
}

TEST(KeyScript, EveryNamedKey) {
  struct Case {
    const char* token;
    KeyStroke key;
  };
  // The last three rows cover the escape for a literal brace and names in another letter case.
  const Case kCases[] = {
      {"{Enter}", P(0x0D)},    {"{Esc}", P(0x1B)},     {"{Backspace}", P(0x08)},
      {"{Tab}", P(0x09)},      {"{Ctrl-C}", P(0x03)},  {"{Left}", X(0x4B)},
      {"{Right}", X(0x4D)},    {"{Up}", X(0x48)},      {"{Down}", X(0x50)},
      {"{Home}", X(0x47)},     {"{End}", X(0x4F)},     {"{Ins}", X(0x52)},
      {"{Del}", X(0x53)},      {"{PgUp}", X(0x49)},    {"{PgDn}", X(0x51)},
      {"{F1}", X(0x3B)},       {"{F2}", X(0x3C)},      {"{F3}", X(0x3D)},
      {"{F4}", X(0x3E)},       {"{F5}", X(0x3F)},      {"{F6}", X(0x40)},
      {"{F7}", X(0x41)},       {"{F8}", X(0x42)},      {"{F9}", X(0x43)},
      {"{F10}", X(0x44)},      {"{{", P('{')},         {"{enter}", P(0x0D)},
      {"{ESC}", P(0x1B)},
  };
  for (const Case& c : kCases) {
    const std::vector<KeyStroke> keys = Parse(c.token);
    // Fatal, because keys[0] below must not be read from an empty vector.
    ASSERT_EQ(keys.size(), 1u) << c.token;
    EXPECT_EQ(keys[0], c.key) << c.token;
  }
}

TEST(KeyScript, CharactersAndLineBreaks) {
  // Neither \n nor \r\n gives a key, a lone } stands for itself, and {{ gives one brace.
  EXPECT_EQ(Parse("1y\n2\r\n}x{{"),
            (std::vector<KeyStroke>{P('1'), P('y'), P('2'), P('}'), P('x'), P('{')}));
  EXPECT_EQ(Parse(""), std::vector<KeyStroke>{});
  EXPECT_EQ(Parse("\n\n"), std::vector<KeyStroke>{});
  EXPECT_EQ(Parse(" \t\x03"), (std::vector<KeyStroke>{P(' '), P('\t'), P(0x03)}));
}

TEST(KeyScript, Utf8CharactersBecomeCodePage437Bytes) {
  EXPECT_EQ(Parse("\xC3\xA9"), std::vector<KeyStroke>{P(0x82)});     // é
  EXPECT_EQ(Parse("\xE2\x96\x91"), std::vector<KeyStroke>{P(0xB0)}); // ░
  // This byte is not valid UTF-8 on its own and passes through unchanged, giving the same key as é
  // above.
  EXPECT_EQ(Parse("\x82"), std::vector<KeyStroke>{P(0x82)});         // a raw byte
}

TEST(KeyScript, RefusalsNameLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and in characters, not bytes: é fills two bytes but one column, so the
  // euro sign is at column 2. In the second row {Enter} takes columns 1 to 7 and x column 8, which
  // puts {Foo} at 9.
  const Case kCases[] = {
      {"12{F11}", "line 1, column 3: unknown key name {F11}"},
      {"1\n{Enter}x{Foo}", "line 2, column 9: unknown key name {Foo}"},
      {"ab\n\ncd{Enter", "line 3, column 3: the token that starts here has no closing \"}\""},
      {"{Ent\ner}", "line 1, column 1: the token that starts here has no closing \"}\""},
      {"{}", "line 1, column 1: unknown key name {}"},
      {"\xC3\xA9\xE2\x82\xAC", "line 1, column 2: a character that code page 437 has no key for"},
  };
  for (const Case& c : kCases) {
    std::vector<KeyStroke> keys;
    std::string error;
    EXPECT_FALSE(ParseKeyScript(c.text, &keys, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace quelm
