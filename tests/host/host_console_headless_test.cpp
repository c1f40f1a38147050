// The host console without a terminal: the grid behind the BIOS video
// calls, keys from a key script, the rows printed at the end and the screen
// log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/host_console.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// Carries the quit handler's two arguments out of a key read as an exception, so that a test gets
// control back at the point where a real run would end.
struct Quit {
  uint8_t code;
  HostEnding ending;
};

class HeadlessConsole : public ::testing::Test {
 protected:
  // Opens a console whose keys are `script`; the quit handler throws Quit.
  void OpenWith(const std::string& script, Presentation presentation = Presentation::kFullScreen,
                bool withLog = false, bool ctrlCAsksToLeave = false) {
    // The temporary stream is destroyed at the end of the statement, so the script is flushed and
    // closed before Open reads it.
    std::ofstream(dir_ / "keys") << script;
    HostConsoleOptions options;
    options.keyScriptPath = (dir_ / "keys").string();
    if (withLog) options.screenLogPath = (dir_ / "screens").string();
    options.ctrlCAsksToLeave = ctrlCAsksToLeave;
    std::string error;
    ASSERT_TRUE(console_.Open(options, &error)) << error;
    console_.SetPresentation(presentation);
    // The throw unwinds through the console's read call into the test, so the read never returns a
    // key in that case.
    console_.SetQuitHandler([](uint8_t code, HostEnding ending) { throw Quit{code, ending}; });
  }

  // Places the cursor for each character, because WriteCharAndAttribute does not move it.
  // Afterwards the cursor stands on the last character written, not behind it: "Now" at 0,0 leaves
  // it at 0,2, which the screen log tests rely on.
  void Write(int row, int column, const std::string& text, uint8_t attribute = 0x17) {
    for (size_t i = 0; i < text.size(); ++i) {
      console_.SetCursor(0, static_cast<uint8_t>(row), static_cast<uint8_t>(column + i));
      console_.WriteCharAndAttribute(0, static_cast<uint8_t>(text[i]), attribute, 1);
    }
  }

  // Gives the attribute in the high byte and the character in the low byte: 1F78h is 'x' with
  // attribute 1Fh. The call moves the cursor, so a test that cares about the cursor must set it
  // again.
  uint16_t CellAt(int row, int column) {
    console_.SetCursor(0, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    return console_.ReadCharAndAttribute(0);
  }

  // What Finish(ending) prints on standard output and standard error.
  std::pair<std::string, std::string> FinishCapturing(HostEnding ending) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    console_.Finish(ending);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {out, err};
  }

  std::string ReadLog() { return FileBytes(dir_ / "screens"); }

  // Declared before the console and so destroyed after it: the directory object outlives the
  // console that uses the key script and log in it.
  ScopedTempDir dir_;
  HostConsole console_;
};

// An extended key arrives as two reads, first 0 and then its scan code, so {Left} gives 0, 4Bh. In
// the script "{{" stands for one brace, and the line break before the 7 delivers nothing.
TEST_F(HeadlessConsole, TheProgramReceivesEveryNamedKey) {
  OpenWith(
      "{Enter}{Esc}{Backspace}{Tab}{Left}{Right}{Up}{Down}{Home}{End}{Ins}{Del}{PgUp}{PgDn}"
      "{F1}{F2}{F3}{F4}{F5}{F6}{F7}{F8}{F9}{F10}{Ctrl-C}{{a\n7");
  const std::vector<uint8_t> expected = {
      0x0D, 0x1B, 0x08, 0x09, 0, 0x4B, 0, 0x4D, 0, 0x48, 0, 0x50, 0, 0x47, 0, 0x4F, 0, 0x52,
      0,    0x53, 0,    0x49, 0, 0x51, 0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E, 0, 0x3F, 0, 0x40,
      0,    0x41, 0,    0x42, 0, 0x43, 0, 0x44, 0x03, '{', 'a', '7'};
  std::vector<uint8_t> received;
  // Reads exactly as many bytes as are expected; one more would find the script empty and throw
  // Quit.
  for (size_t i = 0; i < expected.size(); ++i) received.push_back(console_.ReadKeyNoEcho());
  EXPECT_EQ(received, expected);
}

TEST_F(HeadlessConsole, EmptyingTheTypeAheadDropsAPendingScanCode) {
  // {Left} gives 0 and 4Bh. The first call takes the 0, the second drops the waiting 4Bh and takes
  // 'x'. The script's later keys survive the flush, as if they had not been typed yet. {F1} is
  // then read in two halves by calls that do not flush, so its 3Bh arrives.
  OpenWith("{Left}x{F1}y");
  EXPECT_EQ(console_.FlushAndReadKey(), 0);
  EXPECT_EQ(console_.FlushAndReadKey(), 'x');  // 4Bh was thrown away
  EXPECT_EQ(console_.ConsoleInputNoEcho(), 0);
  EXPECT_EQ(console_.ReadKeyNoEcho(), 0x3B);
  EXPECT_EQ(console_.FlushAndReadKey(), 'y');
}

TEST_F(HeadlessConsole, AScriptThatRunsOutQuitsWithCode3AndPrintsNothing) {
  OpenWith("1", Presentation::kFullScreen);
  // Gives Finish something it could print, so that the empty output below means the quit path
  // itself prints nothing.
  Write(3, 0, "Something on the screen");
  EXPECT_EQ(console_.ReadKeyNoEcho(), '1');
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::optional<Quit> quit;
  try {
    console_.ReadKeyNoEcho();
  } catch (const Quit& q) {
    quit = q;
  }
  // Both captures end before the ASSERT below, which would otherwise leave the test with the
  // streams still redirected.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(quit->code, 3);
  EXPECT_EQ(quit->ending, HostEnding::kKeysExhausted);
}

// Without a quit handler the console ends the process itself.
TEST(HeadlessConsoleDeath, AScriptThatRunsOutExitsWithCode3) {
  ScopedTempDir dir;
  std::ofstream(dir / "keys") << "{Enter}";
  // The block runs in a child process. The first read takes {Enter} and the second finds the
  // script empty. The other ways out have their own codes, 99 for a failed open and 0 for reads
  // that returned, so 3 can only come from the console.
  EXPECT_EXIT(
      {
        HostConsole console;
        std::string error;
        HostConsoleOptions options;
        options.keyScriptPath = (dir / "keys").string();
        if (!console.Open(options, &error)) _exit(99);
        console.SetPresentation(Presentation::kFullScreen);
        console.FlushAndReadKey();
        console.FlushAndReadKey();
        _exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(HeadlessConsoleOpen, RefusesUnknownTokensAndMissingFiles) {
  ScopedTempDir dir;
  std::ofstream(dir / "keys") << "1{Enter}\n  {Escape}";
  HostConsole console;
  std::string error;
  HostConsoleOptions options;
  options.keyScriptPath = (dir / "keys").string();
  EXPECT_FALSE(console.Open(options, &error));
  EXPECT_EQ(error, "key script " + (dir / "keys").string() +
                       ", line 2, column 3: unknown key name {Escape}.");
  HostConsole other;
  options.keyScriptPath = (dir / "missing").string();
  EXPECT_FALSE(other.Open(options, &error));
  EXPECT_EQ(error, "cannot read the key script " + (dir / "missing").string() +
                       ": No such file or directory");
  // Without a key script the log path is the only thing left that can fail; its parent directories
  // do not exist.
  options.keyScriptPath.clear();
  options.screenLogPath = (dir / "no" / "such" / "log").string();
  HostConsole third;
  EXPECT_FALSE(third.Open(options, &error));
  EXPECT_NE(error.find("cannot create the screen log"), std::string::npos) << error;
}

TEST_F(HeadlessConsole, VideoFunctionsWorkOnTheGrid) {
  OpenWith("");
  const VideoModeInfo info = console_.GetVideoMode();
  EXPECT_EQ(info.mode, 3);
  EXPECT_EQ(info.columns, 80);
  EXPECT_EQ(info.page, 0);
  EXPECT_EQ(CellAt(0, 0), 0x0720);  // the caller's attribute is 07h
  EXPECT_EQ(CellAt(24, 79), 0x0720);

  console_.SetVideoMode(3);
  console_.SetCursor(0, 1, 78);
  // Four cells from 1,78 are 1,78, 1,79, 2,0 and 2,1, so 2,2 is the first one that must stay
  // blank.
  console_.WriteCharAndAttribute(0, 'x', 0x1F, 4);  // runs on into row 2
  EXPECT_EQ(console_.ReadCharAndAttribute(0), 0x1F78);  // the cursor stayed
  EXPECT_EQ(CellAt(1, 79), 0x1F78);
  EXPECT_EQ(CellAt(2, 1), 0x1F78);
  EXPECT_EQ(CellAt(2, 2), 0x0720);
  console_.SetCursor(0, 24, 78);
  // Only two of the ten cells fit, 24,78 and 24,79.
  console_.WriteCharAndAttribute(0, 'z', 0x17, 10);  // stops at the page end
  EXPECT_EQ(CellAt(24, 79), 0x177A);

  Write(10, 0, "row ten");
  Write(11, 0, "row eleven");
  // The arguments are line count, fill attribute, top row, left column, bottom row and right
  // column, both corners included. Rows 11 and 12 move to 10 and 11, and only row 12 gets the fill
  // attribute 4Eh.
  console_.ScrollUp(1, 0x4E, 10, 0, 12, 79);
  EXPECT_EQ(CellAt(10, 4), 0x1765);  // "e" of "eleven" moved up
  EXPECT_EQ(CellAt(11, 0), 0x0720);  // row 12's blank moved up
  EXPECT_EQ(CellAt(12, 0), 0x4E20);  // the new line
  // The window ends at column 39, so the 'x' written earlier at 1,79 must survive it.
  console_.ScrollUp(0, 0x71, 0, 0, 1, 39);  // 0 lines blanks the window
  EXPECT_EQ(CellAt(1, 39), 0x7120);
  EXPECT_EQ(CellAt(1, 79), 0x1F78);  // outside the window
  // Setting the mode again blanks the page to attribute 07h, which finally removes that 'x'.
  console_.SetVideoMode(3);
  EXPECT_EQ(CellAt(1, 79), 0x0720);
  console_.SoundTone(1322, 400);  // returns at once, no sound headless
}

TEST_F(HeadlessConsole, StatusModePrintsTheDrawnRowsOnStandardOutput) {
  OpenWith("", Presentation::kLineModeToStdout);
  console_.GetVideoMode();
  // Blanking the page does not count as drawing: rows that get no text after this print nothing,
  // not even an empty line.
  console_.ScrollUp(0, 0x07, 0, 0, 24, 79);
  // The three blanks at the end are not printed; the ten columns in front of the text are.
  Write(1, 10, "Fixed Disk Drive Status   ", 0x07);
  // The control bytes 1Bh and 07h are cells like others and come out as their code page 437
  // glyphs, so no escape or bell reaches the output.
  Write(4, 2, "1   \x1b\x07\xc4", 0x07);
  Write(5, 4, "    ", 0x07);  // drawn with blanks: an empty line
  Write(8, 0, "gone", 0x07);
  console_.ScrollUp(0, 0x07, 8, 0, 8, 79);  // drawn, then blanked again
  Write(9, 0, "half", 0x07);
  // Clears from column 2 on, so "ha" remains and the row still counts as drawn, unlike row 8,
  // which was cleared over its full width.
  console_.ScrollUp(0, 0x07, 9, 2, 9, 79);  // the row keeps what is left
  Write(12, 3, "last", 0x07);
  // Five rows are left, 1, 4, 5, 9 and 12, and they print as five lines with no gap for the rows
  // between them.
  const auto [out, err] = FinishCapturing(HostEnding::kNormal);
  // Rows 2, 3, 6-8 and 10-11 were never drawn on (or no longer are).
  EXPECT_EQ(out,
            "          Fixed Disk Drive Status\n  1   \u2190\u2022\u2500\n\nha\n   last\n");
  EXPECT_EQ(err, "");
}

TEST_F(HeadlessConsole, UnattendedModePrintsOnStandardError) {
  OpenWith("", Presentation::kLineModeToStderr);
  // The row number leaves no trace in the output, but the column does: column 4 becomes four
  // blanks of indent.
  Write(22, 4, "Error reading fixed disk.", 0x07);
  const auto [out, err] = FinishCapturing(HostEnding::kNormal);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "    Error reading fixed disk.\n");
}

TEST_F(HeadlessConsole, FullScreenPrintsOnlyAMessageLeftOnTheGrid) {
  OpenWith("");
  console_.SetVideoMode(3);
  Write(0, 0, "Main menu");
  console_.ScrollUp(0, 0x07, 0, 0, 24, 79);  // the caller's screen given back
  auto [out, err] = FinishCapturing(HostEnding::kNormal);
  EXPECT_EQ(out + err, "");

  // A new console is needed because the first one has finished, and Finish acts only once.
  HostConsole second;
  std::string error;
  ASSERT_TRUE(second.Open(HostConsoleOptions{(dir_ / "keys").string(), ""}, &error));
  second.SetPresentation(Presentation::kFullScreen);
  second.SetVideoMode(3);
  // Rows 5 and 7 hold text. The untouched rows above them print nothing, but row 6 between them
  // becomes an empty line, where the line modes would leave it out.
  second.SetCursor(0, 5, 2);
  second.WriteCharAndAttribute(0, 'A', 0x1F, 3);
  second.SetCursor(0, 7, 0);
  second.WriteCharAndAttribute(0, 'B', 0x1F, 1);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  second.Finish(HostEnding::kNormal);
  second.Finish(HostEnding::kNormal);  // a second call does nothing
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "  AAA\n\nB\n");
}

TEST_F(HeadlessConsole, OtherEndingsPrintNothing) {
  // Each ending gets a fresh console with a drawn row, which this presentation would print after a
  // normal ending. The silence therefore comes from the ending alone.
  for (HostEnding ending : {HostEnding::kReset, HostEnding::kKeysExhausted, HostEnding::kSignal}) {
    HostConsole console;
    std::string error;
    ASSERT_TRUE(console.Open(HostConsoleOptions{}, &error));
    console.SetPresentation(Presentation::kLineModeToStdout);
    console.SetCursor(0, 0, 0);
    console.WriteCharAndAttribute(0, 'Q', 0x07, 5);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    console.Finish(ending);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << int(ending);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << int(ending);
  }
}

TEST_F(HeadlessConsole, TheScreenLogHoldsEveryKeyWaitAndTheEnd) {
  OpenWith("{Left}q", Presentation::kFullScreen, true);
  console_.SetVideoMode(3);
  // The length is given because the text holds a 00h, which would otherwise end the string at
  // three characters.
  Write(2, 0, std::string("A\x1b\x07\x00\xff", 5), 0x17);
  // Write left the cursor at 2,4; it is set one further so that the header of screen 1 has a known
  // position.
  console_.SetCursor(0, 2, 5);
  EXPECT_EQ(console_.FlushAndReadKey(), 0);  // screen 1
  EXPECT_EQ(console_.ReadKeyNoEcho(), 0x4B);  // the scan code: no wait
  Write(3, 0, "B");
  EXPECT_EQ(console_.FlushAndReadKey(), 'q');  // screen 2, cursor 3,0
  console_.ScrollUp(0, 0x07, 0, 0, 24, 79);
  console_.SetCursor(0, 24, 79);
  FinishCapturing(HostEnding::kNormal);  // screen 3

  const std::string blank(80, ' ');
  // Five glyphs and 75 blanks make 80 columns, although the UTF-8 text has more bytes. 00h shows
  // as a blank and FFh as a no-break space.
  std::string row2 = std::string("A\u2190\u2022 \u00A0") + std::string(75, ' ');
  std::string expected = "--- screen 1, cursor 2,5 ---\n";
  // The log holds the 25 rows at full width, blank ones too, where Finish trims and skips.
  for (int r = 0; r < 25; ++r) expected += (r == 2 ? row2 : blank) + "\n";
  expected += "--- screen 2, cursor 3,0 ---\n";
  for (int r = 0; r < 25; ++r)
    expected += (r == 2 ? row2 : r == 3 ? "B" + std::string(79, ' ') : blank) + "\n";
  expected += "--- screen 3, cursor 24,79 ---\n";
  for (int r = 0; r < 25; ++r) expected += blank + "\n";
  EXPECT_EQ(ReadLog(), expected);
}

// The log is appended to: what an earlier run left in it stays in front.
TEST_F(HeadlessConsole, TheScreenLogKeepsWhatTheFileHeld) {
  std::ofstream(dir_ / "screens") << "earlier run\n";
  OpenWith("", Presentation::kLineModeToStdout, true);
  Write(0, 0, "Now");
  FinishCapturing(HostEnding::kNormal);
  const std::string log = ReadLog();
  // With start position 0, rfind can match only at the front, so this is a test for a prefix. It
  // also shows that the final screen is logged in a line mode.
  EXPECT_EQ(log.rfind("earlier run\n--- screen 1, cursor 0,2 ---\nNow ", 0), 0u) << log;
}

TEST_F(HeadlessConsole, AStopSignalEndsTheNextKeyWait) {
  OpenWith("abc");
  EXPECT_EQ(console_.ReadKeyNoEcho(), 'a');
  // The signal arrives while no key is being waited for and does not end the process. The next
  // read acts on it, although 'b' and 'c' are still in the script.
  raise(SIGTERM);
  std::optional<Quit> quit;
  ::testing::internal::CaptureStderr();
  try {
    console_.ReadKeyNoEcho();
  } catch (const Quit& q) {
    quit = q;
  }
  // A field was waiting: the screens had written no table yet.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quelm: stopped by SIGTERM; no partition table was written.\n");
  ASSERT_TRUE(quit.has_value());
  // The usual shell code for a death by signal: SIGTERM is 15, which gives 143.
  EXPECT_EQ(quit->code, 128 + SIGTERM);
  EXPECT_EQ(quit->ending, HostEnding::kSignal);
}

// The flag selects the wording: with true the sentence can promise that no table was written, with
// false it only says that the run was at its end. After SIGHUP the sentence is empty, whatever the
// flag would have chosen.
TEST(StopSentence, NamesTheSignalAndWhatWasWritten) {
  EXPECT_EQ(StopSentence(SIGINT, true), "stopped by SIGINT; no partition table was written.");
  EXPECT_EQ(StopSentence(SIGTERM, false), "stopped by SIGTERM at the end of the run.");
  EXPECT_EQ(StopSentence(SIGHUP, true), "");  // its terminal is gone
}

// --- Ctrl-C at a field: leave without saving? --------------------------------

// A console at a field of the full screen, with a message on both message
// rows; the quit handler throws Quit.
class FieldScreen {
 public:
  FieldScreen(const ScopedTempDir& dir, const std::string& script, bool ctrlCAsksToLeave = true) {
    std::ofstream(dir / "keys") << script;
    HostConsoleOptions options;
    options.keyScriptPath = (dir / "keys").string();
    options.screenLogPath = (dir / "screens").string();
    options.ctrlCAsksToLeave = ctrlCAsksToLeave;
    std::string error;
    EXPECT_TRUE(console.Open(options, &error)) << error;
    console.SetPresentation(Presentation::kFullScreen);
    console.SetQuitHandler([](uint8_t code, HostEnding ending) { throw Quit{code, ending}; });
    Write(17, 4, "Enter choice: [1]");
    Write(22, 4, "Row 22 message");
    Write(23, 4, "Invalid entry, please enter 1-4.");
    // Column 19 is the '1' between the brackets: the text starts at column 4 and the digit is its
    // character 15, counted from 0. The log must show this position again after the question.
    console.SetCursor(0, 17, 19);
  }

  void Write(int row, int column, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      console.SetCursor(0, static_cast<uint8_t>(row), static_cast<uint8_t>(column + i));
      console.WriteCharAndAttribute(0, static_cast<uint8_t>(text[i]), 0x17, 1);
    }
  }

  // Returns the characters without attributes or trailing blanks. For a blank row find_last_not_of
  // gives npos, and adding 1 wraps to 0, so the result is empty. The cursor is left at column 79
  // of the row.
  std::string RowText(int row) {
    std::string text;
    for (int c = 0; c < 80; ++c) {
      console.SetCursor(0, static_cast<uint8_t>(row), static_cast<uint8_t>(c));
      text += static_cast<char>(console.ReadCharAndAttribute(0) & 0xFF);
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // One key as `read` gets it, or the end of the run, with what went to
  // standard error.
  std::optional<Quit> Read(uint8_t (HostConsole::*read)(), uint8_t* key, std::string* err) {
    ::testing::internal::CaptureStderr();
    std::optional<Quit> quit;
    // If the read throws, `key` keeps the value it had; the returned Quit tells the two outcomes
    // apart.
    try {
      *key = (console.*read)();
    } catch (const Quit& q) {
      quit = q;
    }
    *err = ::testing::internal::GetCapturedStderr();
    return quit;
  }

  HostConsole console;
};

TEST(LeavingWithCtrlC, AnyAnswerButYesPutsTheScreenBackAndTheFieldGetsTheNextKey) {
  // {Left} is the case with two bytes, 0 and 4Bh; both must go with the answer. A second {Ctrl-C}
  // is just another answer that is not yes.
  const char* const kAnswers[] = {"n", "N", "{Enter}", "{Esc}", "{Ctrl-C}", "{Left}", "x"};
  for (const char* answer : kAnswers) {
    SCOPED_TRACE(answer);
    ScopedTempDir dir;
    FieldScreen s(dir, std::string("{Ctrl-C}") + answer + "2");
    uint8_t key = 0;
    std::string err;
    // This one call uses up the whole script: it takes Ctrl-C, asks, takes the answer, restores
    // the screen and returns the key after it.
    EXPECT_FALSE(s.Read(&HostConsole::FlushAndReadKey, &key, &err).has_value());
    EXPECT_EQ(key, '2');  // no scan code of an extended answer is left behind
    EXPECT_EQ(err, "");
    EXPECT_EQ(s.RowText(17), "    Enter choice: [1]");
    EXPECT_EQ(s.RowText(22), "    Row 22 message");
    EXPECT_EQ(s.RowText(23), "    Invalid entry, please enter 1-4.");
    s.console.Finish(HostEnding::kReset);
    // The question stood on the message rows, the cursor after it; then the
    // screen came back with the cursor in the field.
    const std::string log = FileBytes(dir / "screens");
    // The question starts at column 4 and is 39 characters long, so it ends in column 42; one
    // blank follows and the cursor waits at 44. Screen 1 was the field's own wait.
    const size_t question = log.find("--- screen 2, cursor 23,44 ---");
    const size_t back = log.find("--- screen 3, cursor 17,19 ---");
    ASSERT_NE(question, std::string::npos) << log;
    ASSERT_NE(back, std::string::npos) << log;
    // Cut off before screen 3, where the old messages are back and would spoil the check that they
    // are gone here.
    const std::string screen2 = log.substr(question, back - question);
    EXPECT_NE(screen2.find("\n    Leave without saving the changes? (Y/N)     "),
              std::string::npos);
    EXPECT_EQ(screen2.find("Row 22 message"), std::string::npos);
  }
}

TEST(LeavingWithCtrlC, YesEndsTheRunWith130AndOneSentence) {
  for (const char* answer : {"y", "Y"}) {
    ScopedTempDir dir;
    FieldScreen s(dir, std::string("{Ctrl-C}") + answer);
    uint8_t key = 0;
    std::string err;
    // The same question comes up through ReadKeyNoEcho, not only through the flushing read used
    // above.
    const std::optional<Quit> quit = s.Read(&HostConsole::ReadKeyNoEcho, &key, &err);
    ASSERT_TRUE(quit.has_value()) << answer;
    // 128 + 2, the code of a run ended by SIGINT. The ending is kSignal as well, although Ctrl-C
    // came as a key and no signal was raised.
    EXPECT_EQ(quit->code, 130);
    EXPECT_EQ(quit->ending, HostEnding::kSignal);
    EXPECT_EQ(err, "quelm: left without saving the changes; no partition table was written.\n");
  }
}

// The restart wait comes after the tables were written, and a console that
// was not asked to question Ctrl-C delivers it: there it is the key 03h.
TEST(LeavingWithCtrlC, IsAKeyAtTheRestartWaitAndWhereNotAsked) {
  ScopedTempDir dir;
  FieldScreen restart(dir, "{Ctrl-C}");
  uint8_t key = 0;
  std::string err;
  // This console does ask at fields; it is the call, ConsoleInputNoEcho, that makes Ctrl-C an
  // ordinary key here.
  EXPECT_FALSE(restart.Read(&HostConsole::ConsoleInputNoEcho, &key, &err).has_value());
  EXPECT_EQ(key, 0x03);
  ScopedTempDir other;
  FieldScreen plain(other, "{Ctrl-C}", false);
  EXPECT_FALSE(plain.Read(&HostConsole::FlushAndReadKey, &key, &err).has_value());
  EXPECT_EQ(key, 0x03);
}

}  // namespace
}  // namespace quelm
