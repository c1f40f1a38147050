#ifndef QUELM_MENUS_MAIN_MENU_H_
#define QUELM_MENUS_MAIN_MENU_H_

#include "state/program.h"

namespace quelm {

// Returns when the user leaves with Esc, or at once after the no-usable-disk
// message.
void RunMainMenu(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_MAIN_MENU_H_
