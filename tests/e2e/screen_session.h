// Scripted sessions of the real binary for the acceptance tests of the
// screens: disks built from table entries, a key script, the screen log of
// every key wait, and what the first image holds afterwards (sfdisk's dump).
#ifndef QUELM_TESTS_E2E_SCREEN_SESSION_H_
#define QUELM_TESTS_E2E_SCREEN_SESSION_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace screen_session {

inline const std::string kQuelm = QUELM_BINARY;

// 615 cylinders of 4 heads and 17 sectors: 68 sectors a cylinder, 20 Mbytes.
constexpr uint16_t kH = 4;
constexpr uint8_t kS = 17;
inline const CylinderShape kShape{kH, kS};
inline EntrySpec Cyl(uint8_t id, uint16_t first, uint16_t last, uint8_t boot = 0) {
  return kShape.Partition(id, first, last, boot);
}

// The extended boot records of `drives` in an extended partition starting on
// cylinder `extStart`, by absolute sector (ChainRecords).
inline std::vector<std::pair<uint32_t, Sector>> Chain(uint16_t extStart,
                                                      const std::vector<DriveSpec>& drives) {
  std::vector<std::pair<uint32_t, Sector>> out;
  for (const RecordOnCylinder& r : ChainRecords(kShape, extStart, drives))
    out.push_back({r.cylinder * kShape.SectorsPerCylinder(), r.sector});
  return out;
}
inline const std::string kBlank80(80, ' ');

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
  // Program arguments after the host options, "/Q" say.
  std::string args = "";
};

struct Screen {
  int row = 0, col = 0;
  std::vector<std::vector<std::string>> cells;  // 25 rows of glyphs
};

// Splits a UTF-8 line into its glyphs.
inline std::vector<std::string> Glyphs(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = line[i];
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

inline std::vector<Screen> ReadLog(const std::filesystem::path& path) {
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

inline std::string Cells(const Screen& s, int row, int col, size_t count) {
  std::string out;
  if (row < 0 || row >= static_cast<int>(s.cells.size())) return "<no row>";
  for (size_t i = 0; i < count; ++i) {
    const size_t at = col + i;
    out += at < s.cells[row].size() ? s.cells[row][at] : "";
  }
  return out;
}

inline const Screen* Pick(const std::vector<Screen>& screens, int index) {
  const int n = static_cast<int>(screens.size());
  const int at = index > 0 ? index - 1 : n - 1 + index;
  return at >= 0 && at < n ? &screens[at] : nullptr;
}

inline bool MakeDisk(const std::filesystem::path& path, const DiskSetup& d) {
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

inline std::string Dump(const std::filesystem::path& path) {
  return RunCommand("sfdisk --dump '" + path.string() + "' 2>&1").out;
}

inline void RunCase(const Case& c) {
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
  if (!c.args.empty()) command += " " + c.args;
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

}  // namespace screen_session
}  // namespace quelm

#endif  // QUELM_TESTS_E2E_SCREEN_SESSION_H_
