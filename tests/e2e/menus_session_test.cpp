// The interactive screens through the real binary: the status report of two
// images, the main menu in tmux with one and two disks, and a whole session
// of a user creating, formatting and deleting, checked with sfdisk and
// replayed headless from a key script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/test_support.h"

namespace quelm {
namespace {

const std::string kQuelm = QUELM_BINARY;
constexpr const char* kChs = "615/4/17";

std::string Disk(const std::filesystem::path& path, bool create = false) {
  return " --disk='" + path.string() + "',chs=" + kChs + (create ? ",create" : "");
}

// A 615/4/17 image holding a DOS partition and an extended partition with
// one logical drive, made by the program's own unattended mode.
bool MakeImage(const std::filesystem::path& path) {
  return RunCommand("'" + kQuelm + "'" + Disk(path, true) + " 1 /PRI:10 /EXT:8 /LOG:4 /Q").status ==
             0 &&
         RunCommand("sfdisk --dump '" + path.string() + "'").out.find("type=5") !=
             std::string::npos;
}

// Each field empties the type-ahead before it reads, as DOS does, so keys
// are sent one at a time, each after the program has had time to wait for
// it. "-l TEXT" goes as one literal string (the label field keeps
// type-ahead).
void SendKeys(TmuxSession& tmux, const std::string& keys) {
  if (keys.rfind("-l ", 0) == 0) {
    tmux.SendKeys(keys);
    usleep(200000);
    return;
  }
  std::istringstream in(keys);
  for (std::string key; in >> key;) {
    tmux.SendKeys(key);
    usleep(key == "Escape" ? 300000 : 200000);
  }
}

TEST(MenusStatus, TwoImagesReportedUnchanged) {
  ScopedTempDir dir;
  ASSERT_TRUE(MakeImage(dir / "a.img"));
  ASSERT_EQ(0, RunCommand("truncate -s " + std::to_string(615 * 4 * 17 * 512) + " '" +
                          (dir / "b.img").string() + "'")
                   .status);
  const std::string a = FileBytes(dir / "a.img"), b = FileBytes(dir / "b.img");
  const CommandResult r =
      RunCommand("'" + kQuelm + "'" + Disk(dir / "a.img") + Disk(dir / "b.img") + " /STATUS");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("                             Fixed Disk Drive Status\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("  Disk   Drv   Mbytes   Free   Usage\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\n    2             20      20      0%\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\n          C:")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("(1 MByte = 1048576 bytes)")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find('\x1b')) << "plain text only";
  EXPECT_EQ(a, FileBytes(dir / "a.img"));
  EXPECT_EQ(b, FileBytes(dir / "b.img"));
}

TEST(MenusTmux, ChoiceFiveOnlyWithTwoDisks) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "tmux is not installed";
  for (int disks : {1, 2}) {
    ScopedTempDir dir;
    TmuxSession tmux(dir.path());
    std::string command = "'" + kQuelm + "'";
    for (int d = 0; d < disks; ++d) command += Disk(dir / ("d" + std::to_string(d) + ".img"), true);
    ASSERT_TRUE(tmux.Start(command));
    ASSERT_TRUE(tmux.WaitForText("Enter choice:")) << tmux.Capture();
    const bool offered =
        tmux.Capture().find("5. Change current fixed disk drive") != std::string::npos;
    EXPECT_EQ(disks == 2, offered) << disks;
    SendKeys(tmux, "5");
    if (disks == 1) {
      ASSERT_TRUE(tmux.WaitForText("5 is not a choice. Please enter 1-4.")) << tmux.Capture();
    } else {
      SendKeys(tmux, "Enter");
      ASSERT_TRUE(tmux.WaitForText("Change Current Fixed Disk Drive")) << tmux.Capture();
      SendKeys(tmux, "2 Enter");
      ASSERT_TRUE(tmux.WaitForText("Current fixed disk drive: 2")) << tmux.Capture();
    }
    tmux.SendKeys("Escape");
    ASSERT_TRUE(tmux.WaitForExit()) << tmux.Capture();
    EXPECT_EQ("0", tmux.ExitStatus());
    EXPECT_EQ(std::string::npos, tmux.Capture().find("QUELM Options")) << "terminal given back";
  }
}

// One step of a session: keys for tmux, the same keys for a key script, and
// the text to wait for afterwards.
struct Step {
  const char* tmuxKeys;
  const char* scriptKeys;
  const char* waitFor;
};

// Create an 8-Mbyte primary DOS partition, the extended partition on the
// rest, three logical drives of 3 Mbytes, make the primary active, leave.
const Step kCreateSession[] = {
    {"1 Enter", "1{Enter}", "Create DOS Partition or Logical DOS Drive"},
    {"1 Enter", "1{Enter}", "Do you wish to use the maximum available size"},
    {"N Enter", "N{Enter}", "Maximum space available for partition is   20 Mbytes"},
    {"8 Enter", "8{Enter}", "Primary DOS Partition created"},
    {"Escape", "{Esc}", "Current fixed disk drive: 1"},
    {"1 Enter", "1{Enter}", "Create DOS Partition or Logical DOS Drive"},
    {"2 Enter", "2{Enter}", "Maximum space available for partition is   12 Mbytes ( 61%)"},
    {"Enter", "{Enter}", "Extended DOS Partition created"},
    {"Escape", "{Esc}", "Maximum space available for logical drive is   12 Mbytes (100%)"},
    {"3 Enter", "3{Enter}", "Maximum space available for logical drive is    9 Mbytes"},
    {"3 Enter", "3{Enter}", "Maximum space available for logical drive is    6 Mbytes"},
    {"3 Enter", "3{Enter}", "F:                    3  UNKNOWN    24%"},
    {"Escape", "{Esc}", "Current fixed disk drive: 1"},
    {"2 Enter", "2{Enter}", "Enter the number of the partition you want to make active"},
    {"1 Enter", "1{Enter}", "Partition 1 made active"},
    {"Escape", "{Esc}", "Current fixed disk drive: 1"},
    {"Escape", "{Esc}", "System will now restart"},
    {"Space", " ", nullptr},
};

// Look at the tables, then delete drive E: by its label.
const Step kDeleteSession[] = {
    {"4 Enter", "4{Enter}", "Do you want to display the logical drive information"},
    {"Enter", "{Enter}", "Total Extended DOS Partition size is   12 Mbytes"},
    {"Escape", "{Esc}", "Current fixed disk drive: 1"},
    {"3 Enter", "3{Enter}", "Delete DOS Partition or Logical DOS Drive"},
    {"3 Enter", "3{Enter}", "What drive do you want to delete"},
    {"E Enter", "E{Enter}", "Enter Volume Label"},
    {"-l MYDRIVE", "MYDRIVE", "MYDRIVE"},
    {"Enter", "{Enter}", "Are you sure"},
    {"Y Enter", "Y{Enter}", "Drive deleted"},
    {"Escape", "{Esc}", "Drive letters have been changed or deleted"},
    {"Escape", "{Esc}", "Current fixed disk drive: 1"},
    {"Escape", "{Esc}", "System will now restart"},
    {"Space", " ", nullptr},
};

template <size_t N>
std::string ScriptOf(const Step (&steps)[N]) {
  std::string keys;
  for (const Step& s : steps) keys += s.scriptKeys;
  return keys;
}

// Runs the steps in tmux; every awaited text must appear.
template <size_t N>
void RunInTmux(const std::filesystem::path& dir, const std::filesystem::path& image,
               const Step (&steps)[N], std::string* screens) {
  TmuxSession tmux(dir);
  ASSERT_TRUE(tmux.Start("'" + kQuelm + "'" + Disk(image)));
  ASSERT_TRUE(tmux.WaitForText("Enter choice:")) << tmux.Capture();
  for (const Step& s : steps) {
    SendKeys(tmux, s.tmuxKeys);
    if (s.waitFor == nullptr) continue;
    ASSERT_TRUE(tmux.WaitForText(s.waitFor)) << s.tmuxKeys << " -> " << s.waitFor << "\n"
                                             << tmux.Capture();
    *screens += tmux.Capture();
  }
  ASSERT_TRUE(tmux.WaitForExit()) << tmux.Capture();
  EXPECT_EQ("0", tmux.ExitStatus());
}

// mkfs.fat on the second logical drive, found through sfdisk.
bool FormatSecondLogicalDrive(const std::filesystem::path& image) {
  const std::string dump = RunCommand("sfdisk --dump '" + image.string() + "'").out;
  const size_t at = dump.find(image.string() + "6 : start=");
  if (at == std::string::npos) return false;
  unsigned long start = 0, size = 0;
  if (std::sscanf(dump.c_str() + at + image.string().size(), "6 : start= %lu, size= %lu", &start,
                  &size) != 2)
    return false;
  return RunCommand("mkfs.fat -F 12 -n MYDRIVE --offset=" + std::to_string(start) +
                    " -g 4/17 -h 17 --mbr=n '" + image.string() + "' " + std::to_string(size / 2))
             .status == 0;
}

std::string Dump(const std::filesystem::path& image) {
  std::string dump = RunCommand("sfdisk --dump '" + image.string() + "'").out;
  // Only the partition lines, without the image's path.
  std::string lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(" : ");
    if (colon != std::string::npos) lines += line.substr(colon - 1) + "\n";
  }
  return lines;
}

TEST(MenusSession, CreateFormatDeleteThenReplayHeadless) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "tmux is not installed";
  if (!HasProgram("sfdisk") || !HasProgram("mkfs.fat"))
    GTEST_SKIP() << "sfdisk or mkfs.fat missing";
  ScopedTempDir dir;
  const auto image = dir / "d.img";
  ASSERT_EQ(0, RunCommand("truncate -s " + std::to_string(615 * 4 * 17 * 512) + " '" +
                          image.string() + "'")
                   .status);
  std::string screens;
  RunInTmux(dir.path(), image, kCreateSession, &screens);
  EXPECT_NE(std::string::npos, screens.find("System will now restart"));

  // Cylinders 0-240 (8 Mbytes, from head 1), 241-614 extended, drives of
  // 91 cylinders from 241, 332 and 423, each from its head 1.
  EXPECT_EQ(
      "1 : start=          17, size=       16371, type=1, bootable\n"
      "2 : start=       16388, size=       25432, type=5\n"
      "5 : start=       16405, size=        6171, type=1\n"
      "6 : start=       22593, size=        6171, type=1\n"
      "7 : start=       28781, size=        6171, type=1\n",
      Dump(image));
  const std::string afterCreate = FileBytes(image);

  ASSERT_TRUE(FormatSecondLogicalDrive(image));
  const std::string formatted = FileBytes(image);
  screens.clear();
  RunInTmux(dir.path(), image, kDeleteSession, &screens);
  EXPECT_NE(std::string::npos,
            screens.find("C: 1         A    PRI DOS                    8   UNKNOWN     40%"))
      << screens;
  EXPECT_NE(std::string::npos, screens.find("E:  MYDRIVE           3  FAT12      24%")) << screens;
  EXPECT_EQ(
      "1 : start=          17, size=       16371, type=1, bootable\n"
      "2 : start=       16388, size=       25432, type=5\n"
      "5 : start=       16405, size=        6171, type=1\n"
      "6 : start=       28781, size=        6171, type=1\n",
      Dump(image));
  const std::string afterDelete = FileBytes(image);

  // The same keys from a script, headless, on a fresh image.
  const auto replay = dir / "replay.img";
  ASSERT_EQ(0, RunCommand("truncate -s " + std::to_string(615 * 4 * 17 * 512) + " '" +
                          replay.string() + "'")
                   .status);
  std::ofstream(dir / "create.keys") << ScriptOf(kCreateSession);
  std::ofstream(dir / "delete.keys") << ScriptOf(kDeleteSession);
  CommandResult r =
      RunCommand("'" + kQuelm + "'" + Disk(replay) + " --keys='" + (dir / "create.keys").string() +
                 "' --screen-log='" + (dir / "create.log").string() + "'");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(afterCreate == FileBytes(replay)) << "replayed creation differs";
  EXPECT_NE(std::string::npos, FileBytes(dir / "create.log").find("System will now restart"));
  // mkfs.fat stamps a fresh serial number and time: the deletion is replayed
  // on the very image the terminal session started from.
  std::ofstream(replay, std::ios::binary | std::ios::trunc) << formatted;
  r = RunCommand("'" + kQuelm + "'" + Disk(replay) + " --keys='" + (dir / "delete.keys").string() +
                 "' --screen-log='" + (dir / "delete.log").string() + "'");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(afterDelete == FileBytes(replay)) << "replayed deletion differs";
  EXPECT_NE(std::string::npos, FileBytes(dir / "delete.log").find("System will now restart"));
}

}  // namespace
}  // namespace quelm
