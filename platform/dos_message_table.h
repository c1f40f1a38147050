// Builds a message table in the byte layout DOS uses for its own tables:
// class byte, format word 7, entry count, then (number, offset) pairs whose
// offsets count from the entry itself, then length-prefixed texts.
#ifndef QUELM_PLATFORM_DOS_MESSAGE_TABLE_H_
#define QUELM_PLATFORM_DOS_MESSAGE_TABLE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quelm {

struct MessageTableEntry {
  uint16_t number;
  std::string text;  // at most 255 bytes
};

std::vector<uint8_t> BuildMessageTable(uint8_t messageClass,
                                       const std::vector<MessageTableEntry>& entries);

// DOS's parse-error texts as the host DOS supplies them.
const std::vector<MessageTableEntry>& DosParseErrorTexts();

}  // namespace quelm

#endif  // QUELM_PLATFORM_DOS_MESSAGE_TABLE_H_
