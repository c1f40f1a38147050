// The real program on a real terminal: keys sent together (a paste, a slow
// link) are typed input; Ctrl-C leaves without writing after one question;
// a terminal that cannot place the cursor gets one sentence, no screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace {

class TmuxKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "tmux is not installed";
    image_ = (dir_ / "d.img").string();
  }

  // Standard error goes to a file: what the run says at its end is read
  // there, whatever the pane has scrolled by then.
  void Start(const std::string& disk = ",chs=615/4/17,create") {
    ASSERT_TRUE(tmux_.Start(QuelmCommand("--disk=" + ShellQuoted(image_) + disk) + " 2>" +
                            ShellQuoted((dir_ / "err").string())));
    ASSERT_TRUE(tmux_.WaitForText("Enter choice:")) << tmux_.Capture();
  }

  std::string Said() { return FileBytes(dir_ / "err"); }

  // One key at a time, each once the screen has shown the one before.
  void Step(const std::string& key, const std::string& shown) {
    tmux_.SendKeys(key);
    ASSERT_TRUE(tmux_.WaitForText(shown)) << key << "\n" << tmux_.Capture();
  }

  void ToPrimarySize() {
    Step("1", "Enter choice: [1]");
    Step("Enter", "Create Primary DOS Partition");
    Step("1", "Enter choice: [1]");
    Step("Enter", "Do you wish to use the maximum available size");
    Step("N", "? [N]");
    Step("Enter", "Enter partition size in Mbytes");
  }

  // Polls for exactly `screen`, 10 s at most.
  bool WaitForScreen(const std::string& screen) {
    for (int i = 0; i < 1000; ++i) {
      if (tmux_.Capture() == screen) return true;
      usleep(10000);
    }
    return false;
  }

  ScopedTempDir dir_;
  TmuxSession tmux_{dir_.path()};
  std::string image_;
};

// A paste of "123", four Backspaces sent as one burst, and "15" with its
// Enter in one burst: the field sees every key, in order.
TEST_F(TmuxKeys, KeysSentTogetherAreTypedInputInOrder) {
  Start();
  ToPrimarySize();
  Step("-l 123", ": [ 123]");
  Step("BSpace BSpace BSpace BSpace", ": [   0]");
  Step("-l " + ShellQuoted("15\r"), "Primary DOS Partition created");
  Step("Escape", "Enter choice:");
  Step("Escape", "Press any key when ready");
  tmux_.SendKeys("Enter");
  ASSERT_TRUE(tmux_.WaitForExit()) << tmux_.Capture();
  EXPECT_EQ(tmux_.ExitStatus(), "0") << Said();
  // 15 Mbytes: 452 cylinders of 68 sectors, less the first track.
  EXPECT_EQ(SfdiskLayout(image_), "17 30719 1\n");
}

// A key typed while the track test runs (its first write held back for
// 0.8 s) is dropped when the next question asks for its answer, as on a PC:
// the answer's default stays until a key comes after the question.
TEST_F(TmuxKeys, AKeyTypedWhileTheProgramIsBusyIsDropped) {
  if (!HasProgram("strace")) GTEST_SKIP() << "strace is not installed";
  ASSERT_TRUE(tmux_.Start("strace -f -o /dev/null -e trace=pwrite64 "
                          "-e inject=pwrite64:delay_exit=800000:when=1 " +
                          QuelmCommand("--disk=" + ShellQuoted(image_) + ",chs=615/4/17,create") +
                          " 2>" + ShellQuoted((dir_ / "err").string())));
  ASSERT_TRUE(tmux_.WaitForText("Enter choice:")) << tmux_.Capture();
  Step("1", "Enter choice: [1]");
  Step("Enter", "Create Primary DOS Partition");
  Step("1", "Enter choice: [1]");
  tmux_.SendKeys("Enter");  // the track test starts
  usleep(150000);
  tmux_.SendKeys("N");
  ASSERT_TRUE(tmux_.WaitForText("Do you wish to use the maximum available size")) << tmux_.Capture();
  usleep(300000);
  EXPECT_NE(tmux_.Capture().find("? [Y]"), std::string::npos) << tmux_.Capture();
  Step("N", "? [N]");
}

// A change is made, then Ctrl-C: N puts the screen back as it was, Y ends
// the run with 130 and one sentence, and no table is written.
TEST_F(TmuxKeys, CtrlCLeavesWithoutWritingAfterOneQuestion) {
  Start();
  ToPrimarySize();
  Step("-l " + ShellQuoted("5\r"), "Primary DOS Partition created");
  Step("Escape", "Enter choice:");
  const std::string menu = tmux_.Capture();
  Step("C-c", "Leave without saving the changes? (Y/N)");
  EXPECT_EQ(CaptureLine(tmux_.Capture(), 23), "    Leave without saving the changes? (Y/N)");
  EXPECT_EQ(tmux_.Format("#{cursor_y},#{cursor_x}"), "23,44");
  tmux_.SendKeys("n");
  ASSERT_TRUE(WaitForScreen(menu)) << tmux_.Capture();
  Step("C-c", "Leave without saving the changes? (Y/N)");
  tmux_.SendKeys("y");
  ASSERT_TRUE(tmux_.WaitForExit()) << tmux_.Capture();
  EXPECT_EQ(tmux_.ExitStatus(), "130");
  const std::string screen = tmux_.Capture();
  EXPECT_EQ(screen.find("QUELM Options"), std::string::npos) << screen;
  EXPECT_EQ(Said(), "quelm: left without saving the changes; no partition table was written.\n");
  EXPECT_EQ(FileBytes(image_).substr(0, 512), std::string(512, '\0'));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// TERM unset, unknown, or a type without cursor addressing: one sentence
// on one line of the 80 columns, code 66, nothing drawn.
TEST_F(TmuxKeys, ATerminalThatCannotPlaceTheCursorGetsOneSentence) {
  struct Case {
    const char* environment;
    const char* sentence;
  } const kCases[] = {
      {"-u TERM", "quelm: TERM is not set; set it to the terminal's type (xterm, say)."},
      {"TERM=dumb", "quelm: TERM=dumb cannot place the cursor; set TERM to the terminal's type."},
      {"TERM=no-such-term",
       "quelm: TERM=no-such-term is not in terminfo; set TERM to the terminal's type."},
      // Too long for one line: broken at a blank, never before a last word
      // or full stop alone.
      {"TERM=a-terminal-type-with-a-long-name",
       "quelm: TERM=a-terminal-type-with-a-long-name is not in terminfo; set TERM to the\n"
       "terminal's type."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.environment);
    ScopedTempDir dir;
    TmuxSession tmux(dir.path());
    const std::string err = (dir / "err").string();
    ASSERT_TRUE(tmux.Start("env " + std::string(c.environment) + " " +
                           QuelmCommand("--disk=" + ShellQuoted(image_) + ",chs=615/4/17,create") +
                           " 2>" + ShellQuoted(err)));
    ASSERT_TRUE(tmux.WaitForExit()) << tmux.Capture();
    EXPECT_EQ(tmux.ExitStatus(), "66");
    EXPECT_EQ(FileBytes(err), std::string(c.sentence) + "\n");
    for (const std::string& line : Lines(c.sentence)) EXPECT_LE(line.size(), 80u) << line;
    // Nothing reached the terminal: no screen, no mode set.
    const std::string screen = tmux.Capture();
    EXPECT_EQ(screen.find("VELOR"), std::string::npos) << screen;
    EXPECT_EQ(screen.find_first_not_of("\n"), screen.find("Pane is dead")) << screen;
  }
}

}  // namespace
}  // namespace quelm
