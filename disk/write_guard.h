// The check every write of a partition table passes first: it may land only
// on a boot record of the layout as read, or outside every partition and
// logical drive the disk still holds, and the chain it leaves must hold
// exactly the drives of the model. A change that cannot meet this is not
// written at all: what the user did not ask to change stays as it was.
#ifndef QUELM_DISK_WRITE_GUARD_H_
#define QUELM_DISK_WRITE_GUARD_H_

#include <array>
#include <cstdint>

#include "state/program.h"

namespace quelm {

// One boot record the table writer is about to write: its sector and bytes.
struct PlannedWrite {
  uint64_t sector = 0;
  bool masterBootRecord = false;
  Sector bytes{};
};
struct WritePlan {
  int count = 0;
  std::array<PlannedWrite, kMaxChainRecords + kMaxLogicalDrives + 1> writes{};
};

// True when the writes of `plan` on `disk` keep every partition and drive
// the user did not change; `rebuildsChain` says the plan changes the chain
// of extended boot records (the records it does not write stay as read).
bool PlanKeepsLayout(const Program& p, uint8_t disk, const WritePlan& plan, bool rebuildsChain);
// Why the plan is refused, kNotProtected when it is not: the protection of
// a disk whose chain may not change, or what the writes would do.
Protection PlanRefusal(const Program& p, uint8_t disk, const WritePlan& plan, bool rebuildsChain);

// What the track test may do with sector 1 of (cylinder, head) on the
// current disk. A sector of a partition or drive still held is not written
// at all (the track counts as bad). A boot record the disk holds now is
// only verified: until the tables are written at the end, the chain on the
// disk is the one it was read with, and a run stopped before that pass
// must find it whole, whatever the user deleted meanwhile.
enum class TestWrite : uint8_t { kWrite, kVerifyOnly, kRefuse };
TestWrite TrackTestWrite(const Program& p, uint16_t cylinder, uint8_t head);

// True when the disk's layout can be changed beyond its master boot record.
inline bool ChainMayChange(const DiskRecord& d) { return d.protection == Protection::kNotProtected; }

}  // namespace quelm

#endif  // QUELM_DISK_WRITE_GUARD_H_
