// Caches of the parse service, filled on first need and kept for the run.
#ifndef QUELM_CONTROL_PARSE_STATE_H_
#define QUELM_CONTROL_PARSE_STATE_H_

#include <cstdint>

namespace quelm {

struct ParseCaches {
  uint8_t leadBytesLoaded = 0;
  uint8_t countryLoaded = 0;
  uint8_t upperCaseTableId = 0;   // id of the cached upper-case table, 0 = none
};

}  // namespace quelm

#endif  // QUELM_CONTROL_PARSE_STATE_H_
