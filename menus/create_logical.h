// Fills the extended partition of the current disk with DOS logical drives,
// one per pass, until Esc, a full partition or the drive limit.
#ifndef QUELM_MENUS_CREATE_LOGICAL_H_
#define QUELM_MENUS_CREATE_LOGICAL_H_

#include "state/program.h"

namespace quelm {

void CreateLogicalDrives(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_CREATE_LOGICAL_H_
