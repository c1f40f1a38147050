// The whole state of one run, owned in one place: the platform it runs on,
// the options, the flags, the disk model, the screen and the console. Every
// operation of the core takes the Program it works on; a test builds a
// fresh one in one line.
#ifndef QUELM_STATE_PROGRAM_H_
#define QUELM_STATE_PROGRAM_H_

#include "platform/platform.h"
#include "state/console_state.h"
#include "state/disk_model.h"
#include "state/parse_state.h"
#include "state/run_options.h"
#include "state/screen_state.h"

namespace quelm {

struct Program {
  explicit Program(Platform& p) : platform(p) {}

  Platform& platform;
  RunOptions options;
  ProgramFlags flags;
  DiskModel model;
  ScreenState screen;
  ConsoleState console;
  ParseCaches parse;
};

}  // namespace quelm

#endif  // QUELM_STATE_PROGRAM_H_
