#include "platform/upper_case_437.h"

namespace quelm {

const std::vector<uint8_t>& UpperCaseTable437() {
  static const std::vector<uint8_t> kTable = [] {
    std::vector<uint8_t> t(128);
    for (int i = 0; i < 128; ++i) t[i] = static_cast<uint8_t>(0x80 + i);
    // Accented small letters map to their capitals, or to the plain capital
    // where code page 437 has no accented one.
    const uint8_t pairs[][2] = {
        {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41},
        {0x86, 0x8F}, {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45},
        {0x8B, 0x49}, {0x8C, 0x49}, {0x8D, 0x49}, {0x91, 0x92}, {0x93, 0x4F},
        {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55}, {0x97, 0x55}, {0x98, 0x59},
        {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55}, {0xA4, 0xA5},
    };
    for (const auto& p : pairs) t[p[0] - 0x80] = p[1];
    return t;
  }();
  return kTable;
}

uint8_t UpperCase437(uint8_t character) {
  if (character >= 'a' && character <= 'z') return character - 0x20;
  if (character >= 0x80) return UpperCaseTable437()[character - 0x80];
  return character;
}

}  // namespace quelm
