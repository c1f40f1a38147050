// The ends of the run: the exit-code rule, the ordinary exit, the immediate
// termination and the stop on a broken invariant.
#include "control/program_control.h"

#include <cstdlib>

#include "screen/renderer.h"
#include "space/partition_maker.h"

namespace quelm {

namespace {

constexpr int kInternalErrorMessage = 111;

bool FirstDiskHasPrimaryDos(Program& p) {
  p.model.currentDisk = 0;
  return HasSystemId(p, 0x01) || HasSystemId(p, 0x04) || HasSystemId(p, 0x06);
}

bool AnyCreationOption(const RunOptions& o) {
  return o.createPrimary || o.createExtended || o.createLogical;
}

}  // namespace

void InternalError(Program& p) {
  DrawScreenMessage(p, kInternalErrorMessage);
  TerminateProgram(p, 0);
}

void TerminateProgram(Program& p, uint8_t code) {
  p.platform.Terminate(code);
  std::abort();  // a platform whose Terminate returned is broken
}

uint8_t FinalExitCode(Program& p) {
  const bool hasPrimaryDos = FirstDiskHasPrimaryDos(p);
  if (p.options.quietExit && !hasPrimaryDos) return 1;
  if (p.options.quietExit && !AnyCreationOption(p.options)) return 2;
  return 0;
}

void EndRun(Program& p) {
  p.platform.Exit(FinalExitCode(p));
  std::abort();  // a platform whose Exit returned is broken
}

}  // namespace quelm
