// Puts the in-memory changes on the disks: the master boot record of every
// usable disk with a changed primary slot, the records of the chain of
// extended boot records that a changed logical drive changes (a new or
// deleted drive spliced into the chain as it stands on the disk, every other
// record left where and as it is), and /MBR's rewrite.
// A disk's chain is written from its end towards its start and before the
// master boot record, with a write barrier after each record, so that a
// kill or a power cut leaves the old layout or the new one.
#ifndef QUELM_DISK_TABLE_WRITER_H_
#define QUELM_DISK_TABLE_WRITER_H_

#include <array>
#include <cstdint>

#include "disk/disk_access.h"
#include "state/program.h"

namespace quelm {

// Nothing here draws: the failures are returned, and the caller shows the
// screens they call for.

// A disk whose change did not reach it: a write failed, the disk had failed
// earlier, or the write guard refused the change (`why` then says why, and
// the platform has heard of it).
struct TableWriteFailure {
  uint8_t disk = 0;
  bool refused = false;
  Protection why = Protection::kNotProtected;
};
// The failures of one WriteChangedTables, in the order they happened; at
// most one a disk.
struct TableWriteResult {
  uint8_t count = 0;
  std::array<TableWriteFailure, kMaxDisks> failures{};
  // True when every change reached its disk.
  bool ok() const { return count == 0; }
  explicit operator bool() const { return ok(); }
};

// A failed write ends the writing of its disk; the other disks are still
// written. A disk that failed earlier is not written at all.
TableWriteResult WriteChangedTables(Program& p);
// Disk 1's boot code replaced by the program's own, its table kept when the
// sector carries a signature.
DiskFailure RewriteMasterBootCode(Program& p);

}  // namespace quelm

#endif  // QUELM_DISK_TABLE_WRITER_H_
