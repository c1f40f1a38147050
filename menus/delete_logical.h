// Deletes logical DOS drives of the current disk: drives are marked first
// and emptied when the user leaves the screen.
#ifndef QUELM_MENUS_DELETE_LOGICAL_H_
#define QUELM_MENUS_DELETE_LOGICAL_H_

#include "state/program.h"

namespace quelm {

void DeleteLogicalDrives(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_DELETE_LOGICAL_H_
