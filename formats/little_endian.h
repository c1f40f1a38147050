// Little-endian fields as DOS and the PC store them: the partition entries'
// sector numbers, the FAT boot sector and its allocation table, the DOS
// message table. Bytes in, numbers out, and back.
#ifndef QUELM_FORMATS_LITTLE_ENDIAN_H_
#define QUELM_FORMATS_LITTLE_ENDIAN_H_

#include <cstdint>

namespace quelm {

inline uint16_t ReadLittle16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t ReadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void WriteLittle16(uint16_t value, uint8_t* p) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void WriteLittle32(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace quelm

#endif  // QUELM_FORMATS_LITTLE_ENDIAN_H_
