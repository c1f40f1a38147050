/*
 * Binds the curses library at run time: Load opens it with dlopen and fills a table of function
 * pointers and a set of variable pointers, and the extern "C" functions at the end carry the
 * curses names and forward through that table. Other code can thus call curses in the ordinary way
 * without the program being linked against it. The pointers start out null, so LoadCurses must
 * have returned true before a forwarder is called or a library variable is read.
 */
#include "host/terminal/host_curses.h"

#include <dlfcn.h>

#include <cstdio>

namespace quelm {

// Load stores the addresses of the library's own variables here, not copies, so a read through
// them sees the library's current value.
CursesVariables gCursesVariables;

namespace {

// Every curses function the terminal code calls. Each is defined below with
// the header's own declaration, so a signature that differs from the
// library's does not compile.
#define QUELM_CURSES_FUNCTIONS(X)                                                              \
  X(beep) X(clearok) X(del_curterm) X(delscreen) X(doupdate) X(endwin)                       \
  X(has_colors) X(init_pair) X(intrflush) X(keypad) X(newterm) X(nodelay) X(noecho) X(nonl) \
  X(raw) X(set_escdelay) X(set_term) X(setcchar) X(setupterm) X(start_color) X(tigetflag)    \
  X(tigetnum) X(tigetstr)                                                                    \
  X(wadd_wch) X(waddnstr) X(wattrset) X(werase) X(wget_wch) X(wmove) X(wnoutrefresh)

struct CursesFunctions {
// The :: is needed because the slot has the same name as the function whose type it takes. The
// beep entry, for example, becomes a null pointer of type decltype(&::beep).
#define QUELM_CURSES_SLOT(name) decltype(&::name) name = nullptr;
  QUELM_CURSES_FUNCTIONS(QUELM_CURSES_SLOT)
#undef QUELM_CURSES_SLOT
};

CursesFunctions gFunctions;

// A failure is a state of its own, so that it is remembered and not tried again.
enum class LoadState { kNotTried, kLoaded, kFailed };
LoadState gState = LoadState::kNotTried;
// A plain array: a global string would need a constructor run at every start.
char gLoadError[512] = "";

// T is deduced from the slot, so the same code serves functions and variables. A null address
// counts as missing, and the message names the symbol.
template <typename T>
bool Resolve(void* library, const char* name, T* slot) {
  *slot = reinterpret_cast<T>(dlsym(library, name));
  if (*slot != nullptr) return true;
  std::snprintf(gLoadError, sizeof gLoadError, "%s has no %s", QUELM_CURSES_LIBRARY, name);
  return false;
}

// Stops at the first symbol not found, leaving the slots before it filled; only a true result
// means that the table is complete. Lookups go through the library's handle, so "beep" finds the
// library's function and not the forwarder of that name below.
bool Load() {
  // Never unloaded: the library's state lives as long as the process.
  void* library = dlopen(QUELM_CURSES_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Kept in a variable because dlerror clears its message when read: a second call would return
    // null.
    const char* why = dlerror();
    std::snprintf(gLoadError, sizeof gLoadError, "%s",
                  why != nullptr ? why : QUELM_CURSES_LIBRARY " cannot be loaded");
    return false;
  }
// The return leaves Load itself, not just the macro.
#define QUELM_CURSES_RESOLVE(name) \
  if (!Resolve(library, #name, &gFunctions.name)) return false;
  QUELM_CURSES_FUNCTIONS(QUELM_CURSES_RESOLVE)
#undef QUELM_CURSES_RESOLVE
  CursesVariables& v = gCursesVariables;
  return Resolve(library, "LINES", &v.screenRows) && Resolve(library, "COLS", &v.screenColumns) &&
         Resolve(library, "COLORS", &v.colours) &&
         Resolve(library, "COLOR_PAIRS", &v.colourPairs) &&
         Resolve(library, "stdscr", &v.standardScreen) &&
         Resolve(library, "curscr", &v.currentScreen) &&
         Resolve(library, "cur_term", &v.currentTerminal) &&
         Resolve(library, "boolnames", &v.flagNames) &&
         Resolve(library, "numnames", &v.numberNames) &&
         Resolve(library, "strnames", &v.stringNames);
}

}  // namespace

// Only the first call does the loading; later ones repeat its outcome. `error` is written on
// failure only, with the text kept from that first attempt.
bool LoadCurses(std::string* error) {
  if (gState == LoadState::kNotTried) gState = Load() ? LoadState::kLoaded : LoadState::kFailed;
  if (gState == LoadState::kFailed) *error = gLoadError;
  return gState == LoadState::kLoaded;
}

}  // namespace quelm

using quelm::gFunctions;

extern "C" {
// C linkage gives these the unmangled names that callers compiled against the curses header refer
// to. Arguments and results pass through unchanged, and no slot is checked for null.
int beep() { return gFunctions.beep(); }
int clearok(WINDOW* w, bool on) { return gFunctions.clearok(w, on); }
int del_curterm(TERMINAL* t) { return gFunctions.del_curterm(t); }
void delscreen(SCREEN* s) { gFunctions.delscreen(s); }
int doupdate() { return gFunctions.doupdate(); }
int endwin() { return gFunctions.endwin(); }
bool has_colors() { return gFunctions.has_colors(); }
int init_pair(NCURSES_PAIRS_T pair, NCURSES_COLOR_T foreground, NCURSES_COLOR_T background) {
  return gFunctions.init_pair(pair, foreground, background);
}
int intrflush(WINDOW* w, bool on) { return gFunctions.intrflush(w, on); }
int keypad(WINDOW* w, bool on) { return gFunctions.keypad(w, on); }
SCREEN* newterm(const char* type, FILE* out, FILE* in) { return gFunctions.newterm(type, out, in); }
int nodelay(WINDOW* w, bool on) { return gFunctions.nodelay(w, on); }
int noecho() { return gFunctions.noecho(); }
int nonl() { return gFunctions.nonl(); }
int raw() { return gFunctions.raw(); }
int set_escdelay(int milliseconds) { return gFunctions.set_escdelay(milliseconds); }
SCREEN* set_term(SCREEN* s) { return gFunctions.set_term(s); }
int setcchar(cchar_t* out, const wchar_t* text, const attr_t attributes, NCURSES_PAIRS_T pair,
             const void* options) {
  return gFunctions.setcchar(out, text, attributes, pair, options);
}
int setupterm(const char* type, int fd, int* status) {
  return gFunctions.setupterm(type, fd, status);
}
int start_color() { return gFunctions.start_color(); }
int tigetflag(const char* name) { return gFunctions.tigetflag(name); }
int tigetnum(const char* name) { return gFunctions.tigetnum(name); }
char* tigetstr(const char* name) { return gFunctions.tigetstr(name); }
int wadd_wch(WINDOW* w, const cchar_t* c) { return gFunctions.wadd_wch(w, c); }
int waddnstr(WINDOW* w, const char* text, int n) { return gFunctions.waddnstr(w, text, n); }
int wattrset(WINDOW* w, int attributes) { return gFunctions.wattrset(w, attributes); }
int werase(WINDOW* w) { return gFunctions.werase(w); }
int wget_wch(WINDOW* w, wint_t* code) { return gFunctions.wget_wch(w, code); }
int wmove(WINDOW* w, int row, int column) { return gFunctions.wmove(w, row, column); }
int wnoutrefresh(WINDOW* w) { return gFunctions.wnoutrefresh(w); }
}
