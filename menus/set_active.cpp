/*
 * Lets the user choose which primary partition of the first disk is active. The screen first rules
 * out the cases with nothing to choose, then refuses on a disk that may not be changed, and only
 * then asks for a number as the partition table shows it. An accepted answer changes the model and
 * sets restartNeeded, and the table is drawn again from the changed model. Each return leaves a
 * cleared screen.
 */
#include "menus/set_active.h"

#include "menus/listings.h"
#include "menus/menu_support.h"
#include "screen/input_fields.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "space/partition_maker.h"
#include "state/internal_error.h"

namespace quelm {

namespace {

constexpr uint8_t kSystemIdTable = 0xFF;
// What the screen said under its question.
constexpr RowBand kUnderQuestion{18, 23};

bool IsUsed(const PartitionRecord& r) { return r.systemId != kSystemIdEmpty; }

// The extended partition and FFh hold no boot sector of their own; every
// other partition, DOS or not, can be started.
bool IsStartable(const PartitionRecord& r) {
  return IsUsed(r) && r.systemId != kSystemIdExtended && r.systemId != kSystemIdTable;
}

void EndScreen(Program& p, int message) {
  EndWithMessage(p, message);
  ClearScreen(p);
}

void WarnOfActiveNotStartable(Program& p) {
  for (const PartitionRecord& r : p.model.current().primary)
    if (IsUsed(r) && IsActive(r) && !IsStartable(r))
      DrawScreenMessage(p, screen_id::kActiveNotStartable);
}

constexpr int kNoRefusal = -1;

// The message that ends the screen before any question, or kNoRefusal.
int RefusalBeforeQuestion(const Program& p) {
  int startable = 0;
  bool startableActive = false;
  for (const PartitionRecord& r : p.model.current().primary) {
    if (!IsStartable(r)) continue;
    ++startable;
    // Each startable partition overwrites this, which is enough: the value is read only when there
    // was exactly one.
    startableActive = IsActive(r);
  }
  if (startable == 1 && startableActive) return screen_id::kOnlyStartableActive;
  if (startable == 0) return screen_id::kOnlyNonStartable;
  return kNoRefusal;
}

// Asks until a partition was made active (true) or Esc (false).
bool AskAndActivate(Program& p, uint16_t row, uint16_t column) {
  const uint8_t used = CountUsedSlots(p);
  // Handed to the next ReadChoiceDigit after a refusal; 0 until then, which is no partition
  // number.
  uint8_t lastRefused = 0;
  for (;;) {
    const uint8_t answer = ReadChoiceDigit(p, lastRefused, used, row, column);
    ClearBand(p, kUnderQuestion);
    if (answer == kEsc) return false;
    const uint8_t number = static_cast<uint8_t>(answer - '0');
    const uint8_t slot = SlotOfPartitionNumber(p, number);
    // The range ends at the count of used slots and SlotOfPartitionNumber counts the same slots,
    // so no match means the two disagree.
    if (slot == kNone) InternalError(p);
    if (!IsStartable(p.model.current().primary[slot])) {
      InsertChar(p, 0, static_cast<char>(answer));
      DrawScreenMessage(p, screen_id::kNotStartable);
      lastRefused = number;
      continue;
    }
    MakeOnlyActive(p, slot);
    p.flags.restartNeeded = 1;
    ShowPartitionTable(p);
    ClearBand(p, screen_band::kQuestions);
    // ShowPartitionTable blanks the insertion text, so the digit is inserted only after the table
    // is drawn.
    InsertChar(p, 0, static_cast<char>(answer));
    DrawScreenMessage(p, screen_id::kMadeActive);
    return true;
  }
}

}  // namespace

void SetActivePartition(Program& p) {
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kSetActiveTitle);
  DrawCurrentDiskLine(p);
  if (p.model.currentDisk != 0) return EndScreen(p, screen_id::kOnlyDrive1Active);
  if (!ShowPartitionTable(p)) return EndScreen(p, screen_id::kNoPartitionsToActivate);
  WarnOfActiveNotStartable(p);
  const int refusal = RefusalBeforeQuestion(p);
  if (refusal != kNoRefusal) return EndScreen(p, refusal);
  InsertNumber(p, p.model.current().totalMbytes, 0);
  DrawScreenMessage(p, screen_id::kTotalDiskSpace);
  DrawScreenMessage(p, screen_id::kEscToReturn);
  // The refusal has already waited for Esc, so only clearing is left.
  if (RefuseEveryChangeOnDisk(p)) return ClearScreen(p);
  DrawScreenMessage(p, screen_id::kEnterActiveNumber);
  // Esc at the question leaves at once; a further wait is needed only to keep the success message
  // readable.
  if (AskAndActivate(p, p.screen.inputRow, p.screen.inputColumn)) WaitForEsc(p);
  ClearScreen(p);
}

}  // namespace quelm
