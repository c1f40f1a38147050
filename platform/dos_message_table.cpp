/*
 * Serialises numbered texts into one byte table by growing two parts side by side, the entry list
 * and the texts, and joining them at the end. The parse-error list has the shape the builder
 * takes.
 */
#include "platform/dos_message_table.h"

#include <cassert>

namespace quelm {

std::vector<uint8_t> BuildMessageTable(uint8_t messageClass,
                                       const std::vector<MessageTableEntry>& entries) {
  std::vector<uint8_t> table = {messageClass, 7, 0,
                                static_cast<uint8_t>(entries.size())};
  const size_t textsStart = 4 + 4 * entries.size();
  std::vector<uint8_t> texts;
  for (size_t k = 0; k < entries.size(); ++k) {
    const MessageTableEntry& e = entries[k];
    assert(e.text.size() <= 255);
    const size_t entryOffset = 4 + 4 * k;
    // With two entries the texts start at 12. Entry 0 at 4 gets 12 - 4 = 8; if its text is 2
    // characters plus the length byte, entry 1 at 8 gets 12 + 3 - 8 = 7.
    const size_t offset = textsStart + texts.size() - entryOffset;
    table.push_back(static_cast<uint8_t>(e.number & 0xFF));
    table.push_back(static_cast<uint8_t>(e.number >> 8));
    table.push_back(static_cast<uint8_t>(offset & 0xFF));
    table.push_back(static_cast<uint8_t>(offset >> 8));
    texts.push_back(static_cast<uint8_t>(e.text.size()));
    texts.insert(texts.end(), e.text.begin(), e.text.end());
  }
  table.insert(table.end(), texts.begin(), texts.end());
  return table;
}

const std::vector<MessageTableEntry>& DosParseErrorTexts() {
  // Each entry carries its own number, so gaps such as 5 and 8 need no filler.
  static const std::vector<MessageTableEntry> kTexts = {
      {1, "Too many parameters"},
      {2, "Required parameter missing"},
      {3, "Invalid switch"},
      {4, "Invalid keyword"},
      {6, "Parameter value not in allowed range"},
      {7, "Parameter value not allowed"},
      {9, "Parameter format not correct"},
  };
  return kTexts;
}

}  // namespace quelm
