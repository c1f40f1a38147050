// The six keyboard input fields of the full-screen interface. Each reads
// keys at the input position its caller passes, echoes in the highlight
// attribute, refuses wrong keys itself and returns an answer or Esc.
#ifndef QUELM_SCREEN_INPUT_FIELDS_H_
#define QUELM_SCREEN_INPUT_FIELDS_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kBackspace = 0x08;
constexpr uint16_t kEscResult = 0xFFFE;

// The answer of a yes/no field, with the values DOS's yes/no check gives:
// a field answers yes, no or Esc; one character is yes, no or neither.
enum class YesNoAnswer : uint8_t { kNo = 0, kYes = 1, kNeither = 2, kEscaped = 0x1B };

// Type-ahead emptied, then one key; an extended key beeps and gives 0.
uint8_t ReadKey(Program& p);
uint8_t UpperCaseChar(Program& p, uint8_t character);
// kNeither also when DOS reports an error.
YesNoAnswer CheckYesNoChar(Program& p, uint8_t character);

// Returns '1' to the highest digit, or kEsc. `defaultDigit` 0 = none.
uint8_t ReadChoiceDigit(Program& p, uint8_t defaultDigit, uint8_t highest, uint16_t row,
                        uint16_t column);
// Returns kYes, kNo or kEsc.
YesNoAnswer ReadYesNo(Program& p, char defaultChar, uint16_t row, uint16_t column);
// Returns kEsc.
uint8_t WaitForEsc(Program& p);
// Returns 1 to the maximum of the unit (screen.percentEntry tells which), or
// kEscResult. `promptMessage` and `tooLargeMessage` are catalogue indexes.
uint16_t ReadSize(Program& p, uint16_t defaultValue, uint16_t maxMbytes, uint16_t maxPercent,
                  int promptMessage, uint16_t fieldCell, int tooLargeMessage);
// Returns the upper-case letter or kEsc.
uint8_t ReadDriveLetter(Program& p, char lowest, char highest, uint16_t row, uint16_t column,
                        char shownLowest, char shownHighest);
// Edits `buffer` (12 characters or more); Esc leaves 1Bh, 0 in it.
void ReadVolumeLabel(Program& p, uint16_t row, uint16_t column, char* buffer);

}  // namespace quelm

#endif  // QUELM_SCREEN_INPUT_FIELDS_H_
