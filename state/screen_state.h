// State of the renderer and the input fields, living for the whole run.
#ifndef QUELM_STATE_SCREEN_STATE_H_
#define QUELM_STATE_SCREEN_STATE_H_

#include <array>
#include <cstdint>

namespace quelm {

constexpr int kInsertionTextSize = 800;

struct ScreenState {
  uint8_t monochromeScreen = 0;
  uint8_t startupAttribute = 0x07;
  uint8_t savedVideoMode = 3;
  uint8_t savedVideoPage = 0;
  std::array<char, kInsertionTextSize> insertionText{};
  uint16_t insertionPointer = 0;   // index of the cell insertion position 0 reads
  uint16_t inputRow = 0;
  uint16_t inputColumn = 0;
  // Input fields.
  uint8_t inputDone = 0;
  uint8_t percentEntry = 0;
};

}  // namespace quelm

#endif  // QUELM_STATE_SCREEN_STATE_H_
