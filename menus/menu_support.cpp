/*
 * Holds the steps the menu screens share: refusals on protected disks, the common head and end of
 * a screen, partition numbering, tiled tables and the label check. They pass values to messages
 * through the insertion text, which has to be filled before the message is drawn. A message that
 * asks something leaves its input position in p.screen, where the reading call takes it from.
 */
#include "menus/menu_support.h"

#include <cstring>

#include "formats/boot_record.h"
#include "screen/input_fields.h"
#include "screen/protection_notices.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "state/display_order.h"
#include "state/units.h"

namespace quelm {

void EndWithMessage(Program& p, int message) {
  DrawScreenMessage(p, message);
  WaitForEsc(p);
}

bool RefuseOnProtectedDisk(Program& p) {
  const Protection why = p.model.current().protection;
  if (why == Protection::kNotProtected) return false;
  DrawProtectionNotice(p, ProtectionSentence(p.model.current()));
  ClearBand(p, screen_band::kMenuPrompt);
  WaitForEsc(p);
  return true;
}

bool RefuseEveryChangeOnDisk(Program& p) {
  if (!RefusesEveryChange(p.model.current())) return false;
  return RefuseOnProtectedDisk(p);
}

void NoteForeignContents(Program& p) {
  if (RefusesEveryChange(p.model.current()))
    DrawProtectionNotice(p, ProtectionSentence(p.model.current()));
}

char CurrentDiskDigit(const Program& p) { return static_cast<char>('1' + p.model.currentDisk); }

void DrawCurrentDiskLine(Program& p) {
  InsertChar(p, 0, CurrentDiskDigit(p));
  DrawScreenMessage(p, screen_id::kCurrentDisk);
}

void DrawScreenHead(Program& p, int title) {
  ClearScreen(p);
  DrawScreenMessage(p, title);
  DrawCurrentDiskLine(p);
  DrawScreenMessage(p, screen_id::kEscToReturn);
}

uint8_t CountUsedSlots(const Program& p) {
  uint8_t used = 0;
  for (const PartitionRecord& r : p.model.current().primary)
    if (r.systemId != kSystemIdEmpty) ++used;
  return used;
}

uint8_t SlotOfPartitionNumber(Program& p, uint8_t number) {
  OrderPrimarySlots(p, kPrimarySlots);
  uint8_t seen = 0;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const uint8_t slot = p.model.displayOrder[i];
    if (p.model.current().primary[slot].systemId == kSystemIdEmpty) continue;
    // Numbers follow the used slots in display order, as the listing shows them: with used, empty,
    // used, number 2 gives the third slot in that order. Number 0 never matches, since counting
    // starts at 1.
    if (++seen == number) return slot;
  }
  return kNone;
}

void DrawTiledTable(Program& p, const TiledTable& t) {
  // With 8 rows, 6 to a message and 29 cells a row, message 0 draws from cell 0 and message 1 from
  // cell 174; message 2 is not reached, as 8 is not above 12.
  for (int m = 0; m < t.messages && t.rows > m * t.rowsPerMessage; ++m) {
    p.screen.insertionPointer = static_cast<uint16_t>(m * t.rowsPerMessage * t.rowWidth);
    DrawScreenMessage(p, t.firstMessage + m);
  }
  // Later screens insert their values from cell 0 on, so the offset must not outlast the table.
  p.screen.insertionPointer = 0;
}

void InsertMbytesAndPercent(Program& p, uint16_t mbytes, uint16_t percent) {
  InsertNumber(p, mbytes, 0);
  InsertPercent(p, percent, 4);
}

void InsertSizeDefault(Program& p, uint16_t value, bool percent) {
  if (percent) {
    InsertPercent(p, value, 0);
  } else {
    InsertNumber(p, value, 0);
  }
}

bool AskVolumeLabel(Program& p, const char* stored, bool* escaped) {
  constexpr size_t kLabelBufferSize = 12;
  DrawScreenMessage(p, screen_id::kEnterVolumeLabel);
  char typed[kLabelBufferSize] = {};
  ReadVolumeLabel(p, p.screen.inputRow, p.screen.inputColumn, typed);
  *escaped = static_cast<uint8_t>(typed[0]) == kEsc;
  // Esc is told from a wrong label before the comparison, so it draws no mismatch message.
  if (*escaped) return false;
  if (std::strncmp(typed, stored, kLabelBufferSize) == 0) return true;
  DrawScreenMessage(p, screen_id::kLabelMismatch);
  return false;
}

}  // namespace quelm
