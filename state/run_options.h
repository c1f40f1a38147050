// What the command line selected, and the program-wide flags.
#ifndef QUELM_STATE_RUN_OPTIONS_H_
#define QUELM_STATE_RUN_OPTIONS_H_

#include <cstdint>

namespace quelm {

struct RunOptions {
  uint8_t createPrimary = 0;
  // May hold a value from an earlier parse, so it counts only while createPrimary is set.
  uint16_t primaryMbytes = 0;
  uint8_t createExtended = 0;
  uint16_t extendedMbytes = 0;
  uint8_t createLogical = 0;
  uint16_t logicalMbytes = 0;
  uint8_t diskNumberGiven = 0;
  // Zero-based: disk 2 on the command line gives 1. Without diskNumberGiven, 0 does not mean disk
  // 1.
  int8_t diskIndex = 0;
  uint8_t quietExit = 0;
  uint8_t statusOnly = 0;
  uint8_t rewriteBootCode = 0;
};

struct ProgramFlags {
  uint8_t restartNeeded = 0;
  uint8_t restoreVideoOnExit = 0;
  char yesChar = 'Y';
  char noChar = 'N';
  // The command line was refused (a parse error, or "Invalid parameter"):
  // the run did not do what it was asked, and its exit code says so.
  uint8_t commandLineRefused = 0;
};

// Exit codes that tell a failure apart from the 0, 1 and 2 of a run that did
// what it was asked (sysexits: a usage error, an internal software error).
constexpr uint8_t kExitCommandLineRefused = 64;
constexpr uint8_t kExitInternalError = 70;

}  // namespace quelm

#endif  // QUELM_STATE_RUN_OPTIONS_H_
