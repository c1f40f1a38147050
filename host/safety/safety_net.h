// The safety net between the program and the host's disks: with a backup,
// each sector's bytes are saved and on stable storage before a write changes
// them; in a dry run no write reaches a disk, the writes are kept in memory
// and every later read of the run sees them. Without either it hands every
// call on unchanged.
#ifndef QUELM_HOST_SAFETY_SAFETY_NET_H_
#define QUELM_HOST_SAFETY_SAFETY_NET_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/boot_record.h"
#include "host/safety/backup_file.h"
#include "host/machine/host_disks.h"
#include "platform/platform.h"

namespace quelm {

// A sector the run changed (or in a dry run would have changed).
struct ChangedSector {
  int disk = 0;
  uint64_t lba = 0;
  std::optional<Sector> before;  // empty when it could not be read
  Sector after{};
};

class SafetyNet : public DiskLayer {
 public:
  SafetyNet(HostDisks& disks, bool dryRun);

  // Makes the backup file and records the disks as they are now. Call before
  // the first write. Exit code 73 or 74 in `error` when it fails.
  bool StartBackup(const std::string& path, HostError* error);

  // What to do when a sector cannot be backed up: end the process with
  // `code` (74) without writing it. Without a handler the write fails.
  void SetStopHandler(std::function<void(int code)> stop) { stop_ = std::move(stop); }
  // Why the run was stopped (one sentence), empty while it was not.
  const std::string& stopMessage() const { return stopMessage_; }

  bool dryRun() const { return dryRun_; }
  // Keeps what each write changed (for Changes) in a run without a backup
  // or a dry run too, for --verbose to tell.
  void KeepChanges() { keepChanges_ = true; }
  bool backingUp() const { return backup_.IsOpen(); }
  HostDisks& disks() { return disks_; }

  // Every sector written in the run whose bytes now differ from those before
  // the run, by disk and sector number.
  std::vector<ChangedSector> Changes() const;

  // FixedDiskBios
  bool GetDriveParameters(uint8_t drive, DiskRegisters* out) override;
  bool ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) override;
  bool WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) override;
  bool VerifySectors(const DiskRegisters& at, uint8_t count) override;
  // The disks' write barrier; in a dry run there is nothing to flush.
  bool FlushDrive(uint8_t drive) override;

  // LbaReader
  int DiskCount() const override { return disks_.DiskCount(); }
  uint64_t SectorCount(int disk) const override { return disks_.SectorCount(disk); }
  bool ReadLba(int disk, uint64_t lba, uint8_t* sector) override;
  void NoteEntryPastEnd(int disk, uint64_t lastSector) override {
    disks_.NoteEntryPastEnd(disk, lastSector);
  }
  // A sector by its number, saved and held back as the BIOS writes are.
  bool WriteLba(int disk, uint64_t lba, const uint8_t* sector) override;

 private:
  using Key = std::pair<int, uint64_t>;

  bool Locate(const DiskRegisters& at, uint8_t count, int* disk, uint64_t* lba) const;
  bool Content(int disk, uint64_t lba, Sector* out);
  bool Track(int disk, uint64_t lba, uint8_t count, const uint8_t* buffer);
  bool Stop(const std::string& message);

  HostDisks& disks_;
  bool dryRun_;
  bool keepChanges_ = false;
  BackupWriter backup_;
  std::function<void(int)> stop_;
  std::string stopMessage_;
  std::map<Key, std::optional<Sector>> before_;  // as before the run's first write
  std::map<Key, Sector> written_;                // the last bytes written (a dry run's overlay)
};

}  // namespace quelm

#endif  // QUELM_HOST_SAFETY_SAFETY_NET_H_
