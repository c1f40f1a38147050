/*
 * Runs the delete menu and the screens that remove whole partitions. The digit picks a row of a
 * table, which supplies the test, the action and the refusal message. The partition screens ask,
 * confirm, empty the slot in the model, redraw the table from it and set `restartNeeded`. Their
 * steps can return early at any question, because the public function around them clears the
 * screen.
 */
#include "menus/delete_partition.h"

#include "formats/boot_record.h"
#include "menus/delete_logical.h"
#include "menus/listings.h"
#include "menus/menu_support.h"
#include "screen/input_fields.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "space/partition_maker.h"
#include "state/internal_error.h"

namespace quelm {

namespace {

// The question under the warning of the extended screen, and all below it.
constexpr RowBand kBelowWarning{17, 23};

bool HasExtended(Program& p) { return HasSystemId(p, kSystemIdExtended); }
bool CanDeletePrimary(Program& p) { return HasDosPartition(p); }
bool CanDeleteLogical(Program& p) { return HasExtended(p) && HasLogicalDrives(p); }

// One menu row: `action` runs only if `allowed` is true, otherwise `refusal` is shown. `key` is
// the digit as a character, the form in which the answer arrives.
struct DeleteChoice {
  char key;
  bool (*allowed)(Program&);
  void (*action)(Program&);
  int refusal;
  bool changesChain;  // refused on a disk whose chain is protected
};

constexpr DeleteChoice kDeleteChoices[] = {
    {'1', CanDeletePrimary, DeletePrimaryPartition, screen_id::kNoPrimaryToDelete, false},
    {'2', HasExtended, DeleteExtendedPartition, screen_id::kNoExtendedToDelete, true},
    {'3', CanDeleteLogical, DeleteLogicalDrives, screen_id::kNoLogicalToDelete, true},
    {'4', HasNonDosPartition, DeleteNonDosPartition, screen_id::kNoNonDosToDelete, false},
};

void RunDeleteChoice(Program& p, uint8_t choice) {
  for (const DeleteChoice& c : kDeleteChoices) {
    if (c.key != choice) continue;
    // Choices 2 and 3 always go through the protection check, 1 and 4 only when the disk refuses
    // every change. With just the chain protected, '1' goes on and '3' can be refused.
    if ((c.changesChain || RefusesEveryChange(p.model.current())) && RefuseOnProtectedDisk(p))
      return;
    if (c.allowed(p)) return c.action(p);
    ClearBand(p, screen_band::kMenuPrompt);
    return EndWithMessage(p, c.refusal);
  }
  InternalError(p);
}

// The choice prompt is drawn last because DeleteMenu reads the input position right after this
// call.
void DrawMenuScreen(Program& p) {
  DrawScreenMessage(p, screen_id::kChooseOne);
  DrawScreenMessage(p, screen_id::kDeleteTitle);
  DrawScreenMessage(p, screen_id::kDeleteChoices);
  DrawScreenMessage(p, screen_id::kEnterChoice);
}

// Title, current disk, the way back, the table and the disk size. The
// callers have checked that the table is not empty.
void DrawPartitionScreen(Program& p, int title) {
  DrawScreenHead(p, title);
  if (!ShowPartitionTable(p)) InternalError(p);
  InsertNumber(p, p.model.current().totalMbytes, 0);
  DrawScreenMessage(p, screen_id::kTotalDiskSpace);
}

// The slot of the partition number the user picks after `prompt`, or kNone
// on Esc.
uint8_t AskPartitionSlot(Program& p, int prompt) {
  DrawScreenMessage(p, prompt);
  // The upper limit is the number of used slots: with three in use, 1 to 3 can be picked.
  const uint8_t answer =
      ReadChoiceDigit(p, 1, CountUsedSlots(p), p.screen.inputRow, p.screen.inputColumn);
  if (answer == kEsc) return kNone;
  // The answer is a character, so '2' becomes 2, and that partition number is then looked up, as
  // it need not equal the slot index.
  const uint8_t slot = SlotOfPartitionNumber(p, static_cast<uint8_t>(answer - '0'));
  if (slot == kNone) InternalError(p);
  return slot;
}

// True only on a yes; the default answer is no.
bool Confirm(Program& p, int question) {
  DrawScreenMessage(p, question);
  return ReadYesNo(p, p.flags.noChar, p.screen.inputRow, p.screen.inputColumn) == YesNoAnswer::kYes;
}

// The first DOS partition of disk 1 starts the machine, and DOS finds the
// logical drives only through it.
bool IsLastDosPartitionOfDisk1(Program& p) {
  if (p.model.currentDisk != 0 || !HasExtended(p)) return false;
  int dos = 0;
  for (const PartitionRecord& r : p.model.current().primary)
    if (IsDosSystemId(r.systemId)) ++dos;
  // With two DOS partitions the count is 2 and either may go; with one, it must stay as long as
  // the extended partition exists.
  return dos == 1;
}

void DeletePrimarySteps(Program& p) {
  DrawPartitionScreen(p, screen_id::kDeletePrimaryTitle);
  if (IsLastDosPartitionOfDisk1(p)) return EndWithMessage(p, screen_id::kPrimaryWithExtended);
  const uint8_t slot = AskPartitionSlot(p, screen_id::kWhichPrimary);
  if (slot == kNone) return;
  const PartitionRecord& r = p.model.current().primary[slot];
  // The question accepts the number of any used slot, so the type is checked only after the pick.
  if (!IsDosSystemId(r.systemId)) return EndWithMessage(p, screen_id::kNotPrimaryDos);
  bool escaped = false;
  // False covers both Esc and a label that was not accepted. Only the second waits, so that its
  // message can be read; Esc leaves at once.
  if (!AskVolumeLabel(p, r.volumeLabel, &escaped)) {
    if (!escaped) WaitForEsc(p);
    return;
  }
  if (!Confirm(p, screen_id::kAreYouSure)) return;
  ClearPartition(p, p.model.currentDisk, slot);
  ShowPartitionTable(p);
  ClearBand(p, screen_band::kBelowTable);
  p.flags.restartNeeded = 1;
  EndWithMessage(p, screen_id::kPrimaryDeleted);
}

void DeleteExtendedSteps(Program& p) {
  DrawPartitionScreen(p, screen_id::kDeleteExtendedTitle);
  if (HasLogicalDrives(p)) return EndWithMessage(p, screen_id::kLogicalDrivesExist);
  if (!Confirm(p, screen_id::kContinueExtended)) return;
  // The loop does not stop at the first match: each slot with the extended id is emptied.
  for (uint8_t slot = 0; slot < kPrimarySlots; ++slot) {
    if (p.model.current().primary[slot].systemId != kSystemIdExtended) continue;
    ClearPartition(p, p.model.currentDisk, slot);
    ShowPartitionTable(p);
    ClearBand(p, kBelowWarning);
    DrawScreenMessage(p, screen_id::kExtendedDeleted);
    p.flags.restartNeeded = 1;
  }
  WaitForEsc(p);
}

void DeleteNonDosSteps(Program& p) {
  DrawPartitionScreen(p, screen_id::kDeleteNonDosTitle);
  const uint8_t slot = AskPartitionSlot(p, screen_id::kWhichNonDos);
  if (slot == kNone) return;
  const uint8_t id = p.model.current().primary[slot].systemId;
  if (IsDosSystemId(id) || id == kSystemIdExtended) return EndWithMessage(p, screen_id::kNotNonDos);
  if (!Confirm(p, screen_id::kContinueNonDos)) return;
  ClearPartition(p, p.model.currentDisk, slot);
  ShowPartitionTable(p);
  ClearBand(p, screen_band::kBelowTable);
  p.flags.restartNeeded = 1;
  EndWithMessage(p, screen_id::kNonDosDeleted);
}

}  // namespace

void DeleteMenu(Program& p) {
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kDeleteTitle);
  DrawCurrentDiskLine(p);
  // DrawPartitionScreen ends the run on an empty table, so that case is turned away here, before
  // any choice.
  if (CountUsedSlots(p) == 0) {
    EndWithMessage(p, screen_id::kNoPartitionsToDelete);
    return ClearScreen(p);
  }
  DrawMenuScreen(p);
  // Saved before the three messages below, which may move the input position away from the choice
  // prompt.
  const uint16_t row = p.screen.inputRow, column = p.screen.inputColumn;
  DrawScreenMessage(p, screen_id::kEscToReturn);
  DrawScreenMessage(p, screen_id::kDeleteLogicalChoice);
  DrawScreenMessage(p, screen_id::kDeleteNonDosChoice);
  const uint8_t choice = ReadChoiceDigit(p, 0, 4, row, column);
  if (choice != kEsc) RunDeleteChoice(p, choice);
  ClearScreen(p);
}

// Each screen leaves a blank screen behind, whichever way it ends.
void DeletePrimaryPartition(Program& p) {
  DeletePrimarySteps(p);
  ClearScreen(p);
}

void DeleteExtendedPartition(Program& p) {
  DeleteExtendedSteps(p);
  ClearScreen(p);
}

void DeleteNonDosPartition(Program& p) {
  DeleteNonDosSteps(p);
  ClearScreen(p);
}

}  // namespace quelm
