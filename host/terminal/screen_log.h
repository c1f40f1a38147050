// Page 0 of the text screen as a grid of cells, its rows as text, and the
// screen log that records the grid each time the program waits for a key.
#ifndef QUELM_HOST_TERMINAL_SCREEN_LOG_H_
#define QUELM_HOST_TERMINAL_SCREEN_LOG_H_

#include <array>
#include <cstdint>
#include <string>

namespace quelm {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

struct ScreenCell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const ScreenCell&) const = default;
};

using ScreenGrid = std::array<ScreenCell, kScreenRows * kScreenColumns>;

inline ScreenCell& CellAt(ScreenGrid& grid, int row, int column) {
  return grid[row * kScreenColumns + column];
}
inline const ScreenCell& CellAt(const ScreenGrid& grid, int row, int column) {
  return grid[row * kScreenColumns + column];
}

// All 80 cells of `row` as code page 437 glyphs in UTF-8.
std::string RowText(const ScreenGrid& grid, int row);

// The same with the trailing blanks removed.
std::string TrimmedRowText(const ScreenGrid& grid, int row);

// True when every cell of `row` shows a blank (20h or 00h).
bool IsBlankRow(const ScreenGrid& grid, int row);

// Appends screens to a file: a line "--- screen N, cursor ROW,COL ---"
// (N from 1, ROW and COL from 0), then the 25 rows of 80 glyphs. What the
// file held before stays (an earlier run's screens, say); every screen
// reaches it at once, so it survives a killed program.
class ScreenLog {
 public:
  ScreenLog() = default;
  ~ScreenLog();
  ScreenLog(const ScreenLog&) = delete;
  ScreenLog& operator=(const ScreenLog&) = delete;

  // False, with a sentence in `error`, when the file cannot be created.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // A screen that cannot be written (a full disk) is lost and the run goes
  // on; the first such failure is kept for Problem.
  void Append(const ScreenGrid& grid, int cursorRow, int cursorColumn);
  // One sentence when a screen could not be written, else empty.
  std::string Problem() const;

 private:
  int fd_ = -1;
  int screens_ = 0;
  std::string path_;
  int error_ = 0;
};

}  // namespace quelm

#endif  // QUELM_HOST_TERMINAL_SCREEN_LOG_H_
