// The two orderings of the current disk's entries that the listings, the
// free-space analysis and the table writer share, left in the model's
// displayOrder: the first `count` primary slots, empty ones first and then
// by ending cylinder; or the first `count` logical drive records, by
// starting cylinder. Entries that tie keep their slot or record order.
#ifndef QUELM_STATE_DISPLAY_ORDER_H_
#define QUELM_STATE_DISPLAY_ORDER_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

void OrderPrimarySlots(Program& p, uint8_t count);
void OrderLogicalDrives(Program& p, uint8_t count);

}  // namespace quelm

#endif  // QUELM_STATE_DISPLAY_ORDER_H_
