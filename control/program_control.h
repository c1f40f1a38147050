// The spine of the run: entry, run modes, exit codes, restart, and the
// immediate stop on a broken invariant (declared in state/internal_error.h,
// so that the layers below may call it).
#ifndef QUELM_CONTROL_PROGRAM_CONTROL_H_
#define QUELM_CONTROL_PROGRAM_CONTROL_H_

#include <cstdint>

#include "state/internal_error.h"
#include "state/program.h"

namespace quelm {

// Never returns: every path ends in an exit, a restart or a termination.
[[noreturn]] void RunProgram(Program& p);
// Utility message 8 ("Invalid parameter") on standard error; the run then
// ends with kExitCommandLineRefused.
void RefuseCommandLine(Program& p);
bool CheckNetwork(Program& p);
bool LoadYesNoChars(Program& p);
[[noreturn]] void RestartSystem(Program& p);
// What a screen's kWriteAndRestart asks for: the changed tables written and
// the machine restarted. After a failed write the run ends instead, with its
// error screen up.
[[noreturn]] void WriteAndRestart(Program& p);
[[noreturn]] void RebootMachine(Program& p);
[[noreturn]] void TerminateProgram(Program& p, uint8_t code);
uint8_t FinalExitCode(Program& p);
// FinalExitCode, then the ordinary program exit.
[[noreturn]] void EndRun(Program& p);

}  // namespace quelm

#endif  // QUELM_CONTROL_PROGRAM_CONTROL_H_
