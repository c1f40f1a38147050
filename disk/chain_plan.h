// The chain of extended boot records the model stands for: the chain as
// read, with the drives the user deleted taken out of it and the drives
// made spliced in. The table writer writes it; the screens list the drives
// in its order, the order DOS gives them their letters in.
#ifndef QUELM_DISK_CHAIN_PLAN_H_
#define QUELM_DISK_CHAIN_PLAN_H_

#include <cstdint>
#include <vector>

#include "state/program.h"

namespace quelm {

// One record of the chain: where it lies, the drive it holds (kNone for a
// record that only links on) and, for a record that was read, where it
// stood in the chain as read (-1 for a new one).
struct ChainNode {
  uint64_t sector = 0;
  uint8_t drive = kNone;
  int read = -1;
};
using Chain = std::vector<ChainNode>;

// True when record `n` was read and holds what it held then: the same
// drive, still there, or no drive.
bool HoldsWhatItHeld(const DiskRecord& d, const ChainNode& n);

// The chain of extended partition `e` of disk `d`; it always begins with
// the record at the extended partition's first sector.
Chain PlanChain(const DiskRecord& d, const PartitionRecord& e);

// The chain as read with only the deletions of `chain` made, and without
// every record as read whose sector `chain` gives to a new drive: what the
// disk must hold before such a sector is written, so that no record on the
// disk leads to it while it changes. Empty when `chain` reuses no such
// sector (the plan then goes straight to `chain`).
Chain UnlinkedChain(const DiskRecord& d, const PartitionRecord& e, const Chain& chain);

// displayOrder: the first 23 logical records of the current disk, those
// holding a drive in chain order, then the others. Without an extended
// partition, by starting cylinder.
void OrderLogicalDrivesAsChain(Program& p);

}  // namespace quelm

#endif  // QUELM_DISK_CHAIN_PLAN_H_
