// The immediate stop on a broken invariant, declared on the ground floor so
// that any layer may call it without knowing how the run ends; program
// control defines it.
#ifndef QUELM_STATE_INTERNAL_ERROR_H_
#define QUELM_STATE_INTERNAL_ERROR_H_

namespace quelm {

struct Program;

// Screen message 111, then termination with code 70; nothing is written.
[[noreturn]] void InternalError(Program& p);

}  // namespace quelm

#endif  // QUELM_STATE_INTERNAL_ERROR_H_
