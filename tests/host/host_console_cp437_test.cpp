/*
 * Checks the code page 437 table in both directions: a sweep over the 256 byte values for
 * properties each glyph must have, then fixed byte and UTF-8 pairs that pin single entries.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/terminal/cp437.h"

namespace quelm {
namespace {

// No glyph may be a C0 or C1 control, DEL, or anything a terminal acts on.
TEST(Cp437Glyphs, EveryByteIsAVisibleCharacter) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = Cp437CodePoint(static_cast<uint8_t>(b));
    EXPECT_GE(cp, 0x20u) << b;
    EXPECT_FALSE(cp >= 0x7F && cp < 0xA0) << b;
    // Byte 0 shows as a blank, like 20h, so it can neither be unique nor be found again from its
    // code point.
    if (b != 0) {
      EXPECT_TRUE(seen.insert(cp).second) << "glyph used twice, byte " << b;
      EXPECT_EQ(Cp437FromCodePoint(cp), b) << b;
    }
    for (char c : Cp437Glyph(static_cast<uint8_t>(b)))
      EXPECT_NE(static_cast<unsigned char>(c), 0x1B) << b;
  }
}

TEST(Cp437Glyphs, KnownGlyphs) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  const Case kCases[] = {
      {0x00, " "},       {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"},
      {0x0D, "\u266A"},  {0x1B, "\u2190"}, {0x41, "A"},      {0x7F, "\u2302"},
      {0x80, "\u00C7"},  {0x9B, "\u00A2"}, {0xB0, "\u2591"}, {0xC4, "\u2500"},
      {0xDB, "\u2588"},  {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  // The cast prints the byte as a number, not as a character.
  for (const Case& c : kCases) EXPECT_EQ(Cp437Glyph(c.byte), c.utf8) << int(c.byte);
}

}  // namespace
}  // namespace quelm
