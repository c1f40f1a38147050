#include "disk/disk_access.h"

#include <cassert>

namespace quelm {

namespace {

constexpr uint8_t kFirstFixedDisk = 0x80;

uint8_t BiosDrive(uint8_t disk) { return static_cast<uint8_t>(kFirstFixedDisk + disk); }

}  // namespace

DiskRegisters PackDiskRegisters(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t drive) {
  return RegistersOfChs({cylinder, head, sector}, drive);
}

// A BIOS that answers with no fixed disks is as good as one that failed.
bool GetDriveParameters(Program& p, uint8_t drive, DiskRegisters* out) {
  const bool ok = p.platform.GetDriveParameters(drive, out);
  if (!ok || out->dl == 0) return false;
  p.model.diskCount = out->dl > kMaxDisks ? kMaxDisks : out->dl;
  return true;
}

bool ReadSector(Program& p, uint16_t cylinder, uint8_t disk, uint8_t head, uint8_t sector) {
  assert(disk < kMaxDisks);
  const DiskRegisters at = PackDiskRegisters(cylinder, head, sector, BiosDrive(disk));
  if (p.platform.ReadSectors(at, 1, p.model.sectorBuffer.data())) return true;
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

void ExpectTestWrites(Program& p, const std::vector<TrackAddress>& tracks) {
  if (tracks.empty()) return;
  const uint8_t drive = BiosDrive(p.model.currentDisk);
  std::vector<ExpectedWrite> writes;
  writes.reserve(tracks.size());
  for (const TrackAddress& t : tracks)
    writes.push_back(
        {PackDiskRegisters(t.cylinder, t.head, 1, drive), p.model.sectorBuffer.data()});
  p.platform.ExpectWrites(writes);
}

void ExpectSectorWrites(Program& p, uint8_t disk, const std::vector<SectorWrite>& sectors) {
  assert(disk < kMaxDisks);
  const DiskRecord& d = p.model.disks[disk];
  if (sectors.empty() || d.heads == 0 || d.sectorsPerTrack == 0) return;
  std::vector<ExpectedWrite> writes;
  writes.reserve(sectors.size());
  for (const SectorWrite& w : sectors) {
    const ChsAddress at = ChsOfSector(w.sector, d.heads, d.sectorsPerTrack);
    if (at.cylinder > 1023) continue;  // not a BIOS address: such a write is refused anyway
    writes.push_back(
        {PackDiskRegisters(static_cast<uint16_t>(at.cylinder), at.head, at.sector, BiosDrive(disk)),
         w.bytes});
  }
  p.platform.ExpectWrites(writes);
}

bool VerifyTrack(Program& p, uint16_t cylinder, uint8_t head) {
  const uint8_t disk = p.model.currentDisk;
  const DiskRegisters at = PackDiskRegisters(cylinder, head, 1, BiosDrive(disk));
  const uint8_t sectors = p.model.disks[disk].sectorsPerTrack;
  for (int attempt = 0; attempt < kDiskAttempts; ++attempt)
    if (p.platform.VerifySectors(at, sectors)) return true;
  return false;
}

bool TestWriteTrack(Program& p, uint16_t cylinder, uint8_t head) {
  const uint8_t disk = p.model.currentDisk;
  const DiskRegisters at = PackDiskRegisters(cylinder, head, 1, BiosDrive(disk));
  for (int attempt = 0; attempt < kDiskAttempts; ++attempt)
    if (p.platform.WriteSectors(at, 1, p.model.sectorBuffer.data())) return true;
  return false;
}

}  // namespace quelm
