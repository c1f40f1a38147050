// State of the console message service.
#ifndef QUELM_SCREEN_CONSOLE_STATE_H_
#define QUELM_SCREEN_CONSOLE_STATE_H_

#include <cstdint>

namespace quelm {

struct ConsoleState {
  uint16_t rememberedNumber = 0;  // catch-all number, 0 = none
  uint8_t radix = 10;
  uint16_t currentHandle = 0;
  uint8_t currentClass = 0;
};

}  // namespace quelm

#endif  // QUELM_SCREEN_CONSOLE_STATE_H_
