/*
 * Runs the create menu and the screens behind it. The menu's digit goes through the checks for a
 * protected disk and a free slot to one screen, which looks for space, settles a size in cylinders
 * and has the partition made. Each screen that makes one sets `restartNeeded`. The ScreenOutcome
 * travels back up through the menu, so that a partition that calls for an immediate restart skips
 * the final clearing of the screen.
 */
#include "menus/create_partition.h"

#include "menus/create_logical.h"
#include "menus/listings.h"
#include "menus/menu_support.h"
#include "screen/input_fields.h"
#include "screen/protection_notices.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "space/partition_rules.h"
#include "state/internal_error.h"

namespace quelm {

namespace {

// The size lines and the size question under the partition table.
constexpr RowBand kSizeLines{13, 19};

// A refusal that also blanks the create menu's prompt line.
void RefuseFromMenu(Program& p, int message) {
  DrawScreenMessage(p, message);
  ClearBand(p, screen_band::kMenuPrompt);
  WaitForEsc(p);
}

bool IsFirstDisk(const Program& p) { return p.model.currentDisk == 0; }

void DrawTotalDiskSpace(Program& p) {
  InsertNumber(p, p.model.current().totalMbytes, 0);
  DrawScreenMessage(p, screen_id::kTotalDiskSpace);
}

// The percent comes from the free-space record and is a share of the whole disk; for a logical
// drive it is worked out against the extended partition instead.
void DrawMaximum(Program& p, const FreeSpaceRecord& range) {
  InsertMbytesAndPercent(p, range.mbytes, range.percent);
  DrawScreenMessage(p, screen_id::kMaximumForPartition);
}

// Reads a size for `range` with the prompt showing the default, and turns it
// into cylinders; 0 on Esc.
bool AskPartitionCylinders(Program& p, const FreeSpaceRecord& range, int prompt,
                           uint16_t* cylinders) {
  uint16_t defaultValue = range.mbytes;
  p.screen.percentEntry = 0;
  // An area smaller than half a Mbyte can only be offered as a percent.
  if (defaultValue == 0) {
    defaultValue = range.percent;
    p.screen.percentEntry = 1;
  }
  InsertSizeDefault(p, defaultValue, p.screen.percentEntry != 0);
  DrawScreenMessage(p, prompt);
  const uint16_t value = ReadSize(p, defaultValue, range.mbytes, range.percent, prompt, 0,
                                  screen_id::kPartitionTooLarge);
  // The field is cleared before the test for Esc, so it is blank whichever way the question ends.
  ClearBand(p, screen_band::kSizeField);
  // On Esc `*cylinders` is not written; the caller must look at the result before using it.
  if (value == kEscResult) return false;
  const SizeLimits limits{range.sizeCylinders, range.mbytes, range.percent,
                          p.model.current().cylinders};
  *cylinders = EnteredSizeInCylinders(p, value, limits);
  // True means only that a size was entered. Both callers still put the cylinders through
  // SizeRefusal before making a partition.
  return true;
}

void RedrawTableAfterCreate(Program& p) {
  ClearBand(p, kSizeLines);
  ShowPartitionTable(p);
}

ScreenOutcome CreateWholeArea(Program& p) {
  // The space is searched for again after the yes, and the index handed to MakePartition comes
  // from this search, not from the one that preceded the question.
  const uint8_t index = FindPartitionSpace(p, PartitionType::kPrimaryDos);
  const FreeSpaceRecord& range = p.model.freeSpace[index];
  // The area was usable a moment ago; a track that failed since leaves none.
  if (range.sizeCylinders == 0) return GoOnAfter(EndWithMessage, p, screen_id::kNoSpace);
  // `currentDisk` counts from 0, and only a partition on disk 0 is marked active here; on disk 1
  // `boot` is 0.
  const uint8_t boot = IsFirstDisk(p) ? kBootIndicatorActive : 0;
  MakePartition(p, range.sizeCylinders, index, boot, kDosPartitionType);
  // Set before the early return below, so that both ways out carry it.
  p.flags.restartNeeded = 1;
  // Nothing else can be done on a one-disk machine before the new partition
  // is formatted: it is written and the machine restarts now.
  if (IsFirstDisk(p) && p.model.diskCount == 1) return ScreenOutcome::kWriteAndRestart;
  ClearBand(p, screen_band::kBelowTable);
  EndWithMessage(p, screen_id::kPrimaryCreatedLetters);
  return ScreenOutcome::kGoOn;
}

ScreenOutcome RunCreateChoice(Program& p, uint8_t choice) {
  // The protection check stands before the choices that change the disk; Esc changes nothing and
  // is let past it.
  if (choice != kEsc && RefuseOnProtectedDisk(p)) return ScreenOutcome::kGoOn;
  // Logical drives are handled before the slot check because they lie inside the extended
  // partition and take no primary slot: a full partition table must not stop them.
  if (choice == '3') {
    const int refusal = LogicalDriveRefusal(p);
    if (refusal == kNoRefusal) return GoOnAfter(CreateLogicalDrives, p);
    return GoOnAfter(RefuseFromMenu, p, refusal);
  }
  if (const int refusal = SlotRefusal(p); refusal != kNoRefusal)
    return GoOnAfter(EndWithMessage, p, refusal);
  switch (choice) {
    case kEsc:
      return ScreenOutcome::kGoOn;
    case '1':
      return CreatePrimaryPartition(p);
    case '2':
      // Without the primary DOS partition the menu refuses at once; that the
      // extended one exists the screen says.
      if (ExtendedRefusal(p) == screen_id::kExtendedNeedsPrimary)
        return GoOnAfter(RefuseFromMenu, p, screen_id::kExtendedNeedsPrimary);
      // The remaining refusals, such as an extended partition that exists already, are left to
      // this screen, which calls ExtendedRefusal again.
      return GoOnAfter(CreateExtendedPartition, p);
    default:
      InternalError(p);
  }
}

}  // namespace

ScreenOutcome CreateMenu(Program& p) {
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kCreateTitle);
  DrawScreenMessage(p, screen_id::kEscToReturn);
  DrawCurrentDiskLine(p);
  DrawScreenMessage(p, screen_id::kChooseOne);
  DrawScreenMessage(p, screen_id::kCreateChoices);
  DrawScreenMessage(p, screen_id::kEnterChoice);
  // The input position belongs to the prompt just drawn. It is saved here because drawing the next
  // message may move it.
  const uint16_t row = p.screen.inputRow, column = p.screen.inputColumn;
  DrawScreenMessage(p, screen_id::kCreateLogicalChoice);
  const ScreenOutcome outcome = RunCreateChoice(p, ReadChoiceDigit(p, 1, 3, row, column));
  // The restart comes at once, on the screen as the creation left it.
  if (outcome != ScreenOutcome::kGoOn) return outcome;
  ClearScreen(p);
  return ScreenOutcome::kGoOn;
}

ScreenOutcome CreatePrimaryPartition(Program& p) {
  DrawScreenHead(p, screen_id::kCreatePrimaryTitle);
  const int exists = PrimaryRefusal(p);
  if (exists != kNoRefusal) {
    ShowPartitionTable(p);
    return GoOnAfter(EndWithMessage, p, exists);
  }
  const uint8_t index = FindPartitionSpace(p, PartitionType::kPrimaryDos);
  const int refusal = PrimaryAreaRefusal(p, p.model.freeSpace[index]);
  if (refusal == screen_id::kMaximumDrives) ClearBand(p, screen_band::kBelowTable);
  if (refusal != kNoRefusal) return GoOnAfter(EndWithMessage, p, refusal);
  DrawScreenMessage(p, IsFirstDisk(p) ? screen_id::kUseMaximumActive : screen_id::kUseMaximum);
  // The default answer is yes, unlike the delete screens, where it is no. A no leads to the size
  // question and Esc makes nothing.
  switch (ReadYesNo(p, p.flags.yesChar, p.screen.inputRow, p.screen.inputColumn)) {
    case YesNoAnswer::kEscaped:
      return ScreenOutcome::kGoOn;
    case YesNoAnswer::kNo:
      return GoOnAfter(CreatePrimaryBySize, p);
    case YesNoAnswer::kYes:
      return CreateWholeArea(p);
    default:
      InternalError(p);
  }
}

void CreatePrimaryBySize(Program& p) {
  DrawScreenHead(p, screen_id::kCreatePrimaryTitle);
  ShowPartitionTable(p);
  DrawTotalDiskSpace(p);
  const uint8_t index = FindPartitionSpace(p, PartitionType::kPrimaryDos);
  // A copy, so the limits shown, the limits checked and the later conversion all rest on the same
  // values.
  const FreeSpaceRecord range = p.model.freeSpace[index];
  if (const int refusal = SizedAreaRefusal(range); refusal != kNoRefusal)
    return EndWithMessage(p, refusal);
  DrawMaximum(p, range);
  uint16_t cylinders = 0;
  if (!AskPartitionCylinders(p, range, screen_id::kPrimarySizePrompt, &cylinders)) return;
  if (const int refusal = SizeRefusal(cylinders); refusal != kNoRefusal)
    return EndWithMessage(p, refusal);
  // The boot indicator is 0 even on the first disk: a partition made by size is not marked active,
  // while one that takes the whole area there is.
  MakePartition(p, cylinders, index, 0, kDosPartitionType);
  RedrawTableAfterCreate(p);
  if (p.model.diskCount == 1) {
    DrawScreenMessage(p, screen_id::kPrimaryCreated);
  } else {
    ClearBand(p, screen_band::kBelowTable);
    DrawScreenMessage(p, screen_id::kPrimaryCreatedLetters);
  }
  WaitForEsc(p);
  p.flags.restartNeeded = 1;
}

void CreateExtendedPartition(Program& p) {
  DrawScreenHead(p, screen_id::kCreateExtendedTitle);
  ShowPartitionTable(p);
  const int refusal = ExtendedRefusal(p);
  // ExtendedRefusal also reports an extended partition of another kind. When none has the DOS
  // system id, a notice about the one found replaces the usual message.
  if (refusal == screen_id::kExtendedExists && !HasSystemId(p, kSystemIdExtended)) {
    DrawOtherExtendedNotice(p, ExtendedOfAnyKind(p));
    WaitForEsc(p);
    return;
  }
  if (refusal != kNoRefusal) return EndWithMessage(p, refusal);
  const uint8_t index = FindPartitionSpace(p, PartitionType::kExtended);
  const FreeSpaceRecord range = p.model.freeSpace[index];
  if (const int areaRefusal = ExtendedAreaRefusal(range); areaRefusal != kNoRefusal)
    return EndWithMessage(p, areaRefusal);
  DrawTotalDiskSpace(p);
  DrawMaximum(p, range);
  uint16_t cylinders = 0;
  // Esc returns before anything is made, so the logical-drive screen is not entered either.
  if (!AskPartitionCylinders(p, range, screen_id::kExtendedSizePrompt, &cylinders)) return;
  if (const int sizeRefusal = SizeRefusal(cylinders); sizeRefusal != kNoRefusal)
    return EndWithMessage(p, sizeRefusal);
  MakePartition(p, cylinders, index, 0, kSystemIdExtended);
  RedrawTableAfterCreate(p);
  EndWithMessage(p, screen_id::kExtendedCreated);
  p.flags.restartNeeded = 1;
  // Runs only after MakePartition has entered the extended partition, because the logical-drive
  // screen looks it up by its system id and measures percents against it.
  CreateLogicalDrives(p);
}

}  // namespace quelm
