// Small pieces every interactive screen shares: the screen head and end, the
// current-disk line, size lines, partition numbers and the conversion of an entered size to
// cylinders.
#ifndef QUELM_MENUS_MENU_SUPPORT_H_
#define QUELM_MENUS_MENU_SUPPORT_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

// Draws screen message `message` and waits for Esc: how a screen ends when
// it has nothing more to ask.
void EndWithMessage(Program& p, int message);
// On a disk whose layout the model cannot hold truly, only changes confined
// to the master boot record are made: the others are refused as soon as
// they are chosen, before any question. True when refused (after Esc).
bool RefuseOnProtectedDisk(Program& p);
// On a disk that holds another kind of label or a file system on the whole
// disk nothing is changed at all: the sentence that says what it holds on
// rows 22-23, after Esc true. False (nothing drawn) on any other disk.
bool RefuseEveryChangeOnDisk(Program& p);
// The same sentence where a screen only shows the disk, drawn without a
// wait.
void NoteForeignContents(Program& p);
// Draws the menu line naming the current disk (1-based).
void DrawCurrentDiskLine(Program& p);
// A cleared screen with screen message `title`, the current-disk line and
// the Esc-to-return line: the head of a screen that asks something.
void DrawScreenHead(Program& p, int title);
// The one-digit number of the current disk, as shown.
char CurrentDiskDigit(const Program& p);

// Non-empty primary slots of the current disk.
uint8_t CountUsedSlots(const Program& p);
// The slot shown as partition `number` (1-based) in the partition table, or
// kNone.
uint8_t SlotOfPartitionNumber(Program& p, uint8_t number);

// A table of `rows` rows, `rowWidth` cells each, laid out in the insertion
// text, shown by up to `messages` consecutive screen messages from
// `firstMessage`, each drawing `rowsPerMessage` rows from its own share.
struct TiledTable {
  int rows;
  int rowWidth;
  int rowsPerMessage;
  int messages;
  int firstMessage;
};
// Draws only the messages that have rows to show; leaves insertionPointer 0.
void DrawTiledTable(Program& p, const TiledTable& table);

// "%4.1d" of `mbytes` then "%3.1d%%" of `percent` in insertion cells 0-7.
void InsertMbytesAndPercent(Program& p, uint16_t mbytes, uint16_t percent);
// The default of a size field in cells 0-3, as Mbytes or as a percent.
void InsertSizeDefault(Program& p, uint16_t value, bool percent);

// Draws the volume-label prompt and reads a label. True when it matches
// `stored` byte for byte (a drive without a label is matched by an empty
// answer); a mismatch draws its message. `escaped` tells Esc apart.
bool AskVolumeLabel(Program& p, const char* stored, bool* escaped);

}  // namespace quelm

#endif  // QUELM_MENUS_MENU_SUPPORT_H_
