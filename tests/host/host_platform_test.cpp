// The DOS answers of the host platform and the ways its process ends.
#include "host/machine/host_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "platform/dos_message_table.h"
#include "platform/upper_case_437.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// The words appear in the patterns of the death tests below, so the two must change together. The
// switch has no default, which lets a compiler that checks enum switches point out a new ending
// that has no name here.
const char* EndingName(HostEnding e) {
  switch (e) {
    case HostEnding::kNormal:
      return "normal";
    case HostEnding::kReset:
      return "reset";
    case HostEnding::kKeysExhausted:
      return "keys";
    case HostEnding::kSignal:
      return "signal";
  }
  return "?";
}

// Gives each test a platform without disks whose handle 1 writes to a file in a temporary
// directory, where Written() reads it back. Descriptor 2 stays the real standard error, because
// the death tests match what arrives there.
class HostPlatformTest : public ::testing::Test {
 protected:
  HostPlatformTest() : drives(disks) {}
  void SetUp() override {
    out = open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
  }
  // Closes whatever descriptor is in `out` by then, so a test that replaces it must close the old
  // one itself.
  void TearDown() override { close(out); }

  // The platform gets the value that `out` has at this moment; a test that wants another
  // descriptor must set it before the call. Boot drive 3 is C.
  std::unique_ptr<HostPlatform> Make(const std::string& tail = "", uint8_t boot = 3,
                                     std::function<void(HostEnding)> finish = nullptr) {
    // Without a hook of its own a test gets one that reports the ending on standard error, where a
    // death test can see it.
    if (!finish) {
      finish = [](HostEnding e) { std::fprintf(stderr, "finish %s\n", EndingName(e)); };
    }
    return std::make_unique<HostPlatform>(disks, drives, screen, screen,
                                          HostConsoleHooks{nullptr, finish},
                                          HostDosSettings{tail, boot, out, 2});
  }
  std::string Written() { return FileBytes(dir / "out"); }

  ScopedTempDir dir;
  // Must stay above `drives`: members are constructed in the order of their declaration, and
  // `drives` is built from this one.
  HostDisks disks;
  HostDosDrives drives;
  NoScreen screen;
  int out = -1;
};

TEST_F(HostPlatformTest, DosAnswersAsVersion7WithUnitedStatesSettings) {
  auto p = Make(" /STATUS", 4);
  EXPECT_EQ(7, p->GetVersion().major);
  EXPECT_EQ(0, p->GetVersion().minor);
  // DOS ends the tail with a carriage return, which the platform adds to the text it was given.
  EXPECT_EQ(" /STATUS\r", p->GetCommandTail());
  EXPECT_EQ(4, p->GetBootDriveNumber());
  EXPECT_EQ(0u, p->GetInterruptVector(0x15));
  // Both start with all bits set, so the zeros checked below can only come from the call. Of bl
  // only bit 6 is looked at.
  uint8_t al = 0xFF, bl = 0xFF;
  p->QueryNetwork(&al, &bl);
  EXPECT_EQ(0, al);
  EXPECT_EQ(0, bl & 0x40);
  CountryInfo country;
  // Values unlike the United States ones, to show that the call overwrites them. The lead byte
  // list below starts non-empty for the same reason and must come back empty.
  country.dateFormat = 9;
  country.thousandsSeparator = '.';
  ASSERT_TRUE(p->GetCountryInfo(&country));
  EXPECT_EQ(0, country.dateFormat);
  EXPECT_EQ(',', country.thousandsSeparator);
  std::vector<LeadByteRange> lead = {{0x81, 0xFE}};
  ASSERT_TRUE(p->GetLeadByteTable(&lead));
  EXPECT_TRUE(lead.empty());
  for (uint8_t id : {0x02, 0x04}) {
    std::vector<uint8_t> table;
    ASSERT_TRUE(p->GetUpperCaseTable(id, &table));
    EXPECT_EQ(UpperCaseTable437(), table);
  }
  std::vector<uint8_t> table;
  EXPECT_FALSE(p->GetUpperCaseTable(0x01, &table));
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(UpperCase437(static_cast<uint8_t>(c)), p->UpperCaseChar(static_cast<uint8_t>(c)));
  }
  // 1 is yes, 0 is no and 2 is neither. Only Y and N count, in either case; the J of other
  // languages gives 2.
  struct YesNo {
    uint8_t character;
    uint8_t answer;
  } const kYesNo[] = {{'Y', 1}, {'y', 1}, {'N', 0}, {'n', 0}, {'J', 2}, {' ', 2}, {0x0D, 2}};
  for (const YesNo& c : kYesNo) {
    uint8_t answer = 9;
    ASSERT_TRUE(p->YesNoTest(c.character, &answer));
    EXPECT_EQ(c.answer, answer) << c.character;
  }
  EXPECT_FALSE(p->HasMessageFetchRoutine());
  EXPECT_FALSE(p->HasCriticalErrorHandler());
  std::string text;
  EXPECT_FALSE(p->GetCriticalErrorText(2, &text));
}

// Not only on the terminal: a SIGINT sent to a line-mode run that no stop
// handler takes is ignored too; where the console takes SIGINT as a stop
// signal, its handler stays.
void CountSignal(int) {}

TEST_F(HostPlatformTest, CtrlBreakIgnoredMeansSigintIgnoredWhereNothingTakesIt) {
  // The signal action belongs to the whole test process, so it is kept here and put back at the
  // end.
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  struct sigaction set {};
  // Sets a known start, since the process may have inherited an ignored SIGINT and the test would
  // then prove nothing.
  set.sa_handler = SIG_DFL;
  sigaction(SIGINT, &set, nullptr);
  auto p = Make();
  p->IgnoreCtrlBreak();
  EXPECT_TRUE(p->ctrlBreakIgnored());
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(SIG_IGN, now.sa_handler);
  EXPECT_EQ(0, raise(SIGINT));  // still here
  // With a handler in place the same call must leave it alone, so IgnoreCtrlBreak has to look at
  // the current action before it changes anything.
  set.sa_handler = CountSignal;
  sigaction(SIGINT, &set, nullptr);
  p->IgnoreCtrlBreak();
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(&CountSignal, now.sa_handler);
  sigaction(SIGINT, &before, nullptr);
}

TEST_F(HostPlatformTest, OnlyTheParseErrorTableIsThere) {
  auto p = Make();
  const DosMessageTable* parse = p->GetDosMessageTable(0x02);
  ASSERT_NE(nullptr, parse);
  EXPECT_FALSE(parse->fetchThroughRoutine);
  EXPECT_EQ(BuildMessageTable(0x02, DosParseErrorTexts()), parse->bytes);
  // The plus turns dl into an int, so that a failure prints a number and not a character.
  for (uint8_t dl : {0x00, 0x04, 0x06, 0x08}) EXPECT_EQ(nullptr, p->GetDosMessageTable(dl)) << +dl;
}

TEST_F(HostPlatformTest, HandlesWriteWithTheHostLineEnd) {
  auto p = Make();
  uint16_t written = 0;
  // A carriage return before a line feed is dropped, also when the two come in separate calls: the
  // one that ends "split\r" has to wait for the next piece. One followed by another character, as
  // in "lone\rCR", is written as it is.
  const std::string pieces[] = {"Line one\r\n", "split\r", "\nlone\rCR", "\r\n\r\n"};
  for (const std::string& piece : pieces) {
    ASSERT_TRUE(p->WriteHandle(1, reinterpret_cast<const uint8_t*>(piece.data()),
                               static_cast<uint16_t>(piece.size()), &written));
    // The count is of the bytes taken, not of those that reached the file: "split\r" counts as 6
    // although its carriage return is still held back.
    EXPECT_EQ(piece.size(), written);
  }
  p->WriteCharacter('!');
  EXPECT_EQ("Line one\nsplit\nlone\rCR\n\n!", Written());
  // Handle 5 is not open. The call must set the count, left at 4 by the last piece, to 0 and leave
  // error 6, invalid handle.
  EXPECT_FALSE(p->WriteHandle(5, reinterpret_cast<const uint8_t*>("x"), 1, &written));
  EXPECT_EQ(0, written);
  EXPECT_EQ(6, p->GetExtendedError());
  uint16_t info = 0;
  ASSERT_TRUE(p->GetDeviceInformation(1, &info));
  ASSERT_TRUE(p->SetDeviceInformation(1, static_cast<uint16_t>(info | 0x0100)));
  ASSERT_TRUE(p->GetDeviceInformation(1, &info));
  EXPECT_EQ(0x0100, info & 0x0100);
  EXPECT_FALSE(p->GetDeviceInformation(9, &info));
}

TEST_F(HostPlatformTest, AFailedWriteGivesAnExtendedError) {
  close(out);
  // A write to a descriptor opened only for reading fails, which stands in for any failing output.
  // The file is there because SetUp made it.
  out = open((dir / "out").c_str(), O_RDONLY | O_CLOEXEC);
  auto q = Make();
  uint16_t written = 7;
  EXPECT_FALSE(q->WriteHandle(1, reinterpret_cast<const uint8_t*>("x"), 1, &written));
  EXPECT_EQ(0, written);
  EXPECT_NE(0, q->GetExtendedError());
}

TEST_F(HostPlatformTest, DriveRequestsOnNoDisksFailAsInvalidDrive) {
  auto p = Make();
  AccessFlagBlock access;
  EXPECT_FALSE(p->GetAccessFlag(3, &access));
  // 0Fh is the DOS error for an invalid drive.
  EXPECT_EQ(0x0F, p->GetExtendedError());
  DiskRegisters r;
  EXPECT_FALSE(p->GetDriveParameters(0x80, &r));
  // The BIOS call returns the number of hard disks in DL, and here there are none.
  EXPECT_EQ(0, r.dl);
}

using HostPlatformDeathTest = HostPlatformTest;

// Each statement runs in a child process, so ending it leaves the test running. The patterns are
// anchored at both ends: the hook must run once, and any message comes after it.
TEST_F(HostPlatformDeathTest, EveryEndFinishesTheConsoleFirst) {
  EXPECT_EXIT(Make()->Exit(2), ::testing::ExitedWithCode(2), "^finish normal\n$");
  EXPECT_EXIT(Make()->Terminate(0), ::testing::ExitedWithCode(0), "^finish normal\n$");
  EXPECT_EXIT(Make()->JumpToReset(), ::testing::ExitedWithCode(0), "^finish reset\n$");
  EXPECT_EXIT(Make()->ConsoleQuit(3, HostEnding::kKeysExhausted), ::testing::ExitedWithCode(3),
              "^finish keys\nquelm: key script ended\n$");
  EXPECT_EXIT(Make()->ConsoleQuit(143, HostEnding::kSignal), ::testing::ExitedWithCode(143),
              "^finish signal\n$");
}

TEST_F(HostPlatformDeathTest, ASignalNoticedWhileFinishingStillFlushesAndTakesItsCode) {
  // The hook needs the platform that is being built with it, so it captures this pointer, which is
  // filled in after Make returns.
  HostPlatform* self = nullptr;
  auto p = Make("", 3, [&self](HostEnding) {
    std::fprintf(stderr, "finish\n");
    self->ConsoleQuit(143, HostEnding::kSignal);  // returns: the end is under way
    std::fprintf(stderr, "back\n");
  });
  self = p.get();
  // The signal's 143 replaces the 0 given to Exit. A single "finish" in the output shows that the
  // nested ConsoleQuit did not run the hook again.
  EXPECT_EXIT(p->Exit(0), ::testing::ExitedWithCode(143), "^finish\nback\n$");
}

// A line-mode run waits for no key: a stop signal that came before the
// first write ends the run at its next disk call, with nothing written; once
// the writing has begun, the pass is left to finish.
TEST_F(HostPlatformDeathTest, AStopSignalBeforeTheFirstWriteEndsAtTheNextDiskCall) {
  const std::filesystem::path image = dir / "a.img";
  MakeBlankImage(image, 10 * 4 * 17 * 512);
  HostDisks one;
  HostError error;
  DiskSpec spec;
  spec.path = image.string();
  spec.geometryGiven = true;
  spec.geometry = {10, 4, 17};
  ASSERT_TRUE(one.Open({spec}, &error)) << error.message;
  HostDosDrives noDrives(one);
  // The hook reads this through a reference, so the test can make a signal appear between two
  // calls without raising one.
  int pending = 0;
  HostConsoleHooks hooks{nullptr, [](HostEnding e) { std::fprintf(stderr, "finish %s\n",
                                                                  EndingName(e)); },
                         [&pending] { return pending; }};
  HostPlatform p(one, noDrives, screen, screen, hooks, HostDosSettings{"", 3, out, 2});
  // The second field is the sector, counted from 1: this is the first sector of drive 80h, and the
  // registers with 2 there, further down, name the one at byte 512.
  const DiskRegisters first{0, 1, 0, 0x80};
  uint8_t sector[512] = {};
  ASSERT_TRUE(p.ReadSectors(first, 1, sector));
  sector[0] = 0x55;
  pending = SIGTERM;
  const std::string said =
      "^finish signal\nquelm: stopped by SIGTERM; no partition table was written.\n$";
  // The exit code is 128 plus the signal number: 143 for SIGTERM (15), 130 for SIGINT (2).
  EXPECT_EXIT(p.ReadSectors(first, 1, sector), ::testing::ExitedWithCode(143), said);
  EXPECT_EXIT(p.WriteSectors(first, 1, sector), ::testing::ExitedWithCode(143), said);
  EXPECT_EXIT(p.VerifySectors(first, 17), ::testing::ExitedWithCode(143), said);
  pending = SIGINT;
  EXPECT_EXIT(p.ReadSectors(first, 1, sector), ::testing::ExitedWithCode(130),
              "^finish signal\nquelm: stopped by SIGINT; no partition table was written.\n$");
  // The children share the image file with this process, so a sector written by the attempt above
  // would show up here.
  EXPECT_EQ(std::string(1024, '\0'), FileBytes(image).substr(0, 1024));
  pending = 0;
  // Written in this process and not in a child, so from here on the platform knows that writing
  // has begun and a pending SIGHUP must not end the run.
  ASSERT_TRUE(p.WriteSectors(first, 1, sector));
  pending = SIGHUP;
  uint8_t back[512] = {};
  EXPECT_TRUE(p.ReadSectors(first, 1, back));
  EXPECT_TRUE(p.WriteSectors(DiskRegisters{0, 2, 0, 0x80}, 1, sector));
  EXPECT_EQ(0x55, static_cast<uint8_t>(FileBytes(image)[512]));
}

TEST_F(HostPlatformDeathTest, APendingCarriageReturnIsWrittenAtTheEnd) {
  auto p = Make();
  uint16_t written = 0;
  // The carriage return is held back here, as a line feed might follow. The child inherits it
  // along with the open file and its position, so its Exit puts it right after "end".
  ASSERT_TRUE(p->WriteHandle(1, reinterpret_cast<const uint8_t*>("end\r"), 4, &written));
  EXPECT_EXIT(p->Exit(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ("end\r", Written());
}

}  // namespace
}  // namespace quelm
