// What a screen asks of program control when it returns: screens never end
// the run or restart the machine themselves.
#ifndef QUELM_MENUS_SCREEN_OUTCOME_H_
#define QUELM_MENUS_SCREEN_OUTCOME_H_

namespace quelm {

struct Program;

enum class ScreenOutcome {
  // Back to the screen that called it.
  kGoOn,
  // The user left: the changes are written, and the machine restarts when
  // one of them needs it.
  kEnd,
  // The changes are written and the machine restarts, at once.
  kWriteAndRestart,
};

// Runs `step`, a part of a screen that always goes back to its caller.
template <typename... Args>
ScreenOutcome GoOnAfter(void (*step)(Program&, Args...), Program& p, Args... args) {
  step(p, args...);
  return ScreenOutcome::kGoOn;
}

}  // namespace quelm

#endif  // QUELM_MENUS_SCREEN_OUTCOME_H_
