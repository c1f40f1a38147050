// The only code that talks to the fixed disks: BIOS interrupt 13h wrapped
// in get parameters, read one sector, write one boot sector, and the track
// verify and test write (3 attempts each) of the free-space check. All
// transfers go through model.sectorBuffer. Nothing here draws: a failure is
// returned, and the caller shows what it calls for.
#ifndef QUELM_DISK_DISK_ACCESS_H_
#define QUELM_DISK_DISK_ACCESS_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

constexpr int kDiskAttempts = 3;

// What went wrong in an operation made of several transfers.
// kRefused: the disk must not be changed (the platform has heard why);
// kUnusable: it could not be read whole before, so it is not written.
enum class DiskFailure : uint8_t { kNoFailure, kReadFailed, kWriteFailed, kRefused, kUnusable };

// Packs cylinder, head, sector and BIOS drive into CH, CL, DH, DL.
DiskRegisters PackDiskRegisters(uint16_t cylinder, uint8_t head, uint8_t sector,
                                uint8_t drive);

// Service 08h; false on carry, or when the BIOS counts no fixed disks (its
// caller shows screen message 73). Sets model.diskCount (at most 8) on
// success.
bool GetDriveParameters(Program& p, uint8_t drive, DiskRegisters* out);
// One sector into sectorBuffer; a failure marks the disk unusable (its
// caller clears the screen).
bool ReadSector(Program& p, uint16_t cylinder, uint8_t disk, uint8_t head, uint8_t sector);
// sectorBuffer to head 0, sector 1 of `cylinder`; false when the write
// fails (its caller shows the write-error screen). The disk stays usable.
bool WriteBootSector(Program& p, uint16_t cylinder, uint8_t disk);
// sectorBuffer to any sector of the disk, for extended boot records that
// another tool laid out elsewhere than head 0, sector 1; fails as
// WriteBootSector does.
bool WriteBootRecordAt(Program& p, uint16_t cylinder, uint8_t disk, uint8_t head, uint8_t sector);
// A write barrier on `disk`: what was written before reaches the disk
// before anything written after. A failure counts as a failed write.
bool FlushDisk(Program& p, uint8_t disk);
// On currentDisk, up to 3 attempts each.
bool VerifyTrack(Program& p, uint16_t cylinder, uint8_t head);
bool TestWriteTrack(Program& p, uint16_t cylinder, uint8_t head);

}  // namespace quelm

#endif  // QUELM_DISK_DISK_ACCESS_H_
