// A fake machine for the interactive screens: disks with tables and chains
// of extended boot records, read by the real disk reader; scripted keys; and
// helpers that read the 80x25 grid as text.
#ifndef QUELM_TESTS_MENUS_MENU_FIXTURE_H_
#define QUELM_TESTS_MENUS_MENU_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/program_control.h"
#include "disk/disk_reader.h"
#include "fake/fake_platform.h"
#include "formats/boot_record.h"
#include "menus/screen_outcome.h"
#include "screen/renderer.h"
#include "tests/test_support.h"

namespace quelm {

// One logical drive of a chain: cylinders first..last, its system id.
struct DriveSpec {
  uint16_t first;
  uint16_t last;
  uint8_t systemId = 0x01;
};

// How a screen run by a test ended.
enum class End { kReturned, kKeysExhausted, kTerminated, kExited, kRestarted };

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpScreen(p()); }

  Program& p() { return m.p(); }
  FakePlatform& fake() { return m.platform; }

  // A disk with the given master boot record entries (none: a blank disk).
  int AddDisk(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack,
              std::initializer_list<EntrySpec> entries = {}) {
    const int disk = fake().AddDisk(cylinders, heads, sectorsPerTrack);
    if (entries.size() != 0) fake().WriteDiskSector(disk, Chs{0, 0, 1}, MakeBootSector(entries));
    return disk;
  }

  // Writes a master boot record with `entries` in slots 0.. on `disk`.
  void WriteTable(int disk, const std::vector<EntrySpec>& entries) {
    fake().WriteDiskSector(disk, Chs{0, 0, 1}, MakeBootSector(entries));
  }

  // Starts afresh: no disks, a fresh program state with the screen set up.
  void Restart() {
    m.ResetProgram();
    fake().disks.clear();
    fake().drives.clear();
    SetUpScreen(p());
  }

  // The chain of extended boot records of drives inside the extended
  // partition starting on cylinder `extendedStart` of `disk`, each drive
  // made as the program makes them (head 1 to the last head).
  void AddChain(int disk, uint16_t extendedStart, const std::vector<DriveSpec>& drives) {
    const FakeDisk& d = fake().disks[disk];
    for (size_t i = 0; i < drives.size(); ++i) {
      const EntrySpec drive = LogicalDriveEntry(drives[i].systemId, drives[i].first, drives[i].last,
                                                d.heads, d.sectorsPerTrack);
      Sector s;
      if (i + 1 < drives.size()) {
        const DriveSpec& next = drives[i + 1];
        const EntrySpec link =
            ExtendedLinkEntry(next.first, next.last, extendedStart, d.heads, d.sectorsPerTrack);
        s = MakeBootSector({drive, link});
      } else {
        s = MakeBootSector({drive});
      }
      fake().WriteDiskSector(disk, Chs{drives[i].first, 0, 1}, s);
    }
  }

  // DOS sees drive `letter` with this volume label.
  void Label(char letter, const std::string& name) { fake().drives[letter].volumeName = name; }

  // Reads every disk into the model, as the program does at start.
  void ReadDisks() {
    for (DiskRecord& d : p().model.disks) d.diskUsable = 1;
    ASSERT_TRUE(ReadDiskGeometry(p()));
    ReadAllDisks(p());
    p().model.currentDisk = 0;
    fake().diskCalls.clear();
  }

  // Runs one screen with the keys; tells how it ended.
  End Run(void (*screen)(Program&), const std::string& keys) {
    return RunUntilEnd([&] { screen(p()); }, keys);
  }
  // The same for a screen that returns an outcome: the write and the
  // restart it asks for are made as program control makes them.
  End Run(ScreenOutcome (*screen)(Program&), const std::string& keys) {
    return RunUntilEnd(
        [&] {
          if (screen(p()) == ScreenOutcome::kWriteAndRestart) WriteAndRestart(p());
        },
        keys);
  }
  template <typename Screen>
  End RunUntilEnd(Screen screen, const std::string& keys) {
    fake().SetKeys(keys);
    try {
      screen();
    } catch (const FakeExit& e) {
      switch (e.kind) {
        case FakeExit::Kind::kKeysExhausted:
          return End::kKeysExhausted;
        case FakeExit::Kind::kTerminate:
          return End::kTerminated;
        case FakeExit::Kind::kExit:
          return End::kExited;
        case FakeExit::Kind::kReset:
          return End::kRestarted;
        case FakeExit::Kind::kKilled:
          break;
      }
      throw;
    }
    return End::kReturned;
  }

  // Row `row` from `column` on, trailing blanks removed.
  std::string Text(int row, int column = 0) const {
    std::string text = m.platform.Row(row).substr(column);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // True when some row holds `text`.
  bool ScreenHas(const std::string& text) const {
    for (int r = 0; r < 25; ++r)
      if (m.platform.Row(r).find(text) != std::string::npos) return true;
    return false;
  }
  // The screen as 25 lines of 80 characters.
  std::string Screen() const {
    std::string s;
    for (int r = 0; r < 25; ++r) s += m.platform.Row(r) + "\n";
    return s;
  }

  const DiskRecord& Disk(int disk) const { return m.program->model.disks[disk]; }
  const PartitionRecord& Slot(int disk, int slot) const { return Disk(disk).primary[slot]; }
  const PartitionRecord& Logical(int disk, int record) const { return Disk(disk).logical[record]; }
  int CountDosLogical(int disk) const {
    int n = 0;
    for (int i = 0; i < kMaxLogicalDrives; ++i) n += IsDosSystemId(Logical(disk, i).systemId);
    return n;
  }
  int Writes() const { return m.platform.CountCalls('W'); }

  FakeMachine m;
};

// Compares the screen with a golden file under tests/menus/golden/; with
// QUELM_UPDATE_GOLDEN set in the environment, writes the file instead.
inline void ExpectGoldenScreen(const std::string& screen, const std::string& name) {
  const std::string path = std::string(QUELM_SOURCE_DIR) + "/tests/menus/golden/" + name;
  if (std::getenv("QUELM_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path) << screen;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "missing golden screen " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), screen) << "golden screen " << name;
}

}  // namespace quelm

#endif  // QUELM_TESTS_MENUS_MENU_FIXTURE_H_
