/*
 * Drives the screen renderer against a fake machine and checks the characters, attributes, cursor
 * position and tones that result. Tests on the ScreenTest fixture start with a colour screen
 * already set up; those that need another video mode or option build their own machine, because
 * SetUpScreen reads these and they must be in place before it runs. Messages are then drawn from
 * strings that mix line controls, tags in angle brackets and plain text. The last group calls the
 * lower drawing, scrolling, beep and insertion functions directly, mainly at the limits of their
 * ranges.
 */
#include "screen/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/screen_messages.h"
#include "tests/screen/screen_fixture.h"

namespace quelm {
namespace {

using Renderer = ScreenTest;

// The text expected on row 22 after a faulty message. The percent sign at index 21 holds the place
// of the error digit.
const std::string kErrorLine =
    "Message string error %. See header of QUELMC.MSG for error definition";

// Puts the digit in place of the percent sign in a copy. One character replaces one, so the line
// keeps its 69 columns.
std::string ErrorLine(char digit) {
  std::string line = kErrorLine;
  line[line.find('%')] = digit;
  return line;
}

// --- Video mode -------------------------------------------------------------

TEST(RendererSetUp, ColourScreenGetsMode3AndPage0) {
  FakeMachine m;
  m.platform.videoMode = 3;
  m.platform.videoPage = 1;
  // The startup attribute is taken from the cell at row 0, column 0, so it has to be there before
  // SetUpScreen runs.
  m.platform.grid[0][0].attribute = 0x1E;
  SetUpScreen(m.p());
  EXPECT_EQ(0, m.p().screen.monochromeScreen);
  EXPECT_EQ(3, m.p().screen.savedVideoMode);
  EXPECT_EQ(1, m.p().screen.savedVideoPage);
  EXPECT_EQ(0x1E, m.p().screen.startupAttribute);
  // One mode set is expected even though the screen was already in mode 3.
  EXPECT_EQ(std::vector<uint8_t>{3}, m.platform.modesSet);
  EXPECT_EQ(0, m.platform.videoPage);
}

TEST(RendererSetUp, MonochromeModesGetMode2) {
  // Modes 7 and 15 both count as monochrome. A new machine for each keeps modesSet down to the one
  // entry compared below.
  for (uint8_t mode : {7, 15}) {
    FakeMachine m;
    m.platform.videoMode = mode;
    SetUpScreen(m.p());
    EXPECT_EQ(1, m.p().screen.monochromeScreen) << int(mode);
    EXPECT_EQ(std::vector<uint8_t>{2}, m.platform.modesSet) << int(mode);
    EXPECT_EQ(0x07, PlainAttribute(m.p()));
    EXPECT_EQ(0x0F, HighlightAttribute(m.p()));
  }
}

// With statusOnly set, neither setting up nor restoring may change the mode or the screen. Mode 7
// is chosen to show that the monochrome flag stays 0 here, and plain and highlighted text both
// take the attribute found at startup, 30h.
TEST(RendererSetUp, StatusModeLeavesTheScreenAlone) {
  FakeMachine m;
  m.p().options.statusOnly = 1;
  m.platform.videoMode = 7;
  m.platform.grid[0][0] = Cell{'x', 0x30};
  SetUpScreen(m.p());
  EXPECT_TRUE(m.platform.modesSet.empty());
  EXPECT_EQ(0, m.p().screen.monochromeScreen);
  EXPECT_EQ(0x30, m.p().screen.startupAttribute);
  EXPECT_EQ('x', m.platform.grid[0][0].character);
  EXPECT_EQ(0x30, PlainAttribute(m.p()));
  EXPECT_EQ(0x30, HighlightAttribute(m.p()));
  RestoreScreen(m.p());
  EXPECT_TRUE(m.platform.modesSet.empty());
  EXPECT_EQ('x', m.platform.grid[0][0].character);
}

// Records the order of the video calls that restoring the screen makes.
class RecordingPlatform : public FakePlatform {
 public:
  std::vector<std::string> calls;
  // Notes the call and then passes it on, so the fake grid still changes as it would without the
  // recording.
  void ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                uint8_t right) override {
    char text[64];
    std::snprintf(text, sizeof text, "scroll %d %02X %d,%d-%d,%d", lines, attribute, top, left,
                  bottom, right);
    calls.push_back(text);
    FakePlatform::ScrollUp(lines, attribute, top, left, bottom, right);
  }
  void SetVideoMode(uint8_t mode) override {
    calls.push_back("mode " + std::to_string(mode));
    FakePlatform::SetVideoMode(mode);
  }
  void SelectPage(uint8_t page) override {
    calls.push_back("page " + std::to_string(page));
    FakePlatform::SelectPage(page);
  }
};

// The order matters: the whole screen is blanked first, then the saved mode 7 is set, then the
// saved page 2 selected. A scroll of 0 lines is the BIOS way to blank the window, here rows 0-24
// and columns 0-79 in attribute 70h.
TEST(RendererSetUp, RestoreBlanksInTheStartupAttributeThenGivesBackModeAndPage) {
  RecordingPlatform platform;
  Program p(platform);
  platform.videoMode = 7;
  platform.videoPage = 2;
  platform.grid[0][0].attribute = 0x70;
  SetUpScreen(p);
  // Drops the calls made while setting up, so the comparison sees those of RestoreScreen alone.
  platform.calls.clear();
  RestoreScreen(p);
  EXPECT_EQ((std::vector<std::string>{"scroll 0 70 0,0-24,79", "mode 7", "page 2"}),
            platform.calls);
}

// --- Attributes -------------------------------------------------------------

TEST_F(Renderer, TextBeforeAnyTagTakesThePlainAttribute) {
  // Tags take no cell: after "ab" in columns 10 and 11, the c lands in column 12, already
  // highlighted.
  DrawMessage(p(), (At(3, 10) + "ab<H>c").c_str());
  EXPECT_EQ("ab", Cells(3, 10, 2));
  EXPECT_EQ(0x17, Attr(3, 10));
  EXPECT_EQ(0x17, Attr(3, 11));
  EXPECT_EQ(0x1F, Attr(3, 12));
}

TEST_F(Renderer, BlinkingWarningOnColour) {
  // Fills the row with '#' in attribute 4Eh, so that cells left alone can be told from cells
  // blanked by the C tag.
  Smear(19);
  DrawMessage(p(), (At(19, 4) + "<HBC>WARNING! <OR>Data").c_str());
  EXPECT_EQ("####WARNING! Data", Text(19));
  // 9Fh is the highlight attribute 1Fh plus the blink bit 80h. The nine cells include the blank
  // after the exclamation mark.
  EXPECT_TRUE(RowHasAttribute(19, 4, 12, 0x9F));
  EXPECT_TRUE(RowHasAttribute(19, 13, 16, 0x17));
  // C cleared the rest of the row in the plain attribute, not the blinking one.
  EXPECT_TRUE(RowHasAttribute(19, 17, 79, 0x17));
  // C clears from the current column on, so column 3, left of the message, keeps its old
  // attribute.
  EXPECT_EQ(0x4E, Attr(19, 3));
}

// The same message as on colour, with 0Fh plus the blink bit for the warning and 07h for the rest
// of the row.
TEST(RendererMonochrome, BlinkingWarningUses8FhAnd07h) {
  FakeMachine m;
  m.platform.videoMode = 7;
  SetUpScreen(m.p());
  DrawMessage(m.p(), (At(19, 4) + "<HBC>WARNING! <OR>Data").c_str());
  for (int c = 4; c <= 12; ++c) EXPECT_EQ(0x8F, m.platform.AttributeAt(19, c)) << c;
  for (int c = 13; c <= 79; ++c) EXPECT_EQ(0x07, m.platform.AttributeAt(19, c)) << c;
}

TEST(RendererStatusMode, NothingIsHighlightedAndInsertionsIgnoreBlink) {
  FakeMachine m;
  m.p().options.statusOnly = 1;
  m.platform.grid[0][0].attribute = 0x07;
  SetUpScreen(m.p());
  m.p().screen.insertionText[0] = 'z';
  DrawMessage(m.p(), (At(5, 0) + "a<H>b<B>c<R>d<I>e<O>f").c_str());
  EXPECT_EQ("abcdzef", m.platform.Row(5).substr(0, 7));
  // The cells are a, b, c, d, the inserted z, e, f. H changes nothing, B adds 80h from c on, and R
  // leaves blinking on for d. The inserted z is drawn without blink, and so is the e that follows
  // it, before O is reached.
  const uint8_t expected[] = {0x07, 0x07, 0x87, 0x87, 0x07, 0x07, 0x07};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(expected[c], m.platform.AttributeAt(5, c)) << c;
}

TEST_F(Renderer, ClearWindowUsesThePlainAttributeAndKeepsTheCursor) {
  Smear(22);
  Smear(23);
  Smear(24);
  // Parks the cursor outside the window, so a move made by the clearing would show.
  SetCursor(p(), 5, 6);
  ClearWindow(p(), 23, 0, 23, 79);
  EXPECT_EQ(std::string(80, '#'), Text(22));
  EXPECT_TRUE(RowIsBlank(23));
  EXPECT_TRUE(RowHasAttribute(23, 0, 79, 0x17));
  EXPECT_EQ(std::string(80, '#'), Text(24));
  EXPECT_EQ(5, fake().cursorRow);
  EXPECT_EQ(6, fake().cursorColumn);
  ClearWindow(p(), 0, 0, 24, 79);
  // A blank screen reads as 25 line ends, one a row, since trailing blanks are dropped.
  EXPECT_EQ(std::string(25, '\n'), fake().ScreenText());
}

// --- Insertion text, answer characters, input mark --------------------------

TEST_F(Renderer, InsertionCounterRestartsOnEveryCall) {
  SetInsertionText("ABCDEF");
  // The second line control adds 1 to row 2, giving row 3. The cells run on across line controls
  // within one call: A and B, then C, then D to F. The next call begins at A again.
  const std::string text = At(2, 0) + "<II>-<I>" + At(1, 0) + "<III>";
  DrawMessage(p(), text.c_str());
  DrawMessage(p(), (At(4, 0) + "<II>").c_str());
  EXPECT_EQ("AB-C", Text(2));
  EXPECT_EQ("DEF", Text(3));
  EXPECT_EQ("AB", Text(4));
}

TEST_F(Renderer, InsertionPointerShiftsTheCellsRead) {
  SetInsertionText("0123456789");
  // With the pointer at 4, the three positions read cells 4, 5 and 6.
  p().screen.insertionPointer = 4;
  DrawMessage(p(), (At(2, 0) + "<III>").c_str());
  EXPECT_EQ("456", Text(2));
}

TEST_F(Renderer, AnswerCharactersComeFromTheFlags) {
  p().flags.yesChar = 'J';
  p().flags.noChar = 'N';
  DrawMessage(p(), (At(7, 2) + "(<Y>/<N>)").c_str());
  EXPECT_EQ("(J/N)", Text(7, 2));
  EXPECT_TRUE(RowHasAttribute(7, 2, 6, 0x17));
}

TEST_F(Renderer, InputMarkRecordsTheCurrentCell) {
  // Row 3 plus an advance of 2 gives row 5, while the column is taken as given: the bracket stands
  // at 10 and the mark at 11, on the blank between the brackets.
  DrawMessage(p(), (At(3, 4) + "ab" + At(2, 10) + "[<S> ]").c_str());
  EXPECT_EQ(5, p().screen.inputRow);
  EXPECT_EQ(11, p().screen.inputColumn);
}

TEST_F(Renderer, WTagBeepsAt900Hertz) {
  DrawMessage(p(), (At(0, 0) + "<W>").c_str());
  ASSERT_EQ(1u, Beeps());
  // A tone is recorded as its divisor and its length; 1322 is the divisor for 900 Hertz.
  EXPECT_EQ(1322, fake().tones[0].first);
  EXPECT_EQ(400, fake().tones[0].second);
}

// --- Message string errors --------------------------------------------------

struct ErrorCase {
  const char* name;
  std::string text;
  char digit;
  int row;               // where the faulty message still drew
  std::string expected;  // and what
};

TEST_F(Renderer, MessageStringErrors) {
  // A message goes on drawing after a fault. Bad row digits count as row 0 with column 3 still
  // used, bad column digits as column 0, and the character found where the closing 06h belongs is
  // swallowed. The 06h bytes are separate strings because a hex escape would otherwise take in the
  // digits after it.
  const ErrorCase cases[] = {
      {"empty", "", '1', 5, ""},
      {"row digits", std::string("\x06") + "x5" + "03\x06" + "ab", '2', 0, "   ab"},
      {"column digits", std::string("\x06") + "05" + "1y\x06" + "ab", '3', 5, "ab"},
      {"no closing 06h", std::string("\x06") + "05" + "02" + "!ab", '4', 5, "  ab"},
      {"unknown letter", At(5, 0) + "a<HQR>b", '6', 5, "ab"},
      {"open tag", At(5, 0) + "ab<HR", '7', 5, "ab"},
  };
  for (const ErrorCase& c : cases) {
    // Without a new machine the report on row 22 and the tone of the case before would still be
    // there.
    Fresh();
    DrawMessage(p(), c.text.c_str());
    EXPECT_EQ(ErrorLine(c.digit), Text(22)) << c.name;
    // The digit reaches the report through insertion cell 0, so it overwrites what that cell held.
    EXPECT_EQ(c.digit, p().screen.insertionText[0]) << c.name;
    EXPECT_TRUE(RowHasAttribute(22, 0, int(kErrorLine.size()) - 1, 0x9F)) << c.name;
    EXPECT_EQ(1u, Beeps()) << c.name;
    EXPECT_EQ(c.expected, Text(c.row)) << c.name;
  }
}

TEST_F(Renderer, UnknownLettersAreEachReportedAndTheRestOfTheTagActs) {
  // Q and Z give one report each, hence two tones, and the H between them still highlights the x.
  DrawMessage(p(), (At(6, 0) + "<QHZ>x").c_str());
  EXPECT_EQ(2u, Beeps());
  EXPECT_EQ(0x1F, Attr(6, 0));
}

TEST_F(Renderer, ErrorReportReadsCellZeroWhateverThePointer) {
  // The report has to find its digit in cell 0 and still leave the caller's pointer at 100.
  p().screen.insertionPointer = 100;
  DrawMessage(p(), "");
  EXPECT_EQ(ErrorLine('1'), Text(22));
  EXPECT_EQ(100, p().screen.insertionPointer);
}

TEST_F(Renderer, LineControlCutShortByTheEndIsReportedNotOverrun) {
  // A zero inside the line control ends the message; nothing past it is read.
  const char text[] = {'\x06', '0', '5', 0, 'X', 'Y', '\x06', 'Z', 0};
  // The row digits 05 are good, and the zero stands where the first column digit belongs, which
  // gives error 3. The Z is not drawn, so row 5 stays empty.
  DrawMessage(p(), text);
  EXPECT_EQ(ErrorLine('3'), Text(22));
  EXPECT_EQ(std::string(), Text(5));
}

// --- BIOS primitives ----------------------------------------------------------

TEST_F(Renderer, WriteCellsStopsAtTheEndOfTheScreen) {
  // After the last cell of the screen there is nowhere to go on, so the cursor stays on row 24,
  // column 79.
  WriteCells(p(), "x", 1, 24, 79, 0x1F);
  EXPECT_EQ('x', fake().grid[24][79].character);
  EXPECT_EQ(0x1F, Attr(24, 79));
  EXPECT_EQ(24, fake().cursorRow);
  EXPECT_EQ(79, fake().cursorColumn);
}

TEST_F(Renderer, WriteCellsWrapsToTheNextRowAndLeavesTheCursorAfterTheText) {
  // The first two characters fill columns 78 and 79, the third starts row 4, and the cursor ends
  // up behind it in column 1.
  WriteCells(p(), "abc", 3, 3, 78, 0x17);
  EXPECT_EQ("ab", Cells(3, 78, 2));
  EXPECT_EQ('c', fake().grid[4][0].character);
  EXPECT_EQ(4, fake().cursorRow);
  EXPECT_EQ(1, fake().cursorColumn);
}

TEST_F(Renderer, RangeChecksAcceptOneBeyondTheScreen) {
  // Row 25 and column 80 lie one past the last cell and are accepted. Row 26 or column 81 makes
  // the call do nothing, so the cursor keeps its place.
  SetCursor(p(), 25, 80);
  EXPECT_EQ(25, fake().cursorRow);
  EXPECT_EQ(80, fake().cursorColumn);
  SetCursor(p(), 26, 0);
  SetCursor(p(), 0, 81);
  EXPECT_EQ(25, fake().cursorRow);
  EXPECT_EQ(80, fake().cursorColumn);

  WriteCells(p(), "q", 1, 2, 81, 0x17);
  WriteCells(p(), "q", 1, 26, 2, 0x17);
  EXPECT_EQ(std::string(25, '\n'), fake().ScreenText());

  Smear(3);
  // Three calls with one argument too large in each: right column 81, bottom row 26, 26 lines. All
  // must leave the row as it was.
  ScrollWindow(p(), 3, 0, 3, 81, 0, 0x17);
  ScrollWindow(p(), 3, 0, 26, 79, 0, 0x17);
  ScrollWindow(p(), 3, 0, 3, 79, 26, 0x17);
  EXPECT_EQ(std::string(80, '#'), Text(3));
  // Right column 80 and 25 lines are still accepted, and the row is blanked.
  ScrollWindow(p(), 3, 0, 3, 80, 25, 0x17);
  EXPECT_TRUE(RowIsBlank(3));
}

struct ToneCase {
  uint16_t frequency;
  bool sounds;
  uint16_t divisor;
};

TEST_F(Renderer, BeepFrequencyRange) {
  // The range that sounds runs from 37 to 32767, and both ends are tested with their silent
  // neighbours 36 and 32768.
  const ToneCase cases[] = {
      {0, false, 0},       {36, false, 0},      {37, true, 32169},
      {900, true, 1322},   {32767, true, 36},   {32768, false, 0},
      {65535, false, 0},
  };
  for (const ToneCase& c : cases) {
    fake().tones.clear();
    Beep(p(), c.frequency, 7);
    ASSERT_EQ(c.sounds ? 1u : 0u, Beeps()) << c.frequency;
    if (c.sounds) {
      EXPECT_EQ(c.divisor, fake().tones[0].first) << c.frequency;
      EXPECT_EQ(7, fake().tones[0].second) << c.frequency;
    }
  }
}

TEST_F(Renderer, InsertNumberWritesFourCells) {
  // Numbers are set right in four cells with leading blanks. With five digits the first four are
  // kept, so 12345 gives 1234.
  struct Case {
    uint16_t value;
    const char* cells;
  };
  const Case cases[] = {{0, "   0"}, {5, "   5"}, {20, "  20"}, {2048, "2048"},
                        {9999, "9999"}, {12345, "1234"}, {65535, "6553"}};
  for (const Case& c : cases) {
    FillInsertionText('.');
    InsertNumber(p(), c.value, 10);
    // Reads cells 9 to 14: the four written ones and a dot on either side, which shows that
    // nothing spilled over.
    EXPECT_EQ(std::string(".") + c.cells + ".",
              std::string(&p().screen.insertionText[9], 6))
        << c.value;
  }
  InsertChar(p(), 799, 'k');
  EXPECT_EQ('k', p().screen.insertionText[799]);
}

}  // namespace
}  // namespace quelm
