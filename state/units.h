// Conversions between cylinders, sectors, Mbytes and percent, with the
// rounding rules the screens show. Products are formed in 32 bits.
#ifndef QUELM_STATE_UNITS_H_
#define QUELM_STATE_UNITS_H_

#include <cstdint>

#include "state/disk_model.h"

namespace quelm {

uint16_t SectorsToMbytes(uint32_t sectors);
uint16_t CylindersToMbytes(const DiskModel& m, uint16_t cylinders, uint8_t disk);
uint16_t MbytesToCylinders(const DiskModel& m, uint16_t mbytes, uint8_t disk);
uint16_t CylinderPercent(uint16_t part, uint16_t whole);
uint16_t MbytePercent(uint16_t part, uint16_t whole);
uint16_t PercentOf(uint16_t percent, uint16_t whole);
// Of sector counts, to the nearest percent with halves up: the share of an
// entry that does not fill whole cylinders.
uint16_t SectorPercent(uint64_t part, uint64_t whole);

}  // namespace quelm

#endif  // QUELM_STATE_UNITS_H_
