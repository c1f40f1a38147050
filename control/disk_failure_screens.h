// The screens that tell of a failure the disk layer returned. The disk
// layer draws nothing; the run modes read and write the disks through the
// calls below, which show each failure the moment it comes back, before
// anything else is drawn.
#ifndef QUELM_CONTROL_DISK_FAILURE_SCREENS_H_
#define QUELM_CONTROL_DISK_FAILURE_SCREENS_H_

#include "disk/disk_access.h"
#include "disk/table_writer.h"
#include "state/program.h"

namespace quelm {

// Screen message 73: the BIOS gave no drive parameters.
void ShowNoFixedDisks(Program& p);
// A sector could not be read: the screen is cleared. A write failed: the
// write-error screen.
void ShowDiskFailure(Program& p, DiskFailure failure);
// The screen cleared, screen message 74, and the video mode kept at exit so
// that the message stays visible.
void ShowWriteError(Program& p);
// The write guard refused a disk's change: the screen cleared, the notice
// that says why, and the video mode kept at exit.
void ShowRefusal(Program& p, uint8_t disk, Protection why);
// Each failure's screen in turn.
void ShowTableWriteFailures(Program& p, const TableWriteResult& result);

// ReadDiskGeometry, ReadAllDisks and WriteChangedTables with their failures
// shown; each returns what its disk-layer call returned.
bool ReadDiskGeometryAndShowFailure(Program& p);
bool ReadAllDisksAndShowFailure(Program& p);
bool WriteChangedTablesAndShowFailures(Program& p);

}  // namespace quelm

#endif  // QUELM_CONTROL_DISK_FAILURE_SCREENS_H_
