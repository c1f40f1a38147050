// The real binary on real image files when things go wrong: an image that
// cannot be written or whose file system fills up in the middle of the write
// pass, and signals during the menus. In each case nothing that was on the
// disks is lost, and the user is told which image was not fully written.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint64_t kImageBytes = 615ull * 4 * 17 * 512;  // 20 Mbytes, 615/4/17

std::string Quoted(const std::filesystem::path& path) { return ShellQuoted(path.string()); }

void MakeImage(const std::filesystem::path& path) { MakeBlankImage(path, kImageBytes); }

bool HasSfdisk() { return HasProgram("sfdisk"); }

// The partitions sfdisk finds, one "start size type" line each.
std::string Partitions(const std::filesystem::path& path) {
  return RunCommand("sfdisk --dump " + Quoted(path) + " 2>/dev/null | grep start= | "
                    "sed 's/^[^:]*: *//'").out;
}

class Faults : public ::testing::Test {
 protected:
  // Disk 1: a primary DOS partition and two logical drives, made by the
  // program itself; disk 2: empty.
  void SetUp() override {
    MakeImage(dir / "a.img");
    MakeImage(dir / "b.img");
    ASSERT_EQ(0, Run("--disk=" + Quoted(dir / "a.img") + " 1 /PRI:3 /EXT:17 /LOG:3 /Q").status);
    ASSERT_EQ(0, Run("--disk=" + Quoted(dir / "a.img") + " 1 /LOG:20 /Q").status);
  }

  CommandResult Run(const std::string& arguments, const std::string& prefix = "") {
    return RunCommand(prefix + QuelmCommand(arguments));
  }

  void WriteKeys(const std::string& keys) { std::ofstream(dir / "keys.txt") << keys; }

  ScopedTempDir dir;
};

// Deletes drive D on disk 1 (only its chain of extended boot records is
// rewritten), makes a primary DOS partition on disk 2, and leaves the menus.
const char kDeleteThenCreate[] =
    "3{Enter}3{Enter}D{Enter}{Enter}Y{Enter}{Esc}{Esc}"
    "5{Enter}2{Enter}"
    "1{Enter}1{Enter}N{Enter}{Enter}{Esc}"
    "{Esc}x";

// Disk 1 cannot take its writes: a file without write permission, or a file
// system that is full beyond the first Mbyte (the file-size limit makes
// every write past it fail as a full disk does, unprivileged). The pass goes
// on to disk 2, disk 1 keeps every byte, and standard error names it.
TEST_F(Faults, AnImageThatCannotBeWrittenLosesNothingAndThePassGoesOn) {
  struct Case {
    const char* name;
    const char* prefix;  // shell words before the program
    bool readOnly;
  } const kCases[] = {
      {"read-only file", "", true},
      {"file system full past 1 Mbyte", "trap '' XFSZ; ulimit -f 1024; ", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string before = FileBytes(dir / "a.img");
    MakeImage(dir / "b.img");
    if (c.readOnly) {
      std::filesystem::permissions(dir / "a.img", std::filesystem::perms::owner_read);
    }
    WriteKeys(kDeleteThenCreate);
    const CommandResult r =
        Run("--disk=" + Quoted(dir / "a.img") + " --disk=" + Quoted(dir / "b.img") +
                " --keys=" + Quoted(dir / "keys.txt"),
            c.prefix);
    std::filesystem::permissions(dir / "a.img", std::filesystem::perms::owner_all);
    EXPECT_EQ(74, r.status) << r.err;
    const std::string named = "quelm: \"" + (dir / "a.img").string() + "\" was not fully written";
    EXPECT_NE(std::string::npos, r.err.find(named)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("b.img")) << r.err;
    EXPECT_TRUE(before == FileBytes(dir / "a.img")) << "disk 1 changed";
    if (HasSfdisk()) {
      EXPECT_EQ("start=          63, size=       41265, type=4\n", Partitions(dir / "b.img"));
    }
  }
}

// The write-error screen must still be there when the run ends: the restart
// screen that follows the pass must not wipe it before anyone could read it.
TEST_F(Faults, TheWriteErrorScreenStaysVisibleAfterTheInteractivePass) {
  MakeImage(dir / "b.img");
  WriteKeys(kDeleteThenCreate);
  const CommandResult r =
      Run("--disk=" + Quoted(dir / "a.img") + " --disk=" + Quoted(dir / "b.img") + " --keys=" +
              Quoted(dir / "keys.txt") + " --screen-log=" + Quoted(dir / "screens.txt"),
          "trap '' XFSZ; ulimit -f 1024; ");
  EXPECT_EQ(74, r.status) << r.err;
  EXPECT_NE(std::string::npos, (FileBytes(dir / "screens.txt") + r.err).find("Error reading fixed disk."));
}

// SIGINT, SIGTERM and SIGHUP while the menus hold changes in memory: the
// program ends with the signal's code and the image keeps every byte.
TEST_F(Faults, SignalsDuringTheMenusLeaveTheImageAsItWas) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "no tmux";
  struct Case {
    const char* signal;
    const char* status;
  } const kCases[] = {{"INT", "130"}, {"TERM", "143"}, {"HUP", "129"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.signal);
    const std::string before = FileBytes(dir / "a.img");
    ScopedTempDir tmuxDir;
    TmuxSession session(tmuxDir.path());
    ASSERT_TRUE(session.Start(QuelmCommand("--disk=" + Quoted(dir / "a.img"))));
    ASSERT_TRUE(session.WaitForText("Choose one")) << session.Capture();
    // One key at a time: the fields empty the type-ahead before they read.
    const std::pair<const char*, const char*> kSteps[] = {
        {"3", "Enter choice: [3]"},
        {"Enter", "Delete Logical DOS Drive(s) in the Extended"},
        {"3", "Enter choice: [3]"},
        {"Enter", "What drive do you want to delete"},
        {"D", "? [D]"},
        {"Enter", "Enter Volume Label"},
        {"Enter", "Are you sure"},
        {"Y", "? [Y]"},
        {"Enter", "Drive deleted"},
    };
    for (const auto& [key, text] : kSteps) {
      session.SendKeys(key);
      ASSERT_TRUE(session.WaitForText(text)) << key << "\n" << session.Capture();
    }
    const std::string pid = session.ProgramPid();
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(0, RunCommand("kill -" + std::string(c.signal) + " " + pid).status);
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(c.status, session.ExitStatus());
    EXPECT_TRUE(before == FileBytes(dir / "a.img")) << "the image changed";
  }
}

}  // namespace
}  // namespace quelm
