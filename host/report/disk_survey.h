// The fixed disks as a read-only report sees them: the program's own model
// of every disk, read through the host platform exactly as the screens read
// it, beside what only the host knows of a disk (its file, its kind, every
// geometry it could have had) and the sectors the checks look at. Nothing
// is ever written: the survey makes no write and runs no track test.
#ifndef QUELM_HOST_REPORT_DISK_SURVEY_H_
#define QUELM_HOST_REPORT_DISK_SURVEY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/base/host_types.h"
#include "host/machine/host_disks.h"
#include "host/machine/host_dos_drives.h"
#include "host/machine/host_platform.h"
#include "state/program.h"

namespace quelm {

// One unallocated cylinder range, as the free-space analysis finds it.
struct FreeRange {
  uint16_t startCylinder = 0;
  uint16_t endCylinder = 0;
  uint16_t cylinders = 0;
  uint16_t mbytes = 0;
  uint16_t percent = 0;  // of the whole disk
};

struct SurveyedDisk {
  std::string path;
  std::string kind;      // its format's ("raw", "vhd", "vmdk") or "block-device"
  uint64_t sectors = 0;  // every 512-byte sector of the disk, reachable or not
  std::string damage;    // the image's, from "is a damaged ...", or empty
  GeometrySource source = GeometrySource::kTranslation;
  // Every geometry the disk could be seen with: the one given (chs=), the
  // image's own record (a VHD footer, a VMDK descriptor), the one its table was laid out with
  // (heads and sectors only, when it explains every entry) and the BIOS translation of its size.
  bool optionGiven = false;
  DiskGeometry option;
  const GeometryRecord* record = nullptr;  // nullptr: the image records no geometry
  DiskGeometry recorded;
  bool tableGiven = false;
  uint16_t tableHeads = 0;
  uint8_t tableSectorsPerTrack = 0;
  DiskGeometry translation;
  // The last sector a table entry names past the end of the image (0 for
  // none), and whether any other read of the disk failed.
  uint64_t tableEnd = 0;
  bool otherReadsFailed = false;
  // What the whole disk holds besides a DOS table, as a noun phrase; empty
  // for nothing. The partition table libblkid found first ("" for none) and
  // the types of the other signatures on the disk itself.
  std::string foreignContents;
  std::string partitionTable;
  std::vector<std::string> signatureTypes;
  bool ataGiven = false;  // the device's answer to ATA IDENTIFY DEVICE
  DiskGeometry ata;
  std::string ataModel;
  bool firstSectorRead = false;
  Sector firstSector{};  // sector 0 as it is on the disk
  // The ranges the create screens choose from, before their track test:
  // for a primary partition, and inside the extended partition for a
  // logical drive. Empty on a disk the screens would not change.
  std::vector<FreeRange> partitionSpace;
  std::vector<FreeRange> logicalDriveSpace;
};

class DiskSurvey {
 public:
  // Reads every disk of `disks`, opened already, given by `specs`.
  DiskSurvey(HostDisks& disks, const std::vector<DiskSpec>& specs);
  ~DiskSurvey();
  DiskSurvey(const DiskSurvey&) = delete;
  DiskSurvey& operator=(const DiskSurvey&) = delete;

  const Program& program() const { return *program_; }
  const std::vector<SurveyedDisk>& disks() const { return surveyed_; }
  // Any sector of disk `disk` (from 0) by its number; false past the end
  // or on a read error.
  bool ReadSector(int disk, uint64_t lba, Sector* out) const;
  // `count` sectors in one read (512 bytes each into `out`), not kept.
  bool ReadSectors(int disk, uint64_t lba, uint32_t count, uint8_t* out) const;
  // Whether sector `lba` of disk `disk` is known to read as zeros without a
  // transfer: a hole of a sparse image, a block a dynamic VHD never
  // allocated. False when that is not known.
  bool ReadsAsZeros(int disk, uint64_t lba) const;

 private:
  class SilentScreen;

  void Describe(int disk, const DiskSpec& spec);
  void FindFreeSpace(int disk);

  HostDisks& hostDisks_;
  std::unique_ptr<SilentScreen> screen_;
  std::unique_ptr<HostDosDrives> drives_;
  std::unique_ptr<HostPlatform> platform_;
  std::unique_ptr<Program> program_;
  std::vector<SurveyedDisk> surveyed_;
};

// The first sector of logical drive `r` of `d`, counted from the start of
// the disk.
uint64_t LogicalDriveStart(const DiskRecord& d, const PartitionRecord& r);

}  // namespace quelm

#endif  // QUELM_HOST_REPORT_DISK_SURVEY_H_
