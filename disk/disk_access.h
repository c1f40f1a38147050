// The only code that talks to the fixed disks: BIOS interrupt 13h wrapped
// in get parameters, read one sector, write one boot sector, and the track
// verify and test write (3 attempts each) of the free-space check. All
// transfers go through model.sectorBuffer.
#ifndef QUELM_DISK_DISK_ACCESS_H_
#define QUELM_DISK_DISK_ACCESS_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

constexpr int kDiskAttempts = 3;

// Packs cylinder, head, sector and BIOS drive into CH, CL, DH, DL.
DiskRegisters PackDiskRegisters(uint16_t cylinder, uint8_t head, uint8_t sector,
                                uint8_t drive);

// Service 08h; on failure (carry, or no disks) draws screen message 73.
// Sets model.diskCount (at most 8) on success.
bool GetDriveParameters(Program& p, uint8_t drive, DiskRegisters* out);
// One sector into sectorBuffer; a failure marks the disk unusable and
// clears the screen.
bool ReadSector(Program& p, uint16_t cylinder, uint8_t disk, uint8_t head, uint8_t sector);
// sectorBuffer to head 0, sector 1 of `cylinder`; a failure shows screen
// message 74 and clears restoreVideoOnExit.
bool WriteBootSector(Program& p, uint16_t cylinder, uint8_t disk);
// sectorBuffer to any sector of the disk, for extended boot records that
// another tool laid out elsewhere than head 0, sector 1; fails as
// WriteBootSector does.
bool WriteBootRecordAt(Program& p, uint16_t cylinder, uint8_t disk, uint8_t head, uint8_t sector);
// A write barrier on `disk`: what was written before reaches the disk
// before anything written after. A failure shows screen message 74 as a
// failed write does.
bool FlushDisk(Program& p, uint8_t disk);
// The error screen of a failed write: screen cleared, screen message 74,
// and the video mode kept at exit so that the message stays visible.
void ShowWriteError(Program& p);
// On currentDisk, up to 3 attempts each.
bool VerifyTrack(Program& p, uint16_t cylinder, uint8_t head);
bool TestWriteTrack(Program& p, uint16_t cylinder, uint8_t head);

}  // namespace quelm

#endif  // QUELM_DISK_DISK_ACCESS_H_
