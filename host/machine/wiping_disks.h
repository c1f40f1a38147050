// --wipe: a disk that holds something other than a DOS table (another kind
// of partition table, a file system on the whole disk) is replaced instead
// of protected. The run reads it as if the marks libblkid found were wiped,
// the way wipefs wipes them (their bytes zeroed), so that it holds no table
// at all; the wipe itself reaches the disk just before the run's first
// write to it, through the layer below (the safety net, so that a backup
// saves and a dry run holds back those sectors too). A run that writes
// nothing to a disk leaves it as it was.
#ifndef QUELM_HOST_MACHINE_WIPING_DISKS_H_
#define QUELM_HOST_MACHINE_WIPING_DISKS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/machine/host_disks.h"

namespace quelm {

class WipingDisks : public DiskLayer {
 public:
  // Wipes the disks of `disks` that hold something foreign when
  // `disks.wipe()` is set; otherwise hands every call on unchanged.
  WipingDisks(DiskLayer& inner, HostDisks& disks);

  // Whether disk `disk`'s marks were wiped (or, in a dry run, would be).
  bool Wiped(int disk) const;
  // Whether a wipe was written and any of its sectors failed.
  bool WipeFailed(int disk) const;
  // One sentence for each disk wiped, for the end of the run.
  std::vector<std::string> Notes(bool dryRun) const;

  bool GetDriveParameters(uint8_t drive, DiskRegisters* out) override;
  bool ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) override;
  bool WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) override;
  bool VerifySectors(const DiskRegisters& at, uint8_t count) override;
  bool FlushDrive(uint8_t drive) override;
  // Handed on: a wipe made first passes the layer below like any write, so
  // a backup there saves it on its own.
  void ExpectWrites(const std::vector<ExpectedWrite>& writes) override {
    inner_.ExpectWrites(writes);
  }

  int DiskCount() const override { return inner_.DiskCount(); }
  uint64_t SectorCount(int disk) const override { return inner_.SectorCount(disk); }
  bool ReadLba(int disk, uint64_t lba, uint8_t* sector) override;
  void NoteEntryPastEnd(int disk, uint64_t lastSector) override {
    inner_.NoteEntryPastEnd(disk, lastSector);
  }
  bool WriteLba(int disk, uint64_t lba, const uint8_t* sector) override;

 private:
  // Byte ranges [first, end) within one sector.
  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Plan {
    bool known = false;
    bool done = false;
    bool succeeded = false;  // every sector of the wipe written and flushed
    std::map<uint64_t, Ranges> sectors;
  };

  Plan& PlanOf(int disk);
  bool Pending(int disk) { return !PlanOf(disk).done && !PlanOf(disk).sectors.empty(); }
  void Mask(int disk, uint64_t lba, uint8_t count, uint8_t* buffer);
  bool Wipe(int disk);
  // The disk and first sector a BIOS call names; false outside every disk.
  bool Locate(const DiskRegisters& at, uint8_t count, int* disk, uint64_t* lba) const;

  DiskLayer& inner_;
  HostDisks& disks_;
  std::map<int, Plan> plans_;
};

}  // namespace quelm

#endif  // QUELM_HOST_MACHINE_WIPING_DISKS_H_
