// A disk the host found holding something other than a DOS table (another
// label, a file system on the whole disk): every way of changing it, from
// the switches and from the screens, writes nothing, and each says what the
// disk holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/program_control.h"
#include "disk/write_guard.h"
#include "fake/fake_platform.h"
#include "formats/boot_record.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr char kHolds[] = "a GPT partition table with a hybrid MBR";
constexpr char kSentence[] = "Disk protected: it holds a GPT partition table with a hybrid MBR.";

// Keeps every screen shown at a key wait.
class RecordingPlatform : public FakePlatform {
 public:
  std::string screens;
  uint8_t FlushAndReadKey() override {
    screens += ScreenText();
    return FakePlatform::FlushAndReadKey();
  }
  uint8_t ReadKeyNoEcho() override {
    screens += ScreenText();
    return FakePlatform::ReadKeyNoEcho();
  }
};

struct Outcome {
  int code = -1;
  int writes = 0;
  std::string refusals;
  std::string screens;
};

// Disk 1 holds a DOS partition, an extended partition with one drive and a
// non-DOS partition: every change has something to work on. `foreign` says
// what the host found besides (empty: nothing).
Outcome RunOn(const std::string& tail, const std::string& keys, const char* foreign) {
  RecordingPlatform platform;
  platform.AddDisk(615, 4, 17);
  platform.disks[0].foreignContents = foreign;
  platform.WriteDiskSector(
      0, Chs{0, 0, 1},
      MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 299, 4, 17),
                      WholeCylinders(0x83, 300, 399, 4, 17)}));
  platform.WriteDiskSector(0, Chs{100, 0, 1},
                           MakeBootSector({LogicalDriveEntry(0x06, 100, 199, 4, 17)}));
  platform.commandTail = tail + "\r";
  platform.SetKeys(keys);
  auto program = std::make_unique<Program>(platform);
  Outcome r;
  try {
    RunProgram(*program);
  } catch (const FakeExit& e) {
    r.code = e.code;
  }
  r.writes = platform.CountCalls('W');
  for (const auto& refusal : platform.refusals) r.refusals += refusal.reason + "\n";
  r.screens = platform.screens;
  return r;
}

TEST(ForeignContents, NoSwitchAndNoScreenWritesToTheDisk) {
  struct Case {
    const char* what;
    const char* tail;
    const char* keys;
    bool refused;  // the platform hears of a refused change
  };
  const Case kCases[] = {
      {"/PRI", " 1 /PRI:5", "", true},
      {"/EXT", " 1 /EXT:5", "", true},
      {"/LOG", " 1 /LOG:5", "", true},
      {"all three", " 1 /PRI:5 /EXT:5 /LOG:5", "", true},
      {"/MBR", " /MBR", "", true},
      {"create primary", "", "1\r1\r\x1b\x1b\x1b\x1b", false},
      {"create logical", "", "1\r3\r\x1b\x1b\x1b\x1b", false},
      {"set active", "", "2\r3\r\x1b\x1b\x1b", false},
      {"delete primary", "", "3\r1\r\x1b\x1b\x1b\x1b", false},
      {"delete logical", "", "3\r3\r\x1b\x1b\x1b\x1b", false},
      {"delete non-DOS", "", "3\r4\r\x1b\x1b\x1b\x1b", false},
      {"display", "", "4\r\x1b\x1b\x1b", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Outcome r = RunOn(c.tail, c.keys, kHolds);
    EXPECT_EQ(0, r.writes);
    if (c.refused) {
      EXPECT_EQ(std::string(kSentence) + "\n", r.refusals);
    } else {
      EXPECT_EQ("", r.refusals);
      EXPECT_NE(std::string::npos, r.screens.find(kSentence)) << r.screens;
    }
  }
}

// The same runs on the same table with nothing else on the disk change it,
// so the refusals above come from what the disk holds and nothing else.
TEST(ForeignContents, TheSameDiskWithoutItIsChanged) {
  EXPECT_GT(RunOn(" /MBR", "", "").writes, 0);
  EXPECT_GT(RunOn(" 1 /LOG:5", "", "").writes, 0);
  const Outcome active = RunOn("", "2\r3\r\x1b\x1b\x1b", "");
  EXPECT_GT(active.writes, 0);
  EXPECT_EQ(std::string::npos, active.screens.find("Disk protected"));
}

TEST(ForeignContents, TheTrackTestWritesNothingThere) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.disks[0].foreignContents = "a Sun disk label";
  ReadDisks(m.p());
  m.p().model.currentDisk = 0;
  EXPECT_EQ(Protection::kForeignContents, m.p().model.disks[0].protection);
  for (uint16_t cylinder : {0, 1, 300, 614})
    EXPECT_EQ(TestWrite::kRefuse, TrackTestWrite(m.p(), cylinder, 1)) << cylinder;
}

}  // namespace
}  // namespace quelm
