/*
 * Plays scripted keys into the full-screen input fields and checks the result, the screen cells,
 * the cursor and the beeps. Run feeds the keys and turns the fake's exit on an exhausted script
 * into nullopt, so an empty result means that the field refused what it got and was still waiting.
 * Most tests first draw the prompt, which shows the default and leaves the field's position in
 * screen.inputRow and screen.inputColumn, and then run the field there. Refusals are read back
 * from rows 22 and 23.
 */
#include "screen/input_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "screen/renderer.h"
#include "tests/screen/screen_fixture.h"

namespace quelm {
namespace {

const std::string kEnterKey = "\r";
const std::string kEscKey = "\x1b";
const std::string kBackspaceKey = "\b";
// An extended key arrives as a zero followed by its scan code. The zero is built by count, because
// a literal starting with '\0' would convert to an empty string.
std::string Extended(char scan) { return std::string(1, '\0') + scan; }
const std::string kHome = Extended(0x47);
const std::string kEnd = Extended(0x4F);
const std::string kLeft = Extended(0x4B);
const std::string kRight = Extended(0x4D);
const std::string kF1 = Extended(0x3B);

const std::string kNotAChoice74 = "7 is not a choice. Please enter 1-4.";
const std::string kPleaseEnter14 = "Invalid entry, please enter 1-4.";

class InputFields : public ScreenTest {
 protected:
  // Runs a field on the scripted keys; nullopt when it was still waiting
  // for a key when the script ran out.
  template <typename Field>
  auto Run(const std::string& keys, Field field) -> std::optional<decltype(field())> {
    fake().SetKeys(keys);
    // The fake leaves a field that waits for ever by throwing. An exit of another kind also ends
    // in nullopt, but fails the test through the check on kind.
    try {
      return field();
    } catch (const FakeExit& e) {
      EXPECT_EQ(FakeExit::Kind::kKeysExhausted, e.kind);
      return std::nullopt;
    }
  }
  char FieldAt(int row, int column) const {
    return static_cast<char>(fake().grid[row][column].character);
  }
};

// --- ReadKey and the DOS helpers ---------------------------------------------

TEST_F(InputFields, ReadKeyEmptiesTypeAheadAndBeepsOnExtendedKeys) {
  fake().SetKeys("a" + kF1 + "b");
  // ReadKey returns 0 for an extended key, having read only the leading zero. That leaves 3Bh and
  // 'b', the two keys counted below.
  EXPECT_EQ('a', ReadKey(p()));
  EXPECT_EQ(0, ReadKey(p()));
  EXPECT_EQ(1u, Beeps());
  EXPECT_EQ(1322, fake().tones[0].first);
  // The scan code is not read at once: it waits in the type-ahead...
  ASSERT_EQ(2u, fake().keys.size());
  EXPECT_EQ(0x3B, fake().keys.front());
  // ...and the next call's emptying throws it away.
  EXPECT_EQ('b', ReadKey(p()));
  // One emptying per call. In the fake it drops the waiting scan code but not the rest of the
  // script, otherwise 'b' could not arrive.
  EXPECT_EQ(3, fake().flushes);
}

TEST_F(InputFields, UpperCaseAndYesNoGoThroughDos) {
  EXPECT_EQ('Q', UpperCaseChar(p(), 'q'));
  EXPECT_EQ(0x80, UpperCaseChar(p(), 0x87));  // c cedilla in code page 437
  EXPECT_EQ(YesNoAnswer::kYes, CheckYesNoChar(p(), 'y'));
  EXPECT_EQ(YesNoAnswer::kNo, CheckYesNoChar(p(), 'N'));
  // Anything but the two letters is kNeither, not a no, so a field can refuse it and ask again.
  EXPECT_EQ(YesNoAnswer::kNeither, CheckYesNoChar(p(), 'x'));
  EXPECT_EQ(YesNoAnswer::kNeither, CheckYesNoChar(p(), ' '));
}

// --- ReadChoiceDigit ----------------------------------------------------------

struct ChoiceCase {
  const char* name;
  // A number, not a character: 1 is shown as '1', and 0 means that there is no default. The
  // result, in contrast, is the character code.
  uint8_t defaultDigit;
  std::string keys;
  std::optional<uint8_t> result;  // nullopt: still waiting
  char field;                      // what stands in the field at the end
  std::string row23;               // from column 4
  size_t beeps;
};

TEST_F(InputFields, ReadChoiceDigit) {
  // A refused key also wipes the default. After "7" the field is blank and row 23 names the 7;
  // Enter then finds nothing to take and gives the general refusal with a second beep. An extended
  // key beeps twice by itself: once in ReadKey, and once when the field refuses the 0 it gets
  // back.
  const ChoiceCase cases[] = {
      {"default taken", 1, kEnterKey, '1', '1', "", 0},
      {"digit typed", 1, "3" + kEnterKey, '3', '3', "", 0},
      {"highest", 1, "4" + kEnterKey, '4', '4', "", 0},
      {"above highest", 1, "7", std::nullopt, ' ', kNotAChoice74, 1},
      {"blank refused after a refusal", 1, "7" + kEnterKey, std::nullopt, ' ', kPleaseEnter14,
       2},
      {"zero", 1, "0", std::nullopt, ' ', "0 is not a choice. Please enter 1-4.", 1},
      {"letter", 1, "a", std::nullopt, ' ', kPleaseEnter14, 1},
      {"no default", 0, kEnterKey, std::nullopt, ' ', kPleaseEnter14, 1},
      {"refusal cleared by a good digit", 1, "7" + std::string("2") + kEnterKey, '2', '2', "",
       1},
      {"extended key refused twice over", 1, kF1, std::nullopt, ' ', kPleaseEnter14, 2},
      {"extended key then a digit", 1, kF1 + "2" + kEnterKey, '2', '2', "", 2},
      {"esc", 1, kEscKey, kEsc, '1', "", 0},
      {"esc after typing", 1, "3" + kEscKey, kEsc, '3', "", 0},
  };
  for (const ChoiceCase& c : cases) {
    Fresh();
    fake().tones.clear();
    DrawScreenMessage(p(), 6);
    // Drawing the message sets these two, so it has to come first.
    const uint16_t row = p().screen.inputRow, column = p().screen.inputColumn;
    const auto result =
        Run(c.keys, [&] { return ReadChoiceDigit(p(), c.defaultDigit, 4, row, column); });
    EXPECT_EQ(c.result, result) << c.name;
    EXPECT_EQ(c.field, FieldAt(row, column)) << c.name;
    EXPECT_EQ(c.row23, Text(23, 4)) << c.name;
    EXPECT_EQ(c.beeps, Beeps()) << c.name;
    // inputDone is set exactly when the field returns, and Esc counts as returning.
    EXPECT_EQ(result.has_value(), p().screen.inputDone != 0) << c.name;
  }
}

TEST_F(InputFields, ChoiceEchoesHighlightedAndKeepsTheCursorInTheField) {
  p().screen.monochromeScreen = 1;
  ASSERT_EQ(std::optional<uint8_t>('2'),
            Run("2" + kEnterKey, [&] { return ReadChoiceDigit(p(), 0, 3, 17, 19); }));
  // Bright white on black, the highlight of a monochrome screen; the colour tests expect 1Fh, on
  // blue.
  EXPECT_EQ(0x0F, Attr(17, 19));
  // After the echo the cursor is back on the digit's own cell instead of the one behind it.
  EXPECT_EQ(17, fake().cursorRow);
  EXPECT_EQ(19, fake().cursorColumn);
}

// --- ReadYesNo ------------------------------------------------------------------

struct YesNoCase {
  const char* name;
  // Stands in the field at the start and is the answer to a plain Enter.
  char defaultChar;
  std::string keys;
  std::optional<YesNoAnswer> result;
  char field;
  std::string row23;
};

TEST_F(InputFields, ReadYesNo) {
  const std::string refusal = "Invalid entry, please enter Y-N.";
  // As with the digits, a refused key blanks the field, so "x" and Enter does not fall back to the
  // default N. The next good key clears row 23 again. Esc leaves the shown character alone: the
  // field still reads N, but the answer is kEscaped.
  const YesNoCase cases[] = {
      {"default no", 'N', kEnterKey, YesNoAnswer::kNo, 'N', ""},
      {"default yes", 'Y', kEnterKey, YesNoAnswer::kYes, 'Y', ""},
      {"lower-case yes", 'N', "y" + kEnterKey, YesNoAnswer::kYes, 'Y', ""},
      {"no over yes", 'Y', "n" + kEnterKey, YesNoAnswer::kNo, 'N', ""},
      {"neither", 'N', "x", std::nullopt, ' ', refusal},
      {"blank refused on enter", 'N', "x" + kEnterKey, std::nullopt, ' ', refusal},
      {"good key clears the refusal", 'N', "xy" + kEnterKey, YesNoAnswer::kYes, 'Y', ""},
      {"extended key", 'N', kF1 + "y" + kEnterKey, YesNoAnswer::kYes, 'Y', ""},
      {"esc", 'N', kEscKey, YesNoAnswer::kEscaped, 'N', ""},
  };
  for (const YesNoCase& c : cases) {
    Fresh();
    DrawScreenMessage(p(), 38);
    const uint16_t row = p().screen.inputRow, column = p().screen.inputColumn;
    const auto result = Run(c.keys, [&] { return ReadYesNo(p(), c.defaultChar, row, column); });
    EXPECT_EQ(c.result, result) << c.name;
    EXPECT_EQ(c.field, FieldAt(row, column)) << c.name;
    // Checked for refused cases too: blanking the field must keep its highlight.
    EXPECT_EQ(0x1F, Attr(row, column)) << c.name;
    EXPECT_EQ(c.row23, Text(23, 4)) << c.name;
  }
}

TEST_F(InputFields, YesNoIsJudgedByDosNotByTheShownCharacters) {
  // Changes only the character that is shown. DOS still takes 'y' as yes and does not know 'j',
  // which is refused by a text that offers J.
  p().flags.yesChar = 'J';
  EXPECT_EQ(std::optional<YesNoAnswer>(YesNoAnswer::kYes),
            Run("y" + kEnterKey, [&] { return ReadYesNo(p(), 'N', 22, 60); }));
  EXPECT_FALSE(Run("j", [&] { return ReadYesNo(p(), 'N', 22, 60); }).has_value());
  EXPECT_EQ("Invalid entry, please enter J-N.", Text(23, 4));
}

// --- WaitForEsc ---------------------------------------------------------------

TEST_F(InputFields, WaitForEscIgnoresEveryOtherKey) {
  Smear(24);
  const auto result =
      Run(kEnterKey + "a" + kF1 + " " + kEscKey + "z", [&] { return WaitForEsc(p()); });
  EXPECT_EQ(std::optional<uint8_t>(kEsc), result);
  EXPECT_EQ("    Press Esc to continue", Text(24));
  EXPECT_EQ(1u, Beeps());  // the extended key
  // The 'z' behind Esc is still unread, so the wait ends with Esc itself.
  EXPECT_EQ(1u, fake().keys.size());
  EXPECT_EQ(24, fake().cursorRow);
  // The prompt fills columns 0 to 24, so this is the cell right behind it.
  EXPECT_EQ(25, fake().cursorColumn);
}

// --- ReadSize --------------------------------------------------------------------

constexpr int kPrimaryPrompt = 17;
constexpr int kTooLarge = 84;
const std::string kTooLargeText =
    "Requested partition size exceeds the maximum available space.";
const std::string kZeroSizeText = "Cannot create a zero size partition.";
const std::string kInvalidEntryText = "Invalid entry.";

struct SizeCase {
  const char* name;
  bool percentDefault;
  std::string keys;
  std::optional<uint16_t> result;
  // 1 when the field holds a percent sign. The result is then the percentage as typed, 50 for
  // "50%", not a converted size.
  uint8_t percentEntry;  // after the call
  std::string field;     // the four cells of the field at the end
  std::string row22;     // from column 4
  std::string row23;     // from column 4
};

TEST_F(InputFields, ReadSize) {
  // The first key decides what becomes of a default. A digit replaces a plain 20, and backspace
  // turns it into 0; a percent default refuses digits until backspace removes it whole. In typed
  // text backspace takes one character, so "50%" becomes 50. The field holds four characters: a
  // fifth digit is refused, but a percent sign after 1234 pushes out the 1 and leaves 234%, which
  // Enter finds too large. After a refused Enter the next digit starts over, so 121 followed by 7
  // is 7.
  const SizeCase cases[] = {
      {"default", false, kEnterKey, 20, 0, "  20", "", ""},
      {"digit replaces the default", false, "5" + kEnterKey, 5, 0, "   5", "", ""},
      {"too large", false, "121" + kEnterKey, std::nullopt, 0, " 121", kTooLargeText, ""},
      {"after a refused enter a digit starts afresh", false, "121" + kEnterKey + "7" + kEnterKey,
       7, 0, "   7", kTooLargeText, ""},
      {"percent", false, "50%" + kEnterKey, 50, 1, " 50%", "", ""},
      {"percent too large", false, "150%" + kEnterKey, std::nullopt, 1, "150%", kTooLargeText,
       ""},
      {"fifth digit", false, "12345", std::nullopt, 0, "1234", "", kInvalidEntryText},
      {"backspace takes the percent sign", false, "50%" + kBackspaceKey + kEnterKey, 50, 0,
       "  50", "", ""},
      {"backspace drops a digit", false, "123" + kBackspaceKey + kEnterKey, 12, 0, "  12", "",
       ""},
      {"backspace over the default leaves zero", false, kBackspaceKey, std::nullopt, 0, "   0",
       "", ""},
      {"zero", false, "0" + kEnterKey, std::nullopt, 0, "   0", kZeroSizeText, ""},
      {"second percent sign", false, "5%%", std::nullopt, 1, "  5%", "", kInvalidEntryText},
      {"four digits then percent keep three", false, "1234%" + kEnterKey, std::nullopt, 1, "234%",
       kTooLargeText, ""},
      {"letter", false, "x", std::nullopt, 0, "  20", "", "Invalid entry, please enter 0-9."},
      {"letter after four digits", false, "1234x", std::nullopt, 0, "1234", "",
       kInvalidEntryText},
      {"extended key", false, kF1, std::nullopt, 0, "  20", "",
       "Invalid entry, please enter 0-9."},
      {"esc", false, "12" + kEscKey, kEscResult, 0, "  12", "", ""},
      {"percent default taken", true, kEnterKey, 20, 1, " 20%", "", ""},
      {"percent default refuses digits", true, "5", std::nullopt, 1, " 20%", "",
       kInvalidEntryText},
      {"backspace frees a percent default", true, kBackspaceKey + "5" + kEnterKey, 5, 0, "   5",
       "", ""},
  };
  for (const SizeCase& c : cases) {
    Fresh();
    p().screen.percentEntry = c.percentDefault;
    // The insertion text has to hold the default before the prompt is drawn, since its first four
    // cells become the field: "  20" or " 20%". The filler makes cells that were not written stand
    // out.
    FillInsertionText('?');
    if (c.percentDefault) {
      SetInsertionText(" 20%");
    } else {
      InsertNumber(p(), 20, 0);
    }
    DrawScreenMessage(p(), kPrimaryPrompt);
    const auto result = Run(c.keys, [&] {
      // 20 is the default and 120 the largest plain size: 121 is refused with the text of message
      // kTooLarge.
      return ReadSize(p(), 20, 120, 100, kPrimaryPrompt, 0, kTooLarge);
    });
    EXPECT_EQ(c.result, result) << c.name;
    EXPECT_EQ(c.percentEntry, p().screen.percentEntry) << c.name;
    EXPECT_EQ(c.field, Cells(19, 70, 4)) << c.name;
    EXPECT_EQ(c.row22, Text(22, 4)) << c.name;
    EXPECT_EQ(c.row23, Text(23, 4)) << c.name;
    EXPECT_EQ(result.has_value(), p().screen.inputDone != 0) << c.name;
    // Refusals are written to rows 22 and 23, yet the cursor must end up in the field's row.
    EXPECT_EQ(19, fake().cursorRow) << c.name;
  }
}

TEST_F(InputFields, SizeFieldTouchesOnlyItsFourCells) {
  FillInsertionText(' ');
  DrawScreenMessage(p(), 28);  // logical drive prompt, field in cells 0-3
  // Done after drawing, so that the x's do not get into the prompt. A write beyond the four cells
  // of the field would overwrite the x in cell 4.
  p().screen.insertionText.fill('x');
  const auto result = Run("42" + kEnterKey, [&] {
    return ReadSize(p(), 0, 100, 100, 28, 0, 83);
  });
  EXPECT_EQ(std::optional<uint16_t>(42), result);
  EXPECT_EQ("[  42]", Cells(20, 70, 6));
  EXPECT_EQ('x', p().screen.insertionText[4]);
}

TEST_F(InputFields, SizeRefusalsStayOnTheScreen) {
  InsertNumber(p(), 20, 0);
  DrawScreenMessage(p(), kPrimaryPrompt);
  // The 'x' is refused on row 23 and the 5 is accepted, but the refusal is not cleared. The digit,
  // yes/no and drive letter fields do clear theirs on a good key.
  const auto result = Run("x5" + kEnterKey, [&] {
    return ReadSize(p(), 20, 120, 100, kPrimaryPrompt, 0, kTooLarge);
  });
  EXPECT_EQ(std::optional<uint16_t>(5), result);
  EXPECT_EQ("Invalid entry, please enter 0-9.", Text(23, 4));
}

// --- ReadDriveLetter --------------------------------------------------------------

struct LetterCase {
  const char* name;
  std::string keys;
  std::optional<uint8_t> result;
  char field;
  std::string row23;
};

TEST_F(InputFields, ReadDriveLetter) {
  const std::string pleaseEnter = "Invalid entry, please enter D-G.";
  // A case without a last value expects row 23 to be blank. The field has no default, so a plain
  // Enter is refused. A letter outside the range is named in upper case in the refusal, while a
  // digit gets only the general text.
  const LetterCase cases[] = {
      {"in range", "e" + kEnterKey, 'E', 'E'},
      {"highest", "G" + kEnterKey, 'G', 'G'},
      {"nothing typed", kEnterKey, std::nullopt, ' ', pleaseEnter},
      {"below the range", "c", std::nullopt, ' ', "C is not a choice. Please enter D-G."},
      {"blank after a refusal", "c" + kEnterKey, std::nullopt, ' ', pleaseEnter},
      {"digit", "1", std::nullopt, ' ', pleaseEnter},
      {"refusal cleared", "zf" + kEnterKey, 'F', 'F', ""},
      {"extended key", kLeft + "d" + kEnterKey, 'D', 'D', ""},
      {"esc", kEscKey, kEsc, ' ', ""},
  };
  for (const LetterCase& c : cases) {
    Fresh();
    const auto result =
        Run(c.keys, [&] { return ReadDriveLetter(p(), 'D', 'G', 19, 72, 'D', 'G'); });
    EXPECT_EQ(c.result, result) << c.name;
    EXPECT_EQ(c.field, FieldAt(19, 72)) << c.name;
    EXPECT_EQ(c.row23, Text(23, 4)) << c.name;
  }
}

TEST_F(InputFields, DriveLetterRefusalsShowTheShownRange) {
  // The first pair of letters is the accepted range, the second the one shown. They differ here,
  // and the refusal must quote the second.
  EXPECT_FALSE(
      Run("z", [&] { return ReadDriveLetter(p(), 'D', 'G', 19, 72, 'C', 'H'); }).has_value());
  EXPECT_EQ("Z is not a choice. Please enter C-H.", Text(23, 4));
}

// --- ReadVolumeLabel ----------------------------------------------------------------

struct LabelCase {
  const char* name;
  std::string keys;
  std::string label;    // the buffer afterwards
  std::string screen;   // the eleven cells of the field
  size_t beeps;
  // Can be 11, one cell behind the field, after End on a full label.
  int cursorOffset;     // from the start column, after the last key
};

// Typing the eleventh letter leaves the cursor on offset 10, so a twelfth overwrites it: K becomes
// L. End on a full label goes to offset 11 instead, where a further letter is refused with a beep
// and the label stays as it was.
TEST_F(InputFields, ReadVolumeLabel) {
  // Typing ends the label at the cursor: Home and "x" turn ABC into X. Backspace closes the gap
  // instead: after "abc" and Left the cursor is on C, B is removed, and AC remains with the cursor
  // at 1. Arrow keys beep only at the ends, so three Lefts and three Rights over AB beep once on
  // each side.
  const LabelCase cases[] = {
      {"two letters", "ab" + kEnterKey, "AB", "AB", 0, 2},
      {"empty", kEnterKey, "", "", 0, 0},
      {"forbidden character", "a.b" + kEnterKey, "AB", "AB", 1, 2},
      {"every forbidden character", ".\"/\\[]:|<>+=;," + kEnterKey, "", "", 14, 0},
      {"eleven characters", "abcdefghijk" + kEnterKey, "ABCDEFGHIJK", "ABCDEFGHIJK", 0, 10},
      {"twelfth replaces the eleventh", "abcdefghijkl" + kEnterKey, "ABCDEFGHIJL",
       "ABCDEFGHIJL", 0, 10},
      {"nothing past the eleventh cell", "abcdefghijk" + kEnd + "x" + kEnterKey, "ABCDEFGHIJK",
       "ABCDEFGHIJK", 1, 11},
      {"backspace", "abc" + kBackspaceKey + kEnterKey, "AB", "AB", 0, 2},
      {"backspace at the start", kBackspaceKey + "a" + kEnterKey, "A", "A", 1, 1},
      {"backspace inside", "abc" + kLeft + kBackspaceKey + kEnterKey, "AC", "AC", 0, 1},
      {"home then type ends the label", "abc" + kHome + "x" + kEnterKey, "X", "X", 0, 1},
      {"left and right", "ab" + kLeft + kLeft + kLeft + kRight + kRight + kRight + kEnterKey,
       "AB", "AB", 2, 2},
      {"end", "abc" + kHome + kEnd + "d" + kEnterKey, "ABCD", "ABCD", 0, 4},
      {"other extended and control keys", kF1 + "\t" + "a" + kEnterKey, "A", "A", 2, 1},
      {"spaces are allowed", "a b" + kEnterKey, "A B", "A B", 0, 3},
  };
  for (const LabelCase& c : cases) {
    Fresh();
    DrawScreenMessage(p(), 44);
    const uint16_t row = p().screen.inputRow, column = p().screen.inputColumn;
    // Eleven characters and the closing zero.
    char buffer[12] = {};
    const auto done = Run(c.keys, [&] {
      ReadVolumeLabel(p(), row, column, buffer);
      // Run wraps the field's result in an optional, which cannot hold void, so the lambda has to
      // return something.
      return true;
    });
    ASSERT_TRUE(done.has_value()) << c.name;
    EXPECT_EQ(c.label, std::string(buffer)) << c.name;
    std::string expectedCells = c.screen;
    // Padding to the full width makes letters left behind by Backspace or Home show up as a
    // mismatch.
    expectedCells.resize(11, ' ');
    EXPECT_EQ(expectedCells, Cells(row, column, 11)) << c.name;
    // The prompt's closing bracket must survive, also when the cursor stood on it after End.
    EXPECT_EQ(']', FieldAt(row, column + 11)) << c.name;
    EXPECT_EQ(c.beeps, Beeps()) << c.name;
    EXPECT_EQ(row, fake().cursorRow) << c.name;
    EXPECT_EQ(column + c.cursorOffset, fake().cursorColumn) << c.name;
    // Emptying before each read would throw away the scan code that tells Left from Home.
    EXPECT_EQ(1, fake().flushes) << c.name;  // only the first key empties the type-ahead
  }
}

TEST_F(InputFields, VolumeLabelEsc) {
  char buffer[12] = {};
  Run("ab" + kEscKey, [&] {
    ReadVolumeLabel(p(), 21, 57, buffer);
    return true;
  });
  // Esc is reported through the buffer: the letters typed so far are replaced by 1Bh and a zero.
  EXPECT_EQ(0x1B, buffer[0]);
  EXPECT_EQ(0, buffer[1]);
}

TEST_F(InputFields, VolumeLabelEchoesInTheHighlightAttribute) {
  char buffer[12] = {};
  p().options.statusOnly = 1;  // the echo stays highlighted even here
  Run("a" + kEnterKey, [&] {
    ReadVolumeLabel(p(), 21, 57, buffer);
    return true;
  });
  EXPECT_EQ(0x1F, Attr(21, 57));
}

}  // namespace
}  // namespace quelm
