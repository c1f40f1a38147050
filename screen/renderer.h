// Draws screen messages on the 80x25 text screen, page 0, cell by cell
// through the BIOS, and owns the video mode, the attributes, the insertion
// text and the input position.
#ifndef QUELM_SCREEN_RENDERER_H_
#define QUELM_SCREEN_RENDERER_H_

#include <cstdint>

#include "screen/screen_bands.h"
#include "state/program.h"

namespace quelm {

// Draws one message text; the caller has filled the insertion text.
void DrawMessage(Program& p, const char* text);
// DrawMessage of catalogue entry `index`.
void DrawScreenMessage(Program& p, int index);

// Blanks the rectangle (corners included) in the plain attribute.
void ClearWindow(Program& p, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right);
// ClearWindow of all 25 rows of 80 columns.
void ClearScreen(Program& p);
// ClearWindow of the band's rows, all 80 columns.
void ClearBand(Program& p, RowBand band);
// Frequency in hertz (37 to 32767), duration in delay rounds.
void Beep(Program& p, uint16_t frequency, uint16_t duration);

void SetUpScreen(Program& p);
void RestoreScreen(Program& p);
void ReadStartupAttribute(Program& p);

// BIOS primitives with their range checks (row up to 25, column up to 80).
void SetCursor(Program& p, uint16_t row, uint16_t column);
void ScrollWindow(Program& p, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                  uint16_t lines, uint8_t attribute);
void WriteCells(Program& p, const char* text, uint16_t count, uint16_t row, uint16_t column,
                uint8_t attribute);

// The plain and highlight attributes of this screen (status mode included).
uint8_t PlainAttribute(const Program& p);
uint8_t HighlightAttribute(const Program& p);

// Formats `value` with "%4.1d" and copies its first four characters to
// insertion text cells position to position + 3.
void InsertNumber(Program& p, uint16_t value, uint16_t position);
// Formats `percent` with "%3.1d%%" and copies its first four characters to
// insertion text cells position to position + 3.
void InsertPercent(Program& p, uint16_t percent, uint16_t position);
// Puts one character into insertion text cell `position`.
void InsertChar(Program& p, uint16_t position, char character);

}  // namespace quelm

#endif  // QUELM_SCREEN_RENDERER_H_
