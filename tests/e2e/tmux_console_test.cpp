// The host console on a real terminal: a small driver (this test binary,
// started again inside tmux) draws on the console and records the keys it
// receives; the tests read the pane back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_console.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr const char* kDriverVariable = "QUELM_TMUX_CONSOLE_DRIVER";

// --- The driver -------------------------------------------------------------

void DriverWrite(HostConsole& c, int row, int column, const std::string& text,
                 uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    c.SetCursor(0, static_cast<uint8_t>(row), static_cast<uint8_t>(column + i));
    c.WriteCharAndAttribute(0, static_cast<uint8_t>(text[i]), attribute, 1);
  }
}

std::string Hex(uint8_t byte) {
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
  if (!c.Open(HostConsoleOptions{}, &error)) _exit(90);
  c.SetPresentation(Presentation::kFullScreen);
  c.SetQuitHandler([](uint8_t code, HostEnding) { _exit(code); });
  const VideoModeInfo info = c.GetVideoMode();
  c.SetVideoMode(info.mode == 7 ? 2 : 3);
  c.ScrollUp(0, 0x17, 0, 0, 24, 79);
  DriverWrite(c, 0, 31, "QUELM console test", 0x17);
  DriverWrite(c, 2, 4, "Bright", 0x1F);
  DriverWrite(c, 3, 4, "Blink", 0x9F);
  DriverWrite(c, 5, 4, std::string("\x1b\x07\x00\xff\x0d\x0a\x9b\x08\x7f\x0e", 10), 0x17);
  DriverWrite(c, 7, 4, "mode " + std::to_string(info.mode), 0x17);
  std::ofstream keys(keysPath);
  for (int count = 1;; ++count) {
    c.SetCursor(0, 10, 4);
    const uint8_t key = c.FlushAndReadKey();
    std::string line = Hex(key);
    if (key == 0) line += " " + Hex(c.ReadKeyNoEcho());
    keys << line << std::endl;
    if (key == 'q') break;
    DriverWrite(c, 10, 4, "keys: " + std::to_string(count) + ".", 0x17);
  }
  c.SetVideoMode(3);
  DriverWrite(c, 22, 4, "Leaving with a message", 0x17);
  c.Finish(HostEnding::kNormal);
  _exit(0);
}

// --- The tests ---------------------------------------------------------------

std::string Shell(const std::string& command) {
  const CommandResult r = RunCommand(command);
  return r.out;
}

class TmuxConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v tmux").status != 0) GTEST_SKIP() << "tmux is not installed";
    tmux_ = "tmux -u -L quelmconsole" + std::to_string(getpid()) + " -f /dev/null ";
    keysPath_ = (dir_ / "keys").string();
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string go = (dir_ / "go").string();
    // The driver waits for "go" so that remain-on-exit is set before it can end.
    const std::string inner = "while [ ! -e '" + go + "' ]; do sleep 0.01; done; exec env " +
                              DriverEnvironment() + kDriverVariable + "='" + keysPath_ + "' '" + exe +
                              "' --gtest_filter=TmuxConsoleDriver.Run";
    ASSERT_EQ(RunCommand(tmux_ + "new-session -d -s q -x 80 -y 25 -e LANG=C.UTF-8 \"" + inner +
                         "\"")
                  .status,
              0);
    RunCommand(tmux_ + "set-option -t q remain-on-exit on");
    std::ofstream(go) << "";
    ASSERT_TRUE(WaitForScreen("QUELM console test")) << Capture();
  }

  virtual std::string DriverEnvironment() { return ""; }

  void TearDown() override {
    if (!tmux_.empty()) RunCommand(tmux_ + "kill-server");
  }

  std::string Capture(bool colours = false) {
    return Shell(tmux_ + "capture-pane -p " + (colours ? "-e -N " : "") + "-t q");
  }

  std::string Format(const std::string& format) {
    std::string out = Shell(tmux_ + "display-message -p -t q '" + format + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  template <typename Predicate>
  bool WaitFor(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  bool WaitForScreen(const std::string& text) {
    return WaitFor([&] { return Capture().find(text) != std::string::npos; });
  }

  bool WaitForExit() {
    return WaitFor([&] { return Format("#{pane_dead}") == "1"; });
  }

  void SendKeys(const std::string& keys) { RunCommand(tmux_ + "send-keys -t q " + keys); }

  std::vector<std::string> KeysReceived() {
    std::vector<std::string> lines;
    std::ifstream in(keysPath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  ScopedTempDir dir_;
  std::string tmux_;
  std::string keysPath_;
};

// One cell of a capture with colours: its character and the SGR state.
struct StyledCell {
  std::string glyph;
  int foreground = -1;  // -1 default, 0-7 normal, 8-15 bright
  int background = -1;
  bool bold = false;
  bool blink = false;
};

void ApplySgr(const std::string& parameters, StyledCell* state) {
  std::vector<int> codes;
  std::stringstream in(parameters);
  for (std::string part; std::getline(in, part, ';');) codes.push_back(part.empty() ? 0 : std::stoi(part));
  if (codes.empty()) codes.push_back(0);
  for (size_t i = 0; i < codes.size(); ++i) {
    const int code = codes[i];
    if (code == 0) *state = StyledCell{};
    else if (code == 1) state->bold = true;
    else if (code == 5) state->blink = true;
    else if (code == 22) state->bold = false;
    else if (code == 25) state->blink = false;
    else if (code >= 30 && code <= 37) state->foreground = code - 30;
    else if (code == 39) state->foreground = -1;
    else if (code >= 40 && code <= 47) state->background = code - 40;
    else if (code == 49) state->background = -1;
    else if (code >= 90 && code <= 97) state->foreground = code - 90 + 8;
    else if (code >= 100 && code <= 107) state->background = code - 100 + 8;
    else if ((code == 38 || code == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
      (code == 38 ? state->foreground : state->background) = codes[i + 2];
      i += 2;
    }
  }
}

// Rows of styled cells from `capture-pane -e`; the state carries over rows.
std::vector<std::vector<StyledCell>> ParseCapture(const std::string& text) {
  std::vector<std::vector<StyledCell>> rows(1);
  StyledCell state;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      const size_t end = text.find_first_of("ABCDEFGHJKLMmsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') ApplySgr(text.substr(i + 2, end - i - 2), &state);
      i = end + 1;
    } else if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else {
      size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      StyledCell cell = state;
      cell.glyph = text.substr(i, length);
      rows.back().push_back(cell);
      i += length;
    }
  }
  return rows;
}

std::string Line(const std::string& capture, int row) {
  std::stringstream in(capture);
  std::string line;
  for (int r = 0; r <= row && std::getline(in, line); ++r) {
  }
  return line;
}

void ExpectWhiteOnBlue(const std::vector<StyledCell>& row, int from, const std::string& text) {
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
  EXPECT_EQ(Line(plain, 0).substr(0, 49), std::string(31, ' ') + "QUELM console test");
  // 1Bh, 07h, 00h, FFh, 0Dh, 0Ah, 9Bh, 08h, 7Fh and 0Eh as their glyphs.
  EXPECT_EQ(Line(plain, 5).substr(0, 4 + 26),
            "    \u2190\u2022 \u00A0\u266A\u25D9\u00A2\u25D8\u2302\u266B");
  EXPECT_EQ(Line(plain, 7).substr(0, 10), "    mode 3");

  const auto rows = ParseCapture(Capture(true));
  ASSERT_GE(rows.size(), 25u);
  ExpectWhiteOnBlue(rows[0], 31, "QUELM console test");
  ASSERT_GE(rows[3].size(), 5u);
  const StyledCell& bright = rows[2][4];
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
  EXPECT_EQ(KeysReceived(), expected);
}

TEST_F(TmuxConsole, GivesTheTerminalBackAndPrintsTheMessageLeft) {
  SendKeys("q");
  ASSERT_TRUE(WaitForExit());
  EXPECT_EQ(Format("#{pane_dead_status}"), "0");
  const std::string screen = Capture();
  EXPECT_EQ(screen.find("QUELM console test"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n    Leaving with a message\n"), std::string::npos) << screen;
}

TEST_F(TmuxConsole, ASmallTerminalGetsANoticeAndTheScreenReturns) {
  RunCommand(tmux_ + "resize-window -t q -x 60 -y 20");
  ASSERT_TRUE(WaitForScreen("The terminal is too small")) << Capture();
  EXPECT_EQ(Capture().find("QUELM console test"), std::string::npos);
  SendKeys("x");  // not read while the screen cannot be seen
  RunCommand(tmux_ + "resize-window -t q -x 80 -y 25");
  ASSERT_TRUE(WaitForScreen("QUELM console test")) << Capture();
  ExpectWhiteOnBlue(ParseCapture(Capture(true))[0], 31, "QUELM console test");
  SendKeys("q");
  ASSERT_TRUE(WaitForExit());
  EXPECT_EQ(KeysReceived(), std::vector<std::string>{"71"});
}

TEST_F(TmuxConsole, SigtermGivesTheTerminalBackWithoutAMessage) {
  const std::string pid = Format("#{pane_pid}");
  ASSERT_EQ(RunCommand("kill -TERM " + pid).status, 0);
  ASSERT_TRUE(WaitForExit());
  EXPECT_EQ(Format("#{pane_dead_status}"), "143");
  const std::string screen = Capture();
  EXPECT_EQ(screen.find("QUELM console test"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Leaving"), std::string::npos) << screen;
}

// A terminal type without colours makes the screen a monochrome one.
class TmuxMonochromeConsole : public TmuxConsole {
 protected:
  std::string DriverEnvironment() override { return "TERM=vt100 "; }
};

TEST_F(TmuxMonochromeConsole, ReportsMode7AndShowsNoColours) {
  EXPECT_EQ(Line(Capture(), 7).substr(0, 10), "    mode 7");
  const auto rows = ParseCapture(Capture(true));
  ASSERT_GE(rows.size(), 4u);
  ASSERT_GE(rows[3].size(), 5u);
  EXPECT_EQ(rows[0][31].glyph, "Q");
  EXPECT_EQ(rows[0][31].foreground, -1);
  EXPECT_EQ(rows[0][31].background, -1);
  EXPECT_TRUE(rows[2][4].bold);
  EXPECT_TRUE(rows[3][4].blink);
}

}  // namespace
}  // namespace quelm
