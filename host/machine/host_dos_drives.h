// The drive letters that the host DOS gives to the DOS partitions and DOS
// logical drives it finds in the disks' tables at start, and its answers
// about them: access flag, media ID and the volume-label search, read from
// each drive's FAT boot sector and root directory (decoded by formats/fat.h).
// Everything read is outside input and is checked before it is used.
#ifndef QUELM_HOST_MACHINE_HOST_DOS_DRIVES_H_
#define QUELM_HOST_MACHINE_HOST_DOS_DRIVES_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "formats/fat.h"
#include "host/machine/host_disks.h"
#include "platform/platform.h"

namespace quelm {

// One lettered drive: where its partition starts.
struct HostDosDrive {
  char letter = 0;
  int disk = 0;
  uint64_t firstSector = 0;  // absolute sector number on the disk
  uint64_t sectorCount = 0;
};

class HostDosDrives : public DosDrives {
 public:
  // Reads the tables of every disk and hands out the letters in the order
  // every DOS uses (WalkDriveLetters), the logical drives found by the
  // chain's relative sectors.
  explicit HostDosDrives(LbaReader& disks);

  const std::vector<HostDosDrive>& drives() const { return drives_; }

  bool GetMediaId(uint8_t driveNumber, MediaIdBlock* block) override;
  bool GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) override;
  bool IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) override;
  bool FindFirst(const std::string& path, uint8_t attribute, std::string* name) override;
  // True once a read of that disk failed, at start or in an answer, or its
  // tables name sectors past its end (partitions that are not all there).
  bool DiskReadFailed(uint8_t drive) override;

  // The DOS error code of the last failed request (0Fh invalid drive, 12h no
  // more files, ...).
  uint16_t lastError() const { return lastError_; }

 private:
  const HostDosDrive* Drive(uint8_t driveNumber);
  bool BootSector(const HostDosDrive& drive, FatBootSector* fat);
  bool FindVolumeLabel(const HostDosDrive& drive, const FatBootSector& fat, std::string* name);
  bool Fail(uint16_t code);

  // The disks, with the ones on which a read failed remembered.
  class NotingReader : public LbaReader {
   public:
    explicit NotingReader(LbaReader& disks) : disks_(disks) {}
    int DiskCount() const override { return disks_.DiskCount(); }
    uint64_t SectorCount(int disk) const override { return disks_.SectorCount(disk); }
    bool ReadLba(int disk, uint64_t lba, uint8_t* sector) override;
    void NoteEntryPastEnd(int disk, uint64_t lastSector) override {
      disks_.NoteEntryPastEnd(disk, lastSector);
      failed_.insert(disk);
    }
    bool Failed(int disk) const { return failed_.count(disk) != 0; }

   private:
    LbaReader& disks_;
    std::set<int> failed_;
  };

  NotingReader disks_;
  std::vector<HostDosDrive> drives_;
  uint16_t lastError_ = 0;
};

}  // namespace quelm

#endif  // QUELM_HOST_MACHINE_HOST_DOS_DRIVES_H_
