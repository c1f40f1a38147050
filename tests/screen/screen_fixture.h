// A fake machine with the screen set up, and small helpers for reading the
// grid, shared by the renderer, catalogue and input-field tests.
#ifndef QUELM_TESTS_SCREEN_SCREEN_FIXTURE_H_
#define QUELM_TESTS_SCREEN_SCREEN_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake/fake_platform.h"
#include "screen/renderer.h"
#include "tests/test_support.h"

namespace quelm {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpScreen(p()); }

  // Starts again on a new machine with the screen set up, for the next
  // case of a table.
  void Fresh() {
    machine_ = std::make_unique<FakeMachine>();
    SetUp();
  }

  Program& p() { return machine_->p(); }
  FakePlatform& fake() { return machine_->platform; }
  const FakePlatform& fake() const { return machine_->platform; }

  // Row `row` from `column` on, trailing blanks removed.
  std::string Text(int row, int column = 0) const {
    std::string text = fake().Row(row).substr(column);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Exactly `length` cells of row `row` from `column`.
  std::string Cells(int row, int column, int length) const {
    return fake().Row(row).substr(column, length);
  }
  uint8_t Attr(int row, int column) const { return fake().AttributeAt(row, column); }
  bool RowIsBlank(int row) const { return Text(row).empty(); }
  // Every cell of row `row` from `first` to `last` has attribute `attribute`.
  bool RowHasAttribute(int row, int first, int last, uint8_t attribute) const {
    for (int c = first; c <= last; ++c)
      if (Attr(row, c) != attribute) return false;
    return true;
  }

  // Writes `character` in attribute 4Eh over a whole row, so a test can
  // see what a message blanks.
  void Smear(int row, char character = '#') {
    for (int c = 0; c < 80; ++c) fake().grid[row][c] = Cell{uint8_t(character), 0x4E};
  }
  void FillInsertionText(char character) { p().screen.insertionText.fill(character); }
  void SetInsertionText(const std::string& text, int at = 0) {
    for (size_t i = 0; i < text.size(); ++i) p().screen.insertionText[at + i] = text[i];
  }
  size_t Beeps() const { return fake().tones.size(); }

  std::unique_ptr<FakeMachine> machine_ = std::make_unique<FakeMachine>();
};

// Builds the six bytes of a line control.
inline std::string At(int rows, int column) {
  char text[8];
  std::snprintf(text, sizeof text, "\x06%02d%02d\x06", rows, column);
  return text;
}

}  // namespace quelm

#endif  // QUELM_TESTS_SCREEN_SCREEN_FIXTURE_H_
