#include "host/machine/held_writes.h"

#include <cstdlib>
#include <cstring>

namespace quelm {

std::vector<HeldWrite> HeldWritesPlatform::TakeWrites() {
  std::vector<HeldWrite> taken;
  taken.swap(writes_);
  return taken;
}

bool HeldWritesPlatform::GetDriveParameters(uint8_t drive, DiskRegisters* out) {
  return inner_.GetDriveParameters(drive, out);
}

bool HeldWritesPlatform::SectorOf(const DiskRegisters& at, uint8_t count, uint64_t* lba) {
  Geometry& g = geometry_[at.dl];
  if (!g.known) {
    DiskRegisters p;
    if (!inner_.GetDriveParameters(at.dl, &p)) return false;
    g.cylinders = (static_cast<uint32_t>(p.cl & 0xC0) << 2 | p.ch) + 1u;
    g.heads = p.dh + 1u;
    g.sectorsPerTrack = p.cl & 0x3Fu;
    g.known = true;
  }
  const uint32_t cylinder = static_cast<uint32_t>(at.cl & 0xC0) << 2 | at.ch;
  const uint32_t sector = at.cl & 0x3Fu;
  if (count == 0 || sector == 0 || sector > g.sectorsPerTrack || at.dh >= g.heads ||
      cylinder >= g.cylinders)
    return false;
  *lba = (static_cast<uint64_t>(cylinder) * g.heads + at.dh) * g.sectorsPerTrack + sector - 1;
  return *lba + count <= static_cast<uint64_t>(g.cylinders) * g.heads * g.sectorsPerTrack;
}

bool HeldWritesPlatform::ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) {
  if (!inner_.ReadSectors(at, count, buffer)) return false;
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
  const Geometry& g = geometry_[at.dl];
  for (uint8_t i = 0; i < count; ++i) {
    HeldWrite w;
    const uint64_t sector = lba + i;
    const uint32_t cylinder = static_cast<uint32_t>(sector / (g.heads * g.sectorsPerTrack));
    w.at.ch = static_cast<uint8_t>(cylinder & 0xFF);
    w.at.cl = static_cast<uint8_t>((sector % g.sectorsPerTrack + 1) | ((cylinder >> 2) & 0xC0));
    w.at.dh = static_cast<uint8_t>(sector / g.sectorsPerTrack % g.heads);
    w.at.dl = at.dl;
    std::memcpy(w.bytes.data(), buffer + i * kSectorSize, kSectorSize);
    overlay_[{at.dl, sector}] = w.bytes;
    writes_.push_back(w);
  }
  return true;
}

bool HeldWritesPlatform::VerifySectors(const DiskRegisters& at, uint8_t count) {
  return inner_.VerifySectors(at, count);
}

void HeldWritesPlatform::RefuseChange(uint8_t disk, const char* reason) {
  refusals_.emplace_back(disk, reason == nullptr ? "" : reason);
}

// The inner platform's ends never return; one that did would be broken.
void HeldWritesPlatform::Terminate(uint8_t code) {
  inner_.Terminate(code);
  std::abort();
}
void HeldWritesPlatform::Exit(uint8_t code) {
  inner_.Exit(code);
  std::abort();
}
void HeldWritesPlatform::JumpToReset() {
  inner_.JumpToReset();
  std::abort();
}

}  // namespace quelm
