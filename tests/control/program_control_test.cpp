/*
 * Drives the program against a simulated machine and checks how it ends: the exit code, standard
 * error, the screen and what reached the disk. The end of a run arrives as a thrown FakeExit, so
 * whole runs go through RunToEnd, which turns that exception into a kind and a code. The later
 * tests call the ending functions directly on a model they fill by hand, without reading disks
 * first. Each case builds its own machine, because a run changes both the program's state and the
 * simulated disk.
 */
#include "control/program_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/test_support.h"

namespace quelm {
namespace {

// A code of -1 matches no expectation in these tests, so it marks a run that never ended properly.
// The kind alone cannot show that, since its default is also that of an ordinary exit.
struct Ended {
  FakeExit::Kind kind = FakeExit::Kind::kExit;
  int code = -1;
};

// The tail and the keys must be in place before RunProgram starts. The carriage return that ends a
// DOS command tail is added here, so callers leave it out. A plain return from RunProgram is
// recorded as a failure, but the caller still goes on with the default result.
Ended RunToEnd(FakeMachine& m, const std::string& tail, const std::string& keys = "") {
  m.platform.commandTail = tail + "\r";
  m.platform.SetKeys(keys);
  try {
    RunProgram(m.p());
  } catch (const FakeExit& e) {
    return Ended{e.kind, e.code};
  }
  ADD_FAILURE() << "RunProgram returned";
  return {};
}

// Puts one active partition of id 06h on cylinders 0 to 99. The disk must already have been added,
// as its heads and sectors shape the entry. This write does not count as a 'W' call: the status
// test uses it and still expects zero.
void GivePrimaryDos(FakePlatform& f, int disk = 0) {
  const FakeDisk& d = f.disks[disk];
  f.WriteDiskSector(disk, Chs{0, 0, 1},
                    MakeBootSector({WholeCylinders(0x06, 0, 99, d.heads, d.sectorsPerTrack, 0x80)}));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kInvalidParameter[] = "Invalid parameter\r\n";

struct ModeCase {
  const char* tail;
  bool primaryDos;
  const char* keys;
  int exitCode;
  const char* err;            // standard error, exactly
  // Empty when the run ends before a presentation is chosen, as after an invalid switch or /?.
  std::optional<Presentation> presentation;
};

// With /Q the code depends on the first disk and on what was asked: /STATUS /Q gives 2 with a
// primary DOS partition and 1 without, while 1 /PRI:5 /Q gives 0 because a creation was requested
// and the partition is there.
TEST(RunProgram, ModeSelectionAndExitCodes) {
  const auto kFull = Presentation::kFullScreen;
  const auto kStdout = Presentation::kLineModeToStdout;
  const auto kStderr = Presentation::kLineModeToStderr;
  const ModeCase kCases[] = {
      {"", false, "\x1b", 0, "", kFull},
      {"", true, "\x1b", 0, "", kFull},
      {" /Q", true, "\x1b", 2, "", kFull},
      {" /Q", false, "\x1b", 1, "", kFull},
      {" /STATUS", true, "", 0, "", kStdout},
      {" /STATUS /Q", true, "", 2, "", kStdout},
      {" /STATUS /Q", false, "", 1, "", kStdout},
      // A refused command line exits 64 in every mode, /Q included.
      {" /PRI:100", true, "", 64, kInvalidParameter, kStderr},
      {" /PRI:100 /Q", true, "", 64, kInvalidParameter, kStderr},
      {" /LOG:1 /EXT:2", false, "", 64, kInvalidParameter, kStderr},
      {" 1", true, "", 64, kInvalidParameter, kStderr},
      {" 1 /STATUS", true, "", 64, kInvalidParameter, kStderr},
      {" 1 /Q", true, "", 64, kInvalidParameter, kStderr},
      {" 2 /PRI:5", false, "", 64, kInvalidParameter, kStderr},
      {" 1 /PRI:5 /Q", true, "", 0, "", kStderr},
      {" /MBR /Q", true, "", 1, "", kStderr},
      {" /MBR 1 /PRI:5", false, "", 0, "", kStderr},
      {" /Q /X", true, "", 64, "Invalid switch - /X\r\n", std::nullopt},
      {" /X /Q", true, "", 64, "Invalid switch -  /X \r\n", std::nullopt},
      {" /?", true, "", 0, "", std::nullopt},
  };
  for (const ModeCase& c : kCases) {
    FakeMachine m;
    m.platform.AddDisk(615, 4, 17);
    if (c.primaryDos) GivePrimaryDos(m.platform);
    const Ended e = RunToEnd(m, c.tail, c.keys);
    SCOPED_TRACE(std::string("tail '") + c.tail + "'");
    EXPECT_EQ(FakeExit::Kind::kExit, e.kind);
    EXPECT_EQ(c.exitCode, e.code);
    EXPECT_EQ(c.err, m.platform.stderrText);
    EXPECT_EQ(c.presentation, m.platform.presentation);
    // Expected even of the runs that stop at an invalid switch or at /?, so it has to happen
    // before those ends.
    EXPECT_TRUE(m.platform.ctrlBreakIgnored);
  }
}

// With /Q every ordinary end reports the first disk as it stands in memory:
// ends before the tables were read find no primary DOS partition.
TEST(RunProgram, QuietExitCodeAtEveryOrdinaryEnd) {
  struct Case {
    const char* name;
    const char* tail;
    int disks;        // fixed disks present
    bool primaryDos;  // on the first disk
    bool network;
    int exitCode;
  };
  const Case kCases[] = {
      {"network refusal", " /Q", 1, true, true, 1},
      {"no fixed disk, interactive", " /Q", 0, false, false, 1},
      {"no fixed disk, status", " /STATUS /Q", 0, false, false, 1},
      {"no fixed disk, unattended", " 1 /PRI:5 /Q", 0, false, false, 1},
      {"disk number beyond the disks", " 2 /PRI:5 /Q", 1, true, false, 64},
      {"unattended makes the primary DOS partition", " 1 /PRI:5 /Q", 1, false, false, 0},
      {"unattended makes nothing", " 1 /EXT:5 /Q", 1, false, false, 1},
      {"unattended, already there", " 1 /PRI:5 /Q", 1, true, false, 0},
      {"boot code never reads the tables", " /MBR /Q", 1, true, false, 1},
      {"empty positional, no disk number", " /PRI:5; /Q", 1, true, false, 64},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    // The disks come first because GivePrimaryDos indexes them; a row with primaryDos set
    // therefore needs at least one disk.
    for (int d = 0; d < c.disks; ++d) m.platform.AddDisk(615, 4, 17);
    if (c.primaryDos) GivePrimaryDos(m.platform);
    // Both values are needed for the refusal. NetworkWithoutServerBitOrAnswerRuns shows that
    // changing either one lets the run go on.
    if (c.network) {
      m.platform.networkAl = 1;
      m.platform.networkBl = 0x40;
    }
    const Ended e = RunToEnd(m, c.tail);
    EXPECT_EQ(FakeExit::Kind::kExit, e.kind);
    EXPECT_EQ(c.exitCode, e.code);
  }
}

// A change made in the menus (partition 1 made active) ends in the restart,
// or with /Q in the exit code instead of the restart screen.
TEST(RunProgram, ChangesEndInTheRestartOrWithQuietExitInTheExitCode) {
  struct Case { const char* tail; FakeExit::Kind kind; int code; };
  const Case kCases[] = {
      {"", FakeExit::Kind::kReset, 0},
      {" /Q", FakeExit::Kind::kExit, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("tail '") + c.tail + "'");
    FakeMachine m;
    m.platform.AddDisk(615, 4, 17);
    const FakeDisk& d = m.platform.disks[0];
    // The entry is written without the active flag, unlike the one from GivePrimaryDos, so that
    // making partition 1 active is a real change.
    m.platform.WriteDiskSector(
        0, Chs{0, 0, 1}, MakeBootSector({WholeCylinders(0x06, 0, 99, d.heads, d.sectorsPerTrack)}));
    // The keys choose menu item 2, then partition 1, and leave with two Escapes; the final space
    // answers the restart screen.
    const Ended e = RunToEnd(m, c.tail, "2\r1\r\x1b\x1b ");
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(c.code, e.code);
    // Offset 446 is the first byte of the first partition entry, its active flag. It must be 80h
    // in both rows: /Q replaces the restart, not the write.
    EXPECT_EQ(0x80, m.platform.ReadDiskSector(0, Chs{0, 0, 1})[446]);
    EXPECT_EQ(c.kind == FakeExit::Kind::kReset,
              Contains(m.platform.ScreenText(), "System will now restart"));
  }
}

// A table write that fails at the end of the menus leaves its error screen
// up and the video mode as it is, instead of the restart screen.
TEST(RunProgram, AFailedWriteKeepsItsErrorScreenInsteadOfTheRestart) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  const FakeDisk& d = m.platform.disks[0];
  m.platform.WriteDiskSector(
      0, Chs{0, 0, 1}, MakeBootSector({WholeCylinders(0x06, 0, 99, d.heads, d.sectorsPerTrack)}));
  // The table is already in place, so the menus find a partition to change and the failure comes
  // when the run writes it back.
  m.platform.disks[0].failAllWrites = true;
  const Ended e = RunToEnd(m, "", "2\r1\r\x1b\x1b ");
  EXPECT_EQ(FakeExit::Kind::kExit, e.kind);
  EXPECT_EQ(0, e.code);
  EXPECT_TRUE(Contains(m.platform.ScreenText(), "Error reading fixed disk."));
  EXPECT_FALSE(Contains(m.platform.ScreenText(), "System will now restart"));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
}

TEST(RunProgram, InteractiveRunRestoresTheVideoMode) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  // Mode 7 differs from the default of 3 in savedVideoMode, so ending in 7 shows that the mode
  // found at the start was kept.
  m.platform.videoMode = 7;
  m.platform.initialVideoMode = 7;
  const Ended e = RunToEnd(m, "", "\x1b");
  EXPECT_EQ(0, e.code);
  EXPECT_EQ(7, m.platform.videoMode);
  EXPECT_EQ(0, m.platform.CountCalls('W'));
}

TEST(RunProgram, StatusModeKeepsTheModeAndWritesNothing) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  GivePrimaryDos(m.platform);
  const Ended e = RunToEnd(m, " /STATUS");
  EXPECT_EQ(0, e.code);
  EXPECT_TRUE(m.platform.modesSet.empty());
  EXPECT_EQ(0, m.platform.CountCalls('W'));
  // No keys were queued and none may be read, so a status run can finish with nobody at the
  // keyboard.
  EXPECT_EQ(0, m.platform.keysRead);
}

TEST(RunProgram, NetworkServerRefusesBeforeTheScreenIsTouched) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.networkAl = 1;
  m.platform.networkBl = 0x40;
  const Ended e = RunToEnd(m, "");
  EXPECT_EQ(0, e.code);
  EXPECT_EQ("Cannot QUELM with network loaded\r\n", m.platform.stderrText);
  EXPECT_TRUE(m.platform.modesSet.empty());
  // Line breaks are all that a blank screen yields as text, so finding no other character means
  // nothing was drawn.
  EXPECT_EQ(std::string::npos, m.platform.ScreenText().find_first_not_of("\n"));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
}

TEST(RunProgram, NetworkWithoutServerBitOrAnswerRuns) {
  for (auto [al, bl] : {std::pair<uint8_t, uint8_t>{0, 0x40}, {1, 0x80}}) {
    FakeMachine m;
    m.platform.AddDisk(615, 4, 17);
    m.platform.networkAl = al;
    m.platform.networkBl = bl;
    RunToEnd(m, "", "\x1b");
    EXPECT_EQ("", m.platform.stderrText);
  }
}

TEST(RunProgram, UnattendedModeIgnoresTheNetwork) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.networkAl = 1;
  m.platform.networkBl = 0x40;
  const Ended e = RunToEnd(m, " 1 /PRI:5");
  EXPECT_EQ(0, e.code);
  EXPECT_EQ("", m.platform.stderrText);
  // 80h here shows that the new primary partition was written and also made active.
  EXPECT_EQ(0x80, m.platform.ReadDiskSector(0, Chs{0, 0, 1})[446]);
}

TEST(RunProgram, OldDosIsRefused) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.version = DosVersion{4, 1};
  // The disk has no primary DOS partition, so an accepted /Q would give 1; the 0 below shows that
  // the version check comes before the options.
  const Ended e = RunToEnd(m, " /Q");
  EXPECT_EQ(0, e.code);  // the command line was never parsed
  EXPECT_EQ("Incorrect DOS version\r\n", m.platform.stderrText);
  EXPECT_FALSE(m.platform.presentation.has_value());
}

TEST(RunProgram, NoFixedDiskEndsWithCodeZero) {
  FakeMachine m;
  // The same end with /Q gives 1, as the quiet exit table above expects.
  const Ended e = RunToEnd(m, "");
  EXPECT_EQ(FakeExit::Kind::kExit, e.kind);
  EXPECT_EQ(0, e.code);
  EXPECT_TRUE(Contains(m.platform.ScreenText(), "No fixed disks present."));
}

TEST(RunProgram, YesAndNoCharactersAreLoaded) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  // The defaults are already Y and N, so they are overwritten first; otherwise the checks would
  // pass even if the run never loaded them.
  m.p().flags.yesChar = '?';
  m.p().flags.noChar = '?';
  RunToEnd(m, "", "\x1b");
  EXPECT_EQ('Y', m.p().flags.yesChar);
  EXPECT_EQ('N', m.p().flags.noChar);
}

// After a change a primary DOS partition gives 0, where FinalExitCode gives 2 for the same options
// and disk. No key is read, since the restart screen is skipped.
TEST(RestartSystem, QuietExitReportsTheFirstDisk) {
  for (bool primaryDos : {true, false}) {
    FakeMachine m;
    m.platform.AddDisk(615, 4, 17);
    if (primaryDos) m.p().model.disks[0].primary[0].systemId = 0x06;
    m.p().options.quietExit = 1;
    m.p().model.currentDisk = 0;
    try {
      RestartSystem(m.p());
      // Reached only if the call returns, which it must not do; FAIL also leaves the test at once.
      FAIL();
    } catch (const FakeExit& e) {
      EXPECT_EQ(FakeExit::Kind::kExit, e.kind);
      EXPECT_EQ(primaryDos ? 0 : 1, e.code);
    }
    EXPECT_EQ(0, m.platform.keysRead);
  }
}

struct RestartCase {
  uint8_t bootDrive;
  char letter;  // drive letter of the partition
  bool changed;
  bool withDiskette;  // screen message 58
  int disk = 0;       // the disk that holds the partition
};

// Boot drives count from 1 for A, so 3 is C and 4 is D. The diskette is asked for unless an
// unchanged partition carries the boot drive's letter: 4 with an unchanged D needs none, but 4
// with a changed D, or with only a C, does. Boot drive 1 asks for it even when a partition has the
// letter A.
TEST(RestartSystem, MessageDependsOnTheBootDrive) {
  const RestartCase kCases[] = {
      {1, 'C', false, true},  {3, 'C', false, false}, {3, 'C', true, true},
      {4, 'C', false, true},  {4, 'D', false, false}, {4, 'D', false, false, 1},
      {4, 'D', true, true, 1}, {1, 'A', false, true},
  };
  for (const RestartCase& c : kCases) {
    FakeMachine m;
    m.platform.AddDisk(615, 4, 17);
    m.platform.AddDisk(615, 4, 17);
    m.platform.bootDrive = c.bootDrive;
    // Set by hand because no disk is read here; two are needed for the rows whose partition lies
    // on the second disk.
    m.p().model.diskCount = 2;
    PartitionRecord& r = m.p().model.disks[c.disk].primary[1];
    r.systemId = 0x06;
    r.driveLetter = c.letter;
    r.changed = c.changed;
    m.platform.SetKeys(" ");
    try {
      RestartSystem(m.p());
      FAIL();
    } catch (const FakeExit& e) {
      EXPECT_EQ(FakeExit::Kind::kReset, e.kind);
    }
    const std::string screen = m.platform.ScreenText();
    EXPECT_TRUE(Contains(screen, "System will now restart"));
    EXPECT_EQ(c.withDiskette, Contains(screen, "Insert DOS system diskette in drive A:"))
        << int(c.bootDrive) << c.letter << c.changed << c.disk;
    EXPECT_EQ(1, m.platform.keysRead);
  }
}

// The word 1234h at 72h in the BIOS data area requests a warm start and is written either way.
// Only with an interrupt 15h handler present are the Ctrl and Alt bits (0Ch at 17h) set and the
// Del key (4Fh with scan code 53h) offered to it, as if Ctrl-Alt-Del had been pressed. A zero
// vector has nothing to call.
TEST(RebootMachine, WarmStartAndKeyboardIntercept) {
  for (uint32_t vector : {0u, 0xF000E987u}) {
    FakeMachine m;
    m.platform.interrupt15Vector = vector;
    try {
      RebootMachine(m.p());
      FAIL();
    } catch (const FakeExit& e) {
      EXPECT_EQ(FakeExit::Kind::kReset, e.kind);
    }
    using Word = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(std::vector<Word>{Word(0x72, 0x1234)}, m.platform.biosDataWords);
    if (vector == 0) {
      EXPECT_TRUE(m.platform.biosDataBytes.empty());
      EXPECT_TRUE(m.platform.keyboardIntercepts.empty());
    } else {
      using Byte = std::pair<uint16_t, uint8_t>;
      EXPECT_EQ(std::vector<Byte>{Byte(0x17, 0x0C)}, m.platform.biosDataBytes);
      EXPECT_EQ(std::vector<uint16_t>{0x4F53}, m.platform.keyboardIntercepts);
    }
  }
}

TEST(InternalError, DrawsMessageAndTerminatesWithSeventy) {
  FakeMachine m;
  try {
    InternalError(m.p());
    FAIL();
  } catch (const FakeExit& e) {
    // The kind differs from the ordinary exit that the other failures end in, so the two must not
    // be merged.
    EXPECT_EQ(FakeExit::Kind::kTerminate, e.kind);
    EXPECT_EQ(70, e.code);
  }
  EXPECT_TRUE(Contains(m.platform.ScreenText(), "Internal error"));
  EXPECT_EQ(0, m.platform.CountCalls('W'));
}

TEST(FinalExitCode, QuietExitTable) {
  struct Case { bool quiet, primaryDos, creating; int code; };
  const Case kCases[] = {{false, false, false, 0}, {false, true, true, 0},
                         {true, false, false, 1},  {true, false, true, 1},
                         {true, true, false, 2},   {true, true, true, 0}};
  for (const Case& c : kCases) {
    FakeMachine m;
    m.p().options.quietExit = c.quiet;
    m.p().options.createLogical = c.creating;
    // Disk 3 is made current and given a DOS partition as a decoy: code that looked at the current
    // disk would return 2 instead of 1 in the quiet row with nothing on the first disk. The call
    // must also leave disk 0 current.
    m.p().model.currentDisk = 3;
    // The third slot and id 01h show that the search goes beyond the first slot and beyond id 06h.
    if (c.primaryDos) m.p().model.disks[0].primary[2].systemId = 0x01;
    m.p().model.disks[3].primary[0].systemId = 0x06;  // only the first disk counts
    EXPECT_EQ(c.code, FinalExitCode(m.p()));
    EXPECT_EQ(0, m.p().model.currentDisk);
  }
}

// A refused command line says so in the exit code whatever /Q and the
// first disk say.
TEST(FinalExitCode, ARefusedCommandLineIs64) {
  for (bool quiet : {false, true}) {
    FakeMachine m;
    m.p().options.quietExit = quiet;
    // Without the refusal this disk would give 0, or 2 with /Q, so 64 has to win over both.
    m.p().model.disks[0].primary[0].systemId = 0x06;
    m.p().flags.commandLineRefused = 1;
    EXPECT_EQ(64, FinalExitCode(m.p()));
  }
}

}  // namespace
}  // namespace quelm
