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
#include "state/internal_error.h"

namespace quelm {

namespace {

constexpr uint32_t kMinimumSectors = 64;
// The size lines and the size question under the partition table.
constexpr RowBand kSizeLines{13, 19};

// A refusal that also blanks the create menu's prompt line.
void RefuseFromMenu(Program& p, int message) {
  DrawScreenMessage(p, message);
  ClearBand(p, screen_band::kMenuPrompt);
  WaitForEsc(p);
}

bool IsFirstDisk(const Program& p) { return p.model.currentDisk == 0; }

bool ExtendedNeedsPrimaryFirst(const Program& p) { return IsFirstDisk(p) && !HasDosPartition(p); }

void DrawTotalDiskSpace(Program& p) {
  InsertNumber(p, p.model.current().totalMbytes, 0);
  DrawScreenMessage(p, screen_id::kTotalDiskSpace);
}

void DrawMaximum(Program& p, const FreeSpaceRecord& range) {
  InsertMbytesAndPercent(p, range.mbytes, range.percent);
  DrawScreenMessage(p, screen_id::kMaximumForPartition);
}

uint32_t RangeSectors(const Program& p, const FreeSpaceRecord& range) {
  const DiskRecord& d = p.model.current();
  return range.sizeCylinders * SectorsPerCylinder(d);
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
  ClearBand(p, screen_band::kSizeField);
  if (value == kEscResult) return false;
  const SizeLimits limits{range.sizeCylinders, range.mbytes, range.percent,
                          p.model.current().cylinders};
  *cylinders = EnteredSizeInCylinders(p, value, limits);
  return true;
}

void RedrawTableAfterCreate(Program& p) {
  ClearBand(p, kSizeLines);
  ShowPartitionTable(p);
}

ScreenOutcome CreateWholeArea(Program& p) {
  const uint8_t index = FindPartitionSpace(p, PartitionType::kPrimaryDos);
  const FreeSpaceRecord& range = p.model.freeSpace[index];
  // The area was usable a moment ago; a track that failed since leaves none.
  if (range.sizeCylinders == 0) return GoOnAfter(EndWithMessage, p, screen_id::kNoSpace);
  const uint8_t boot = IsFirstDisk(p) ? kBootIndicatorActive : 0;
  MakePartition(p, range.sizeCylinders, index, boot, kDosPartitionType);
  p.flags.restartNeeded = 1;
  // Nothing else can be done on a one-disk machine before the new partition
  // is formatted: it is written and the machine restarts now.
  if (IsFirstDisk(p) && p.model.diskCount == 1) return ScreenOutcome::kWriteAndRestart;
  ClearBand(p, screen_band::kBelowTable);
  EndWithMessage(p, screen_id::kPrimaryCreatedLetters);
  return ScreenOutcome::kGoOn;
}

ScreenOutcome RunCreateChoice(Program& p, uint8_t choice) {
  if (choice != kEsc && RefuseOnProtectedDisk(p)) return ScreenOutcome::kGoOn;
  if (choice == '3') {
    if (HasSystemId(p, kSystemIdExtended)) return GoOnAfter(CreateLogicalDrives, p);
    return GoOnAfter(RefuseFromMenu, p, screen_id::kLogicalNeedsExtended);
  }
  if (FindEmptySlot(p) == kNone) return GoOnAfter(EndWithMessage, p, screen_id::kNoSpace);
  switch (choice) {
    case kEsc:
      return ScreenOutcome::kGoOn;
    case '1':
      return CreatePrimaryPartition(p);
    case '2':
      if (ExtendedNeedsPrimaryFirst(p))
        return GoOnAfter(RefuseFromMenu, p, screen_id::kExtendedNeedsPrimary);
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
  if (HasDosPartition(p)) {
    ShowPartitionTable(p);
    return GoOnAfter(EndWithMessage, p, screen_id::kPrimaryExists);
  }
  const uint8_t index = FindPartitionSpace(p, PartitionType::kPrimaryDos);
  if (RangeSectors(p, p.model.freeSpace[index]) < kMinimumSectors)
    return GoOnAfter(EndWithMessage, p, screen_id::kNoSpace);
  if (CountMachineDosDrives(p) >= kMaxDosDrives) {
    ClearBand(p, screen_band::kBelowTable);
    return GoOnAfter(EndWithMessage, p, screen_id::kMaximumDrives);
  }
  DrawScreenMessage(p, IsFirstDisk(p) ? screen_id::kUseMaximumActive : screen_id::kUseMaximum);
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
  const FreeSpaceRecord range = p.model.freeSpace[index];
  if (range.mbytes == 0) return EndWithMessage(p, screen_id::kNoSpace);
  DrawMaximum(p, range);
  uint16_t cylinders = 0;
  if (!AskPartitionCylinders(p, range, screen_id::kPrimarySizePrompt, &cylinders)) return;
  if (cylinders == 0) return EndWithMessage(p, screen_id::kZeroSize);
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
  if (ExtendedNeedsPrimaryFirst(p)) return EndWithMessage(p, screen_id::kExtendedNeedsPrimary);
  if (HasSystemId(p, kSystemIdExtended)) return EndWithMessage(p, screen_id::kExtendedExists);
  if (const uint8_t other = ExtendedOfAnyKind(p)) {
    DrawOtherExtendedNotice(p, other);
    WaitForEsc(p);
    return;
  }
  const uint8_t index = FindPartitionSpace(p, PartitionType::kExtended);
  const FreeSpaceRecord range = p.model.freeSpace[index];
  if (range.sizeCylinders == 0 || (range.mbytes == 0 && range.percent == 0))
    return EndWithMessage(p, screen_id::kNoSpace);
  DrawTotalDiskSpace(p);
  DrawMaximum(p, range);
  uint16_t cylinders = 0;
  if (!AskPartitionCylinders(p, range, screen_id::kExtendedSizePrompt, &cylinders)) return;
  if (cylinders == 0) return EndWithMessage(p, screen_id::kZeroSize);
  MakePartition(p, cylinders, index, 0, kSystemIdExtended);
  RedrawTableAfterCreate(p);
  EndWithMessage(p, screen_id::kExtendedCreated);
  p.flags.restartNeeded = 1;
  CreateLogicalDrives(p);
}

}  // namespace quelm
