/*
 * Sorts indexes, not records: displayOrder is refilled with 0 to count - 1, then neighbours are
 * exchanged until a pass makes no swap, with the caller's choice of comparison deciding the order.
 */
#include "state/display_order.h"

#include <cassert>
#include <utility>

namespace quelm {

namespace {

void BubbleSort(Program& p, uint8_t count, bool (*before)(const Program&, uint8_t, uint8_t)) {
  auto& order = p.model.displayOrder;
  for (uint8_t i = 0; i < count; ++i) order[i] = i;
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (int i = 0; i + 1 < count; ++i) {
      // The comparison must stay strict: if equal keys counted as "before", a tie would be
      // exchanged on each pass and the loop would not end.
      if (before(p, order[i + 1], order[i])) {
        std::swap(order[i], order[i + 1]);
        exchanged = true;
      }
    }
  }
}

// Empty slots first, then by ending cylinder.
bool PrimaryBefore(const Program& p, uint8_t a, uint8_t b) {
  const PartitionRecord& ra = p.model.current().primary[a];
  const PartitionRecord& rb = p.model.current().primary[b];
  // The -1 puts an empty slot ahead of a used one that ends on cylinder 0.
  const int32_t ka = ra.sectorCount == 0 ? -1 : ra.endCylinder;
  const int32_t kb = rb.sectorCount == 0 ? -1 : rb.endCylinder;
  return ka < kb;
}

bool LogicalBefore(const Program& p, uint8_t a, uint8_t b) {
  return p.model.current().logical[a].startCylinder <
         p.model.current().logical[b].startCylinder;
}

}  // namespace

void OrderPrimarySlots(Program& p, uint8_t count) {
  assert(count <= kPrimarySlots);
  BubbleSort(p, count, PrimaryBefore);
}

void OrderLogicalDrives(Program& p, uint8_t count) {
  assert(count <= kLogicalRecords);
  BubbleSort(p, count, LogicalBefore);
}

}  // namespace quelm
