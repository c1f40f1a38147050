// The chain of extended boot records a disk's tables lead to, followed as
// DOS follows it (formats/extended_chain.h): from the master boot record's
// first extended partition of any kind, link by link by relative sectors,
// each record at most once.
#ifndef QUELM_HOST_MACHINE_TABLE_CHAIN_H_
#define QUELM_HOST_MACHINE_TABLE_CHAIN_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "formats/boot_record.h"

namespace quelm {

struct ChainRecord {
  uint64_t lba = 0;
  uint8_t driveSystemId = 0;  // 0: the record holds only a link (or nothing)
  uint64_t driveStart = 0;    // the drive's first sector, when it has one
};

// Reads sector `lba` into `out`; false when it cannot.
using SectorSource = std::function<bool(uint64_t lba, Sector* out)>;

// The records in chain order, from the start of the extended partition.
// Empty when sector 0 holds no table or no extended partition; the walk
// ends at a record without a link, one that cannot be read or one seen
// before. A record without signature holds no drive.
std::vector<ChainRecord> WalkChain(const SectorSource& read);

}  // namespace quelm

#endif  // QUELM_HOST_MACHINE_TABLE_CHAIN_H_
