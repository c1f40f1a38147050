// The host console on a real terminal: a small driver (this test binary,
// started again inside tmux) draws on the console and records the keys it
// receives; the tests read the pane back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/terminal/host_console.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// Starts this same binary a second time inside tmux with the variable below naming a key file;
// that process draws on a HostConsole and logs each key it reads. The tests send keys through tmux
// and judge the driver by the captured pane, the key file and the exit status. The two processes
// keep in step through text on the screen: the title shows that the driver runs, and a counter
// shows that a key has been read and logged. In an ordinary run the variable is unset and the
// driver test skips itself.
constexpr const char* kDriverVariable = "QUELM_TMUX_CONSOLE_DRIVER";

// --- The driver -------------------------------------------------------------

void DriverWrite(HostConsole& c, int row, int column, const std::string& text,
                 uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The cursor is set for each byte, so control bytes take one cell each instead of moving the
    // cursor.
    c.SetCursor(0, static_cast<uint8_t>(row), static_cast<uint8_t>(column + i));
    c.WriteCharAndAttribute(0, static_cast<uint8_t>(text[i]), attribute, 1);
  }
}

std::string Hex(uint8_t byte) {
  // Two digits and the terminating null.
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// Reads keys until "q", appending one line per key to the file named by the
// environment ("1B", or "00 4B" for an extended key), then leaves a message
// on the grid as a program ending with an error would.
TEST(TmuxConsoleDriver, Run) {
  const char* keysPath = std::getenv(kDriverVariable);
  if (keysPath == nullptr) GTEST_SKIP() << "started by the tmux tests only";
  HostConsole c;
  std::string error;
  // _exit leaves at once, without GoogleTest's own report; status 90 marks a console that did not
  // open.
  if (!c.Open(HostConsoleOptions{}, &error)) _exit(90);
  c.SetPresentation(Presentation::kFullScreen);
  // The code handed to the handler becomes the exit status that the stop signal tests check.
  c.SetQuitHandler([](uint8_t code, HostEnding) { _exit(code); });
  // The mode is read before it is set, because row 7 later shows the mode found at the start.
  const VideoModeInfo info = c.GetVideoMode();
  c.SetVideoMode(info.mode == 7 ? 2 : 3);
  // Attribute 17h is background 1 and foreground 7. Blue is 1 in DOS attributes but 4 in terminal
  // colours, hence the 4 in the tests. In 9Fh below, the top bit adds the blinking.
  c.ScrollUp(0, 0x17, 0, 0, 24, 79);
  DriverWrite(c, 0, 31, "QUELM console test", 0x17);
  DriverWrite(c, 2, 4, "Bright", 0x1F);
  DriverWrite(c, 3, 4, "Blink", 0x9F);
  // The explicit length 10 is needed: the third byte is a null, where a plain literal would end.
  DriverWrite(c, 5, 4, std::string("\x1b\x07\x00\xff\x0d\x0a\x9b\x08\x7f\x0e", 10), 0x17);
  DriverWrite(c, 7, 4, "mode " + std::to_string(info.mode), 0x17);
  std::ofstream keys(keysPath);
  for (int count = 1;; ++count) {
    c.SetCursor(0, 10, 4);
    const uint8_t key = c.FlushAndReadKey();
    std::string line = Hex(key);
    // A first byte of 0 announces an extended key whose code comes with a second read: Left is
    // logged as "00 4B".
    if (key == 0) line += " " + Hex(c.ReadKeyNoEcho());
    // endl flushes each line; _exit would otherwise lose what is still buffered.
    keys << line << std::endl;
    if (key == 'q') break;
    // Drawn after the key is logged, so a test that sees the count can rely on the line. The full
    // stop keeps "keys: 1" from matching "keys: 10.".
    DriverWrite(c, 10, 4, "keys: " + std::to_string(count) + ".", 0x17);
  }
  c.SetVideoMode(3);
  DriverWrite(c, 22, 4, "Leaving with a message", 0x17);
  // Called explicitly, since _exit runs no destructor of the console.
  c.Finish(HostEnding::kNormal);
  _exit(0);
}

// --- The tests ---------------------------------------------------------------

class TmuxConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "tmux is not installed";
    keysPath_ = (dir_ / "keys").string();
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // DriverEnvironment is virtual and called here, not in a constructor, so an override takes
    // effect. What it returns must end with a blank when not empty.
    ASSERT_TRUE(tmux_.Start("env " + DriverEnvironment() + kDriverVariable + "='" + keysPath_ +
                            "' '" + exe + "' --gtest_filter=TmuxConsoleDriver.Run"));
    ASSERT_TRUE(tmux_.WaitForText("QUELM console test")) << tmux_.Capture();
  }

  virtual std::string DriverEnvironment() { return ""; }

  std::string Capture(bool colours = false) { return tmux_.Capture(colours); }
  bool WaitForScreen(const std::string& text) { return tmux_.WaitForText(text); }
  bool WaitForExit() { return tmux_.WaitForExit(); }
  void SendKeys(const std::string& keys) { tmux_.SendKeys(keys); }

  std::vector<std::string> KeysReceived() {
    std::vector<std::string> lines;
    std::ifstream in(keysPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Must stay ahead of tmux_, which is built from its path and destroyed before it.
  ScopedTempDir dir_;
  TmuxSession tmux_{dir_.path()};
  std::string keysPath_;
};

void ExpectWhiteOnBlue(const std::vector<StyledCell>& row, int from, const std::string& text) {
  // A failed assertion leaves only this helper; the calling test goes on.
  ASSERT_GE(row.size(), from + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const StyledCell& cell = row[from + i];
    EXPECT_EQ(cell.glyph, std::string(1, text[i])) << i;
    EXPECT_EQ(cell.foreground, 7) << "column " << from + i;
    EXPECT_FALSE(cell.bold) << "column " << from + i;
    EXPECT_EQ(cell.background, 4) << "column " << from + i;
  }
}

TEST_F(TmuxConsole, ShowsGlyphsAndColours) {
  const std::string plain = Capture();
  // Lengths count UTF-8 bytes, not cells: 31 blanks and 18 letters make 49 here, while the ten
  // glyphs of row 5 take 26 bytes after their 4 blanks.
  EXPECT_EQ(CaptureLine(plain, 0).substr(0, 49), std::string(31, ' ') + "QUELM console test");
  // 1Bh, 07h, 00h, FFh, 0Dh, 0Ah, 9Bh, 08h, 7Fh and 0Eh as their glyphs.
  EXPECT_EQ(CaptureLine(plain, 5).substr(0, 4 + 26),
            "    \u2190\u2022 \u00A0\u266A\u25D9\u00A2\u25D8\u2302\u266B");
  EXPECT_EQ(CaptureLine(plain, 7).substr(0, 10), "    mode 3");

  const auto rows = ParseStyledCapture(Capture(true));
  ASSERT_GE(rows.size(), 25u);
  ExpectWhiteOnBlue(rows[0], 31, "QUELM console test");
  ASSERT_GE(rows[3].size(), 5u);
  const StyledCell& bright = rows[2][4];
  // Intensity may come back as bold or as colour 15; either will do.
  EXPECT_TRUE(bright.bold || bright.foreground == 15) << bright.foreground;
  EXPECT_EQ(bright.background, 4);
  EXPECT_TRUE(rows[3][4].blink);
  EXPECT_FALSE(rows[2][4].blink);
  ASSERT_GE(rows[24].size(), 80u);
  EXPECT_EQ(rows[24][79].background, 4);  // the whole screen is blue
}

TEST_F(TmuxConsole, DeliversKeysAsDosDoes) {
  // Esc alone first, then the keys one by one: each waits for the driver
  // to show that it has read the one before.
  const std::vector<std::string> keys = {
      "Escape", "Left", "Right", "Up", "Down", "Home", "End", "IC", "DC", "PPage",
      "NPage", "F1", "F10", "BSpace", "Enter", "C-c", "a", "-l é", "Tab", "C-h"};
  for (size_t i = 0; i < keys.size(); ++i) {
    SendKeys(keys[i]);
    ASSERT_TRUE(WaitForScreen("keys: " + std::to_string(i + 1) + ".")) << keys[i];
  }
  SendKeys("q");
  ASSERT_TRUE(WaitForExit());
  const std::vector<std::string> expected = {
      "1B", "00 4B", "00 4D", "00 48", "00 50", "00 47", "00 4F", "00 52", "00 53", "00 49",
      "00 51", "00 3B", "00 44", "08", "0D", "03", "61", "82", "09", "08", "71"};
  // Twenty keys and the closing "q" give 21 lines. Backspace and Ctrl-H both arrive as 08, and
  // Ctrl-C arrives as key 03 without ending the driver.
  EXPECT_EQ(KeysReceived(), expected);
}

TEST_F(TmuxConsole, GivesTheTerminalBackAndPrintsTheMessageLeft) {
  SendKeys("q");
  ASSERT_TRUE(WaitForExit());
  EXPECT_EQ(tmux_.ExitStatus(), "0");
  const std::string screen = Capture();
  EXPECT_EQ(screen.find("QUELM console test"), std::string::npos) << screen;
  // The line breaks on both sides require the message to stand alone on its line, still indented
  // to column 4.
  EXPECT_NE(screen.find("\n    Leaving with a message\n"), std::string::npos) << screen;
}

TEST_F(TmuxConsole, ASmallTerminalGetsANoticeAndTheScreenReturns) {
  // Smaller than the 80 by 25 cells the driver draws on.
  tmux_.Run("resize-window -t q -x 60 -y 20");
  ASSERT_TRUE(WaitForScreen("The terminal is too small")) << Capture();
  EXPECT_EQ(Capture().find("QUELM console test"), std::string::npos);
  SendKeys("x");  // not read while the screen cannot be seen
  tmux_.Run("resize-window -t q -x 80 -y 25");
  ASSERT_TRUE(WaitForScreen("QUELM console test")) << Capture();
  ExpectWhiteOnBlue(ParseStyledCapture(Capture(true))[0], 31, "QUELM console test");
  SendKeys("q");
  ASSERT_TRUE(WaitForExit());
  // Only "q" is logged, so the "x" was dropped and not kept for later.
  EXPECT_EQ(KeysReceived(), std::vector<std::string>{"71"});
}

class TmuxConsoleStopSignal : public TmuxConsole {
 protected:
  // The expected status is 128 plus the signal number: 143 for SIGTERM (15), 129 for SIGHUP (1).
  void StopsWith(const std::string& signal, const std::string& status) {
    const std::string pid = tmux_.ProgramPid();
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(RunCommand("kill -" + signal + " " + pid).status, 0);
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(tmux_.ExitStatus(), status);
    const std::string screen = Capture();
    EXPECT_EQ(screen.find("QUELM console test"), std::string::npos) << screen;
    // The quit handler ends the process before the driver reaches its leaving message.
    EXPECT_EQ(screen.find("Leaving"), std::string::npos) << screen;
  }
};

TEST_F(TmuxConsoleStopSignal, SigtermGivesTheTerminalBackWithoutAMessage) {
  StopsWith("TERM", "143");
}

TEST_F(TmuxConsoleStopSignal, SighupGivesTheTerminalBackWithoutAMessage) {
  StopsWith("HUP", "129");
}

// A terminal type without colours makes the screen a monochrome one.
class TmuxMonochromeConsole : public TmuxConsole {
 protected:
  std::string DriverEnvironment() override { return "TERM=vt100 "; }
};

TEST_F(TmuxMonochromeConsole, ReportsMode7AndShowsNoColours) {
  EXPECT_EQ(CaptureLine(Capture(), 7).substr(0, 10), "    mode 7");
  const auto rows = ParseStyledCapture(Capture(true));
  ASSERT_GE(rows.size(), 4u);
  ASSERT_GE(rows[3].size(), 5u);
  EXPECT_EQ(rows[0][31].glyph, "Q");
  // -1 stands for a cell with no colour set; bold and blinking must still come through.
  EXPECT_EQ(rows[0][31].foreground, -1);
  EXPECT_EQ(rows[0][31].background, -1);
  EXPECT_TRUE(rows[2][4].bold);
  EXPECT_TRUE(rows[3][4].blink);
}

}  // namespace
}  // namespace quelm
