// The terminal library (ncursesw and its terminfo part), mapped into the
// process only when the full screen is first wanted: status, unattended and
// scripted runs never pay for loading it. The terminal code calls the curses
// functions by their usual names; host_curses.cpp defines those names as
// forwarders into the library, and the library's variables are reached
// through the macros below. Include this after <curses.h> and <term.h>, in
// the terminal code only.
#ifndef QUELM_HOST_TERMINAL_HOST_CURSES_H_
#define QUELM_HOST_TERMINAL_HOST_CURSES_H_

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include <string>

namespace quelm {

// Loads the library the first time; later calls return the first answer.
// False, with the loader's message in `error`, when it cannot be loaded. No
// curses name may be used before this returned true.
bool LoadCurses(std::string* error);

// Where the library keeps the variables that curses.h and term.h declare.
struct CursesVariables {
  int* screenRows = nullptr;
  int* screenColumns = nullptr;
  int* colours = nullptr;
  int* colourPairs = nullptr;
  WINDOW** standardScreen = nullptr;
  WINDOW** currentScreen = nullptr;
  TERMINAL** currentTerminal = nullptr;
  // The names of the standard capabilities, each list ending in a null.
  const char* const* flagNames = nullptr;
  const char* const* numberNames = nullptr;
  const char* const* stringNames = nullptr;
};
extern CursesVariables gCursesVariables;

}  // namespace quelm

// The executable has no copies of these: each name reads the library's own.
#define LINES (*::quelm::gCursesVariables.screenRows)
#define COLS (*::quelm::gCursesVariables.screenColumns)
#define COLORS (*::quelm::gCursesVariables.colours)
#define COLOR_PAIRS (*::quelm::gCursesVariables.colourPairs)
#define stdscr (*::quelm::gCursesVariables.standardScreen)
#define curscr (*::quelm::gCursesVariables.currentScreen)
#define cur_term (*::quelm::gCursesVariables.currentTerminal)
#define boolnames (::quelm::gCursesVariables.flagNames)
#define numnames (::quelm::gCursesVariables.numberNames)
#define strnames (::quelm::gCursesVariables.stringNames)

#endif  // QUELM_HOST_TERMINAL_HOST_CURSES_H_
