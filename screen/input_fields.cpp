/*
 * Reads the keyboard input of the full-screen program: a menu digit, yes or no, Esc, a size, a
 * drive letter and a volume label. Each reader loops over set cursor, read key and handle key
 * until Enter brings an acceptable value or Esc ends the field; refused keys draw a message and
 * the loop goes on. p.screen.inputDone is 0 while a field is active and 1 once it ends. The size
 * and label readers keep their state in a small struct that the helper functions change, while the
 * percent mode of a size is shared through p.screen.percentEntry.
 */
#include "screen/input_fields.h"

#include <cassert>
#include <cstring>

#include "screen/screen_ids.h"
#include "screen/renderer.h"

namespace quelm {
namespace {

constexpr uint16_t kBeepFrequency = 900;
constexpr uint16_t kBeepDuration = 400;
constexpr uint8_t kExtendedKey = 0;
constexpr uint8_t kHomeScan = 0x47;
constexpr uint8_t kLeftScan = 0x4B;
constexpr uint8_t kRightScan = 0x4D;
constexpr uint8_t kEndScan = 0x4F;

// Refusal messages.

constexpr int kLabelLength = 11;
constexpr char kLabelForbidden[] = ".\"/\\[]:|<>+=;,";

void BeepOnce(Program& p) { Beep(p, kBeepFrequency, kBeepDuration); }

// Fields echo in the highlight attribute of the screen kind, status mode
// included.
uint8_t EchoAttribute(const Program& p) { return p.screen.monochromeScreen ? 0x0F : 0x1F; }

void Echo(Program& p, uint16_t row, uint16_t column, char character) {
  WriteCells(p, &character, 1, row, column, EchoAttribute(p));
}

bool IsDecimalDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// Capitals only, so callers convert the key with UpperCaseChar first.
bool IsLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// The inserts must be in place before the message is drawn. Key 7 in a menu of four fills the
// slots with '7', '1', '-' and '4'.
void RefuseNotAChoice(Program& p, char refused, char lowest, char highest) {
  InsertChar(p, 0, refused);
  InsertChar(p, 1, lowest);
  InsertChar(p, 2, '-');
  InsertChar(p, 3, highest);
  DrawScreenMessage(p, screen_id::kNotAChoice);
}

// Used for keys that are not worth naming; only the permitted range is inserted, here starting at
// slot 0.
void RefuseOutOfRange(Program& p, char lowest, char highest) {
  InsertChar(p, 0, lowest);
  InsertChar(p, 1, '-');
  InsertChar(p, 2, highest);
  DrawScreenMessage(p, screen_id::kInvalidRange);
}

// A valid key in a single-character field takes away an earlier refusal.
void ClearRefusalRow(Program& p) { ClearBand(p, screen_band::kRefusalRow); }

// --- The menu choice -------------------------------------------------------

bool IsChoice(uint8_t c, uint8_t highest) {
  // With highest 4 this accepts '1' to '4'. It holds for highest up to 9, beyond which '0' +
  // highest is no digit.
  return IsDecimalDigit(c) && c != '0' && c <= '0' + highest;
}

// A digit outside the menu is named in the message. Anything else, including the blank left by an
// earlier refusal, gets only the range.
void RefuseChoice(Program& p, uint8_t value, uint8_t highest) {
  const char highestDigit = static_cast<char>('0' + highest);
  if (IsDecimalDigit(value)) {
    RefuseNotAChoice(p, static_cast<char>(value), '1', highestDigit);
  } else {
    RefuseOutOfRange(p, '1', highestDigit);
  }
}

// --- The size field --------------------------------------------------------

struct SizeField {
  // The number typed so far. It stays 0 while the default is merely displayed; SizeEnter puts the
  // default in.
  uint16_t value = 0;
  // True until the user edits the field. It tells an untouched field, where Enter takes the
  // default, from one whose typed value is 0.
  bool defaultShown = true;
  // Set by a refused Enter and cleared by the next digit, which then starts from 0.
  bool error = false;
};

// Takes back the last thing entered: the percent sign if there is one, with the number kept,
// otherwise the last digit, so 123 becomes 12. On an untouched field it replaces the default with
// 0.
void SizeBackspace(Program& p, SizeField& f, int prompt, uint16_t fieldCell) {
  if (p.screen.percentEntry) {
    p.screen.percentEntry = 0;
  } else {
    f.value = static_cast<uint16_t>(f.value / 10);
  }
  f.defaultShown = false;
  InsertNumber(p, f.value, fieldCell);
  DrawScreenMessage(p, prompt);
}

void SizePercentSign(Program& p, SizeField& f, int prompt, uint16_t fieldCell) {
  if (p.screen.percentEntry) {
    DrawScreenMessage(p, screen_id::kInvalidEntry);
    return;
  }
  p.screen.percentEntry = 1;
  // Keeps the last three digits for a percentage, so 1234 becomes 234.
  if (f.value > 999) f.value = static_cast<uint16_t>(f.value % 1000);
  InsertPercent(p, f.value, fieldCell);
  // A "%" typed on an untouched field leaves the value 0, so Enter then reports a zero size and
  // does not take the default.
  f.defaultShown = false;
  DrawScreenMessage(p, prompt);
}

void SizeDigit(Program& p, SizeField& f, uint8_t digit, int prompt, uint16_t fieldCell) {
  // After a refused Enter the next digit starts a new number.
  if (f.error) {
    f.value = 0;
    f.defaultShown = false;
    p.screen.percentEntry = 0;
    f.error = false;
  }
  // A percent sign ends the number until it is deleted. Since only values up to 999 take another
  // digit, the result is at most 9999 and fits in 16 bits.
  if (p.screen.percentEntry || f.value >= 1000) {
    DrawScreenMessage(p, screen_id::kInvalidEntry);
    return;
  }
  f.value = static_cast<uint16_t>(f.value * 10 + (digit - '0'));
  InsertNumber(p, f.value, fieldCell);
  DrawScreenMessage(p, prompt);
  f.defaultShown = false;
  p.screen.percentEntry = 0;
}

// When no further digit would be accepted either, the entry itself is reported; otherwise the
// message shows which digits are possible.
void SizeOtherKey(Program& p, const SizeField& f) {
  if (p.screen.percentEntry || f.value >= 1000) {
    DrawScreenMessage(p, screen_id::kInvalidEntry);
  } else {
    RefuseOutOfRange(p, '0', '9');
  }
}

// True when the value is one the caller may use.
bool SizeEnter(Program& p, SizeField& f, uint16_t defaultValue, uint16_t maxMbytes,
               uint16_t maxPercent, int tooLargeMessage) {
  // The default passes the same checks as a typed value. A default of 0 means there is none, so
  // Enter on an untouched field ends at the zero-size message.
  if (f.defaultShown && defaultValue != 0) f.value = defaultValue;
  // The same number is measured in two units: 150 may be fine as megabytes but too large when
  // percentEntry is set and maxPercent is 100.
  const uint16_t maximum = p.screen.percentEntry ? maxPercent : maxMbytes;
  if (f.value > maximum) {
    DrawScreenMessage(p, tooLargeMessage);
    f.error = true;
    return false;
  }
  if (f.value == 0) {
    DrawScreenMessage(p, screen_id::kZeroSize);
    f.error = true;
    return false;
  }
  return true;
}

// --- The drive letter ------------------------------------------------------

bool IsDriveLetter(uint8_t c, char lowest, char highest) {
  return IsLetter(c) && c >= static_cast<uint8_t>(lowest) && c <= static_cast<uint8_t>(highest);
}

// The bounds in the message are passed separately from those IsDriveLetter tests, so the two
// ranges may differ.
void RefuseDriveLetter(Program& p, uint8_t value, char shownLowest, char shownHighest) {
  if (IsLetter(value)) {
    RefuseNotAChoice(p, static_cast<char>(value), shownLowest, shownHighest);
  } else {
    RefuseOutOfRange(p, shownLowest, shownHighest);
  }
}

// --- The volume label ------------------------------------------------------

struct LabelField {
  uint16_t row = 0;
  uint16_t startColumn = 0;
  char* buffer = nullptr;
  int length = 0;    // characters in the label
  int position = 0;  // cursor offset from the start column, and index in the buffer
};

uint16_t LabelColumn(const LabelField& f, int offset) {
  return static_cast<uint16_t>(f.startColumn + offset);
}

bool IsForbiddenInLabel(uint8_t c) {
  // The zero test is needed because strchr also finds the terminator and would report character 0
  // as forbidden.
  return c != 0 && std::strchr(kLabelForbidden, c) != nullptr;
}

// Shows the label from `from` to its end and blanks the cells after it up
// to `oldLength`, so the screen never shows characters the label lost.
void RedrawLabel(Program& p, const LabelField& f, int from, int oldLength) {
  for (int i = from; i < f.length; ++i) Echo(p, f.row, LabelColumn(f, i), f.buffer[i]);
  // Starts at the later of `from` and the new end, so no cell before `from` is touched.
  for (int i = f.length < from ? from : f.length; i < oldLength; ++i) {
    Echo(p, f.row, LabelColumn(f, i), ' ');
  }
}

void LabelCharacter(Program& p, LabelField& f, uint8_t key) {
  const uint8_t c = UpperCaseChar(p, key);
  // Position 11 is reached with End, Right or a full label on entry. It lies behind the last cell,
  // so nothing can be typed there.
  if (IsForbiddenInLabel(c) || f.position >= kLabelLength) {
    BeepOnce(p);
    return;
  }
  const int oldLength = f.length;
  f.buffer[f.position] = static_cast<char>(c);
  // Typing cuts off everything behind the cursor. With "ABCDE" and the cursor on B, an X gives
  // "AX", and the three cells that held C, D and E are blanked.
  f.length = f.position + 1;
  f.buffer[f.length] = 0;
  RedrawLabel(p, f, f.position, oldLength);
  // On the eleventh cell the cursor stays: the next character replaces it.
  if (f.position < kLabelLength - 1) ++f.position;
}

void LabelBackspace(Program& p, LabelField& f) {
  if (f.position == 0) {
    BeepOnce(p);
    return;
  }
  --f.position;
  const int oldLength = f.length;
  // The count includes the terminator. In "ABCD" with the cursor on C, position drops to 1 and the
  // three bytes 'C', 'D' and zero move down, giving "ACD".
  std::memmove(f.buffer + f.position, f.buffer + f.position + 1,
               static_cast<size_t>(f.length - f.position));
  --f.length;
  RedrawLabel(p, f, f.position, oldLength);
}

// Moves the cursor only; text and screen stay as they are, and the caller places the cursor on its
// next turn. Moving past either end of the label beeps.
void LabelExtendedKey(Program& p, LabelField& f, uint8_t scan) {
  switch (scan) {
    case kHomeScan:
      f.position = 0;
      return;
    case kEndScan:
      f.position = f.length;
      return;
    case kLeftScan:
      if (f.position == 0) {
        BeepOnce(p);
      } else {
        --f.position;
      }
      return;
    case kRightScan:
      if (f.position >= f.length) {
        BeepOnce(p);
      } else {
        ++f.position;
      }
      return;
    default:
      BeepOnce(p);
      return;
  }
}

}  // namespace

// Returns 0 for an extended key, after the beep. Readers that check their keys then refuse it like
// any other wrong key.
uint8_t ReadKey(Program& p) {
  const uint8_t key = p.platform.FlushAndReadKey();
  // An extended key's scan code stays behind; the next call's emptying of
  // the type-ahead throws it away.
  if (key == kExtendedKey) BeepOnce(p);
  return key;
}

uint8_t UpperCaseChar(Program& p, uint8_t character) {
  return p.platform.UpperCaseChar(character);
}

YesNoAnswer CheckYesNoChar(Program& p, uint8_t character) {
  uint8_t answer = 2;
  // Answers 0 and 1 are cast straight to YesNoAnswer, so its values must match them. A failed test
  // or a larger answer counts as neither.
  if (!p.platform.YesNoTest(character, &answer) || answer > 1) return YesNoAnswer::kNeither;
  return static_cast<YesNoAnswer>(answer);
}

// Returns the character, '1' to '9', or kEsc, not the number. A defaultDigit of 0 means no
// default: the field then starts blank and Enter is refused until a valid digit is typed.
uint8_t ReadChoiceDigit(Program& p, uint8_t defaultDigit, uint8_t highest, uint16_t row,
                        uint16_t column) {
  assert(defaultDigit <= 9 && highest >= 1 && highest <= 9);
  const uint8_t defaultChar = static_cast<uint8_t>('0' + defaultDigit);
  uint8_t value = ' ';
  bool defaultShown = false;
  if (defaultDigit != 0) {
    value = defaultChar;
    defaultShown = true;
    Echo(p, row, column, static_cast<char>(value));
  }
  p.screen.inputDone = 0;
  for (;;) {
    SetCursor(p, row, column);
    const uint8_t key = UpperCaseChar(p, ReadKey(p));
    if (key == kEnter) {
      if (defaultShown) value = defaultChar;
      if (IsChoice(value, highest)) break;
      RefuseChoice(p, value, highest);
    } else if (key == kEsc) {
      value = kEsc;
      break;
    } else {
      if (IsChoice(key, highest)) {
        ClearRefusalRow(p);
        value = key;
      } else {
        RefuseChoice(p, key, highest);
        // A refused key also removes the earlier choice, so Enter cannot accept a digit that is no
        // longer on the screen.
        value = ' ';
      }
      Echo(p, row, column, static_cast<char>(value));
      defaultShown = false;
    }
  }
  p.screen.inputDone = 1;
  return value;
}

// An answer is tested when typed and again on Enter, because Enter may meet the default or the
// blank left by a refused key. The loop ends only with yes, no or Esc.
YesNoAnswer ReadYesNo(Program& p, char defaultChar, uint16_t row, uint16_t column) {
  uint8_t value = static_cast<uint8_t>(defaultChar);
  bool defaultShown = true;
  Echo(p, row, column, defaultChar);
  p.screen.inputDone = 0;
  YesNoAnswer result = YesNoAnswer::kEscaped;
  for (;;) {
    SetCursor(p, row, column);
    const uint8_t key = UpperCaseChar(p, ReadKey(p));
    if (key == kEnter) {
      if (defaultShown) value = static_cast<uint8_t>(defaultChar);
      result = CheckYesNoChar(p, value);
      if (result != YesNoAnswer::kNeither) break;
      RefuseOutOfRange(p, p.flags.yesChar, p.flags.noChar);
    } else if (key == kEsc) {
      result = YesNoAnswer::kEscaped;
      break;
    } else {
      if (CheckYesNoChar(p, key) != YesNoAnswer::kNeither) {
        ClearRefusalRow(p);
        value = key;
      } else {
        RefuseOutOfRange(p, p.flags.yesChar, p.flags.noChar);
        value = ' ';
      }
      Echo(p, row, column, static_cast<char>(value));
      defaultShown = false;
    }
  }
  p.screen.inputDone = 1;
  return result;
}

uint8_t WaitForEsc(Program& p) {
  ClearBand(p, screen_band::kEscLine);
  DrawScreenMessage(p, screen_id::kPressEscToContinue);
  p.screen.inputDone = 0;
  for (;;) {
    SetCursor(p, p.screen.inputRow, p.screen.inputColumn);
    // Other keys are swallowed without a message; extended ones still beep in ReadKey.
    if (ReadKey(p) == kEsc) break;
  }
  p.screen.inputDone = 1;
  return kEsc;
}

// Returns megabytes or a percentage; p.screen.percentEntry tells which. That flag is not reset
// here, neither on entry nor on Esc, so a value set before the call takes part in the first key.
uint16_t ReadSize(Program& p, uint16_t defaultValue, uint16_t maxMbytes, uint16_t maxPercent,
                  int promptMessage, uint16_t fieldCell, int tooLargeMessage) {
  SizeField f;
  p.screen.inputDone = 0;
  for (;;) {
    SetCursor(p, p.screen.inputRow, p.screen.inputColumn);
    const uint8_t key = ReadKey(p);
    if (key == kBackspace) {
      SizeBackspace(p, f, promptMessage, fieldCell);
    } else if (key == kEnter) {
      if (SizeEnter(p, f, defaultValue, maxMbytes, maxPercent, tooLargeMessage)) break;
    } else if (key == kEsc) {
      p.screen.inputDone = 1;
      return kEscResult;
    } else if (key == '%') {
      SizePercentSign(p, f, promptMessage, fieldCell);
    } else if (IsDecimalDigit(key)) {
      SizeDigit(p, f, key, promptMessage, fieldCell);
    } else {
      SizeOtherKey(p, f);
    }
  }
  p.screen.inputDone = 1;
  return f.value;
}

// There is no default: value starts at 0, which is no letter, so Enter on the untouched field is
// refused with the range.
uint8_t ReadDriveLetter(Program& p, char lowest, char highest, uint16_t row, uint16_t column,
                        char shownLowest, char shownHighest) {
  uint8_t value = 0;
  p.screen.inputDone = 0;
  for (;;) {
    SetCursor(p, row, column);
    const uint8_t key = UpperCaseChar(p, ReadKey(p));
    if (key == kEnter) {
      value = UpperCaseChar(p, value);
      if (IsDriveLetter(value, lowest, highest)) break;
      RefuseDriveLetter(p, value, shownLowest, shownHighest);
    } else if (key == kEsc) {
      value = kEsc;
      break;
    } else {
      if (IsDriveLetter(key, lowest, highest)) {
        ClearRefusalRow(p);
        value = key;
      } else {
        RefuseDriveLetter(p, key, shownLowest, shownHighest);
        value = ' ';
      }
      Echo(p, row, column, static_cast<char>(value));
    }
  }
  p.screen.inputDone = 1;
  return value;
}

// Edits the label in place, so the caller's old text is not kept. After Enter the buffer holds the
// label, possibly empty; after Esc it holds kEsc as its only character.
void ReadVolumeLabel(Program& p, uint16_t row, uint16_t column, char* buffer) {
  assert(buffer != nullptr);
  LabelField f;
  f.row = row;
  f.startColumn = column;
  f.buffer = buffer;
  // Looks at no more than 11 characters, so a longer or unterminated text is cut there and
  // terminated by the next line.
  f.length = static_cast<int>(strnlen(buffer, kLabelLength));
  buffer[f.length] = 0;
  RedrawLabel(p, f, 0, 0);
  f.position = f.length;
  p.screen.inputDone = 0;
  bool firstKey = true;
  for (;;) {
    SetCursor(p, row, LabelColumn(f, f.position));
    // Only the first read empties the type-ahead. Later reads must not, because an extended key
    // sends 0 followed by its scan code, and a flush between them would lose the code.
    const uint8_t key = firstKey ? p.platform.FlushAndReadKey() : p.platform.ReadKeyNoEcho();
    firstKey = false;
    if (key == kEnter) break;
    if (key == kEsc) {
      buffer[0] = static_cast<char>(kEsc);
      buffer[1] = 0;
      break;
    }
    if (key == kExtendedKey) {
      LabelExtendedKey(p, f, p.platform.ReadKeyNoEcho());
    } else if (key == kBackspace) {
      LabelBackspace(p, f);
    } else if (key >= 0x20) {
      // Control characters below 0x20 that have no function here are refused with a beep and never
      // reach the label.
      LabelCharacter(p, f, key);
    } else {
      BeepOnce(p);
    }
  }
  SetCursor(p, row, LabelColumn(f, f.position));
  p.screen.inputDone = 1;
}

}  // namespace quelm
