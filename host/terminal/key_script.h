// Key scripts: the text of a --keys file turned into the keys a PC keyboard
// would deliver. Every character is one key, line breaks are ignored, and
// {Name} tokens stand for keys that cannot be typed into a file.
#ifndef QUELM_HOST_TERMINAL_KEY_SCRIPT_H_
#define QUELM_HOST_TERMINAL_KEY_SCRIPT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

// One key as DOS reads it: a character, or for an extended key (cursor and
// function keys) the character 0 followed by its scan code.
struct KeyStroke {
  uint8_t character = 0;
  uint8_t scanCode = 0;  // meaningful when character is 0
  bool IsExtended() const { return character == 0; }
  bool operator==(const KeyStroke&) const = default;
};

// PC scan codes of the extended keys.
constexpr uint8_t kScanF1 = 0x3B;  // F1-F10 are 3Bh-44h
constexpr uint8_t kScanHome = 0x47;
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanPgUp = 0x49;
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kScanEnd = 0x4F;
constexpr uint8_t kScanDown = 0x50;
constexpr uint8_t kScanPgDn = 0x51;
constexpr uint8_t kScanIns = 0x52;
constexpr uint8_t kScanDel = 0x53;

// Parses a script. Text is read as UTF-8: a character with a code page 437
// glyph becomes that byte, and a byte that is not valid UTF-8 is taken as it
// stands. Token names are matched without regard to case. False on an
// unknown or unclosed token or a character code page 437 cannot type, with
// `error` like "line 3, column 5: unknown key name {F11}" (both from 1).
bool ParseKeyScript(std::string_view text, std::vector<KeyStroke>* keys, std::string* error);

}  // namespace quelm

#endif  // QUELM_HOST_TERMINAL_KEY_SCRIPT_H_
