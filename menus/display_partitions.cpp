/*
 * Shows the partitions of the current disk and, when its extended partition holds logical drives,
 * asks whether to show those as well. The rows come from the listing routines, which renew the
 * drive letters and the display order in the model before drawing. The partition screen clears up
 * after itself and after the drive screen, which ends at its Esc wait.
 */
#include "menus/display_partitions.h"

#include "menus/listings.h"
#include "menus/menu_support.h"
#include "screen/input_fields.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "space/partition_maker.h"
#include "state/internal_error.h"

namespace quelm {

namespace {

// Offers the logical drives; the default answer is yes.
void OfferLogicalDrives(Program& p) {
  // The question is drawn last so that inputRow and inputColumn are its own when the answer is
  // read.
  DrawScreenMessage(p, screen_id::kEscToReturn);
  DrawScreenMessage(p, screen_id::kShowLogicalQuestion);
  switch (ReadYesNo(p, p.flags.yesChar, p.screen.inputRow, p.screen.inputColumn)) {
    case YesNoAnswer::kYes:
      return DisplayLogicalDriveInformation(p);
    case YesNoAnswer::kNo:
    case YesNoAnswer::kEscaped:
      return;
    default:
      InternalError(p);
  }
}

}  // namespace

void DisplayPartitionInformation(Program& p) {
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kDisplayTitle);
  DrawCurrentDiskLine(p);
  if (!ShowPartitionTable(p)) {
    NoteForeignContents(p);
    WaitForEsc(p);
    return ClearScreen(p);
  }
  InsertNumber(p, p.model.current().totalMbytes, 0);
  DrawScreenMessage(p, screen_id::kTotalDiskSpace);
  NoteForeignContents(p);
  if (HasSystemId(p, kSystemIdExtended) && HasLogicalDrives(p)) {
    OfferLogicalDrives(p);
  } else {
    WaitForEsc(p);
  }
  ClearScreen(p);
}

void DisplayLogicalDriveInformation(Program& p) {
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kDisplayLogicalTitle);
  ShowLogicalDriveTable(p);
  InsertNumber(p, MbytesOfSystemId(p, kSystemIdExtended), 0);
  DrawScreenMessage(p, screen_id::kExtendedSize);
  EndWithMessage(p, screen_id::kEscToReturn);
}

}  // namespace quelm
