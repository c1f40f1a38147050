// Colours for a terminal whose description reports none, when the command
// line asks for them anyway (--color=always): the description's standard
// capabilities with the ANSI colour ones added, as a compiled terminfo entry
// in a private directory that newterm reads and that is removed again.
#ifndef QUELM_HOST_TERMINAL_HOST_COLOUR_TERMINFO_H_
#define QUELM_HOST_TERMINAL_HOST_COLOUR_TERMINFO_H_

#include <cstdio>
#include <string>

#include "host/terminal/host_curses.h"

namespace quelm {

// The compiled form (legacy terminfo format) of the description setupterm
// loaded last, renamed `name` and given 8 colours, 64 pairs and the ANSI
// setaf, setab and op strings. Empty when no description is loaded or the
// entry would not fit the format.
std::string CompiledColourEntry(const std::string& name);

// newterm on the terminal type that TERM names, with the colours added when
// its description has none; without them (as newterm(nullptr, ...)) when the
// entry cannot be made. The curses library must be loaded.
SCREEN* NewTermWithColours(FILE* out, FILE* in);

}  // namespace quelm

#endif  // QUELM_HOST_TERMINAL_HOST_COLOUR_TERMINFO_H_
