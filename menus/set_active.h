// Makes one primary partition of the first disk the active one.
#ifndef QUELM_MENUS_SET_ACTIVE_H_
#define QUELM_MENUS_SET_ACTIVE_H_

#include "state/program.h"

namespace quelm {

void SetActivePartition(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_SET_ACTIVE_H_
