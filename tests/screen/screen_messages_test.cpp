/*
 * Checks the catalogue of screen messages first as raw strings and then as cells drawn on a fake
 * machine. In a text, a line control is \x06, two row digits, two column digits and \x06, and
 * letters in angle brackets are tags for attributes, inserted characters and the like. The drawing
 * tests fill the insertion text, call DrawScreenMessage and read back characters, attributes,
 * input position and tones. Two golden files cover the whole catalogue, and only the one of drawn
 * screens can be rewritten by the test, so changed wording has to be carried by hand into the text
 * list and into any literal that quotes it.
 */
#include "screen/screen_messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "tests/screen/screen_fixture.h"

namespace quelm {
namespace {

using Catalogue = ScreenTest;

// The number of insertion positions of every message, by index.
constexpr int kInsertionCounts[kScreenMessageCount] = {
    0, 0, 0, 0, 1, 0, 0, 0, 0, 0,    // 0-9
    0, 0, 0, 0, 152, 4, 8, 4, 0, 4,  // 10-19
    0, 0, 174, 174, 174, 145, 4, 8, 4, 0,  // 20-29
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // 30-39
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // 40-49
    0, 120, 120, 120, 120, 0, 2, 0, 0, 0,  // 50-59
    0, 0, 0, 1, 0, 0, 0, 0, 0, 0,    // 60-69
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // 70-79
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0,    // 80-89
    0, 0, 0, 4, 0, 0, 0, 0, 0, 2,    // 90-99
    1, 3, 0, 0, 0, 0, 0, 0, 0, 0,    // 100-109
    1, 0,                            // 110-111
};

// Walks a message the way the renderer does, without drawing: counts the
// insertion positions and finds the rightmost column a cell would take.
struct Shape {
  int insertions = 0;
  // Zero-based, so 79 is the last column that fits an 80-column row.
  int widestColumn = 0;
  bool wellFormed = true;
};

// Follows the column only: row digits are skipped, and the widest column is the maximum over all
// lines of the message. A broken line control or an unclosed tag gives up at once with wellFormed
// false and both counts zero.
Shape ShapeOf(const char* text) {
  Shape s;
  int column = 0;
  for (const char* t = text; *t != 0;) {
    if (*t == '\x06') {
      // The length test comes first so that t[5] is not read past the end of a truncated control.
      if (std::strlen(t) < 6 || t[5] != '\x06') return Shape{0, 0, false};
      // The column digits replace the column instead of adding to it: a control with the digits
      // 0141 continues at column 41.
      column = (t[3] - '0') * 10 + (t[4] - '0');
      t += 6;
    } else if (*t == '<') {
      // Within a tag only I, Y and N take up a cell; the other letters leave the column alone.
      // <IIISI> thus counts four insertions and four columns.
      for (++t; *t != '>'; ++t) {
        // Besides stopping at an unclosed tag, this keeps the terminator away from strchr, which
        // would find it in "IYN" and count it as a cell.
        if (*t == 0) return Shape{0, 0, false};
        if (std::strchr("IYN", *t) != nullptr) {
          s.insertions += *t == 'I';
          s.widestColumn = std::max(s.widestColumn, column++);
        }
      }
      ++t;
    } else {
      // The cell is recorded at the column before the increment, so a text ending in the last cell
      // gives 79, not 80.
      s.widestColumn = std::max(s.widestColumn, column++);
      ++t;
    }
  }
  return s;
}

TEST(CatalogueTexts, EveryMessageStartsWithALineControlAndFitsItsRows) {
  for (int i = 0; i < kScreenMessageCount; ++i) {
    const char* text = ScreenMessageText(i);
    // Fatal, unlike the checks below, because they all read through the pointer.
    ASSERT_NE(nullptr, text) << i;
    EXPECT_EQ('\x06', text[0]) << i;
    const Shape s = ShapeOf(text);
    EXPECT_TRUE(s.wellFormed) << i;
    EXPECT_EQ(kInsertionCounts[i], s.insertions) << i;
    EXPECT_LE(s.widestColumn, 79) << i;
    // A line control never ends a message.
    const size_t length = std::strlen(text);
    EXPECT_NE('\x06', text[length - 1]) << i;
    for (size_t k = 0; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[k]);
      EXPECT_TRUE(c == 0x06 || (c >= 0x20 && c < 0x7F)) << i << " byte " << k;
    }
  }
}

// Compares addresses, not contents: two calls for the same index must return the same pointer.
TEST(CatalogueTexts, TextsAreStablePointers) {
  EXPECT_EQ(ScreenMessageText(85), ScreenMessageText(85));
  // The literal is split after \x06 because a hex escape takes in every hex digit that follows,
  // and the row digits would become part of it.
  EXPECT_STREQ("\x06"
               "0004\x06<CH>No fixed disks present. \x06"
               "0100\x06<CW>",
               ScreenMessageText(73));
}

TEST(CatalogueTexts, SelectedMessagesByteForByte) {
  struct Case {
    int index;
    std::string text;
  };
  // 2+1+1+7+11+4+8+4 = 38 insertion cells; the four rows of message 14 make the 152 in
  // kInsertionCounts.
  const std::string partitionRow =
      "<R> <II> <HI>         <RI>    <IIIIIII>   <IIIIIIIIIII>   <IIII>   <IIIIIIII>   <IIII>";
  // 2+11+4+8+4 = 29 insertion cells: five rows make the 145 of message 25, six rows the 174 of
  // messages 22 to 24.
  const std::string driveRow = "<H><II>  <RIIIIIIIIIII>    <IIII>  <IIIIIIII>  <IIII>";
  // The first At of a text gives an absolute row, later ones an advance: message 17 starts on row
  // 18 and At(1, 4) takes it to row 19.
  const Case cases[] = {
      {6, At(17, 4) + "<R>Enter choice: <H>[<S> ]"},
      {14, At(8, 4) + "<R>Partition  Status   Type    Volume Label  Mbytes   System   Usage " +
               At(1, 4) + partitionRow + " " + At(1, 4) + partitionRow + " " + At(1, 4) +
               partitionRow + " " + At(1, 4) + partitionRow},
      {17, At(18, 4) + "<RC>Enter partition size in Mbytes or percent of disk space (%) to " +
               At(1, 4) +
               "<RC>create a Primary DOS Partition.................................: "
               "<H>[<IIISI>]"},
      {20, At(24, 4) + "<R>Press <H>Esc<R> to continue<S>"},
      {25, At(10, 41) + driveRow + At(1, 41) + driveRow + At(1, 41) + driveRow + At(1, 41) +
               driveRow + At(1, 41) + driveRow},
      {44, At(21, 4) + "<R>Enter Volume Label..............................? <H>[<S>           ]"},
      {93, At(22, 4) + "<C> " + At(1, 4) + "<CHI> is not a choice. Please enter <III>.<W>"},
      {103, At(22, 0) + "<C> " + At(1, 4) + "<CH>Invalid entry.<W>"},
      {110, At(22, 0) +
                "<HWB>Message string error <I>. See header of QUELMC.MSG for error definition"},
      {111, At(22, 4) + "<HBW>Internal error"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ScreenMessageText(c.index)) << c.index;
}

// A message text in the notation of the hand-written list: each line
// control as RR,CC followed by its text in quotes, lines joined by " · ".
std::string Notation(const char* text) {
  // Message 73 becomes 00,04 "<CH>No fixed disks present. " · 01,00 "<CW>", with the trailing
  // blank kept visible by the quotes.
  std::string out;
  for (const char* t = text; *t != 0; ++t) {
    // A \x06 with fewer than six bytes left is copied as it is, so a cut-off control shows up as a
    // mismatch instead of being read past its end.
    if (*t != '\x06' || std::strlen(t) < 6) {
      out += *t;
      continue;
    }
    // Closes the quote of the line before; the two escaped bytes are the middle dot in UTF-8.
    if (!out.empty()) out += "\" \xC2\xB7 ";
    out += std::string(t + 1, 2) + "," + std::string(t + 3, 2) + " \"";
    // Five here and one from the loop skip the six bytes of the control.
    t += 5;
  }
  return out + "\"";
}

// The list was written from the message table by hand, not from the code,
// so every byte of every text (line controls, tags, blanks) is checked.
TEST(CatalogueTexts, EveryMessageByteForByte) {
  const std::string path = std::string(QUELM_SOURCE_DIR) + "/tests/screen/golden/catalogue_texts.txt";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  int expectedIndex = 0;
  for (std::string line; std::getline(in, line); ++expectedIndex) {
    // Only the first blank separates the index from the text; later blanks belong to the message.
    const size_t blank = line.find(' ');
    ASSERT_NE(std::string::npos, blank) << line;
    const int index = std::stoi(line.substr(0, blank));
    // Indexes must run 0, 1, 2 and so on, so a missing, repeated or swapped line stops the test
    // where it occurs.
    ASSERT_EQ(expectedIndex, index);
    EXPECT_EQ(line.substr(blank + 1), Notation(ScreenMessageText(index))) << index;
  }
  // Catches a list that ends early, which the loop alone would accept.
  EXPECT_EQ(kScreenMessageCount, expectedIndex);
}

TEST(CatalogueLabels, TenSystemNames) {
  const char* expected[] = {"* Remote * ", "PRI DOS", " XENIX ", "EXT DOS", " Table ",
                            " ORTUS ",     " HPFS  ", "NOVELL ", " CP/M  ", "Non-DOS"};
  for (int i = 0; i < kSystemNameLabelCount; ++i) {
    EXPECT_STREQ(expected[i], SystemNameLabel(i)) << i;
    // The padding blanks count: labels 1 to 9 are exactly seven characters wide, while label 0 has
    // eleven.
    EXPECT_EQ(i == 0 ? 11u : 7u, std::strlen(SystemNameLabel(i))) << i;
  }
}

// --- Drawn on the screen -----------------------------------------------------

TEST_F(Catalogue, EveryMessageDrawsWithoutAMessageStringError) {
  for (int i = 0; i < kScreenMessageCount; ++i) {
    if (i == 110) continue;  // the error report itself
    fake().SetVideoMode(3);
    FillInsertionText('x');
    DrawScreenMessage(p(), i);
    // Drawing must leave the first insertion character as the caller set it.
    EXPECT_EQ('x', p().screen.insertionText[0]) << i;
    // Row 22 is where message 110 puts its report.
    EXPECT_EQ(std::string::npos, Text(22).find("Message string error")) << i;
  }
}

TEST_F(Catalogue, FirstLineControlIsAbsolute) {
  // Gives row 1 text and a foreign attribute, so that the blanking done by the second line of
  // message 73 can be seen.
  Smear(1);
  DrawScreenMessage(p(), 73);
  EXPECT_EQ("    No fixed disks present.", Text(0));
  EXPECT_TRUE(RowIsBlank(1));
  EXPECT_TRUE(RowHasAttribute(1, 0, 79, 0x17));
  EXPECT_EQ(1u, Beeps());

  // Message 73 ended on row 1. Message 0 must still begin on row 0, and must also blank what
  // message 73 left there.
  DrawScreenMessage(p(), 0);
  EXPECT_EQ(std::string(31, ' ') + "VELOR Version 7.0", Text(0));
  EXPECT_EQ(std::string(29, ' ') + "Fixed Disk Setup Program", Text(1));
  EXPECT_EQ(std::string(26, ' ') + "Copyright 2026 QUELM project", Text(2));
  EXPECT_TRUE(RowHasAttribute(2, 4, 54, 0x17));
}

TEST_F(Catalogue, RowAdvancesAccumulate) {
  DrawScreenMessage(p(), 1);
  EXPECT_EQ(std::string(33, ' ') + "QUELM Options", Text(4));
  EXPECT_EQ("    1. Create DOS partition or Logical DOS Drive", Text(10));
  EXPECT_EQ("    2. Set active partition", Text(11));
  EXPECT_EQ("    3. Delete partition or Logical DOS Drive", Text(12));
  EXPECT_EQ("    4. Display partition information", Text(13));
  EXPECT_EQ("    Press Esc to exit QUELM", Text(24));
  // Rows next to the text are included, so an advance that is one too many or too few is noticed.
  for (int row : {5, 6, 7, 8, 9, 14, 23}) EXPECT_TRUE(RowIsBlank(row)) << row;
  // The choice digit and the key name are highlighted; the wording after the digit is plain.
  EXPECT_EQ(0x1F, Attr(10, 4));
  EXPECT_EQ(0x17, Attr(10, 7));
  EXPECT_EQ(0x1F, Attr(24, 10));
}

// Fills the insertion text so that the cells of drive row n (29 cells a
// row) all hold the letter 'a' + n.
void FillDriveRows(Program& p, int rows) {
  // Integer division gives cells 0-28 the letter 'a', 29-57 'b' and so on, so a row that reads one
  // cell too many or too few shows its neighbour's letter.
  for (int i = 0; i < rows * 29; ++i) p.screen.insertionText[i] = char('a' + i / 29);
  p.screen.insertionText[rows * 29] = '!';  // must never be read
}

// The expected row with its gaps: 2+2+11+4+4+2+8+2+4 = 39 columns, the width of the header and of
// the slice the test compares.
std::string DriveRow(char c) {
  const std::string s(1, c);
  return s + s + "  " + std::string(11, c) + "    " + std::string(4, c) + "  " +
         std::string(8, c) + "  " + std::string(4, c);
}

TEST_F(Catalogue, LogicalDriveMessagesTileOneTable) {
  const std::string header = "Drv Volume Label  Mbytes  System  Usage";
  struct Part {
    int message;
    int column;
    int firstRow;
    int rows;
  };
  // Left half on rows 4-15, right half on rows 4-14: 6+6+6+5 = 23 drives.
  const Part parts[] = {{22, 0, 4, 6}, {23, 0, 10, 6}, {24, 41, 4, 6}, {25, 41, 10, 5}};
  int driveRows = 0;
  for (const Part& part : parts) {
    // Refilled for each part, because every message reads the insertion text from its start;
    // letters begin again at 'a'.
    FillDriveRows(p(), part.rows);
    DrawScreenMessage(p(), part.message);
    for (int r = 0; r < part.rows; ++r) {
      EXPECT_EQ(DriveRow(char('a' + r)), Cells(part.firstRow + r, part.column, 39))
          << part.message << " row " << r;
    }
    driveRows += part.rows;
  }
  EXPECT_EQ(23, driveRows);
  EXPECT_EQ(header, Cells(3, 0, 39));
  EXPECT_EQ(header, Cells(3, 41, 39));
  EXPECT_EQ(std::string::npos, fake().ScreenText().find('!'));
  // The right half has one row fewer than the left, so row 15 stays empty there.
  EXPECT_TRUE(Text(15, 41).empty());
  // Drive letters highlighted, the rest plain.
  EXPECT_EQ(0x1F, Attr(4, 0));
  EXPECT_EQ(0x17, Attr(4, 4));
  EXPECT_EQ(0x1F, Attr(14, 41));
}

TEST_F(Catalogue, NotAChoiceRefusal) {
  Smear(22);
  Smear(23);
  // Split by the tags of message 93: the first character is the refused key, the next three are
  // the range "1-4".
  SetInsertionText("51-4");
  DrawScreenMessage(p(), 93);
  // Clearing starts at the column of the line control, so the four smeared cells to its left
  // survive.
  EXPECT_EQ("####", Text(22));
  EXPECT_EQ(0x17, Attr(22, 4));
  EXPECT_TRUE(RowHasAttribute(22, 4, 79, 0x17));
  EXPECT_EQ("####5 is not a choice. Please enter 1-4.", Text(23));
  // The sentence is 36 characters long and so fills columns 4 to 39.
  EXPECT_TRUE(RowHasAttribute(23, 4, 39, 0x1F));
  ASSERT_EQ(1u, Beeps());
  EXPECT_EQ(1322, fake().tones[0].first);
}

TEST_F(Catalogue, AnswerCharactersInThePrompts) {
  DrawScreenMessage(p(), 38);
  EXPECT_EQ("    Do you wish to continue (Y/N).................? [ ]", Text(22));
  // The prompt takes its yes letter from the program's flags at the time of drawing; N is
  // unchanged.
  p().flags.yesChar = 'O';
  DrawScreenMessage(p(), 43);
  EXPECT_EQ("    Are you sure (O/N)..............................? [ ]", Text(22));
}

TEST_F(Catalogue, InputPositions) {
  struct Case {
    int message;
    uint16_t row;
    uint16_t column;
  };
  // The position is where the S tag stands. In message 6, "Enter choice: " fills columns 4-17 and
  // the bracket 18, which leaves 19. In message 17 the S follows three of the four digits, so
  // input is at the last one, column 73.
  const Case cases[] = {
      {17, 19, 73}, {19, 19, 72}, {28, 20, 74}, {6, 17, 19}, {20, 24, 25},
  };
  for (const Case& c : cases) {
    // Cleared so that a message that sets no position cannot pass on the values of the case
    // before.
    p().screen.inputRow = p().screen.inputColumn = 0;
    SetInsertionText("  20");
    DrawScreenMessage(p(), c.message);
    EXPECT_EQ(c.row, p().screen.inputRow) << c.message;
    EXPECT_EQ(c.column, p().screen.inputColumn) << c.message;
  }
  // The size field's digits end on the input position.
  SetInsertionText("1234");
  DrawScreenMessage(p(), 17);
  EXPECT_EQ("[1234]", Cells(19, 69, 6));
}

TEST_F(Catalogue, WarningAttributesColour) {
  DrawScreenMessage(p(), 37);
  EXPECT_EQ("    WARNING! Data in the deleted Primary DOS Partition will be lost.", Text(19));
  // 9Fh is the highlight 1Fh with the blink bit 80h added; it covers "WARNING!" and the blank
  // after it.
  EXPECT_TRUE(RowHasAttribute(19, 4, 12, 0x9F));
  EXPECT_TRUE(RowHasAttribute(19, 13, 79, 0x17));
}

TEST(CatalogueMonochrome, WarningAttributes) {
  FakeMachine m;
  // Set before SetUpScreen, so that the set-up already finds the monochrome mode; the fixture
  // would have set up its screen before the test body ran.
  m.platform.videoMode = 7;
  SetUpScreen(m.p());
  DrawScreenMessage(m.p(), 40);
  for (int c = 4; c <= 12; ++c) EXPECT_EQ(0x8F, m.platform.AttributeAt(16, c)) << c;
  for (int c = 13; c <= 79; ++c) EXPECT_EQ(0x07, m.platform.AttributeAt(16, c)) << c;
}

TEST_F(Catalogue, MessageStringErrorReport) {
  SetInsertionText("6");
  DrawScreenMessage(p(), 110);
  EXPECT_EQ("Message string error 6. See header of QUELMC.MSG for error definition", Text(22));
  EXPECT_EQ(0x9F, Attr(22, 0));
}

// --- Golden file of every message as drawn --------------------------------------

char AttributeCode(uint8_t attribute) {
  switch (attribute) {
    case 0x07: return '.';  // never drawn on since the mode was set
    case 0x17: return 'p';
    case 0x1F: return 'h';
    case 0x97: return 'P';
    case 0x9F: return 'H';
    // Makes an unexpected attribute visible in the golden file instead of hiding it among the
    // known ones.
    default: return '?';
  }
}

// Each message drawn on a fresh colour screen, insertion cells shown as
// '#': its rows with text, and under each the attribute of every cell.
std::string DrawnCatalogue() {
  std::string out;
  for (int i = 0; i < kScreenMessageCount; ++i) {
    // A new machine for each message, so nothing drawn by one can appear in the record of the
    // next.
    FakeMachine m;
    SetUpScreen(m.p());
    m.p().screen.insertionText.fill('#');
    DrawScreenMessage(m.p(), i);
    out += "--- message " + std::to_string(i) + "\n";
    for (int r = 0; r < 25; ++r) {
      std::string text = m.platform.Row(r), codes;
      for (int c = 0; c < 80; ++c) codes += AttributeCode(m.platform.AttributeAt(r, c));
      // The end is taken from the attributes, not the characters: a row that was only blanked is
      // still recorded, as row 1 of message 73 is with 80 blanks.
      const size_t end = codes.find_last_not_of('.');
      if (end == std::string::npos) continue;
      char label[8];
      std::snprintf(label, sizeof label, "%02d ", r);
      // The bar marks the end so that trailing blanks can be seen, and the three blanks before the
      // codes match the width of the row label.
      out += label + text.substr(0, end + 1) + "|\n   " + codes.substr(0, end + 1) + "|\n";
    }
  }
  return out;
}

// A report that repeats what a screen refuses quotes the catalogue's own
// sentence, on one line.
TEST(ScreenMessageSentence, IsTheMessageOnOneLine) {
  // Sentences carry no tags or line controls. The one for kLogicalNeedsExtended has 87 characters,
  // more than a row holds, so the break between its rows has to come out as a single blank.
  const struct {
    int id;
    const char* sentence;
  } kCases[] = {
      {screen_id::kNoSpace, "No space to create a DOS partition."},
      {screen_id::kPrimaryExists, "Primary DOS Partition already exists."},
      {screen_id::kExtendedExists, "Extended DOS Partition already exists."},
      {screen_id::kExtendedNeedsPrimary,
       "Cannot create Extended DOS Partition without Primary DOS Partition on disk 1."},
      {screen_id::kLogicalNeedsExtended,
       "Cannot create Logical DOS Drive without an Extended DOS Partition on the current drive."},
      {screen_id::kMaximumDrives, "Maximum number of Logical DOS Drives installed."},
      {screen_id::kExtendedFull,
       "All available space in the Extended DOS Partition is assigned to logical drives."},
      {screen_id::kPartitionTooLarge,
       "Requested partition size exceeds the maximum available space."},
      {screen_id::kLogicalTooLarge,
       "Requested logical drive size exceeds the maximum available space."},
      {screen_id::kZeroSize, "Cannot create a zero size partition."},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.sentence, ScreenMessageSentence(c.id)) << c.id;
}

TEST(CatalogueGolden, EveryMessageAsDrawn) {
  const std::string path =
      std::string(QUELM_SOURCE_DIR) + "/tests/screen/golden/catalogue_screens.txt";
  const std::string drawn = DrawnCatalogue();
  if (std::getenv("QUELM_UPDATE_GOLDEN") != nullptr) {
    // The temporary stream closes at the end of this statement, so the file is complete when it is
    // opened below. An updating run then goes on to the comparison.
    std::ofstream(path, std::ios::binary) << drawn;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " (run with QUELM_UPDATE_GOLDEN=1 to write it)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), drawn);
}

}  // namespace
}  // namespace quelm
