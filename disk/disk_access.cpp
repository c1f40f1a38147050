/*
 * Turns a disk index and a cylinder, head and sector into BIOS registers and hands them to the
 * platform, which makes the transfer. Reads and writes share one sector buffer, so a caller fills
 * it before a write and takes what it needs before the next read.
 */
#include "disk/disk_access.h"

#include <cassert>

namespace quelm {

namespace {

constexpr uint8_t kFirstFixedDisk = 0x80;

// Index 0 gives 80h and index 7, the last the asserts let through, 87h.
uint8_t BiosDrive(uint8_t disk) { return static_cast<uint8_t>(kFirstFixedDisk + disk); }

}  // namespace

DiskRegisters PackDiskRegisters(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t drive) {
  return RegistersOfChs({cylinder, head, sector}, drive);
}

// A BIOS that answers with no fixed disks is as good as one that failed.
bool GetDriveParameters(Program& p, uint8_t drive, DiskRegisters* out) {
  const bool ok = p.platform.GetDriveParameters(drive, out);
  if (!ok || out->dl == 0) return false;
  // DL returns a count, not a drive number; a count of 10 is stored as 8, so loops up to diskCount
  // stay inside model.disks.
  p.model.diskCount = out->dl > kMaxDisks ? kMaxDisks : out->dl;
  return true;
}

bool ReadSector(Program& p, uint16_t cylinder, uint8_t disk, uint8_t head, uint8_t sector) {
  assert(disk < kMaxDisks);
  const DiskRegisters at = PackDiskRegisters(cylinder, head, sector, BiosDrive(disk));
  if (p.platform.ReadSectors(at, 1, p.model.sectorBuffer.data())) return true;
  // No function here sets this back to 1, so a later successful read does not undo it.
  p.model.disks[disk].diskUsable = 0;
  return false;
}

bool WriteBootSector(Program& p, uint16_t cylinder, uint8_t disk) {
  return WriteBootRecordAt(p, cylinder, disk, 0, 1);
}

bool WriteBootRecordAt(Program& p, uint16_t cylinder, uint8_t disk, uint8_t head, uint8_t sector) {
  assert(disk < kMaxDisks);
  const DiskRegisters at = PackDiskRegisters(cylinder, head, sector, BiosDrive(disk));
  return p.platform.WriteSectors(at, 1, p.model.sectorBuffer.data());
}

bool FlushDisk(Program& p, uint8_t disk) {
  assert(disk < kMaxDisks);
  return p.platform.FlushDrive(BiosDrive(disk));
}

bool VerifyTrack(Program& p, uint16_t cylinder, uint8_t head) {
  const uint8_t disk = p.model.currentDisk;
  const DiskRegisters at = PackDiskRegisters(cylinder, head, 1, BiosDrive(disk));
  // With 63 sectors per track, one call covers sectors 1 to 63.
  const uint8_t sectors = p.model.disks[disk].sectorsPerTrack;
  for (int attempt = 0; attempt < kDiskAttempts; ++attempt)
    if (p.platform.VerifySectors(at, sectors)) return true;
  return false;
}

bool TestWriteTrack(Program& p, uint16_t cylinder, uint8_t head) {
  const uint8_t disk = p.model.currentDisk;
  const DiskRegisters at = PackDiskRegisters(cylinder, head, 1, BiosDrive(disk));
  // Only sector 1 of the track is overwritten, with whatever the buffer holds from the last read
  // or fill.
  for (int attempt = 0; attempt < kDiskAttempts; ++attempt)
    if (p.platform.WriteSectors(at, 1, p.model.sectorBuffer.data())) return true;
  return false;
}

}  // namespace quelm
