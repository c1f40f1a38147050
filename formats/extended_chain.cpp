/*
 * Follows linked boot records from sector to sector and hands each one to a visitor. One buffer
 * serves the whole walk, so a step's bytes hold only until the next read. The visitor runs before
 * the link is followed and can end the walk there.
 */
#include "formats/extended_chain.h"

#include <vector>

namespace quelm {

int FindLinkEntry(const uint8_t* record) {
  for (int i = 0; i < kTableEntries; ++i)
    if (IsExtendedSystemId(ReadPartitionEntry(TableEntry(record, i)).systemId)) return i;
  return -1;
}

bool IsDriveEntry(const uint8_t* entry) {
  const uint8_t id = ReadPartitionEntry(entry).systemId;
  return id != kSystemIdEmpty && !IsExtendedSystemId(id);
}

int FindExtendedSlot(const uint8_t* masterBootRecord, bool dosOnly) {
  for (int slot = 0; slot < kTableEntries; ++slot) {
    const uint8_t id = ReadPartitionEntry(TableEntry(masterBootRecord, slot)).systemId;
    if (dosOnly ? id == kSystemIdExtended : IsExtendedSystemId(id)) return slot;
  }
  return -1;
}

ChainEnd WalkExtendedChain(uint64_t extendedStart, int maxRecords, const ChainReader& read,
                           const ChainVisitor& visit) {
  std::vector<uint64_t> met;
  Sector bytes{};
  for (uint64_t sector = extendedStart;;) {
    // Tested before the limit and before reading, so a record that links to itself ends as kLoops
    // after one visit, even with maxRecords 1.
    for (uint64_t earlier : met)
      if (earlier == sector) return ChainEnd::kLoops;
    if (static_cast<int>(met.size()) == maxRecords) return ChainEnd::kTooLong;
    met.push_back(sector);
    if (!read(sector, &bytes)) return ChainEnd::kUnreadable;
    ChainStep step;
    step.sector = sector;
    step.bytes = &bytes;
    step.index = static_cast<int>(met.size()) - 1;
    step.linkSlot = FindLinkEntry(bytes.data());
    // The link adds to extendedStart, not to the current record's sector: start 1000 and relative
    // 500 give 1500.
    if (step.linkSlot >= 0)
      step.next = extendedStart +
                  ReadPartitionEntry(TableEntry(bytes.data(), step.linkSlot)).relativeSectors;
    if (!visit(step)) return ChainEnd::kStopped;
    if (step.linkSlot < 0) return ChainEnd::kEnd;
    sector = step.next;
  }
}

}  // namespace quelm
