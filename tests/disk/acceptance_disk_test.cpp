// Acceptance cases for the disk model, with every expected value worked out
// by hand from the disk layout rules rather than taken from the code: the
// BIOS calls made (in order), the bytes written, the letters and labels
// handed out, and the geometry the host gives an image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "control/disk_failure_screens.h"
#include "control/program_control.h"
#include "disk/disk_access.h"
#include "disk/disk_reader.h"
#include "disk/master_boot_code.h"
#include "disk/table_writer.h"
#include "formats/boot_record.h"
#include "host/host_disks.h"
#include "host/host_dos_drives.h"
#include "space/partition_maker.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

struct Span {
  uint16_t first, last;
};

// "R0:100/1/1" for a read of disk 0 at cylinder 100, head 1, sector 1.
std::string CallText(const DiskCall& c) {
  const Chs at = ChsOf(c.registers);
  std::string s(1, c.service);
  s += std::to_string(c.registers.dl - 0x80) + ":";
  if (c.service == 'P' || c.service == 'F') return s.substr(0, s.size() - 1) + (c.ok ? "" : "!");
  s += std::to_string(at.cylinder) + "/" + std::to_string(at.head) + "/" +
       std::to_string(at.sector);
  if (c.service == 'V') s += "x" + std::to_string(c.count);
  if (!c.ok) s += "!";
  return s;
}

// The calls of the given services, blank-separated.
std::string Trace(const FakePlatform& f, const std::string& services = "PRWV") {
  std::string out;
  for (const DiskCall& c : f.diskCalls) {
    if (services.find(c.service) == std::string::npos) continue;
    if (!out.empty()) out += ' ';
    out += CallText(c);
  }
  return out;
}

uint32_t Le32(const uint8_t* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Expected 16 bytes of an entry.
std::vector<uint8_t> EntryBytes(uint8_t boot, uint8_t sh, uint8_t ss, uint16_t sc, uint8_t id,
                                uint8_t eh, uint8_t es, uint16_t ec, uint32_t rel,
                                uint32_t count) {
  return {boot,
          sh,
          static_cast<uint8_t>((ss & 0x3F) | ((sc >> 2) & 0xC0)),
          static_cast<uint8_t>(sc & 0xFF),
          id,
          eh,
          static_cast<uint8_t>((es & 0x3F) | ((ec >> 2) & 0xC0)),
          static_cast<uint8_t>(ec & 0xFF),
          static_cast<uint8_t>(rel),
          static_cast<uint8_t>(rel >> 8),
          static_cast<uint8_t>(rel >> 16),
          static_cast<uint8_t>(rel >> 24),
          static_cast<uint8_t>(count),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 24)};
}

std::vector<uint8_t> EntryAt(const Sector& s, int slot) {
  const uint8_t* e = TableEntry(s.data(), slot);
  return std::vector<uint8_t>(e, e + kPartitionEntrySize);
}

const std::vector<uint8_t> kZeroEntry(16, 0);

class Rig : public ::testing::Test {
 public:
  FakeMachine m;
  DiskModel& model() { return m.p().model; }
  FakePlatform& f() { return m.platform; }
  int AddDisk(uint16_t c, uint16_t h, uint8_t s, std::initializer_list<EntrySpec> mbr,
              bool signature = true) {
    const int d = f().AddDisk(c, h, s);
    f().WriteDiskSector(d, Chs{0, 0, 1}, MakeBootSector(mbr, signature));
    return d;
  }
  void Put(int d, uint16_t cylinder, std::initializer_list<EntrySpec> entries) {
    f().WriteDiskSector(d, Chs{cylinder, 0, 1}, MakeBootSector(entries));
  }
  // A chain of `drives` DOS drives of 20 cylinders each from cylinder 100 of a
  // 615/4/17 disk, each record linking to the next.
  void PutChain(int d, int drives) {
    for (int i = 0; i < drives; ++i) {
      const uint16_t first = static_cast<uint16_t>(100 + 20 * i);
      if (i < drives - 1)
        Put(d, first,
            {LogicalDriveEntry(0x01, first, first + 19, 4, 17),
             ExtendedLinkEntry(first + 20, first + 39, 100, 4, 17)});
      else
        Put(d, first, {LogicalDriveEntry(0x01, first, first + 19, 4, 17)});
    }
  }
  void Read() {
    for (DiskRecord& d : model().disks) d.diskUsable = 1;
    ASSERT_TRUE(ReadDiskGeometry(m.p()));
    ReadAllDisks(m.p());
  }
  bool ScreenHas(const std::string& text) {
    return f().ScreenText().find(text) != std::string::npos;
  }
};

// --- BIOS access ------------------------------------------------------------

TEST(AcceptanceDiskAccess, RegisterPacking) {
  struct Case {
    uint16_t cylinder;
    uint8_t head, sector, drive;
    uint8_t ch, cl, dh, dl;
  };
  const Case kCases[] = {
      {300, 2, 5, 0x80, 0x2C, 0x45, 2, 0x80},  // bits 8-9 = 01 into CL bit 6
      {0, 0, 1, 0x80, 0x00, 0x01, 0, 0x80},
      {255, 3, 17, 0x81, 0xFF, 0x11, 3, 0x81},
      {256, 0, 1, 0x80, 0x00, 0x41, 0, 0x80},
      {512, 0, 1, 0x80, 0x00, 0x81, 0, 0x80},
      {1023, 254, 63, 0x87, 0xFF, 0xFF, 254, 0x87},
      {1024, 1, 9, 0x80, 0x00, 0x09, 1, 0x80},  // bit 10 is dropped
      {1324, 0, 1, 0x80, 0x2C, 0x41, 0, 0x80},  // 1324 = 1024 + 300
  };
  for (const Case& c : kCases) {
    const DiskRegisters r = PackDiskRegisters(c.cylinder, c.head, c.sector, c.drive);
    EXPECT_EQ(c.ch, r.ch) << c.cylinder;
    EXPECT_EQ(c.cl, r.cl) << c.cylinder;
    EXPECT_EQ(c.dh, r.dh) << c.cylinder;
    EXPECT_EQ(c.dl, r.dl) << c.cylinder;
  }
}

TEST_F(Rig, ReadSectorPassesCylinder300InChAndCl) {
  f().AddDisk(615, 4, 17);
  ASSERT_TRUE(ReadSector(m.p(), 300, 0, 3, 7));
  ASSERT_EQ(1u, f().diskCalls.size());
  const DiskCall& c = f().diskCalls[0];
  EXPECT_EQ('R', c.service);
  EXPECT_EQ(0x2C, c.registers.ch);
  EXPECT_EQ(0x47, c.registers.cl);
  EXPECT_EQ(3, c.registers.dh);
  EXPECT_EQ(0x80, c.registers.dl);
  EXPECT_EQ(1, c.count);
}

TEST_F(Rig, DriveParametersCountTable) {
  struct Case {
    int disks;
    int reported;  // -1: the real number
    bool ok;
    int diskCount;
  };
  const Case kCases[] = {{1, -1, true, 1}, {2, 12, true, 8}, {0, 0, false, 0}, {0, -1, false, 0},
                         {8, -1, true, 8}};
  for (const Case& c : kCases) {
    FakeMachine fresh;
    for (int i = 0; i < c.disks; ++i) fresh.platform.AddDisk(615, 4, 17);
    if (c.reported >= 0) fresh.platform.reportedDiskCount = static_cast<uint8_t>(c.reported);
    DiskRegisters out;
    EXPECT_EQ(c.ok, GetDriveParameters(fresh.p(), 0x80, &out)) << c.disks << "/" << c.reported;
    if (c.ok) {
      EXPECT_EQ(c.diskCount, fresh.p().model.diskCount) << c.reported;
    }
    // Screen message 73 is the caller's to show.
    const bool shown =
        fresh.platform.ScreenText().find("No fixed disks present.") != std::string::npos;
    EXPECT_FALSE(shown) << c.disks << "/" << c.reported;
  }
}

TEST_F(Rig, VerifyAndTestWriteAttempts) {
  struct Case {
    int failures;  // attempts that fail; -1 for ever
    bool ok;
    int calls;
  };
  const Case kCases[] = {{0, true, 1}, {1, true, 2}, {2, true, 3}, {3, false, 3}, {-1, false, 3}};
  for (const Case& c : kCases) {
    FakeMachine fresh;
    fresh.platform.AddDisk(615, 4, 17);
    ASSERT_TRUE(ReadDiskGeometry(fresh.p()));
    fresh.platform.diskCalls.clear();
    fresh.platform.disks[0].failVerifies[Chs{40, 2, 1}] = c.failures;
    EXPECT_EQ(c.ok, VerifyTrack(fresh.p(), 40, 2)) << c.failures;
    EXPECT_EQ(c.calls, fresh.platform.CountCalls('V')) << c.failures;
    for (const DiskCall& call : fresh.platform.diskCalls)
      EXPECT_EQ("V0:40/2/1x17" + std::string(call.ok ? "" : "!"), CallText(call));
  }
  // Test write: three attempts at sector 1 of the track, from sectorBuffer.
  for (bool fails : {false, true}) {
    FakeMachine fresh;
    fresh.platform.AddDisk(615, 4, 17);
    ASSERT_TRUE(ReadDiskGeometry(fresh.p()));
    fresh.platform.diskCalls.clear();
    if (fails) fresh.platform.disks[0].failWrites.insert(Chs{40, 2, 1});
    fresh.p().model.sectorBuffer.fill(0xF6);
    EXPECT_EQ(!fails, TestWriteTrack(fresh.p(), 40, 2));
    EXPECT_EQ(fails ? "W0:40/2/1! W0:40/2/1! W0:40/2/1!" : "W0:40/2/1", Trace(fresh.platform));
    if (!fails) {
      EXPECT_EQ(0xF6, fresh.platform.ReadDiskSector(0, Chs{40, 2, 1})[511]);
    }
  }
}

TEST_F(Rig, FailedReadMarksDiskUnusableOnce) {
  AddDisk(615, 4, 17, {});
  ASSERT_TRUE(ReadDiskGeometry(m.p()));
  f().disks[0].failReads.insert(Chs{5, 1, 3});
  f().diskCalls.clear();
  f().grid[3][7].character = 'X';
  f().grid[24][79].character = 'Y';
  EXPECT_FALSE(ReadSector(m.p(), 5, 0, 1, 3));
  EXPECT_NE(std::string::npos, f().ScreenText().find_first_of("XY"));  // the caller clears
  ShowDiskFailure(m.p(), DiskFailure::kReadFailed);
  EXPECT_EQ(std::string::npos, f().ScreenText().find_first_of("XY"));
  EXPECT_EQ("R0:5/1/3!", Trace(f()));
  EXPECT_EQ(0, model().disks[0].diskUsable);
}

TEST_F(Rig, FailedBootSectorWriteShowsMessage74AndKeepsUsable) {
  AddDisk(615, 4, 17, {});
  ASSERT_TRUE(ReadDiskGeometry(m.p()));
  m.p().flags.restoreVideoOnExit = 1;
  f().disks[0].failWrites.insert(Chs{7, 0, 1});
  f().diskCalls.clear();
  f().grid[0][0].character = 'X';
  EXPECT_FALSE(WriteBootSector(m.p(), 7, 0));
  EXPECT_NE(std::string::npos, f().ScreenText().find('X'));  // the caller shows the error
  ShowWriteError(m.p());
  EXPECT_EQ(std::string::npos, f().ScreenText().find('X'));
  EXPECT_EQ("W0:7/0/1!", Trace(f()));
  EXPECT_TRUE(ScreenHas("Error reading fixed disk."));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
  EXPECT_EQ(1, model().disks[0].diskUsable);
}

// --- Formats ----------------------------------------------------------------

TEST(AcceptanceBootRecord, EntryCodecTable) {
  struct Case {
    uint8_t byte2, byte3;
    uint8_t sector;
    uint16_t cylinder;
  };
  const Case kCases[] = {{0x41, 0x05, 1, 261}, {0xFF, 0xFF, 63, 1023}, {0x01, 0x00, 1, 0},
                         {0x91, 0x2C, 17, 556}, {0xC1, 0x00, 1, 768}};
  for (const Case& c : kCases) {
    uint8_t entry[16] = {0x80, 1, c.byte2, c.byte3, 0x06, 3, c.byte2, c.byte3,
                         0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    PartitionRecord r;
    DecodePartitionEntry(entry, &r);
    EXPECT_EQ(c.sector, r.startSector) << int(c.byte2);
    EXPECT_EQ(c.cylinder, r.startCylinder) << int(c.byte2);
    EXPECT_EQ(c.sector, r.endSector) << int(c.byte2);
    EXPECT_EQ(c.cylinder, r.endCylinder) << int(c.byte2);
    EXPECT_EQ(0x44332211u, r.relativeSectors);
    EXPECT_EQ(0x88776655u, r.sectorCount);
    uint8_t back[16] = {};
    EncodePartitionEntry(r, back);
    EXPECT_EQ(0, std::memcmp(entry, back, 16)) << int(c.byte2);
  }
}

TEST(AcceptanceBootRecord, ImageLayout) {
  const Sector& image = MasterBootCodeImage();
  const char* kMessages[] = {"Invalid partition table", "Error loading operating system",
                             "Missing operating system"};
  size_t at = 139;
  for (const char* text : kMessages) {
    EXPECT_EQ(0, std::memcmp(image.data() + at, text, std::strlen(text) + 1)) << text;
    at += std::strlen(text) + 1;
  }
  EXPECT_EQ(219u, at);
  for (size_t i = 219; i < 510; ++i) EXPECT_EQ(0, image[i]) << i;
  EXPECT_EQ(0x55, image[510]);
  EXPECT_EQ(0xAA, image[511]);
}

// --- Reading ----------------------------------------------------------------

TEST_F(Rig, GeometryOfSeveralDisks) {
  f().AddDisk(615, 4, 17);
  f().AddDisk(1024, 255, 63);
  f().AddDisk(1024, 16, 63);
  Read();
  EXPECT_EQ("P0 P0 P1 P2", Trace(f(), "P"));
  struct Expect {
    uint16_t c, h;
    uint8_t s;
    uint16_t mb;
  };
  const Expect kDisks[] = {{615, 4, 17, 20}, {1024, 255, 63, 8033}, {1024, 16, 63, 504}};
  for (int i = 0; i < 3; ++i) {
    const DiskRecord& d = model().disks[i];
    EXPECT_EQ(kDisks[i].c, d.cylinders) << i;
    EXPECT_EQ(kDisks[i].h, d.heads) << i;
    EXPECT_EQ(kDisks[i].s, d.sectorsPerTrack) << i;
    EXPECT_EQ(kDisks[i].mb, d.totalMbytes) << i;
  }
  EXPECT_EQ(3, model().diskCount);
}

TEST_F(Rig, GeometryFailureOnSecondDisk) {
  f().AddDisk(615, 4, 17);
  f().AddDisk(615, 4, 17);
  f().disks[1].failParameters = true;
  for (DiskRecord& d : model().disks) d.diskUsable = 1;
  EXPECT_FALSE(ReadDiskGeometryAndShowFailure(m.p()));
  EXPECT_EQ(1, model().disks[0].diskUsable);
  EXPECT_EQ(0, model().disks[1].diskUsable);
  EXPECT_TRUE(ScreenHas("No fixed disks present."));
}

TEST_F(Rig, NoDisksKeepsTheMessageVisible) {
  m.p().flags.restoreVideoOnExit = 1;
  EXPECT_FALSE(ReadDiskGeometryAndShowFailure(m.p()));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
  EXPECT_TRUE(ScreenHas("No fixed disks present."));
}

TEST_F(Rig, NoSignatureGivesEmptyDiskWithImage) {
  AddDisk(615, 4, 17, {WholeCylinders(0x06, 0, 99, 4, 17, 0x80)}, false);
  Read();
  for (const PartitionRecord& r : model().disks[0].primary) {
    EXPECT_EQ(0, r.systemId);
    EXPECT_EQ(0u, r.sectorCount);
  }
  EXPECT_EQ(MasterBootCodeImage(), model().disks[0].bootRecord.bytes);
  EXPECT_EQ('C', model().nextDriveLetter);
}

// Two disks each with a DOS partition and two DOS logical drives: the exact
// reads of the three passes and the letters.
TEST_F(Rig, TwoDisksReadOrderAndLetters) {
  for (int d = 0; d < 2; ++d) {
    AddDisk(615, 4, 17,
            {WholeCylinders(0x06, 0, 99, 4, 17, 0x80), WholeCylinders(0x05, 100, 614, 4, 17)});
    Put(d, 100,
        {LogicalDriveEntry(0x04, 100, 199, 4, 17), ExtendedLinkEntry(200, 299, 100, 4, 17)});
    Put(d, 200, {LogicalDriveEntry(0x01, 200, 299, 4, 17)});
  }
  Read();
  EXPECT_EQ(
      "R0:0/0/1 R1:0/0/1 "
      "R0:0/0/1 R0:100/0/1 R0:100/1/1 R0:100/0/1 R0:200/0/1 R0:200/1/1 R0:200/0/1 "
      "R1:0/0/1 R1:100/0/1 R1:100/1/1 R1:100/0/1 R1:200/0/1 R1:200/1/1 R1:200/0/1",
      Trace(f(), "RW"));
  EXPECT_EQ('C', model().disks[0].primary[0].driveLetter);
  EXPECT_EQ('D', model().disks[1].primary[0].driveLetter);
  EXPECT_EQ('E', model().disks[0].logical[0].driveLetter);
  EXPECT_EQ('F', model().disks[0].logical[1].driveLetter);
  EXPECT_EQ('G', model().disks[1].logical[0].driveLetter);
  EXPECT_EQ('H', model().disks[1].logical[1].driveLetter);
  EXPECT_EQ(0, model().disks[0].logical[2].systemId);
  const PartitionRecord& l0 = model().disks[0].logical[0];
  EXPECT_EQ(100, l0.startCylinder);
  EXPECT_EQ(199, l0.endCylinder);
  EXPECT_EQ(1, l0.startHead);
  EXPECT_EQ(17u, l0.relativeSectors);
  EXPECT_EQ(3, l0.mbytes);      // 100 cylinders x 68 sectors = 6800 sectors
  EXPECT_EQ(19, l0.percent);    // 100 of 515 cylinders: 19.4
  for (int i = 0; i < 2; ++i)
    for (const PartitionRecord& r : model().disks[i].primary) EXPECT_EQ(0, r.changed);
  EXPECT_EQ('I', model().nextDriveLetter);
}

TEST_F(Rig, LetterOrderWithActiveAndNonActivePartitions) {
  struct Case {
    const char* name;
    uint8_t boot0, boot2, boot3;
    char slot0, slot2, slot3, logical, disk1;
  };
  // Disk 0: DOS slots 0, 2 and 3, extended slot 1 with one DOS drive.
  // Disk 1: one DOS partition.
  const Case kCases[] = {
      {"none active", 0, 0, 0, 'C', 'F', 'G', 'E', 'D'},
      {"slot 2 active", 0, 0x80, 0, 'F', 'C', 'G', 'E', 'D'},
      {"slot 0 active", 0x80, 0, 0, 'C', 'F', 'G', 'E', 'D'},
      {"slot 3 active", 0, 0, 0x80, 'F', 'G', 'C', 'E', 'D'},
      {"slots 2 and 3 active", 0, 0x80, 0x80, 'G', 'C', 'F', 'E', 'D'},
  };
  for (const Case& c : kCases) {
    FakeMachine fresh;
    FakePlatform& fp = fresh.platform;
    fp.AddDisk(615, 4, 17);
    fp.WriteDiskSector(0, Chs{0, 0, 1},
                       MakeBootSector({WholeCylinders(0x01, 0, 49, 4, 17, c.boot0),
                                       WholeCylinders(0x05, 100, 614, 4, 17),
                                       WholeCylinders(0x04, 50, 79, 4, 17, c.boot2),
                                       WholeCylinders(0x06, 80, 99, 4, 17, c.boot3)}));
    fp.WriteDiskSector(0, Chs{100, 0, 1},
                       MakeBootSector({LogicalDriveEntry(0x06, 100, 614, 4, 17)}));
    fp.AddDisk(615, 4, 17);
    fp.WriteDiskSector(1, Chs{0, 0, 1}, MakeBootSector({WholeCylinders(0x06, 0, 614, 4, 17)}));
    ASSERT_TRUE(ReadDiskGeometry(fresh.p()));
    ReadAllDisks(fresh.p());
    const DiskRecord& d0 = fresh.p().model.disks[0];
    EXPECT_EQ(c.slot0, d0.primary[0].driveLetter) << c.name;
    EXPECT_EQ(c.slot2, d0.primary[2].driveLetter) << c.name;
    EXPECT_EQ(c.slot3, d0.primary[3].driveLetter) << c.name;
    EXPECT_EQ(c.logical, d0.logical[0].driveLetter) << c.name;
    EXPECT_EQ(c.disk1, fresh.p().model.disks[1].primary[0].driveLetter) << c.name;
  }
}

TEST_F(Rig, LinkOnlyRecordConsumesNoLogicalRecord) {
  AddDisk(615, 4, 17,
          {WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 614, 4, 17)});
  Put(0, 100, {EntrySpec{}, ExtendedLinkEntry(200, 299, 100, 4, 17)});
  Put(0, 200, {LogicalDriveEntry(0x06, 200, 299, 4, 17), ExtendedLinkEntry(300, 399, 100, 4, 17)});
  Put(0, 300, {LogicalDriveEntry(0x01, 300, 399, 4, 17)});
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_EQ(200, d.logical[0].startCylinder);
  EXPECT_EQ('D', d.logical[0].driveLetter);
  EXPECT_EQ(300, d.logical[1].startCylinder);
  EXPECT_EQ('E', d.logical[1].driveLetter);
  EXPECT_EQ(0, d.logical[2].systemId);
  EXPECT_EQ(
      "R0:0/0/1 R0:0/0/1 R0:100/0/1 R0:200/0/1 R0:200/1/1 R0:200/0/1 R0:300/0/1 R0:300/1/1 "
      "R0:300/0/1",
      Trace(f(), "R"));
}

TEST_F(Rig, ForeignLogicalDriveHasBlankLetter) {
  AddDisk(615, 4, 17,
          {WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 614, 4, 17)});
  Put(0, 100, {LogicalDriveEntry(0x07, 100, 199, 4, 17), ExtendedLinkEntry(200, 299, 100, 4, 17)});
  Put(0, 200, {LogicalDriveEntry(0x01, 200, 299, 4, 17)});
  Read();
  EXPECT_EQ(' ', model().disks[0].logical[0].driveLetter);
  EXPECT_EQ('D', model().disks[0].logical[1].driveLetter);
}

TEST_F(Rig, LettersStopAtZ) {
  // Disk 0: a DOS partition and 23 DOS drives; disk 1: a DOS partition.
  AddDisk(615, 4, 17,
          {WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 614, 4, 17)});
  PutChain(0, 23);
  AddDisk(615, 4, 17, {WholeCylinders(0x06, 0, 614, 4, 17)});
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_EQ('C', d.primary[0].driveLetter);
  EXPECT_EQ('D', model().disks[1].primary[0].driveLetter);
  for (int i = 0; i < 22; ++i) EXPECT_EQ('E' + i, d.logical[i].driveLetter) << i;
  EXPECT_EQ(' ', d.logical[22].driveLetter);
  EXPECT_STREQ("", d.logical[22].volumeLabel);
  EXPECT_STREQ("UNKNOWN ", d.logical[22].fileSystemLabel);
}

TEST_F(Rig, LabelsFromDos) {
  struct Case {
    const char* name;
    bool known, accessible, mediaId;
    const char* type;
    const char* volume;
    uint16_t lastCylinder;  // of the partition, from cylinder 0, 4 x 17
    const char* wantVolume;
    const char* wantType;
  };
  const Case kCases[] = {
      {"8.3 label", true, true, true, "FAT16   ", "DATA1234.567", 614, "DATA1234567", "FAT16"},
      {"no extension", true, true, true, "FAT12   ", "NOEXT", 99, "NOEXT", "FAT12"},
      {"short ext", true, true, true, "FAT12   ", "AB.C", 99, "ABC", "FAT12"},
      {"blank type", true, true, true, "        ", "", 99, "", ""},
      {"inner blank", true, true, true, "MY FS   ", "", 99, "", "MY FS"},
      // 481 cylinders x 68 - 17 = 32691 sectors: above 32680.
      {"no media id, big", true, true, false, "", "VOL", 480, "VOL", "FAT16   "},
      // 481 - 1 cylinders: 32623 sectors.
      {"no media id, small", true, true, false, "", "", 479, "", "FAT12   "},
      {"not accessible", true, false, true, "FAT16   ", "VOL", 99, "", "UNKNOWN "},
      {"unknown to DOS", false, false, false, "", "", 99, "", "UNKNOWN "},
  };
  for (const Case& c : kCases) {
    FakeMachine fresh;
    fresh.platform.AddDisk(615, 4, 17);
    fresh.platform.WriteDiskSector(
        0, Chs{0, 0, 1}, MakeBootSector({WholeCylinders(0x06, 0, c.lastCylinder, 4, 17)}));
    fresh.platform.drives.clear();
    if (c.known) {
      FakeDrive drive;
      drive.accessible = c.accessible;
      drive.hasMediaId = c.mediaId;
      drive.fileSystemType = c.type;
      drive.volumeName = c.volume;
      fresh.platform.drives['C'] = drive;
    }
    ASSERT_TRUE(ReadDiskGeometry(fresh.p()));
    ReadAllDisks(fresh.p());
    const PartitionRecord& r = fresh.p().model.disks[0].primary[0];
    EXPECT_STREQ(c.wantVolume, r.volumeLabel) << c.name;
    EXPECT_STREQ(c.wantType, r.fileSystemLabel) << c.name;
  }
}

TEST_F(Rig, LogicalDriveLabelsAndRemote) {
  AddDisk(615, 4, 17,
          {WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 614, 4, 17)});
  Put(0, 100, {LogicalDriveEntry(0x06, 100, 199, 4, 17), ExtendedLinkEntry(200, 299, 100, 4, 17)});
  Put(0, 200, {LogicalDriveEntry(0x06, 200, 299, 4, 17), ExtendedLinkEntry(300, 399, 100, 4, 17)});
  Put(0, 300, {LogicalDriveEntry(0x06, 300, 399, 4, 17)});
  f().drives.clear();
  FakeDrive plain;
  plain.fileSystemType = "FAT16   ";
  plain.volumeName = "LOGI.CAL";
  f().drives['D'] = plain;
  FakeDrive remote = plain;
  remote.remote = true;
  f().drives['E'] = remote;
  FakeDrive noId = plain;
  noId.hasMediaId = false;
  noId.volumeName = "";
  f().drives['F'] = noId;
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_STREQ("LOGICAL", d.logical[0].volumeLabel);
  EXPECT_STREQ("FAT16", d.logical[0].fileSystemLabel);
  EXPECT_STREQ("* Remote * ", d.logical[1].volumeLabel);
  EXPECT_STREQ("", d.logical[2].volumeLabel);
  // 100 x 68 - 17 = 6783 sectors.
  EXPECT_STREQ("FAT12   ", d.logical[2].fileSystemLabel);
}

TEST_F(Rig, MasterBootRecordReadFailureStopsReading) {
  AddDisk(615, 4, 17,
          {WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 614, 4, 17)});
  Put(0, 100, {LogicalDriveEntry(0x06, 100, 199, 4, 17)});
  AddDisk(615, 4, 17, {WholeCylinders(0x06, 0, 614, 4, 17)});
  AddDisk(615, 4, 17, {WholeCylinders(0x06, 0, 614, 4, 17)});
  f().disks[1].failReads.insert(Chs{0, 0, 1});
  Read();
  EXPECT_EQ("R0:0/0/1 R1:0/0/1!", Trace(f(), "RW"));
  EXPECT_EQ('C', model().disks[0].primary[0].driveLetter);
  EXPECT_EQ(0, model().disks[0].logical[0].systemId);
  EXPECT_EQ(1, model().disks[0].diskUsable);
  EXPECT_EQ(0, model().disks[1].diskUsable);
  EXPECT_EQ(0, model().disks[2].diskUsable);  // never read: not written either
  EXPECT_EQ(0, model().disks[2].primary[0].systemId);
}

TEST_F(Rig, ChainReadFailures) {
  struct Case {
    const char* name;
    Chs fail;
    uint8_t secondDrive;  // systemId of logical record 1
  };
  const Case kCases[] = {{"second record", Chs{200, 0, 1}, 0},
                         {"first sector of a drive", Chs{100, 1, 1}, 6}};
  for (const Case& c : kCases) {
    FakeMachine fresh;
    FakePlatform& fp = fresh.platform;
    fp.AddDisk(615, 4, 17);
    fp.WriteDiskSector(0, Chs{0, 0, 1},
                       MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17),
                                       WholeCylinders(0x05, 100, 614, 4, 17)}));
    fp.WriteDiskSector(0, Chs{100, 0, 1},
                       MakeBootSector({LogicalDriveEntry(0x06, 100, 199, 4, 17),
                                       ExtendedLinkEntry(200, 299, 100, 4, 17)}));
    fp.WriteDiskSector(0, Chs{200, 0, 1},
                       MakeBootSector({LogicalDriveEntry(0x06, 200, 299, 4, 17)}));
    fp.disks[0].failReads.insert(c.fail);
    ASSERT_TRUE(ReadDiskGeometry(fresh.p()));
    ReadAllDisks(fresh.p());
    const DiskRecord& d = fresh.p().model.disks[0];
    EXPECT_EQ(6, d.logical[0].systemId) << c.name;
    EXPECT_EQ(c.secondDrive, d.logical[1].systemId) << c.name;
    EXPECT_EQ(0, d.diskUsable) << c.name;
  }
}

TEST_F(Rig, ChainOddities) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, Sector>> records;
    std::vector<Span> want;  // logical records 0.. in order
  };
  const auto drive = [](uint16_t a, uint16_t b) { return LogicalDriveEntry(0x06, a, b, 4, 17); };
  const auto link = [](uint16_t a, uint16_t b) { return ExtendedLinkEntry(a, b, 100, 4, 17); };
  // Every entry of a record counts its sectors from that record.
  EntrySpec second = drive(150, 199);
  second.relativeSectors += 50 * 4 * 17;
  const Case kCases[] = {
      // No signature: no drive from it, but its link is still followed.
      {"unsigned record with a link",
       {{100, MakeBootSector({drive(100, 199), link(200, 299)}, false)},
        {200, MakeBootSector({drive(200, 299)})}},
       {{200, 299}}},
      // A later drive entry of the same record overwrites the earlier one.
      {"two drive entries",
       {{100, MakeBootSector({drive(100, 149), link(200, 299), second})},
        {200, MakeBootSector({drive(200, 299)})}},
       {{150, 199}, {200, 299}}},
      // The link may sit in any entry; the first 05h entry is taken.
      {"link in entry 4",
       {{100, MakeBootSector({drive(100, 199), EntrySpec{}, EntrySpec{}, link(200, 299)})},
        {200, MakeBootSector({drive(200, 299)})}},
       {{100, 199}, {200, 299}}},
      // A record that links to itself must not hang the reader.
      {"self link", {{100, MakeBootSector({drive(100, 199), link(100, 199)})}}, {{100, 199}}},
      {"loop of two",
       {{100, MakeBootSector({drive(100, 199), link(200, 299)})},
        {200, MakeBootSector({drive(200, 299), link(100, 199)})}},
       {{100, 199}, {200, 299}}},
      {"link-only loop", {{100, MakeBootSector({EntrySpec{}, link(100, 199)})}}, {}},
  };
  for (const Case& c : kCases) {
    FakeMachine fresh;
    FakePlatform& fp = fresh.platform;
    fp.AddDisk(615, 4, 17);
    fp.WriteDiskSector(0, Chs{0, 0, 1},
                       MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17),
                                       WholeCylinders(0x05, 100, 614, 4, 17)}));
    for (const auto& [cylinder, sector] : c.records) fp.WriteDiskSector(0, Chs{cylinder, 0, 1}, sector);
    ASSERT_TRUE(ReadDiskGeometry(fresh.p()));
    ReadAllDisks(fresh.p());
    const DiskRecord& d = fresh.p().model.disks[0];
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(c.want[i].first, d.logical[i].startCylinder) << c.name << " " << i;
      EXPECT_EQ(c.want[i].last, d.logical[i].endCylinder) << c.name << " " << i;
    }
    // No copies of a looping chain.
    EXPECT_EQ(0, d.logical[c.want.size()].systemId) << c.name;
    EXPECT_LT(fp.CountCalls('R'), 200) << c.name;
  }
}

TEST_F(Rig, ChainLongerThan23Drives) {
  AddDisk(615, 4, 17,
          {WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 614, 4, 17)});
  PutChain(0, 25);
  Read();
  const DiskRecord& d = model().disks[0];
  for (int i = 0; i < 23; ++i) EXPECT_EQ(100 + 20 * i, d.logical[i].startCylinder) << i;
  // The scratch record is never a drive.
  EXPECT_EQ(0, d.logical[23].systemId);
  EXPECT_EQ('C' + 24, model().nextDriveLetter);
}

// --- Writing ----------------------------------------------------------------

class WriterRig : public Rig {
 public:
  // 615 x 16 x 63: DOS partition 0-99, extended 100-614, no drives yet.
  void SetUp() override {
    AddDisk(615, 16, 63,
            {WholeCylinders(0x06, 0, 99, 16, 63, 0x80), WholeCylinders(0x05, 100, 614, 16, 63)});
    Read();
    f().diskCalls.clear();
  }
  uint8_t AddDrive(uint16_t first, uint16_t cylinders) {
    model().currentDisk = 0;
    model().freeSpace[0] = FreeSpaceRecord{cylinders, first,
                                           static_cast<uint16_t>(first + cylinders - 1), 0, 0};
    return MakeLogicalDrive(m.p(), cylinders, 0);
  }
  Sector At(uint16_t cylinder) { return f().ReadDiskSector(0, Chs{cylinder, 0, 1}); }
  static std::vector<uint8_t> DriveBytes(uint16_t first, uint16_t last) {
    const uint32_t count = (last - first + 1) * 1008u - 63;
    return EntryBytes(0, 1, 1, first, count > 65536 ? 0x06 : count > 32680 ? 0x04 : 0x01, 15,
                      63, last, 63, count);
  }
  static std::vector<uint8_t> LinkBytes(uint16_t first, uint16_t last) {
    return EntryBytes(0, 0, 1, first, 0x05, 15, 63, last, (first - 100) * 1008u,
                      (last - first + 1) * 1008u);
  }
  void ExpectEbr(uint16_t cylinder, const std::vector<uint8_t>& one,
                 const std::vector<uint8_t>& two) {
    const Sector s = At(cylinder);
    for (size_t i = 0; i < kBootCodeSize; ++i) ASSERT_EQ(0, s[i]) << cylinder << " byte " << i;
    EXPECT_EQ(one, EntryAt(s, 0)) << cylinder;
    EXPECT_EQ(two, EntryAt(s, 1)) << cylinder;
    EXPECT_EQ(kZeroEntry, EntryAt(s, 2)) << cylinder;
    EXPECT_EQ(kZeroEntry, EntryAt(s, 3)) << cylinder;
    EXPECT_EQ(0x55, s[510]);
    EXPECT_EQ(0xAA, s[511]);
  }
};

TEST_F(WriterRig, NothingChangedWritesNothing) {
  WriteChangedTables(m.p());
  EXPECT_EQ("", Trace(f()));
}

// Drives made in the order 300, 100, 200 are written in cylinder order, each
// record linking to the next by cylinder.
TEST_F(WriterRig, ChainInNonRecordOrder) {
  EXPECT_EQ(0, AddDrive(300, 100));
  EXPECT_EQ(1, AddDrive(100, 100));
  EXPECT_EQ(2, AddDrive(200, 100));
  WriteChangedTables(m.p());
  // From the end of the chain to its start, each record on the disk before
  // the one that links to it.
  EXPECT_EQ("W0:300/0/1 F0 W0:200/0/1 F0 W0:100/0/1 F0", Trace(f(), "WF"));
  ExpectEbr(100, DriveBytes(100, 199), LinkBytes(200, 299));
  ExpectEbr(200, DriveBytes(200, 299), LinkBytes(300, 399));
  ExpectEbr(300, DriveBytes(300, 399), kZeroEntry);
  // The two numbers from the worked example: 100 cylinders x 1008.
  EXPECT_EQ(100800u, Le32(TableEntry(At(100).data(), 1) + 8));
  EXPECT_EQ(100800u, Le32(TableEntry(At(100).data(), 1) + 12));
  EXPECT_EQ(63u, Le32(TableEntry(At(100).data(), 0) + 8));

  // Deleting the first drive: the others are rewritten, then a link-only
  // record at the start of the extended partition points to 200.
  ClearLogicalDrive(m.p(), 0, 1);
  f().diskCalls.clear();
  WriteChangedTables(m.p());
  EXPECT_EQ("W0:300/0/1 W0:200/0/1 W0:100/0/1", Trace(f()));
  ExpectEbr(100, kZeroEntry, LinkBytes(200, 299));
  ExpectEbr(200, DriveBytes(200, 299), LinkBytes(300, 399));

  // Deleting every drive leaves an empty record with the signature.
  ClearLogicalDrive(m.p(), 0, 0);
  ClearLogicalDrive(m.p(), 0, 2);
  f().diskCalls.clear();
  WriteChangedTables(m.p());
  EXPECT_EQ("W0:100/0/1", Trace(f()));
  ExpectEbr(100, kZeroEntry, kZeroEntry);
}

TEST_F(WriterRig, ChainThenReadBack) {
  AddDrive(400, 215);
  AddDrive(100, 50);
  AddDrive(250, 150);
  WriteChangedTables(m.p());
  FakeMachine again;
  again.platform.disks = f().disks;
  ASSERT_TRUE(ReadDiskGeometry(again.p()));
  ReadAllDisks(again.p());
  const DiskRecord& d = again.p().model.disks[0];
  const uint16_t kStarts[] = {100, 250, 400};
  const uint16_t kEnds[] = {149, 399, 614};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kStarts[i], d.logical[i].startCylinder) << i;
    EXPECT_EQ(kEnds[i], d.logical[i].endCylinder) << i;
  }
  EXPECT_EQ(0, d.logical[3].systemId);
}

// A record written after a failed one would link to a record that may not
// be there: the disk's writing ends at the failure, and the old chain,
// whose start was not touched, is what a reader still finds.
TEST_F(WriterRig, WriteFailureEndsTheDisksWriting) {
  AddDrive(100, 100);
  AddDrive(200, 100);
  AddDrive(300, 100);
  f().disks[0].failWrites.insert(Chs{200, 0, 1});
  m.p().flags.restoreVideoOnExit = 1;
  EXPECT_FALSE(WriteChangedTablesAndShowFailures(m.p()));
  EXPECT_EQ("W0:300/0/1 F0 W0:200/0/1!", Trace(f(), "WF"));
  EXPECT_TRUE(ScreenHas("Error reading fixed disk."));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
}

TEST_F(WriterRig, UnusableDiskNotWritten) {
  AddDrive(100, 100);
  model().disks[0].primary[0].bootIndicator = 0;
  model().disks[0].primary[0].changed = 1;
  model().disks[0].diskUsable = 0;
  WriteChangedTables(m.p());
  EXPECT_EQ("", Trace(f(), "W"));
}

TEST_F(Rig, ActiveMarkMovedWritesOnlyMasterBootRecord) {
  Sector mbr = MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17, 0x80),
                               WholeCylinders(0x05, 100, 299, 4, 17),
                               WholeCylinders(0x01, 300, 399, 4, 17),
                               WholeCylinders(0x63, 400, 614, 4, 17)});
  for (size_t i = 0; i < kBootCodeSize; ++i) mbr[i] = static_cast<uint8_t>(i * 7 + 3);
  // An odd stored value in an unchanged entry must survive byte for byte.
  TableEntry(mbr.data(), 3)[1] = 0x2A;
  f().AddDisk(615, 4, 17);
  f().WriteDiskSector(0, Chs{0, 0, 1}, mbr);
  Read();
  DiskRecord& d = model().disks[0];
  d.primary[0].bootIndicator = 0;
  d.primary[0].changed = 1;
  d.primary[2].bootIndicator = 0x80;
  d.primary[2].changed = 1;
  f().diskCalls.clear();
  WriteChangedTables(m.p());
  EXPECT_EQ("W0:0/0/1", Trace(f()));
  Sector expected = mbr;
  TableEntry(expected.data(), 0)[0] = 0;
  TableEntry(expected.data(), 2)[0] = 0x80;
  EXPECT_EQ(expected, f().ReadDiskSector(0, Chs{0, 0, 1}));
}

// Two disks with changes: disk 0's master boot record and chain, then disk
// 1's, and the current disk is what it was before.
TEST_F(Rig, SeveralDisksWrittenInIndexOrder) {
  for (int d = 0; d < 2; ++d)
    AddDisk(615, 4, 17,
            {WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 614, 4, 17)});
  // Disk 1's chain as read: a foreign drive with its own stored values.
  EntrySpec foreign = LogicalDriveEntry(0x63, 100, 199, 4, 17);
  foreign.relativeSectors = 34;
  foreign.startHead = 2;
  Put(1, 100, {foreign});
  Read();
  for (int d = 0; d < 2; ++d) {
    model().currentDisk = static_cast<uint8_t>(d);
    model().disks[d].primary[0].bootIndicator = 0x80;
    model().disks[d].primary[0].changed = 1;
    model().freeSpace[0] = FreeSpaceRecord{100, 300, 399, 0, 0};
    MakeLogicalDrive(m.p(), 100, 0);
  }
  model().currentDisk = 1;
  f().diskCalls.clear();
  WriteChangedTables(m.p());
  EXPECT_EQ("W0:300/0/1 W0:100/0/1 W0:0/0/1 W1:300/0/1 W1:100/0/1 W1:0/0/1", Trace(f()));
  EXPECT_EQ(1, model().currentDisk);
  // The foreign drive is written back as it was read, with a link to 300.
  const Sector s = f().ReadDiskSector(1, Chs{100, 0, 1});
  EXPECT_EQ(EntryBytes(0, 2, 1, 100, 0x63, 3, 17, 199, 34, 100 * 68 - 17), EntryAt(s, 0));
  EXPECT_EQ(EntryBytes(0, 0, 1, 300, 0x05, 3, 17, 399, 200 * 68, 100 * 68), EntryAt(s, 1));
  // Disk 0 had no drive on 100: a link-only record points to 300.
  const Sector l = f().ReadDiskSector(0, Chs{100, 0, 1});
  EXPECT_EQ(kZeroEntry, EntryAt(l, 0));
  EXPECT_EQ(EntryBytes(0, 0, 1, 300, 0x05, 3, 17, 399, 200 * 68, 100 * 68), EntryAt(l, 1));
}

TEST_F(Rig, SizesAsRead) {
  AddDisk(615, 4, 17,
          {WholeCylinders(0x06, 0, 99, 4, 17), WholeCylinders(0x05, 100, 614, 4, 17),
           WholeCylinders(0x01, 0, 0, 4, 17)});
  Put(0, 100, {LogicalDriveEntry(0x06, 100, 149, 4, 17), ExtendedLinkEntry(200, 299, 100, 4, 17)});
  // CHS bytes that run backwards; its sectors place it on 200-249.
  EntrySpec backwards = LogicalDriveEntry(0x06, 200, 249, 4, 17);
  backwards.startCylinder = 290;
  backwards.endCylinder = 280;
  Put(0, 200, {backwards});
  Read();
  const DiskRecord& d = model().disks[0];
  // 6783 sectors are 3 Mbytes, 15 percent of 20 by Mbytes.
  EXPECT_EQ(3, d.primary[0].mbytes);
  EXPECT_EQ(15, d.primary[0].percent);
  // 515 x 68 = 35020 sectors: 17 Mbytes, 85 percent.
  EXPECT_EQ(17, d.primary[1].mbytes);
  EXPECT_EQ(85, d.primary[1].percent);
  // 51 sectors round to 0.
  EXPECT_EQ(0, d.primary[2].mbytes);
  EXPECT_EQ(0, d.primary[2].percent);
  // 50 cylinders of 515: 2 Mbytes (3400 sectors), 10 percent.
  EXPECT_EQ(2, d.logical[0].mbytes);
  EXPECT_EQ(10, d.logical[0].percent);
  EXPECT_EQ(2, d.logical[1].mbytes);
  EXPECT_EQ(10, d.logical[1].percent);
}

TEST_F(Rig, FirstPartitionOnBlankDiskGetsBootCode) {
  f().AddDisk(615, 4, 17);
  Read();
  model().currentDisk = 0;
  model().freeSpace[0] = FreeSpaceRecord{615, 0, 614, 20, 100};
  MakePartition(m.p(), 615, 0, 0x80, 0);
  f().diskCalls.clear();
  WriteChangedTables(m.p());
  EXPECT_EQ("W0:0/0/1", Trace(f()));
  const Sector s = f().ReadDiskSector(0, Chs{0, 0, 1});
  const Sector& image = MasterBootCodeImage();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + kBootCodeSize, s.begin()));
  EXPECT_EQ(EntryBytes(0x80, 1, 1, 0, 0x04, 3, 17, 614, 17, 41803), EntryAt(s, 0));
  for (int slot = 1; slot < 4; ++slot) EXPECT_EQ(kZeroEntry, EntryAt(s, slot)) << slot;
  EXPECT_EQ(0x55, s[510]);
  EXPECT_EQ(0xAA, s[511]);
}

TEST_F(Rig, RewriteMasterBootCodeTable) {
  struct Case {
    const char* name;
    bool signature;
    bool failRead, failWrite;
    bool ok;
    const char* trace;
  };
  const Case kCases[] = {
      {"with signature", true, false, false, true, "R0:0/0/1 W0:0/0/1"},
      {"without signature", false, false, false, true, "R0:0/0/1 W0:0/0/1"},
      {"read fails", true, true, false, false, "R0:0/0/1!"},
      {"write fails", true, false, true, false, "R0:0/0/1 W0:0/0/1!"},
  };
  for (const Case& c : kCases) {
    FakeMachine fresh;
    FakePlatform& fp = fresh.platform;
    fp.AddDisk(615, 4, 17);
    fp.AddDisk(615, 4, 17);
    Sector old = MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17, 0x80),
                                 WholeCylinders(0x05, 100, 614, 4, 17)},
                                c.signature);
    for (size_t i = 0; i < kBootCodeSize; ++i) old[i] = static_cast<uint8_t>(0xA5 ^ i);
    if (!c.signature) old[511] = 0x12;
    fp.WriteDiskSector(0, Chs{0, 0, 1}, old);
    fp.WriteDiskSector(1, Chs{0, 0, 1}, old);
    if (c.failRead) fp.disks[0].failReads.insert(Chs{0, 0, 1});
    if (c.failWrite) fp.disks[0].failWrites.insert(Chs{0, 0, 1});
    ASSERT_TRUE(ReadDiskGeometry(fresh.p()));
    fp.diskCalls.clear();
    EXPECT_EQ(c.ok, RewriteMasterBootCode(fresh.p()) == DiskFailure::kNone) << c.name;
    EXPECT_EQ(c.trace, Trace(fp)) << c.name;
    const Sector now = fp.ReadDiskSector(0, Chs{0, 0, 1});
    Sector expected = old;
    if (c.ok && c.signature)
      std::copy(MasterBootCodeImage().begin(), MasterBootCodeImage().begin() + kBootCodeSize,
                expected.begin());
    if (c.ok && !c.signature) expected = MasterBootCodeImage();
    EXPECT_EQ(expected, now) << c.name;
    EXPECT_EQ(old, fp.ReadDiskSector(1, Chs{0, 0, 1})) << c.name;
  }
}

// --- Host geometry ------------------------------------------------------------

TEST(AcceptanceHostGeometry, TranslationThresholds) {
  struct Case {
    uint64_t sectors;
    uint16_t heads;
    uint16_t cylinders;
  };
  constexpr uint64_t kMiB = 2048;
  const Case kCases[] = {
      {504 * kMiB, 16, 1024},           {504 * kMiB + 1, 32, 512},
      {1008 * kMiB, 32, 1024},          {1008 * kMiB + 1, 64, 512},
      {2016 * kMiB, 64, 1024},          {2016 * kMiB + 1, 128, 512},
      {4032 * kMiB, 128, 1024},         {4032 * kMiB + 1, 255, 514},
      {20 * kMiB, 16, 40},              {100000 * kMiB, 255, 1024},
      {1008 + 1007, 16, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.heads, TranslatedHeads(c.sectors)) << c.sectors;
    GeometryFacts facts;
    facts.diskSectors = c.sectors;
    DiskGeometry g;
    GeometrySource source;
    HostError error;
    ASSERT_TRUE(ChooseGeometry(facts, &g, &source, &error)) << c.sectors << error.message;
    EXPECT_EQ(c.heads, g.heads) << c.sectors;
    EXPECT_EQ(63, g.sectorsPerTrack) << c.sectors;
    EXPECT_EQ(c.cylinders, g.cylinders) << c.sectors;
    EXPECT_EQ(GeometrySource::kTranslation, source) << c.sectors;
  }
}

TEST(AcceptanceHostGeometry, RuleOrder) {
  const Sector table = MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32)});
  const Sector noTable = MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32)}, false);
  struct Case {
    const char* name;
    uint64_t sectors;
    bool option;
    DiskGeometry chs;
    bool vhd;
    DiskGeometry vhdChs;
    const Sector* first;
    bool ok;
    DiskGeometry want;
    GeometrySource source;
  };
  const uint64_t k = 1000 * 64 * 32;
  const Case kCases[] = {
      {"option wins", k, true, {100, 4, 17}, true, {500, 16, 63}, &table, true, {100, 4, 17},
       GeometrySource::kOption},
      {"option too big", 100, true, {100, 4, 17}, false, {}, nullptr, false, {}, GeometrySource::kOption},
      {"option exactly fits", 100 * 4 * 17, true, {100, 4, 17}, false, {}, nullptr, true,
       {100, 4, 17}, GeometrySource::kOption},
      {"vhd next", k, false, {}, true, {500, 16, 63}, &table, true, {500, 16, 63},
       GeometrySource::kVhdFooter},
      {"vhd capped at 1024", 2000 * 1008, false, {}, true, {2000, 16, 63}, nullptr, true,
       {1024, 16, 63}, GeometrySource::kVhdFooter},
      {"vhd larger than the disk", 100 * 68, false, {}, true, {101, 4, 17}, nullptr, false, {},
       GeometrySource::kVhdFooter},
      {"table next", k, false, {}, false, {}, &table, true, {1000, 64, 32},
       GeometrySource::kPartitionTable},
      {"table capped", 2 * k, false, {}, false, {}, &table, true, {1024, 64, 32},
       GeometrySource::kPartitionTable},
      {"no signature", k, false, {}, false, {}, &noTable, true, {1015, 32, 63},
       GeometrySource::kTranslation},
  };
  for (const Case& c : kCases) {
    GeometryFacts facts;
    facts.diskSectors = c.sectors;
    facts.optionGiven = c.option;
    facts.option = c.chs;
    facts.vhdGiven = c.vhd;
    facts.vhd = c.vhdChs;
    facts.firstSector = c.first ? c.first->data() : nullptr;
    DiskGeometry g;
    GeometrySource source;
    HostError error;
    ASSERT_EQ(c.ok, ChooseGeometry(facts, &g, &source, &error)) << c.name << error.message;
    if (!c.ok) continue;
    EXPECT_EQ(c.want.cylinders, g.cylinders) << c.name;
    EXPECT_EQ(c.want.heads, g.heads) << c.name;
    EXPECT_EQ(c.want.sectorsPerTrack, g.sectorsPerTrack) << c.name;
    EXPECT_EQ(c.source, source) << c.name;
  }
}

// --- The binary on image files ------------------------------------------------

std::string Quelm(const std::string& args, int* status) {
  const CommandResult r = RunCommand(std::string(QUELM_BINARY) + " " + args + " </dev/null");
  *status = r.status;
  return r.out + r.err;
}

Sector SectorOf(const std::filesystem::path& path, uint64_t lba) {
  Sector s{};
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(lba * 512));
  in.read(reinterpret_cast<char*>(s.data()), 512);
  return s;
}

TEST(AcceptanceHostBinary, CreateNeedsChsAndMakesExactSize) {
  ScopedTempDir dir;
  int status = 0;
  const std::string img = (dir / "new.img").string();
  Quelm("--disk=" + img + ",create /STATUS", &status);
  EXPECT_EQ(64, status);
  EXPECT_FALSE(std::filesystem::exists(img));
  Quelm("--disk=" + img + ",chs=1025/16/63,create /STATUS", &status);
  EXPECT_EQ(64, status);
  Quelm("--disk=" + img + ",chs=100/4/17,create /STATUS", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(100u * 4 * 17 * 512, std::filesystem::file_size(img));
  // A geometry larger than the file is refused and the file keeps its size.
  Quelm("--disk=" + img + ",chs=101/4/17 /STATUS", &status);
  EXPECT_EQ(64, status);
  EXPECT_EQ(100u * 4 * 17 * 512, std::filesystem::file_size(img));
}

// Unattended creation on images whose geometry the host must find: the
// partition made over the whole disk ends on the last head, sector and
// cylinder of that geometry.
TEST(AcceptanceHostBinary, GeometryReachesTheTable) {
  struct Case {
    const char* name;
    uint64_t sectors;
    bool vhd;
    uint16_t c, h;
    uint8_t s;
  };
  const Case kCases[] = {
      {"translation 16 heads", 200 * 1008, false, 200, 16, 63},
      {"translation 32 heads", 504 * 2048 + 2016 * 3, false, 515, 32, 63},
      {"vhd footer", 300 * 4 * 17, true, 300, 4, 17},
  };
  for (const Case& c : kCases) {
    ScopedTempDir dir;
    const auto img = dir / "disk.img";
    {
      std::ofstream out(img, std::ios::binary);
      out.seekp(static_cast<std::streamoff>(c.sectors * 512 - 1));
      out.put(0);
      if (c.vhd) {
        uint8_t footer[512] = {};
        std::memcpy(footer, "conectix", 8);
        footer[8 + 3] = 2;     // features
        footer[12 + 1] = 1;    // version 1.0
        for (int i = 16; i < 24; ++i) footer[i] = 0xFF;  // data offset: none
        const uint64_t size = c.sectors * 512;
        for (int i = 0; i < 8; ++i) {
          footer[40 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
          footer[48 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
        }
        footer[56] = static_cast<uint8_t>(c.c >> 8);
        footer[57] = static_cast<uint8_t>(c.c);
        footer[58] = static_cast<uint8_t>(c.h);
        footer[59] = c.s;
        footer[63] = 2;  // fixed
        uint32_t sum = 0;
        for (uint8_t b : footer) sum += b;
        const uint32_t check = ~sum;
        for (int i = 0; i < 4; ++i) footer[64 + i] = static_cast<uint8_t>(check >> (24 - 8 * i));
        out.write(reinterpret_cast<const char*>(footer), 512);
      }
    }
    int status = 0;
    const std::string output = Quelm("--disk=" + img.string() + " 1 /PRI:8064 /Q", &status);
    EXPECT_EQ(0, status) << c.name << output;
    const Sector mbr = SectorOf(img, 0);
    EXPECT_EQ(0x55, mbr[510]) << c.name;
    PartitionRecord r;
    DecodePartitionEntry(TableEntry(mbr.data(), 0), &r);
    const uint16_t wantEnd = std::min<uint16_t>(c.c - 1, 1023);
    EXPECT_EQ(c.h - 1, r.endHead) << c.name;
    EXPECT_EQ(c.s, r.endSector) << c.name;
    EXPECT_EQ(1, r.startHead) << c.name;
    // Cut at 2048 Mbytes only on very large disks; none of these is.
    EXPECT_EQ(wantEnd, r.endCylinder) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(c.s), r.relativeSectors) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(wantEnd + 1) * c.h * c.s - c.s, r.sectorCount) << c.name;
    if (c.vhd) {
      EXPECT_EQ(c.sectors * 512 + 512, std::filesystem::file_size(img)) << c.name;
      const Sector footer = SectorOf(img, c.sectors);
      EXPECT_EQ(0, std::memcmp(footer.data(), "conectix", 8)) << c.name;
    }
  }
}

TEST(AcceptanceHostBinary, ExistingTableGivesGeometry) {
  ScopedTempDir dir;
  const auto img = dir / "disk.img";
  // 700 cylinders of 64 heads and 32 sectors; the table's one partition
  // ends on head 63, sector 32, which tells the geometry.
  const uint64_t sectors = 700ull * 64 * 32;
  {
    std::ofstream out(img, std::ios::binary);
    const Sector mbr = MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32, 0x80)});
    out.write(reinterpret_cast<const char*>(mbr.data()), 512);
    out.seekp(static_cast<std::streamoff>(sectors * 512 - 1));
    out.put(0);
  }
  int status = 0;
  const std::string output = Quelm("--disk=" + img.string() + " 1 /EXT:8064 /Q", &status);
  EXPECT_EQ(0, status) << output;
  PartitionRecord r;
  DecodePartitionEntry(TableEntry(SectorOf(img, 0).data(), 1), &r);
  EXPECT_EQ(0x05, r.systemId);
  EXPECT_EQ(100, r.startCylinder);
  EXPECT_EQ(699, r.endCylinder);
  EXPECT_EQ(63, r.endHead);
  EXPECT_EQ(32, r.endSector);
  EXPECT_EQ(100u * 64 * 32, r.relativeSectors);
  EXPECT_EQ(600u * 64 * 32, r.sectorCount);
}

TEST(AcceptanceHostBinary, RefusedImagesAndOptions) {
  ScopedTempDir dir;
  const std::string img = (dir / "d.img").string();
  {
    std::ofstream out(img, std::ios::binary);
    out.seekp(100 * 1008 * 512 - 1);
    out.put(0);
  }
  struct Case {
    std::string disk;
    int status;
  };
  const Case kCases[] = {
      {img + ",chs=0/16/63", 64},    {img + ",chs=100/0/63", 64},  {img + ",chs=100/256/63", 64},
      {img + ",chs=100/16/0", 64},   {img + ",chs=100/16/64", 64}, {img + ",chs=1025/1/1", 64},
      {img + ",chs=100/16", 64},     {img + ",chs=101/16/63", 64}, {(dir / "none.img").string(), 66},
  };
  for (const Case& c : kCases) {
    int status = 0;
    const std::string output = Quelm("--disk=" + c.disk + " /STATUS", &status);
    EXPECT_EQ(c.status, status) << c.disk << ": " << output;
    EXPECT_EQ(0u, output.find("quelm: ")) << c.disk << ": " << output;
  }
  int status = 0;
  Quelm("--disk=" + img + ",chs=100/16/63 /STATUS", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(100u * 1008 * 512, std::filesystem::file_size(img));
}

TEST(AcceptanceHostBinary, DynamicVhdWithoutItsHeaderRefused) {
  ScopedTempDir dir;
  const auto img = dir / "dyn.vhd";
  uint8_t footer[512] = {};
  std::memcpy(footer, "conectix", 8);
  footer[13] = 1;
  footer[56] = 0;
  footer[57] = 100;
  footer[58] = 4;
  footer[59] = 17;
  footer[63] = 3;  // dynamic
  uint32_t sum = 0;
  for (uint8_t b : footer) sum += b;
  const uint32_t check = ~sum;
  for (int i = 0; i < 4; ++i) footer[64 + i] = static_cast<uint8_t>(check >> (24 - 8 * i));
  {
    std::ofstream out(img, std::ios::binary);
    out.write(reinterpret_cast<const char*>(footer), 512);  // copy of the footer
    std::vector<char> zeros(100 * 68 * 512, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    out.write(reinterpret_cast<const char*>(footer), 512);
  }
  const auto before = std::filesystem::file_size(img);
  int status = 0;
  const std::string output = Quelm("--disk=" + img.string() + " 1 /PRI:8064", &status);
  EXPECT_NE(0, status) << output;
  EXPECT_NE(1, status) << output;
  EXPECT_NE(2, status) << output;
  EXPECT_EQ(0u, output.find("quelm: ")) << output;
  EXPECT_EQ(before, std::filesystem::file_size(img));
}

TEST(AcceptanceHostBinary, ReadOnlyImageFailsAsAWrite) {
  // The host opens a file without write permission read-only, root included.
  ScopedTempDir dir;
  const auto img = dir / "ro.img";
  {
    std::ofstream out(img, std::ios::binary);
    out.seekp(100 * 1008 * 512 - 1);
    out.put(0);
  }
  std::filesystem::permissions(img, std::filesystem::perms::owner_read);
  int status = 0;
  const std::string output = Quelm("--disk=" + img.string() + " 1 /PRI:8064", &status);
  // The track test's own writes fail, so no area is usable and nothing is
  // made; the host still says the image was not written, and fails the run.
  EXPECT_NE(std::string::npos, output.find("was not fully written")) << output;
  EXPECT_EQ(74, status);
  EXPECT_EQ(Sector{}, SectorOf(img, 0));
}

// The host DOS of a disk set up by the program and formatted by mkfs.fat.
TEST(AcceptanceHostDos, LettersAndLabelsFromRealFilesystems) {
  if (RunCommand("command -v mkfs.fat").status != 0) GTEST_SKIP() << "no mkfs.fat";
  ScopedTempDir dir;
  const auto img = dir / "fat.img";
  {
    std::ofstream out(img, std::ios::binary);
    out.seekp(200 * 1008 * 512 - 1);
    out.put(0);
  }
  int status = 0;
  Quelm("--disk=" + img.string() + " 1 /PRI:50 /EXT:8064 /LOG:30", &status);
  ASSERT_EQ(0, status);
  // 50 Mbytes are 102 cylinders of 16 x 63; the drive starts on 102, head 1.
  const uint64_t primaryStart = 63, primarySectors = 102 * 1008 - 63;
  const uint64_t logicalStart = 102 * 1008 + 63;
  const std::string mk = "mkfs.fat -F 16 -h 63 -S 512 ";
  ASSERT_EQ(0, RunCommand(mk + "-n DATA1234567 --offset " + std::to_string(primaryStart) + " " +
                          img.string() + " " + std::to_string(primarySectors / 2))
                   .status);
  ASSERT_EQ(0, RunCommand(mk + "-n LOGICAL --offset " + std::to_string(logicalStart) + " " +
                          img.string() + " " + std::to_string(20000))
                   .status);
  HostDisks disks;
  HostError error;
  DiskSpec spec;
  spec.path = img.string();
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  HostDosDrives dos(disks);
  ASSERT_EQ(2u, dos.drives().size());
  EXPECT_EQ('C', dos.drives()[0].letter);
  EXPECT_EQ(primaryStart, dos.drives()[0].firstSector);
  EXPECT_EQ('D', dos.drives()[1].letter);
  EXPECT_EQ(logicalStart, dos.drives()[1].firstSector);
  struct Case {
    uint8_t drive;
    const char* name;
    const char* type;
  };
  const Case kCases[] = {{3, "DATA1234.567", "FAT16   "}, {4, "LOGICAL", "FAT16   "}};
  for (const Case& c : kCases) {
    AccessFlagBlock access;
    dos.GetAccessFlag(c.drive, &access);
    EXPECT_NE(0, access.accessFlag) << c.name;
    MediaIdBlock media;
    ASSERT_TRUE(dos.GetMediaId(c.drive, &media)) << c.name;
    EXPECT_EQ(std::string(c.type), std::string(media.fileSystemType, 8)) << c.name;
    std::string name;
    const std::string path = std::string(1, static_cast<char>('@' + c.drive)) + ":\\????????.???";
    ASSERT_TRUE(dos.FindFirst(path, 0x08, &name)) << c.name;
    EXPECT_EQ(c.name, name);
    uint16_t dx = 0;
    dos.IsBlockDeviceRemote(c.drive, &dx);
    EXPECT_EQ(0, dx & 0x1000) << c.name;
  }
  AccessFlagBlock none;
  dos.GetAccessFlag(5, &none);
  EXPECT_EQ(0, none.accessFlag);
}

}  // namespace
}  // namespace quelm
