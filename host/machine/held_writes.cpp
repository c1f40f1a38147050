/*
 * Keeps two records of each accepted sector write: overlay_ has the newest bytes per drive and
 * sector for reads, and writes_ the ordered list that a caller takes away. SectorOf turns register
 * addresses into absolute sectors for both paths.
 */
#include "host/machine/held_writes.h"

#include <cstring>

namespace quelm {

std::vector<HeldWrite> HeldWritesPlatform::TakeWrites() {
  std::vector<HeldWrite> taken;
  taken.swap(writes_);
  return taken;
}

bool HeldWritesPlatform::SectorOf(const DiskRegisters& at, uint8_t count, uint64_t* lba) {
  // A failed query is not stored, so the next call asks the drive again.
  auto known = geometry_.find(at.dl);
  if (known == geometry_.end()) {
    DiskRegisters p;
    if (!inner().GetDriveParameters(at.dl, &p)) return false;
    known = geometry_.emplace(at.dl, GeometryOfParameters(p)).first;
  }
  return SectorsAddressed(ChsOfRegisters(at), count, known->second, lba);
}

bool HeldWritesPlatform::ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) {
  // The inner read comes first because held sectors are copied over its buffer; if it fails, the
  // call fails even for held sectors.
  if (!inner().ReadSectors(at, count, buffer)) return false;
  uint64_t lba = 0;
  if (overlay_.empty() || !SectorOf(at, count, &lba)) return true;
  for (uint8_t i = 0; i < count; ++i) {
    const auto held = overlay_.find({at.dl, lba + i});
    if (held != overlay_.end())
      std::memcpy(buffer + i * kSectorSize, held->second.data(), kSectorSize);
  }
  return true;
}

bool HeldWritesPlatform::WriteSectors(const DiskRegisters& at, uint8_t count,
                                      const uint8_t* buffer) {
  uint64_t lba = 0;
  if (!SectorOf(at, count, &lba)) return false;
  const ChsGeometry& g = geometry_[at.dl];
  for (uint8_t i = 0; i < count; ++i) {
    HeldWrite w;
    const uint64_t sector = lba + i;
    w.at = RegistersOfChs(ChsOfSector(sector, g.heads, g.sectorsPerTrack), at.dl);
    std::memcpy(w.bytes.data(), buffer + i * kSectorSize, kSectorSize);
    // Writing a sector twice replaces its overlay bytes but leaves two entries in writes_.
    overlay_[{at.dl, sector}] = w.bytes;
    writes_.push_back(w);
  }
  return true;
}

void HeldWritesPlatform::RefuseChange(uint8_t disk, const char* reason) {
  refusals_.emplace_back(disk, reason == nullptr ? "" : reason);
}

}  // namespace quelm
