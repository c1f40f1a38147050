// An overlay at the sector level: every service goes on to another platform,
// except that sector writes are held in memory instead of reaching the
// disks, and a refused change is only noted. Reads see the held sectors. A run worked out on it
// can be looked at as a whole before any of it is written.
#ifndef QUELM_HOST_MACHINE_HELD_WRITES_H_
#define QUELM_HOST_MACHINE_HELD_WRITES_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "formats/boot_record.h"
#include "platform/forwarding_platform.h"

namespace quelm {

// One sector write as the program asked for it, in the order asked.
struct HeldWrite {
  DiskRegisters at;
  Sector bytes{};
};

class HeldWritesPlatform : public ForwardingPlatform {
 public:
  explicit HeldWritesPlatform(Platform& inner) : ForwardingPlatform(inner) {}

  // The writes held since the last call, oldest first; the overlay that
  // reads see is kept.
  std::vector<HeldWrite> TakeWrites();
  // The changes refused while writes were held: disk index and reason.
  const std::vector<std::pair<uint8_t, std::string>>& refusals() const { return refusals_; }

  // FixedDiskBios: writes are held; a write outside the disk fails as the
  // BIOS would fail it.
  bool ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) override;
  bool WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) override;
  // Held writes reach no disk, so there is nothing to put in order yet.
  bool FlushDrive(uint8_t) override { return true; }

  void RefuseChange(uint8_t disk, const char* reason) override;

 private:
  // The absolute sector of `at` on its drive; false outside the disk.
  bool SectorOf(const DiskRegisters& at, uint8_t count, uint64_t* lba);

  std::map<uint8_t, ChsGeometry> geometry_;  // each drive's, once asked
  std::map<std::pair<uint8_t, uint64_t>, Sector> overlay_;
  std::vector<HeldWrite> writes_;
  std::vector<std::pair<uint8_t, std::string>> refusals_;
};

}  // namespace quelm

#endif  // QUELM_HOST_MACHINE_HELD_WRITES_H_
