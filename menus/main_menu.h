#ifndef QUELM_MENUS_MAIN_MENU_H_
#define QUELM_MENUS_MAIN_MENU_H_

#include "menus/screen_outcome.h"
#include "state/program.h"

namespace quelm {

// kEnd when the user leaves with Esc, or at once after the no-usable-disk
// message; kWriteAndRestart as soon as a screen asks for it.
ScreenOutcome RunMainMenu(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_MAIN_MENU_H_
