// The interactive screens as a user meets them, through the real binary:
// headless key scripts, the screen log of every key wait, and what the
// images hold afterwards (sfdisk's dump). Every expected row below is worked
// out by hand from the screen texts, their rows and columns and the size
// rules, not taken from a run of the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace {

const std::string kQuelm = QUELM_BINARY;

// What a disk holds before the run.
struct DiskSetup {
  std::string chs = "615/4/17";
  std::vector<EntrySpec> mbr;  // written as the first sector when not empty
  // Label of a FAT file system made (mkfs.fat) on the DOS partition in
  // slot 0 of `mbr`; empty for none.
  std::string fatLabel = "";
  // Further sectors by absolute number, extended boot records say.
  std::vector<std::pair<uint32_t, Sector>> sectors = {};
};

// One cell range of one logged screen. Screen 1 is the first key wait;
// 0 or less counts from the end (0 the final screen, -1 the one before).
struct Row {
  int screen;
  int row;
  int col;
  std::string text;
};

struct Cursor {
  int screen;
  int row;
  int col;
};

struct Case {
  const char* name;
  std::vector<DiskSetup> disks;
  std::string keys;
  std::vector<Row> rows;
  std::vector<Cursor> cursors = {};
  // Substrings of `sfdisk --dump` of disk 1 after the run, and ones that
  // must not be there.
  std::vector<std::string> dumpHas = {};
  std::vector<std::string> dumpLacks = {};
  std::string bootDrive = "";
  int status = 0;
};

struct Screen {
  int row = 0, col = 0;
  std::vector<std::vector<std::string>> cells;  // 25 rows of glyphs
};

// Splits a UTF-8 line into its glyphs.
std::vector<std::string> Glyphs(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = line[i];
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<Screen> ReadLog(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<Screen> screens;
  for (std::string line; std::getline(in, line);) {
    Screen s;
    if (std::sscanf(line.c_str(), "--- screen %*d, cursor %d,%d ---", &s.row, &s.col) != 2)
      continue;
    for (int r = 0; r < 25 && std::getline(in, line); ++r) s.cells.push_back(Glyphs(line));
    screens.push_back(s);
  }
  return screens;
}

std::string Cells(const Screen& s, int row, int col, size_t count) {
  std::string out;
  if (row < 0 || row >= static_cast<int>(s.cells.size())) return "<no row>";
  for (size_t i = 0; i < count; ++i) {
    const size_t at = col + i;
    out += at < s.cells[row].size() ? s.cells[row][at] : "";
  }
  return out;
}

const Screen* Pick(const std::vector<Screen>& screens, int index) {
  const int n = static_cast<int>(screens.size());
  const int at = index > 0 ? index - 1 : n - 1 + index;
  return at >= 0 && at < n ? &screens[at] : nullptr;
}

bool MakeDisk(const std::filesystem::path& path, const DiskSetup& d) {
  unsigned c = 0, h = 0, s = 0;
  if (std::sscanf(d.chs.c_str(), "%u/%u/%u", &c, &h, &s) != 3) return false;
  std::ofstream out(path, std::ios::binary);
  if (!d.mbr.empty()) {
    const Sector mbr = MakeBootSector(d.mbr);
    out.write(reinterpret_cast<const char*>(mbr.data()), mbr.size());
  }
  for (const auto& [lba, data] : d.sectors) {
    out.seekp(static_cast<std::streamoff>(lba) * 512);
    out.write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  out.close();
  std::filesystem::resize_file(path, uint64_t{c} * h * s * 512);
  if (d.fatLabel.empty()) return true;
  const EntrySpec& e = d.mbr.front();
  return RunCommand("mkfs.fat -F 12 -n " + d.fatLabel + " --offset=" +
                    std::to_string(e.relativeSectors) + " '" + path.string() + "' " +
                    std::to_string(e.sectorCount / 2))
             .status == 0;
}

std::string Dump(const std::filesystem::path& path) {
  return RunCommand("sfdisk --dump '" + path.string() + "' 2>&1").out;
}

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  ScopedTempDir dir;
  std::string command = "'" + kQuelm + "'";
  for (size_t i = 0; i < c.disks.size(); ++i) {
    const auto path = dir / ("d" + std::to_string(i) + ".img");
    ASSERT_TRUE(MakeDisk(path, c.disks[i]));
    command += " --disk='" + path.string() + "',chs=" + c.disks[i].chs;
  }
  std::ofstream(dir / "keys") << c.keys;
  command += " --keys='" + (dir / "keys").string() + "' --screen-log='" +
             (dir / "log").string() + "'";
  if (!c.bootDrive.empty()) command += " --boot-drive=" + c.bootDrive;
  const CommandResult r = RunCommand(command);
  EXPECT_EQ(c.status, r.status) << r.err;
  const std::vector<Screen> screens = ReadLog(dir / "log");
  for (const Row& want : c.rows) {
    const Screen* s = Pick(screens, want.screen);
    ASSERT_NE(nullptr, s) << "no screen " << want.screen << " of " << screens.size();
    EXPECT_EQ(want.text, Cells(*s, want.row, want.col, want.text.size()))
        << "screen " << want.screen << " row " << want.row << " col " << want.col;
  }
  for (const Cursor& want : c.cursors) {
    const Screen* s = Pick(screens, want.screen);
    ASSERT_NE(nullptr, s) << "no screen " << want.screen;
    EXPECT_EQ(want.row, s->row) << "cursor row of screen " << want.screen;
    EXPECT_EQ(want.col, s->col) << "cursor column of screen " << want.screen;
  }
  if (c.dumpHas.empty() && c.dumpLacks.empty()) return;
  const std::string dump = Dump(dir / "d0.img");
  for (const std::string& has : c.dumpHas) EXPECT_NE(std::string::npos, dump.find(has)) << dump;
  for (const std::string& lacks : c.dumpLacks)
    EXPECT_EQ(std::string::npos, dump.find(lacks)) << dump;
}

// 615 cylinders of 4 heads and 17 sectors: 68 sectors a cylinder, 20 Mbytes.
constexpr uint16_t kH = 4;
constexpr uint8_t kS = 17;
EntrySpec Cyl(uint8_t id, uint16_t first, uint16_t last, uint8_t boot = 0) {
  return WholeCylinders(id, first, last, kH, kS, boot);
}

const std::string kBlank80(80, ' ');
const std::string kBlankFrom4(76, ' ');

// An empty disk, a DOS partition on 0-301 (C:) with an extended partition on
// 302-614, and the same with the slots the other way round.
const DiskSetup kEmpty{};
const DiskSetup kPriExt{"615/4/17", {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 614)}};
const DiskSetup kExtPri{"615/4/17", {Cyl(0x05, 302, 614), Cyl(0x01, 0, 301)}};

// The extended boot record of a logical drive on cylinders first-last of a
// 4-head, 17-sector disk, linking to the next one on nextFirst-nextLast of
// an extended partition starting on extStart (no link when nextFirst is 0).
std::pair<uint32_t, Sector> Ebr(uint16_t first, uint16_t last, uint8_t id, uint16_t extStart,
                                uint16_t nextFirst = 0, uint16_t nextLast = 0) {
  EntrySpec drive = Cyl(id, first, last);
  drive.startHead = 1;
  drive.relativeSectors = kS;
  drive.sectorCount = (last - first + 1) * kH * kS - kS;
  std::vector<EntrySpec> entries = {drive};
  if (nextFirst != 0) {
    EntrySpec link = Cyl(0x05, nextFirst, nextLast);
    link.startHead = 0;
    link.relativeSectors = (nextFirst - extStart) * kH * kS;
    link.sectorCount = (nextLast - nextFirst + 1) * kH * kS;
    entries.push_back(link);
  }
  return {first * kH * kS, MakeBootSector(entries)};
}

// C: on 0-301 (active), the extended partition on 302-614 filled by one
// logical drive.
const DiskSetup kPriExtLogical{
    "615/4/17", {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 614)}, "", {Ebr(302, 614, 0x01, 302)}};

TEST(AcceptanceScreens, MainMenu) {
  const std::vector<Case> cases = {
      {"banner, menu and default on one empty disk",
       {kEmpty},
       "{Esc}",
       {{1, 0, 0, "                               VELOR Version 7.0 "},
        {1, 1, 0, "                             Fixed Disk Setup Program "},
        {1, 4, 0, "                                 QUELM Options "},
        {1, 6, 0, "    Current fixed disk drive: 1 "},
        {1, 8, 0, "    Choose one of the following: "},
        {1, 10, 0, "    1. Create DOS partition or Logical DOS Drive "},
        {1, 11, 0, "    2. Set active partition "},
        {1, 12, 0, "    3. Delete partition or Logical DOS Drive "},
        {1, 13, 0, "    4. Display partition information "},
        {1, 14, 0, kBlank80},
        {1, 17, 0, "    Enter choice: [1] "},
        {1, 20, 0, kBlank80},
        {1, 24, 0, "    Press Esc to exit QUELM "}},
       {{1, 17, 19}}},
      {"refusals of the choice field",
       {kEmpty},
       "7{Enter}05x{Esc}",
       {{2, 17, 4, "Enter choice: [ ]"},
        {2, 22, 0, kBlank80},
        {2, 23, 0, "    7 is not a choice. Please enter 1-4. "},
        {3, 23, 0, "    Invalid entry, please enter 1-4. "},
        {4, 23, 0, "    0 is not a choice. Please enter 1-4. "},
        {5, 23, 0, "    5 is not a choice. Please enter 1-4. "},
        {6, 23, 0, "    Invalid entry, please enter 1-4. "}}},
      {"a valid digit blanks row 23 again",
       {kEmpty},
       "72{Esc}",
       {{3, 17, 4, "Enter choice: [2]"}, {3, 23, 0, kBlank80}}},
      {"warning for a disk 1 with only a non-active extended partition, banner only at start",
       {{"615/4/17", {Cyl(0x05, 1, 614)}}},
       "4{Enter}{Esc}{Esc}",
       {{1, 0, 31, "VELOR Version 7.0"},
        {1, 20, 0, "    WARNING! No partitions are set active - disk 1 is not startable unless "},
        {1, 21, 0, "    a partition is set active "},
        {-1, 0, 0, kBlank80},
        {-1, 4, 33, "QUELM Options"},
        {-1, 20, 4, "WARNING!"}}},
      {"no warning with an active partition",
       {kPriExt},
       "{Esc}",
       {{1, 20, 0, kBlank80}, {1, 21, 0, kBlank80}}},
      {"two disks: choice 5, and the warning only while disk 1 is current",
       {{"615/4/17", {Cyl(0x01, 0, 614)}}, kEmpty},
       "5{Enter}2{Enter}{Esc}",
       {{1, 14, 0, "    5. Change current fixed disk drive "},
        {1, 20, 4, "WARNING! No partitions are set active"},
        {3, 0, 0, "                         Change Current Fixed Disk Drive "},
        {3, 2, 0, "  Disk   Drv   Mbytes   Free   Usage "},
        {3, 3, 0, "    1             20       0    100% "},
        {3, 4, 0, "          C:      20 "},
        {3, 5, 0, "    2             20      20      0% "},
        {3, 6, 0, kBlank80},
        {3, 20, 0, "    (1 MByte = 1048576 bytes) "},
        {3, 21, 0, "    Enter Fixed Disk Drive Number (1-2).......................[1] "},
        {3, 24, 0, "    Press Esc to return to QUELM Options "},
        {5, 6, 0, "    Current fixed disk drive: 2 "},
        {5, 20, 0, kBlank80}},
       {{3, 21, 63}}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(AcceptanceScreens, Listings) {
  // Slot 0 holds the extended partition at the end of the disk, slot 1 the
  // DOS partition at its start: the DOS partition is partition 1. Disk 2's
  // DOS partition takes D: before disk 1's logical drives.
  const DiskSetup second{"615/4/17", {Cyl(0x06, 0, 99), Cyl(0x01, 100, 199)}};
  const std::vector<Case> cases = {
      {"partitions numbered by ending cylinder",
       {kExtPri},
       "4{Enter}{Esc}{Esc}",
       {{3, 4, 0, "                          Display Partition Information "},
        {3, 8, 0, "    Partition  Status   Type    Volume Label  Mbytes   System   Usage "},
        {3, 9, 0, "     C: 1              PRI DOS                   10   UNKNOWN     50% "},
        {3, 10, 0, "        2              EXT DOS                   10               50% "},
        {3, 11, 0, kBlank80},
        {3, 14, 0, "    Total disk space is   20 Mbytes (1 Mbyte = 1048576 bytes)"},
        {3, 24, 0, "    Press Esc to continue "}},
       {{3, 24, 25}}},
      {"no partitions defined",
       {kEmpty},
       "4{Enter}{Esc}{Esc}",
       {{3, 21, 0, "    No partitions defined "}, {3, 14, 0, kBlank80}}},
      {"drive letters over two disks: the first DOS partition of each disk, then the logical "
       "drives, then the other DOS partitions",
       {kPriExtLogical, second},
       "5{Enter}{Enter}{Esc}",
       {{3, 3, 0, "    1             20       0    100% "},
        {3, 4, 0, "          C:      10 "},
        {3, 5, 0, "          E:      10 "},
        {3, 6, 0, "    2             20      14     30% "},
        {3, 7, 0, "          D:       3 "},
        {3, 8, 0, "          F:       3 "}}},
  };
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
}  // namespace quelm
