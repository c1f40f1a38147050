// The glyphs of code page 437 as Unicode: every one of the 256 byte values
// has a visible character, the control range 00h-1Fh and 7Fh included, so a
// byte shown through this table never acts as a terminal control.
#ifndef QUELM_HOST_TERMINAL_CP437_H_
#define QUELM_HOST_TERMINAL_CP437_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quelm {

// The Unicode code point shown for `byte` (00h as a blank, FFh as a
// no-break space).
char32_t Cp437CodePoint(uint8_t byte);

// The same glyph encoded as UTF-8 (one to three bytes).
std::string_view Cp437Glyph(uint8_t byte);

// The byte whose glyph is `codePoint`, or -1 when code page 437 has none.
// Printable ASCII maps to itself.
int Cp437FromCodePoint(char32_t codePoint);

// Appends the UTF-8 form of `codePoint` to `out`.
void AppendUtf8(char32_t codePoint, std::string* out);

}  // namespace quelm

#endif  // QUELM_HOST_TERMINAL_CP437_H_
