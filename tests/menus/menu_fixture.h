// A fake machine for the interactive screens: the disk rig's disks with
// tables and chains of extended boot records, read by the real disk reader;
// scripted keys; and helpers that read the 80x25 grid as text.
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

// How a screen run by a test ended.
enum class End { kReturned, kKeysExhausted, kTerminated, kExited, kRestarted };

// Disks, tables and chains come from the rig: AddDisk, PutRecord, AddChain.
class MenuTest : public ::testing::Test, public DiskRig {
 protected:
  void SetUp() override { SetUpScreen(p()); }

  // Starts afresh: no disks, a fresh program state with the screen set up.
  void Restart() {
    m.ResetProgram();
    fake().disks.clear();
    fake().drives.clear();
    SetUpScreen(p());
  }

  // DOS sees drive `letter` with this volume label.
  void Label(char letter, const std::string& name) { fake().drives[letter].volumeName = name; }

  // Reads every disk into the model, as the program does at start.
  void ReadDisks() {
    Read();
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
