// Formatting the DOS partitions and logical drives a run made, with mkfs.fat
// from dosfstools: FAT12 for system id 01h, FAT16 for 04h and 06h, media
// descriptor F8h, the heads and sectors per track of the disk's geometry and
// the hidden sectors DOS puts there (a primary partition's relative sectors;
// a logical drive's relative sectors within its own extended boot record).
//
// mkfs.fat builds the file system in a private sparse file laid out like
// the disk (the same offset); the sectors it made there, all inside the new
// partition, are then written to the disk through the program's own fixed
// disk service, so that locks, exclusive opens, image formats and flushing
// stay as for every other write, and no sector outside the partition can
// be touched.
#ifndef QUELM_HOST_FORMAT_FAT_FORMAT_H_
#define QUELM_HOST_FORMAT_FAT_FORMAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/machine/host_disks.h"
#include "platform/platform.h"
#include "state/disk_model.h"

namespace quelm {

// One new DOS partition or logical drive.
struct FormatTarget {
  uint8_t disk = 0;
  uint64_t firstSector = 0;  // absolute
  uint32_t sectorCount = 0;
  uint32_t hiddenSectors = 0;
  uint8_t systemId = 0;
  uint16_t heads = 0;
  uint8_t sectorsPerTrack = 0;
  bool logical = false;
};

// The DOS partitions and logical drives that the run made on usable disks
// (made, not read from the disk), disk by disk, each disk's partition first.
std::vector<FormatTarget> NewDosVolumes(const DiskModel& model);

// The volume label for --label=TEXT by the rules of DOS: at most 11
// characters, a-z upper-cased, no control characters and none of
// * ? / \ | . , ; : + = < > [ ] "; trailing blanks dropped. Only ASCII:
// mkfs.fat cannot write other characters into a label. False with one
// sentence in `error`.
bool DosVolumeLabel(const std::string& text, std::string* label, std::string* error);

// The mkfs.fat to run: the first executable one on PATH, then in /usr/sbin
// and /sbin (where dosfstools puts it, outside many users' PATH); empty when
// there is none.
std::string FindMkfsFat();

struct FormatSettings {
  std::string mkfsFat;  // path of the program
  std::string label;    // empty for none
};

// Formats every target whose entry the disk's table (as it is now on the
// disk) holds. One sentence per volume not formatted in `problems`; false
// when there is any.
bool FormatVolumes(const std::vector<FormatTarget>& targets, const FormatSettings& settings,
                   FixedDiskBios& bios, LbaReader& disks, std::vector<std::string>* problems);

}  // namespace quelm

#endif  // QUELM_HOST_FORMAT_FAT_FORMAT_H_
