/*
 * Turns the failures that disk calls return into screens, and wraps three of those calls so that a
 * failure is drawn before the caller gets its false. Write errors and refusals also zero
 * restoreVideoOnExit, which RunScreenMode tests before it restores the screen.
 */
#include "control/disk_failure_screens.h"

#include "disk/disk_reader.h"
#include "screen/screen_ids.h"
#include "screen/protection_notices.h"
#include "screen/renderer.h"

namespace quelm {

void ShowNoFixedDisks(Program& p) { DrawScreenMessage(p, screen_id::kNoFixedDisks); }

void ShowDiskFailure(Program& p, DiskFailure failure) {
  switch (failure) {
    case DiskFailure::kNoFailure:
      return;
    case DiskFailure::kReadFailed:
      // No message and no change to restoreVideoOnExit: interactive mode still goes on to its menu
      // after a failed read.
      return ClearScreen(p);
    case DiskFailure::kWriteFailed:
      return ShowWriteError(p);
    case DiskFailure::kRefused:
    case DiskFailure::kUnusable:
      // Nothing was written; the host names why at the end.
      return;
  }
}

// The message 74 that also reports an unreadable disk: message 75 is never
// drawn.
void ShowWriteError(Program& p) {
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kErrorReadingDisk);
  p.flags.restoreVideoOnExit = 0;
}

void ShowRefusal(Program& p, uint8_t disk, Protection why) {
  ClearScreen(p);
  DrawProtectionNotice(p, ProtectionSentence(p.model.disks[disk], why));
  p.flags.restoreVideoOnExit = 0;
}

void ShowTableWriteFailures(Program& p, const TableWriteResult& result) {
  // A count of 0 draws nothing and leaves restoreVideoOnExit as it was.
  for (uint8_t i = 0; i < result.count; ++i) {
    const TableWriteFailure& f = result.failures[i];
    if (f.refused) {
      ShowRefusal(p, f.disk, f.why);
    } else {
      ShowWriteError(p);
    }
  }
}

bool ReadDiskGeometryAndShowFailure(Program& p) {
  if (ReadDiskGeometry(p)) return true;
  ShowNoFixedDisks(p);
  return false;
}

bool ReadAllDisksAndShowFailure(Program& p) {
  if (ReadAllDisks(p)) return true;
  // Both run modes carry on after this false; unattended mode checks the chosen disk's diskUsable
  // instead.
  ShowDiskFailure(p, DiskFailure::kReadFailed);
  return false;
}

bool WriteChangedTablesAndShowFailures(Program& p) {
  const TableWriteResult result = WriteChangedTables(p);
  ShowTableWriteFailures(p, result);
  // RunScreenMode and WriteAndRestart skip the restart on false, as its screen would wipe the
  // error.
  return result.ok();
}

}  // namespace quelm
