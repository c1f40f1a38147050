// Line-mode messages: the program's own tables and DOS's, addressed by class
// and number, written to a DOS handle with substitutions. Loading the service
// is also the program's DOS version test.
#ifndef QUELM_SCREEN_CONSOLE_MESSAGES_H_
#define QUELM_SCREEN_CONSOLE_MESSAGES_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

constexpr uint8_t kUtilityClass = 0xFF;
constexpr uint8_t kExtendedErrorClass = 0x01;
constexpr uint8_t kParseErrorClass = 0x02;

constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;
constexpr uint16_t kConsoleHandle = 0xFFFF;  // DOS character output

// Short write that is not explained by a Ctrl-Z in the text.
constexpr uint16_t kShortWriteError = 39;

// Flags of a substitution record.
constexpr uint8_t kSubRightAlign = 0x80;
constexpr uint8_t kSubThousands = 0x40;
constexpr uint8_t kSubSizeMask = 0x30;
constexpr uint8_t kSubKindMask = 0x0F;
constexpr uint8_t kSubChar = 0x00;     // kind 0, size 0: one character
constexpr uint8_t kSubString = 0x10;   // kind 0, size 10h: NUL-terminated
constexpr uint8_t kSubByte = 0x10;     // number sizes (00h is a byte too)
constexpr uint8_t kSubWord = 0x20;
constexpr uint8_t kSubDword = 0x30;
constexpr uint8_t kSubUnsigned = 0x01;
constexpr uint8_t kSubSigned = 0x02;
constexpr uint8_t kSubHex = 0x03;

// One substitution; a list is consecutive records.
struct SubstitutionRecord {
  uint8_t size = 11;
  uint8_t reserved = 0;
  const void* value = nullptr;  // the character, string or number
  uint8_t id = 0;               // 1-9: mark "%n"; 0: appended after " - "
  uint8_t flags = 0;
  uint8_t maxWidth = 0;         // 0 = none
  uint8_t minWidth = 0;
  char padChar = ' ';
};

// The parameters of one display.
struct ConsoleMessageCall {
  uint16_t number = 0;
  uint16_t handle = kStandardError;
  uint16_t substitutionCount = 0;
  uint8_t messageClass = kUtilityClass;
  uint8_t inputRequest = 0;
  const SubstitutionRecord* substitutions = nullptr;
};

// False when DOS is older than 5.0; `failure` then holds the display the
// caller must make.
bool LoadConsoleMessages(Program& p, ConsoleMessageCall* failure);

// False when the message is in no table of its class, or a write failed;
// `errorCode` (optional) then gets DOS's extended error or 39 for a short
// write, 0 for a message not found.
bool DisplayConsoleMessage(Program& p, uint16_t number, uint16_t handle,
                           uint16_t substitutionCount, uint8_t messageClass,
                           uint8_t inputRequest, const SubstitutionRecord* substitutions,
                           uint16_t* errorCode = nullptr);
bool DisplayConsoleMessage(Program& p, const ConsoleMessageCall& call,
                           uint16_t* errorCode = nullptr);

// The text of a message (not terminated) and its length.
bool GetConsoleMessage(Program& p, uint16_t number, uint8_t messageClass,
                       const uint8_t** text, uint8_t* length);

// Utility message `number` on standard error, nothing substituted.
void ShowUtilityError(Program& p, uint16_t number);

}  // namespace quelm

#endif  // QUELM_SCREEN_CONSOLE_MESSAGES_H_
