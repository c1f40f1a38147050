// State of the parse service: the token buffer of the current item and the
// caches filled on first need and kept for the run.
#ifndef QUELM_STATE_PARSE_STATE_H_
#define QUELM_STATE_PARSE_STATE_H_

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace quelm {

struct ParseCaches {
  uint8_t leadBytesLoaded = 0;
  uint8_t countryLoaded = 0;
  uint8_t upperCaseTableId = 0;   // id of the cached upper-case table, 0 = none
  std::vector<LeadByteRange> leadBytes;
  std::vector<uint8_t> upperCaseTable;  // bytes 80h to FFh; empty when DOS failed
  uint16_t dateFormat = 0;
  char tokenBuffer[128] = {};
};

}  // namespace quelm

#endif  // QUELM_STATE_PARSE_STATE_H_
