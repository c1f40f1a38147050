// Moving a disk's DOS layout to another geometry without moving a sector of
// data: the plan of the sectors to rewrite (the master boot record, every
// extended boot record of the chain and every FAT boot sector), or the
// sentence that says why the layout cannot be moved. Pure: it reads through
// the function it is given and writes nothing.
//
// A layout moves only when DOS can use it the same way under the new
// geometry ("the DOS way"):
// - every partition, logical drive and link entry starts and ends below
//   cylinder 1024, and below the new geometry's cylinder count;
// - the extended partition starts, and every extended boot record of its
//   chain lies, on head 0, sector 1 of a cylinder: DOS and its FDISK find
//   each record there, at the cylinder the link entry names;
// - every logical drive starts inside the cylinder of its extended boot
//   record, after it: DOS's FDISK keeps a drive's record on head 0 of the
//   drive's first cylinder and rewrites it there.
// Primary partitions may start anywhere: the master boot code and DOS take
// a partition's first sector from its entry and its boot sector, whatever
// track it is on.
#ifndef QUELM_HOST_RETARGET_RETARGET_PLAN_H_
#define QUELM_HOST_RETARGET_RETARGET_PLAN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/boot_record.h"
#include "host/base/host_types.h"

namespace quelm {

struct RetargetWrite {
  enum class Kind : uint8_t {
    kMasterBootRecord,
    kExtendedBootRecord,
    kBootSector,        // the first sector of a partition or drive
    kBackupBootSector,  // a FAT32 volume's copy of it
  };
  Kind kind = Kind::kMasterBootRecord;
  uint64_t sector = 0;
  Sector bytes{};
  // For a boot sector: the first sector of its volume.
  uint64_t volumeStart = 0;
  // Whether `bytes` differ from what the disk holds: a sector already in the
  // new geometry is checked with the rest but not written.
  bool changed = false;
};

struct RetargetPlan {
  // In the order they are written: the chain's records from its end
  // towards its start, the master boot record, then the boot sectors. Each
  // record of the chain is there, also when its bytes stay.
  std::vector<RetargetWrite> writes;
  int entriesChanged = 0;      // table entries whose CHS bytes change
  int bootSectorsChanged = 0;  // boot sectors whose geometry changes
  bool readFailed = false;     // set with a refusal that a sector could not be read
};

using SectorSource = std::function<bool(uint64_t sector, Sector* out)>;

// Works out the move of the disk of `diskSectors` sectors, read through
// `read`, to geometry `to`. False with one sentence in `refusal` (naming
// the entry and why) when it cannot be moved.
bool PlanRetarget(const SectorSource& read, uint64_t diskSectors, const DiskGeometry& to,
                  RetargetPlan* plan, std::string* refusal);

}  // namespace quelm

#endif  // QUELM_HOST_RETARGET_RETARGET_PLAN_H_
