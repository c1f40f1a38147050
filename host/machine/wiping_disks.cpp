/*
 * Keeps a plan for each disk of the byte ranges its foreign signatures occupy, and lets that plan
 * steer both the BIOS-style and the LBA calls. While a plan is pending, reads come back from the
 * inner layer with those ranges zeroed. The first write carries the plan out on the disk and marks
 * it done, after which reads pass through unmasked. Plans are worked out on first use and kept in
 * plans_.
 */
#include "host/machine/wiping_disks.h"

#include <algorithm>
#include <cstring>

#include "formats/boot_record.h"
#include "formats/sector_address.h"

namespace quelm {

namespace {

constexpr uint8_t kFirstFixedDisk = 0x80;

}  // namespace

WipingDisks::WipingDisks(DiskLayer& inner, HostDisks& disks) : inner_(inner), disks_(disks) {}

// Sets known before the checks, so a disk with nothing to wipe keeps an empty plan, which never
// counts as pending.
WipingDisks::Plan& WipingDisks::PlanOf(int disk) {
  Plan& plan = plans_[disk];
  if (plan.known) return plan;
  plan.known = true;
  if (!disks_.wipe() || disk < 0 || disk >= disks_.DiskCount()) return plan;
  const DiskContents& contents = disks_.Contents(disk);
  if (!contents.Foreign()) return plan;
  const uint64_t end = disks_.SectorCount(disk) * kSectorSize;
  for (const DiskSignature& s : contents.signatures) {
    uint64_t from = s.offset;
    // A signature that runs past the end of the disk is cut there.
    const uint64_t to = std::min<uint64_t>(s.offset + s.length, end);
    // Splits the mark at sector borders: with 512-byte sectors, 4 bytes at offset 510 become [510,
    // 512) in sector 0 and [0, 2) in sector 1.
    while (from < to) {
      const uint64_t lba = from / kSectorSize;
      const uint64_t sectorEnd = (lba + 1) * kSectorSize;
      const uint64_t stop = std::min(to, sectorEnd);
      plan.sectors[lba].push_back({static_cast<uint32_t>(from - lba * kSectorSize),
                                   static_cast<uint32_t>(stop - lba * kSectorSize)});
      from = stop;
    }
  }
  return plan;
}

bool WipingDisks::Wiped(int disk) const {
  const auto it = plans_.find(disk);
  return it != plans_.end() && it->second.done && !it->second.sectors.empty();
}

bool WipingDisks::WipeFailed(int disk) const {
  const auto it = plans_.find(disk);
  // Wiped comes first because it proves that the iterator points at a plan.
  return Wiped(disk) && !it->second.succeeded;
}

std::vector<std::string> WipingDisks::Notes(bool dryRun) const {
  std::vector<std::string> notes;
  for (const auto& [disk, plan] : plans_) {
    if (!Wiped(disk)) continue;
    notes.push_back("disk " + std::to_string(disk + 1) + " (" +
                    disks_.disks()[static_cast<size_t>(disk)].path + "): the signatures of " +
                    disks_.Contents(disk).Description() +
                    (dryRun             ? " would have been wiped (--wipe)."
                     : WipeFailed(disk) ? " could not all be wiped (--wipe)."
                                        : " were wiped (--wipe)."));
  }
  return notes;
}

void WipingDisks::Mask(int disk, uint64_t lba, uint8_t count, uint8_t* buffer) {
  // Once the wipe is done these bytes may hold the run's own data, which masking would corrupt.
  if (!Pending(disk)) return;
  const Plan& plan = PlanOf(disk);
  for (uint8_t i = 0; i < count; ++i) {
    const auto it = plan.sectors.find(lba + i);
    if (it == plan.sectors.end()) continue;
    uint8_t* sector = buffer + static_cast<size_t>(i) * kSectorSize;
    for (const auto& [first, end] : it->second) std::memset(sector + first, 0, end - first);
  }
}

// Every sector that holds a mark, with the mark's bytes zeroed, then a
// barrier: the old marks are gone from the disk before anything new lands
// on it. Done once, whether or not every write succeeded (a failed one is
// named at the end with the others).
bool WipingDisks::Wipe(int disk) {
  Plan& plan = PlanOf(disk);
  plan.done = true;
  bool ok = true;
  for (const auto& [lba, ranges] : plan.sectors) {
    Sector sector{};
    // A sector that cannot be read is not written either, since the bytes around the mark would be
    // lost.
    if (!inner_.ReadLba(disk, lba, sector.data())) {
      ok = false;
      continue;
    }
    for (const auto& [first, end] : ranges) std::memset(sector.data() + first, 0, end - first);
    // The write stands left of the && so that an earlier failure does not skip it.
    ok = inner_.WriteLba(disk, lba, sector.data()) && ok;
  }
  ok = inner_.FlushDrive(static_cast<uint8_t>(kFirstFixedDisk + disk)) && ok;
  plan.succeeded = ok;
  return ok;
}

bool WipingDisks::Locate(const DiskRegisters& at, uint8_t count, int* disk, uint64_t* lba) const {
  // Drive 0x81 gives index 1; a number below 0x80 wraps to a huge value, so the next line also
  // tests dl itself.
  const size_t index = static_cast<size_t>(at.dl) - kFirstFixedDisk;
  if (at.dl < kFirstFixedDisk || index >= disks_.disks().size()) return false;
  const DiskGeometry& g = disks_.disks()[index].geometry;
  *disk = static_cast<int>(index);
  // A transfer the disks refuse as outside the geometry sets off no wipe.
  return SectorsAddressed(ChsOfRegisters(at), count, {g.cylinders, g.heads, g.sectorsPerTrack},
                          lba);
}

bool WipingDisks::GetDriveParameters(uint8_t drive, DiskRegisters* out) {
  return inner_.GetDriveParameters(drive, out);
}

bool WipingDisks::ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) {
  if (!inner_.ReadSectors(at, count, buffer)) return false;
  int disk = 0;
  uint64_t lba = 0;
  if (Locate(at, count, &disk, &lba)) Mask(disk, lba, count, buffer);
  return true;
}

bool WipingDisks::WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) {
  int disk = 0;
  uint64_t lba = 0;
  // A failed wipe refuses the write that set it off before any of it reaches the inner layer.
  if (Locate(at, count, &disk, &lba) && Pending(disk) && !Wipe(disk)) return false;
  return inner_.WriteSectors(at, count, buffer);
}

// Verifying returns no data, so there is nothing to mask.
bool WipingDisks::VerifySectors(const DiskRegisters& at, uint8_t count) {
  return inner_.VerifySectors(at, count);
}

// A flush sets off no wipe, as it changes nothing on the disk.
bool WipingDisks::FlushDrive(uint8_t drive) { return inner_.FlushDrive(drive); }

bool WipingDisks::ReadLba(int disk, uint64_t lba, uint8_t* sector) {
  if (!inner_.ReadLba(disk, lba, sector)) return false;
  Mask(disk, lba, 1, sector);
  return true;
}

bool WipingDisks::WriteLba(int disk, uint64_t lba, const uint8_t* sector) {
  // The same rule as in WriteSectors, without Locate because the caller already names disk and
  // sector.
  if (Pending(disk) && !Wipe(disk)) return false;
  return inner_.WriteLba(disk, lba, sector);
}

}  // namespace quelm
