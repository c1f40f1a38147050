// Upper-casing in code page 437, as the host DOS and the fake both answer it.
#ifndef QUELM_PLATFORM_UPPER_CASE_437_H_
#define QUELM_PLATFORM_UPPER_CASE_437_H_

#include <cstdint>
#include <vector>

namespace quelm {

// Upper-case forms of bytes 80h to FFh (128 entries), as the United States
// country information of DOS gives them.
const std::vector<uint8_t>& UpperCaseTable437();

// The country's upper-case form of any byte: a-z and the table above.
uint8_t UpperCase437(uint8_t character);

}  // namespace quelm

#endif  // QUELM_PLATFORM_UPPER_CASE_437_H_
