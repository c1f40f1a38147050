// The real program on a real terminal: the main menu where the catalogue
// puts it, in its colours, and a volume label holding control bytes shown as
// glyphs. Also the exit of a key script that runs out.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace {

// Rows start at 0; the texts stand at column 4 plus their leading blanks.
void ExpectText(const std::vector<std::vector<StyledCell>>& rows, int row, int column,
                const std::string& text, bool highlighted) {
  ASSERT_GT(rows.size(), static_cast<size_t>(row));
  ASSERT_GE(rows[row].size(), column + text.size()) << row;
  for (size_t i = 0; i < text.size(); ++i) {
    const StyledCell& cell = rows[row][column + i];
    const std::string where = "row " + std::to_string(row) + ", column " + std::to_string(column + i);
    EXPECT_EQ(cell.glyph, std::string(1, text[i])) << where;
    EXPECT_EQ(cell.background, 4) << where;  // blue
    if (highlighted) {
      EXPECT_TRUE(cell.foreground == 15 || (cell.foreground == 7 && cell.bold)) << where;
    } else {
      EXPECT_EQ(cell.foreground, 7) << where;  // white
      EXPECT_FALSE(cell.bold) << where;
    }
  }
}

TEST(TmuxMainMenu, StandsWhereTheCatalogueSaysInWhiteOnBlue) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "tmux is not installed";
  ScopedTempDir dir;
  TmuxSession tmux(dir.path());
  ASSERT_TRUE(tmux.Start(
      QuelmCommand("--disk=" + ShellQuoted((dir / "d.img").string()) + ",chs=615/4/17,create")));
  ASSERT_TRUE(tmux.WaitForText("Enter choice:")) << tmux.Capture();
  const auto rows = ParseStyledCapture(tmux.Capture(true));
  ExpectText(rows, 0, 31, "VELOR Version 7.0", false);
  ExpectText(rows, 1, 29, "Fixed Disk Setup Program", false);
  ExpectText(rows, 4, 33, "QUELM Options", true);
  ExpectText(rows, 8, 4, "Choose one of the following:", false);
  ExpectText(rows, 10, 4, "1.", true);
  ExpectText(rows, 10, 7, "Create DOS partition or Logical DOS Drive", false);
  ExpectText(rows, 13, 4, "4.", true);
  ExpectText(rows, 13, 7, "Display partition information", false);
  ExpectText(rows, 17, 4, "Enter choice: ", false);
  ExpectText(rows, 24, 4, "Press ", false);
  ExpectText(rows, 24, 10, "Esc", true);
  ExpectText(rows, 24, 13, " to exit QUELM", false);
  ASSERT_GE(rows[24].size(), 80u);
  EXPECT_EQ(rows[24][79].background, 4);
  tmux.SendKeys("Escape");
  ASSERT_TRUE(tmux.WaitForExit());
  EXPECT_EQ(tmux.ExitStatus(), "0");
  EXPECT_EQ(tmux.Capture().find("QUELM Options"), std::string::npos);
}

// A FAT16 primary partition whose label is "AB1", 1Bh, 07h, "2".
bool MakeLabelledImage(const std::string& path) {
  const std::string make =
      "truncate -s " + std::to_string(615 * 4 * 17 * 512) + " '" + path +
      "' && printf 'o\\nn\\np\\n1\\n\\n+20M\\nt\\n6\\na\\nw\\n' | fdisk -c=dos -C 615 -H 4 -S 17 '" +
      path + "' && mkfs.fat -F 16 -n AB1XY2 --offset=17 -g 4/17 -h 17 --mbr=n '" + path +
      "' 10240";
  if (RunCommand(make).status != 0) return false;
  std::string bytes = FileBytes(path);
  int replaced = 0;
  for (size_t at = bytes.find("AB1XY2"); at != std::string::npos; at = bytes.find("AB1XY2")) {
    bytes.replace(at, 6, std::string("AB1\x1b\x07" "2"));
    ++replaced;
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return replaced == 2;  // the boot sector and the root directory entry
}

TEST(TmuxMainMenu, ControlBytesOfAVolumeLabelShowAsGlyphs) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "tmux is not installed";
  if (!HasProgram("fdisk") || !HasProgram("mkfs.fat"))
    GTEST_SKIP() << "fdisk or mkfs.fat is missing";
  ScopedTempDir dir;
  const std::string image = (dir / "v.img").string();
  ASSERT_TRUE(MakeLabelledImage(image));
  TmuxSession tmux(dir.path());
  ASSERT_TRUE(tmux.Start(QuelmCommand("--disk=" + ShellQuoted(image))));
  ASSERT_TRUE(tmux.WaitForText("Enter choice:")) << tmux.Capture();
  // Every key read empties the type-ahead first: one key at a time.
  tmux.SendKeys("4");
  ASSERT_TRUE(tmux.WaitForText("Enter choice: [4]")) << tmux.Capture();
  tmux.SendKeys("Enter");
  ASSERT_TRUE(tmux.WaitForText("Display Partition Information")) << tmux.Capture();
  const std::string screen = tmux.Capture();
  const std::string row = CaptureLine(screen, 9);
  EXPECT_NE(row.find(" AB1\u2190\u20222 "), std::string::npos) << screen;
  // Nothing moved: the bell and the escape did not act on the terminal.
  EXPECT_EQ(row.substr(0, 9), "     C: 1") << screen;
  EXPECT_EQ(CaptureLine(screen, 4).substr(0, 55),
            "                          Display Partition Information") << screen;
  const auto rows = ParseStyledCapture(tmux.Capture(true));
  ASSERT_GE(rows[9].size(), 80u);
  for (const StyledCell& cell : rows[9]) EXPECT_EQ(cell.background, 4) << cell.glyph;
  tmux.SendKeys("Escape");
  ASSERT_TRUE(tmux.WaitForText("Enter choice:"));
  tmux.SendKeys("Escape");
  ASSERT_TRUE(tmux.WaitForExit());
  EXPECT_EQ(tmux.ExitStatus(), "0");
}

TEST(HeadlessRun, AKeyScriptThatRunsOutEndsWithCode3) {
  ScopedTempDir dir;
  std::ofstream(dir / "keys") << "4{Enter}";
  const CommandResult r = RunCommand(
      QuelmCommand("--disk=" + ShellQuoted((dir / "d.img").string()) +
                   ",chs=615/4/17,create --keys=" + ShellQuoted((dir / "keys").string())));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quelm: key script ended\n");
}

TEST(HeadlessRun, AnUnknownTokenIsRefusedAtStart) {
  ScopedTempDir dir;
  std::ofstream(dir / "keys") << "1\n{Enter}{Escape}";
  const CommandResult r = RunCommand(
      QuelmCommand("--disk=" + ShellQuoted((dir / "d.img").string()) +
                   ",chs=615/4/17,create --keys=" + ShellQuoted((dir / "keys").string())));
  EXPECT_GE(r.status, 64);  // a host-level refusal, never the program's own codes
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("line 2, column 8: unknown key name {Escape}"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quelm
