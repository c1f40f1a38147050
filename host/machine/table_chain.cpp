/*
 * Looks up the extended partition in the master boot record and turns each step of the shared
 * chain walk into one record: where it lies and the first drive it names.
 */
#include "host/machine/table_chain.h"

#include "formats/extended_chain.h"

namespace quelm {

namespace {

constexpr int kMaxRecords = 255;

}  // namespace

std::vector<ChainRecord> WalkChain(const SectorSource& read) {
  std::vector<ChainRecord> chain;
  Sector sector{};
  if (!read(0, &sector) || !HasBootSignature(sector.data())) return chain;
  const int slot = FindExtendedSlot(sector.data(), false);
  if (slot < 0) return chain;
  // The entry sits in sector 0, so its relative sectors are already the absolute start.
  const uint64_t extendedStart =
      ReadPartitionEntry(TableEntry(sector.data(), slot)).relativeSectors;
  if (extendedStart == 0) return chain;
  WalkExtendedChain(extendedStart, kMaxRecords, read, [&](const ChainStep& step) {
    ChainRecord r;
    r.lba = step.sector;
    // An unsigned record holds no drive, whatever its bytes say.
    for (int i = 0; i < kTableEntries && HasBootSignature(step.bytes->data()); ++i) {
      const uint8_t* entry = TableEntry(step.bytes->data(), i);
      if (!IsDriveEntry(entry)) continue;
      r.driveSystemId = ReadPartitionEntry(entry).systemId;
      // A drive counts from its own record: a record at 1000 with relative sector 63 puts the
      // drive at 1063.
      r.driveStart = step.sector + ReadPartitionEntry(entry).relativeSectors;
      break;
    }
    chain.push_back(r);
    return true;
  });
  return chain;
}

}  // namespace quelm
