#include "screen/renderer.h"

#include <cassert>
#include <cstdio>

#include "screen/screen_ids.h"
#include "screen/screen_messages.h"

namespace quelm {
namespace {

constexpr char kLineControl = 0x06;
constexpr uint8_t kBlink = 0x80;
constexpr uint8_t kColourPlain = 0x17;
constexpr uint8_t kColourHighlight = 0x1F;
constexpr uint8_t kMonoPlain = 0x07;
constexpr uint8_t kMonoHighlight = 0x0F;
constexpr uint16_t kWarningFrequency = 900;
constexpr uint16_t kWarningDuration = 400;
// The timer's input clock in hertz, as the divisor of channel 2 wants it.
constexpr uint32_t kTimerClock = 1190256;

// The message string error digits.
constexpr char kErrorEmpty = '1';
constexpr char kErrorRowDigits = '2';
constexpr char kErrorColumnDigits = '3';
constexpr char kErrorLineEnd = '4';
constexpr char kErrorTagLetter = '6';
constexpr char kErrorOpenTag = '7';

bool IsStatusMode(const Program& p) { return p.options.statusOnly != 0; }

// The plain attribute of the screen kind, ignoring status mode: what a
// character takes when no attribute was chosen yet.
uint8_t ScreenPlainAttribute(const Program& p) {
  return p.screen.monochromeScreen ? kMonoPlain : kColourPlain;
}

// The state of one DrawMessage call.
struct Pen {
  uint16_t row = 0;
  uint16_t column = 0;
  uint8_t attribute = 0;  // 0: none chosen yet
  uint16_t insertionCounter = 0;
};

// Reports a malformed message on row 22. The digit goes into cell 0 and
// message 110 reads it from there, whatever a listing left the insertion
// pointer at.
void ReportMessageStringError(Program& p, char digit) {
  p.screen.insertionText[0] = digit;
  const uint16_t savedPointer = p.screen.insertionPointer;
  p.screen.insertionPointer = 0;
  DrawScreenMessage(p, screen_id::kMessageStringError);
  p.screen.insertionPointer = savedPointer;
}

void DrawCell(Program& p, Pen& pen, char character) {
  WriteCells(p, &character, 1, pen.row, pen.column, pen.attribute);
  ++pen.column;
}

void ChooseAttributeIfNone(const Program& p, Pen& pen) {
  if (pen.attribute == 0) pen.attribute = ScreenPlainAttribute(p);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads two decimal digits at `text`; false when either is not one. Never
// reads past the terminating zero.
bool ReadTwoDigits(const char*& text, uint16_t* value) {
  const char first = *text;
  if (first == 0) return false;
  ++text;
  const char second = *text;
  if (second == 0) return false;
  ++text;
  if (!IsDigit(first) || !IsDigit(second)) return false;
  *value = static_cast<uint16_t>((first - '0') * 10 + (second - '0'));
  return true;
}

// Handles the five bytes after a 06h. Returns false when the text ended
// inside the line control, so drawing stops at the terminating zero.
bool DoLineControl(Program& p, Pen& pen, const char*& text) {
  uint16_t value = 0;
  if (ReadTwoDigits(text, &value)) {
    pen.row = static_cast<uint16_t>(pen.row + value);
  } else {
    ReportMessageStringError(p, kErrorRowDigits);
    if (*text == 0) return false;
  }
  if (ReadTwoDigits(text, &value)) {
    pen.column = value;
  } else {
    ReportMessageStringError(p, kErrorColumnDigits);
    if (*text == 0) return false;
  }
  if (*text != kLineControl) {
    ReportMessageStringError(p, kErrorLineEnd);
    if (*text == 0) return false;
  }
  ++text;
  return true;
}

void DoTagLetter(Program& p, Pen& pen, char letter) {
  switch (letter) {
    case 'R':
      pen.attribute = static_cast<uint8_t>((pen.attribute & kBlink) | PlainAttribute(p));
      break;
    case 'H':
      pen.attribute = static_cast<uint8_t>((pen.attribute & kBlink) | HighlightAttribute(p));
      break;
    case 'B':
      pen.attribute |= kBlink;
      break;
    case 'O':
      pen.attribute &= static_cast<uint8_t>(~kBlink);
      break;
    case 'C':
      ClearWindow(p, pen.row, pen.column, pen.row, 79);
      break;
    case 'I': {
      // In status mode nothing may stand out, not even a blinking field.
      if (IsStatusMode(p)) {
        pen.attribute = p.screen.startupAttribute;
      } else {
        ChooseAttributeIfNone(p, pen);
      }
      const int cell = p.screen.insertionPointer + pen.insertionCounter;
      assert(cell < kInsertionTextSize);
      DrawCell(p, pen, cell < kInsertionTextSize ? p.screen.insertionText[cell] : ' ');
      ++pen.insertionCounter;
      break;
    }
    case 'Y':
      ChooseAttributeIfNone(p, pen);
      DrawCell(p, pen, p.flags.yesChar);
      break;
    case 'N':
      ChooseAttributeIfNone(p, pen);
      DrawCell(p, pen, p.flags.noChar);
      break;
    case 'S':
      p.screen.inputRow = pen.row;
      p.screen.inputColumn = pen.column;
      break;
    case 'W':
      Beep(p, kWarningFrequency, kWarningDuration);
      break;
    default:
      ReportMessageStringError(p, kErrorTagLetter);
      break;
  }
}

// Acts on the letters after a "<". Returns false when the text ended
// before the ">".
bool DoTag(Program& p, Pen& pen, const char*& text) {
  for (; *text != 0; ++text) {
    if (*text == '>') {
      ++text;
      return true;
    }
    DoTagLetter(p, pen, *text);
  }
  ReportMessageStringError(p, kErrorOpenTag);
  return false;
}

}  // namespace

void DrawMessage(Program& p, const char* text) {
  assert(text != nullptr);
  if (text[0] == 0) {
    ReportMessageStringError(p, kErrorEmpty);
    return;
  }
  Pen pen;
  if (IsStatusMode(p)) pen.attribute = p.screen.startupAttribute;
  while (*text != 0) {
    const char byte = *text++;
    if (byte == kLineControl) {
      if (!DoLineControl(p, pen, text)) return;
    } else if (byte == '<') {
      if (!DoTag(p, pen, text)) return;
    } else {
      ChooseAttributeIfNone(p, pen);
      DrawCell(p, pen, byte);
    }
  }
}

void DrawScreenMessage(Program& p, int index) { DrawMessage(p, ScreenMessageText(index)); }

void ClearWindow(Program& p, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right) {
  ScrollWindow(p, top, left, bottom, right, 0, PlainAttribute(p));
}

void ClearScreen(Program& p) { ClearBand(p, screen_band::kWholeScreen); }

void ClearBand(Program& p, RowBand band) { ClearWindow(p, band.top, 0, band.bottom, 79); }

void Beep(Program& p, uint16_t frequency, uint16_t duration) {
  if (frequency < 37 || frequency > 32767) return;
  p.platform.SoundTone(static_cast<uint16_t>(kTimerClock / frequency), duration);
}

void ReadStartupAttribute(Program& p) {
  const uint16_t cell = p.platform.ReadCharAndAttribute(p.screen.savedVideoPage);
  p.screen.startupAttribute = static_cast<uint8_t>(cell >> 8);
}

void SetUpScreen(Program& p) {
  p.screen.monochromeScreen = 0;
  const VideoModeInfo info = p.platform.GetVideoMode();
  p.screen.savedVideoMode = info.mode;
  p.screen.savedVideoPage = info.page;
  ReadStartupAttribute(p);
  // Status mode reports on the screen as the caller left it.
  if (IsStatusMode(p)) return;
  uint8_t mode = 3;
  if (info.mode == 7 || info.mode == 15) {
    mode = 2;
    p.screen.monochromeScreen = 1;
  }
  p.platform.SetVideoMode(mode);
  p.platform.SelectPage(0);
}

void RestoreScreen(Program& p) {
  if (IsStatusMode(p)) return;
  ScrollWindow(p, 0, 0, 24, 79, 0, p.screen.startupAttribute);
  p.platform.SetVideoMode(p.screen.savedVideoMode);
  p.platform.SelectPage(p.screen.savedVideoPage);
}

void SetCursor(Program& p, uint16_t row, uint16_t column) {
  if (row > 25 || column > 80) return;
  p.platform.SetCursor(0, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
}

void ScrollWindow(Program& p, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                  uint16_t lines, uint8_t attribute) {
  if (lines > 25 || bottom > 25 || right > 80) return;
  p.platform.ScrollUp(static_cast<uint8_t>(lines), attribute, static_cast<uint8_t>(top),
                      static_cast<uint8_t>(left), static_cast<uint8_t>(bottom),
                      static_cast<uint8_t>(right));
}

void WriteCells(Program& p, const char* text, uint16_t count, uint16_t row, uint16_t column,
                uint8_t attribute) {
  if (column > 80 || row > 25) return;
  SetCursor(p, row, column);
  for (uint16_t i = 0; i < count; ++i) {
    p.platform.WriteCharAndAttribute(0, static_cast<uint8_t>(text[i]), attribute, 1);
    if (++column > 79) {
      column = 0;
      // Past the last row the cursor stays on the cell just written.
      if (++row > 24) return;
    }
    SetCursor(p, row, column);
  }
}

uint8_t PlainAttribute(const Program& p) {
  if (IsStatusMode(p)) return p.screen.startupAttribute;
  return ScreenPlainAttribute(p);
}

uint8_t HighlightAttribute(const Program& p) {
  if (IsStatusMode(p)) return p.screen.startupAttribute;
  return p.screen.monochromeScreen ? kMonoHighlight : kColourHighlight;
}

void InsertNumber(Program& p, uint16_t value, uint16_t position) {
  assert(position + 4 <= kInsertionTextSize);
  if (position + 4 > kInsertionTextSize) return;
  char text[8];
  std::snprintf(text, sizeof text, "%4.1d", static_cast<int>(value));
  // A five-digit value shows only its first four digits.
  for (int i = 0; i < 4; ++i) p.screen.insertionText[position + i] = text[i];
}

// A four-digit value loses its percent sign rather than overrun the field.
void InsertPercent(Program& p, uint16_t percent, uint16_t position) {
  char text[8];
  std::snprintf(text, sizeof text, "%3.1d%%", static_cast<int>(percent));
  for (int i = 0; i < 4; ++i) InsertChar(p, static_cast<uint16_t>(position + i), text[i]);
}

void InsertChar(Program& p, uint16_t position, char character) {
  assert(position < kInsertionTextSize);
  if (position >= kInsertionTextSize) return;
  p.screen.insertionText[position] = character;
}

}  // namespace quelm
