// The program's own syntax: an optional disk number 1 to 8 and the switches
// /PRI, /EXT, /LOG (sizes in Mbytes), /Q, /STATUS, /? and /MBR, read from the
// DOS command tail into RunOptions.
#ifndef QUELM_CONTROL_COMMAND_LINE_H_
#define QUELM_CONTROL_COMMAND_LINE_H_

#include "state/program.h"

namespace quelm {

// True when the whole line parsed; false after a parse error, which has been
// shown on standard error. Does not return when /? is given (usage, exit 0).
bool ParseCommandLine(Program& p);

}  // namespace quelm

#endif  // QUELM_CONTROL_COMMAND_LINE_H_
