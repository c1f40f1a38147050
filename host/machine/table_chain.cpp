#include "host/machine/table_chain.h"

#include <set>

namespace quelm {

namespace {

constexpr size_t kMaxRecords = 255;

// Other tools mark an extended partition reached through LBA with 0Fh.
bool IsExtendedId(uint8_t systemId) { return systemId == kSystemIdExtended || systemId == 0x0F; }

}  // namespace

std::vector<ChainRecord> WalkChain(const SectorSource& read) {
  std::vector<ChainRecord> chain;
  Sector sector{};
  if (!read(0, &sector) || !HasBootSignature(sector.data())) return chain;
  uint64_t extendedStart = 0;
  for (int slot = 0; slot < kTableEntries && extendedStart == 0; ++slot) {
    const PartitionEntry e = ReadPartitionEntry(TableEntry(sector.data(), slot));
    if (IsExtendedId(e.systemId)) extendedStart = e.relativeSectors;
  }
  std::set<uint64_t> seen;
  for (uint64_t record = extendedStart; record != 0 && chain.size() < kMaxRecords;) {
    if (!seen.insert(record).second || !read(record, &sector) ||
        !HasBootSignature(sector.data()))
      break;
    ChainRecord r;
    r.lba = record;
    uint64_t next = 0;
    for (int slot = 0; slot < kTableEntries; ++slot) {
      const PartitionEntry e = ReadPartitionEntry(TableEntry(sector.data(), slot));
      if (IsExtendedId(e.systemId)) {
        if (next == 0 && e.relativeSectors != 0) next = extendedStart + e.relativeSectors;
      } else if (e.systemId != kSystemIdEmpty && r.driveSystemId == 0) {
        r.driveSystemId = e.systemId;
        r.driveStart = record + e.relativeSectors;
      }
    }
    chain.push_back(r);
    record = next;
  }
  return chain;
}

}  // namespace quelm
