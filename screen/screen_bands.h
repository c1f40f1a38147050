// The bands of whole rows that the screens blank, named by what they hold.
// A band spans all 80 columns; rows count from 0 at the top.
#ifndef QUELM_SCREEN_SCREEN_BANDS_H_
#define QUELM_SCREEN_SCREEN_BANDS_H_

#include <cstdint>

namespace quelm {

struct RowBand {
  uint16_t top;
  uint16_t bottom;
};

namespace screen_band {

constexpr RowBand kWholeScreen{0, 24};
// Both halves of the logical-drive table, heading rows included.
constexpr RowBand kDriveTable{2, 15};
// The partition table's heading and its four rows.
constexpr RowBand kPartitionTable{8, 12};
// What a screen asked and said under its table, down to the Esc line.
constexpr RowBand kBelowTable{16, 23};
// The questions under the table, above the rows of the closing message.
constexpr RowBand kQuestions{16, 21};
// The "Enter choice:" line of the create and delete menus.
constexpr RowBand kMenuPrompt{17, 17};
// A size field's row and the refusal rows under it.
constexpr RowBand kSizeField{19, 23};
// The row where an input field refuses a key.
constexpr RowBand kRefusalRow{23, 23};
// "Press Esc to ...".
constexpr RowBand kEscLine{24, 24};

}  // namespace screen_band

}  // namespace quelm

#endif  // QUELM_SCREEN_SCREEN_BANDS_H_
