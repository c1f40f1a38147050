// State of the console message service.
#ifndef QUELM_STATE_CONSOLE_STATE_H_
#define QUELM_STATE_CONSOLE_STATE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quelm {

// One place in a table list: a table in DOS's byte layout, a table whose
// messages DOS fetches through its routine, or no table at all.
struct MessageTableRef {
  bool present = false;  // false: DOS supplied none, skipped
  bool fetchThroughRoutine = false;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

// The lists searched for each class of message, in order.
enum ConsoleTableList : uint8_t {
  kUtilityList,
  kParseErrorList,
  kCriticalErrorList,  // extended errors 19 to 39
  kExtendedErrorList,  // every other extended error
  kTableListCount,
};

struct ConsoleState {
  uint16_t rememberedNumber = 0;  // catch-all number, 0 = none
  uint8_t radix = 10;
  uint16_t currentHandle = 0;
  uint8_t currentClass = 0;
  bool loaded = false;
  bool hasFetchRoutine = false;
  bool hasLeadBytes = false;
  std::vector<LeadByteRange> leadBytes;
  std::array<std::vector<MessageTableRef>, kTableListCount> lists;
  // Text handed out by DOS's fetch routine or its critical-error handler,
  // length-prefixed like a table's text; valid until the next search.
  std::string fetchedText;
};

}  // namespace quelm

#endif  // QUELM_STATE_CONSOLE_STATE_H_
