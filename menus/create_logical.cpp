/*
 * Creates logical drives inside the extended partition, one in each pass of a loop. A pass checks
 * the drive limit, finds a free area, asks for a size in Mbytes or percent, turns it into
 * cylinders and makes the drive. The Pass value it returns decides whether the loop goes on, and
 * the search for space runs anew each time, because the drive just made has changed the free
 * areas.
 */
#include "menus/create_logical.h"

#include "menus/listings.h"
#include "menus/menu_support.h"
#include "screen/input_fields.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "space/partition_rules.h"
#include "state/units.h"

namespace quelm {

namespace {

enum class Pass { kAgain, kLeave };

// The size lines of the screen, and with them the size question.
constexpr RowBand kSizeLines{15, 19};
constexpr RowBand kSizeQuestion{17, 21};

// The extended partition's size in cylinders: the whole that an entered
// percent is taken of.
uint16_t ExtendedCylinders(Program& p) {
  // The slot is used as an index untested, so an extended partition must already be in the primary
  // table.
  const uint8_t slot = FindSlotBySystemId(p, kSystemIdExtended);
  return CylinderSpan(p.model.current().primary[slot]);
}

Pass LeaveWith(Program& p, int message) {
  ClearBand(p, kSizeQuestion);
  DrawScreenMessage(p, message);
  if (message == screen_id::kExtendedFull) ShowLogicalDriveTable(p);
  WaitForEsc(p);
  return Pass::kLeave;
}

void DrawSizeLines(Program& p, const FreeSpaceRecord& range, uint16_t maxPercent) {
  InsertNumber(p, MbytesOfSystemId(p, kSystemIdExtended), 0);
  DrawScreenMessage(p, screen_id::kExtendedSize);
  InsertMbytesAndPercent(p, range.mbytes, maxPercent);
  DrawScreenMessage(p, screen_id::kMaximumForLogical);
}

// The size typed, or kEscResult.
uint16_t AskSize(Program& p, const FreeSpaceRecord& range, uint16_t maxPercent) {
  uint16_t defaultValue = range.mbytes;
  // Reset on each pass, since the flag lives in the program state and may still be 1 from an
  // earlier one.
  p.screen.percentEntry = 0;
  // An area of 0 Mbytes is offered as a percent instead: with `maxPercent` 3 the default becomes 3
  // and `percentEntry` 1.
  if (defaultValue == 0) {
    defaultValue = maxPercent;
    p.screen.percentEntry = 1;
  }
  InsertSizeDefault(p, defaultValue, p.screen.percentEntry != 0);
  DrawScreenMessage(p, screen_id::kLogicalSizePrompt);
  const uint16_t value = ReadSize(p, defaultValue, range.mbytes, maxPercent,
                                  screen_id::kLogicalSizePrompt, 0, screen_id::kLogicalTooLarge);
  ClearBand(p, screen_band::kSizeField);
  return value;
}

Pass CreateOneDrive(Program& p) {
  if (const int refusal = DriveLimitRefusal(p); refusal != kNoRefusal) return LeaveWith(p, refusal);
  const uint8_t index = FindLogicalDriveSpace(p);
  const FreeSpaceRecord range = p.model.freeSpace[index];
  const uint16_t whole = ExtendedCylinders(p);
  // The share is of the extended partition, not of the disk: 50 free cylinders out of 200 are 25
  // percent.
  const uint16_t maxPercent = CylinderPercent(range.sizeCylinders, whole);
  if (const int refusal = LogicalAreaRefusal(range); refusal != kNoRefusal)
    return LeaveWith(p, refusal);
  DrawSizeLines(p, range, maxPercent);
  const uint16_t value = AskSize(p, range, maxPercent);
  if (value == kEscResult) return Pass::kLeave;
  const uint16_t cylinders = EnteredSizeInCylinders(
      p, value, SizeLimits{range.sizeCylinders, range.mbytes, maxPercent, whole});
  // A refused size makes no drive and leaves `restartNeeded` alone; the next pass asks again.
  if (const int refusal = SizeRefusal(cylinders); refusal != kNoRefusal) {
    DrawScreenMessage(p, refusal);
    WaitForEsc(p);
    return Pass::kAgain;
  }
  MakeLogicalDrive(p, cylinders, index);
  ClearBand(p, kSizeLines);
  p.flags.restartNeeded = 1;
  ShowLogicalDriveTable(p);
  DrawScreenMessage(p, screen_id::kLogicalCreated);
  return Pass::kAgain;
}

}  // namespace

void CreateLogicalDrives(Program& p) {
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kCreateLogicalTitle);
  DrawScreenMessage(p, screen_id::kEscToReturn);
  ShowLogicalDriveTable(p);
  while (CreateOneDrive(p) == Pass::kAgain) {
  }
  ClearScreen(p);
}

}  // namespace quelm
