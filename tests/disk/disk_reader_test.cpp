#include "disk/disk_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control/disk_failure_screens.h"
#include "disk/master_boot_code.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint16_t kHeads = 4;
constexpr uint8_t kSectors = 17;

EntrySpec Primary(uint8_t id, uint16_t first, uint16_t last, uint8_t boot = 0) {
  return WholeCylinders(id, first, last, kHeads, kSectors, boot);
}

// A logical drive as the program lays it out: head 1 of its first cylinder.
EntrySpec Drive(uint8_t id, uint16_t first, uint16_t last) {
  return LogicalDriveEntry(id, first, last, kHeads, kSectors);
}

// Its relative sectors count from the extended partition's first sector.
EntrySpec Link(uint16_t first, uint16_t last, uint16_t extendedFirst = 100) {
  return ExtendedLinkEntry(first, last, extendedFirst, kHeads, kSectors);
}

class DiskReaderTest : public ::testing::Test {
 public:
  int AddDisk(std::initializer_list<EntrySpec> mbr, uint16_t cylinders = 615) {
    const int d = m.platform.AddDisk(cylinders, kHeads, kSectors);
    m.platform.WriteDiskSector(d, Chs{0, 0, 1}, MakeBootSector(mbr));
    return d;
  }
  void Ebr(int disk, uint16_t cylinder, std::initializer_list<EntrySpec> entries,
           bool signature = true) {
    m.platform.WriteDiskSector(disk, Chs{cylinder, 0, 1}, MakeBootSector(entries, signature));
  }
  // A chain of drives on the given cylinder ranges, each record linking on.
  void Chain(int disk, const std::vector<std::pair<uint16_t, uint16_t>>& drives,
             uint16_t extendedFirst = 100) {
    for (size_t i = 0; i < drives.size(); ++i) {
      const auto [first, last] = drives[i];
      if (i + 1 < drives.size())
        Ebr(disk, first,
            {Drive(0x06, first, last),
             Link(drives[i + 1].first, drives[i + 1].second, extendedFirst)});
      else
        Ebr(disk, first, {Drive(0x06, first, last)});
    }
  }
  void Read() {
    for (DiskRecord& d : model().disks) d.diskUsable = 1;
    ASSERT_TRUE(ReadDiskGeometry(m.p()));
    ReadAllDisks(m.p());
  }
  DiskModel& model() { return m.p().model; }
  std::string Letters(int disk) {
    std::string s;
    for (const PartitionRecord& r : model().disks[disk].primary) s += r.driveLetter ? r.driveLetter : '0';
    s += '|';
    for (int i = 0; i < kMaxLogicalDrives; ++i) {
      const char c = model().disks[disk].logical[i].driveLetter;
      if (c) s += c;
    }
    return s;
  }
  FakeMachine m;
};

TEST_F(DiskReaderTest, GeometryComesFromTheBios) {
  m.platform.AddDisk(615, 4, 17);
  m.platform.AddDisk(1024, 255, 63);
  Read();
  EXPECT_EQ(2, model().diskCount);
  const DiskRecord& d = model().disks[1];
  EXPECT_EQ(1024, d.cylinders);
  EXPECT_EQ(255, d.heads);
  EXPECT_EQ(63, d.sectorsPerTrack);
  EXPECT_EQ(8033, d.totalMbytes);
  EXPECT_EQ(20, model().disks[0].totalMbytes);
}

TEST_F(DiskReaderTest, GeometryFailureOfALaterDisk) {
  m.platform.AddDisk(615, 4, 17);
  m.platform.AddDisk(615, 4, 17);
  m.platform.disks[1].failParameters = true;
  for (DiskRecord& d : model().disks) d.diskUsable = 1;
  m.p().flags.restoreVideoOnExit = 1;
  EXPECT_FALSE(ReadDiskGeometryAndShowFailure(m.p()));
  EXPECT_EQ(0, model().disks[1].diskUsable);
  EXPECT_NE(std::string::npos, m.platform.ScreenText().find("No fixed disks present."));
}

TEST_F(DiskReaderTest, NoDisksLeavesTheVideoModeAlone) {
  m.platform.reportedDiskCount = 0;
  m.p().flags.restoreVideoOnExit = 1;
  EXPECT_FALSE(ReadDiskGeometry(m.p()));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
}

TEST_F(DiskReaderTest, NoSignatureMeansNoPartitionsAndTheProgramsBootCode) {
  const int d = m.platform.AddDisk(615, 4, 17);
  m.platform.WriteDiskSector(d, Chs{0, 0, 1}, MakeBootSector({Primary(0x06, 0, 614)}, false));
  Read();
  for (const PartitionRecord& r : model().disks[0].primary) {
    EXPECT_EQ(0, r.systemId);
    EXPECT_EQ(0, r.driveLetter);
  }
  EXPECT_EQ(MasterBootCodeImage(), model().disks[0].bootRecord.bytes);
}

TEST_F(DiskReaderTest, PrimarySlotsAreDecodedWithSizes) {
  AddDisk({Primary(0x06, 0, 299), Primary(0x07, 300, 614)});
  Read();
  const PartitionRecord& r = model().disks[0].primary[0];
  EXPECT_EQ(0x06, r.systemId);
  EXPECT_EQ(299, r.endCylinder);
  EXPECT_EQ(20383u, r.sectorCount);
  EXPECT_EQ(10, r.mbytes);
  EXPECT_EQ(50, r.percent);  // of the disk's 20 Mbytes
  EXPECT_EQ(0, r.changed);
  EXPECT_EQ('C', r.driveLetter);
  EXPECT_EQ(0, model().disks[0].primary[1].driveLetter);  // foreign: no letter
  EXPECT_EQ(m.platform.ReadDiskSector(0, Chs{0, 0, 1}), model().disks[0].bootRecord.bytes);
}

TEST_F(DiskReaderTest, ActivePartitionGetsTheFirstLetter) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 399), Primary(0x04, 400, 614, 0x80)});
  Chain(0, {{100, 199}});
  Read();
  EXPECT_EQ("E0C0|D", Letters(0));  // slot 0 only after the logical drive
}

TEST_F(DiskReaderTest, LettersGoPartitionsThenLogicalDrivesOfEveryDisk) {
  for (int disk = 0; disk < 2; ++disk) {
    AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
    Chain(disk, {{100, 199}, {200, 299}});
  }
  Read();
  EXPECT_EQ("C000|EF", Letters(0));
  EXPECT_EQ("D000|GH", Letters(1));
}

TEST_F(DiskReaderTest, LinkOnlyRecordConsumesNoLogicalRecord) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  Ebr(0, 100, {EntrySpec{}, Link(200, 299)});
  Chain(0, {{200, 299}, {300, 399}});
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_EQ(200, d.logical[0].startCylinder);
  EXPECT_EQ(300, d.logical[1].startCylinder);
  EXPECT_EQ(0, d.logical[2].systemId);
  EXPECT_EQ(3, d.logical[0].mbytes);    // 100 cylinders of 68 sectors
  EXPECT_EQ(19, d.logical[0].percent);  // of the extended partition's 515
  EXPECT_EQ("C000|DE", Letters(0));
}

TEST_F(DiskReaderTest, LettersStopAtZ) {
  std::vector<std::pair<uint16_t, uint16_t>> drives;
  for (uint16_t c = 100; c < 100 + 23 * 10; c += 10) drives.push_back({c, c + 9});
  AddDisk({Primary(0x06, 0, 49), Primary(0x01, 50, 99), Primary(0x05, 100, 614)});
  Chain(0, drives);
  m.platform.drives['Z'] = FakeDrive{};
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_EQ('C', d.primary[0].driveLetter);
  EXPECT_EQ('D', d.logical[0].driveLetter);
  EXPECT_EQ('Z', d.logical[22].driveLetter);
  EXPECT_STREQ("FAT16", d.logical[22].fileSystemLabel);
  EXPECT_EQ(' ', d.primary[1].driveLetter);
  EXPECT_STREQ("", d.primary[1].volumeLabel);
  EXPECT_STREQ("UNKNOWN ", d.primary[1].fileSystemLabel);
}

TEST_F(DiskReaderTest, LabelsComeFromDos) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x04, 100, 299), Primary(0x05, 300, 614),
           Primary(0x01, 2, 3)});
  Chain(0, {{300, 399}, {400, 614}}, 300);
  FakeDrive c;
  c.volumeName = "DATA1234.567";
  c.fileSystemType = "FAT16   ";
  m.platform.drives['C'] = c;
  FakeDrive d;  // DOS knows the drive but not its type: by size
  d.hasMediaId = false;
  d.volumeName = "SHORT";
  m.platform.drives['D'] = d;
  FakeDrive e;
  e.remote = true;
  e.fileSystemType = "        ";
  m.platform.drives['D'] = d;
  m.platform.drives['E'] = e;
  FakeDrive f;
  f.accessible = false;
  f.volumeName = "HIDDEN";
  m.platform.drives['F'] = f;
  FakeDrive g;
  g.hasMediaId = false;
  m.platform.drives['G'] = g;
  Read();
  const DiskRecord& disk = model().disks[0];
  EXPECT_EQ("CF0G|DE", Letters(0));
  EXPECT_STREQ("DATA1234567", disk.primary[0].volumeLabel);
  EXPECT_STREQ("FAT16", disk.primary[0].fileSystemLabel);
  EXPECT_STREQ("SHORT", disk.logical[0].volumeLabel);
  EXPECT_STREQ("FAT12   ", disk.logical[0].fileSystemLabel);  // 6783 sectors
  EXPECT_STREQ("* Remote * ", disk.logical[1].volumeLabel);
  EXPECT_STREQ("", disk.logical[1].fileSystemLabel);  // an all-blank type
  EXPECT_STREQ("", disk.primary[1].volumeLabel);      // F: not accessible
  EXPECT_STREQ("UNKNOWN ", disk.primary[1].fileSystemLabel);
  EXPECT_STREQ("FAT12   ", disk.primary[3].fileSystemLabel);  // G: 136 sectors, by size
}

TEST_F(DiskReaderTest, LargeDriveWithoutMediaIdIsFat16) {
  AddDisk({Primary(0x06, 0, 614)});
  FakeDrive c;
  c.hasMediaId = false;
  m.platform.drives['C'] = c;
  Read();
  EXPECT_STREQ("FAT16   ", model().disks[0].primary[0].fileSystemLabel);
}

TEST_F(DiskReaderTest, TheDrivesFirstSectorIsReadAndTheChainGoesOn) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  Chain(0, {{100, 199}, {200, 299}});
  Read();
  std::vector<Chs> reads;
  for (const DiskCall& c : m.platform.diskCalls)
    if (c.service == 'R') reads.push_back(ChsOf(c.registers));
  const std::vector<Chs> expected = {{0, 0, 1},   {0, 0, 1},   {100, 0, 1}, {100, 1, 1},
                                     {100, 0, 1}, {200, 0, 1}, {200, 1, 1}, {200, 0, 1}};
  EXPECT_EQ(expected, reads);
  EXPECT_EQ(0, m.platform.CountCalls('W'));
}

TEST_F(DiskReaderTest, FailedMasterBootRecordEndsAllReading) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614), Primary(0x01, 1, 2)});
  Chain(0, {{100, 199}});
  AddDisk({Primary(0x06, 0, 614)});
  AddDisk({Primary(0x06, 0, 614)});
  m.platform.disks[1].failReads.insert(Chs{0, 0, 1});
  Read();
  EXPECT_EQ(1, model().disks[0].diskUsable);
  EXPECT_EQ("C0 0|", Letters(0));  // no logical drives, no third pass
  EXPECT_EQ(0, model().disks[1].diskUsable);
  // The third disk was never read: it must not be written either.
  EXPECT_EQ(0, model().disks[2].diskUsable);
  EXPECT_EQ(0, model().disks[2].primary[0].systemId);
}

// DOS could not read a sector of disk 2 while it named the drives: what it
// said of their labels may be missing, so that disk is not usable for
// changes, as a disk the BIOS failed to read is. Disk 1 is not affected.
TEST_F(DiskReaderTest, ADiskDosCouldNotReadIsNotUsable) {
  AddDisk({WholeCylinders(0x06, 0, 99, kHeads, kSectors, 0x80)});
  AddDisk({WholeCylinders(0x06, 0, 99, kHeads, kSectors, 0x80)});
  m.platform.dosReadFailures.insert(0x81);
  Read();
  EXPECT_EQ(1, model().disks[0].diskUsable);
  EXPECT_EQ(0, model().disks[1].diskUsable);
  EXPECT_EQ("C000|", Letters(0));
  EXPECT_EQ("D000|", Letters(1));
}

TEST_F(DiskReaderTest, FailedExtendedBootRecordKeepsTheDrivesSoFar) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  Chain(0, {{100, 199}, {200, 299}, {300, 399}});
  m.platform.disks[0].failReads.insert(Chs{200, 0, 1});
  Read();
  EXPECT_EQ(0, model().disks[0].diskUsable);
  EXPECT_EQ("C000|D", Letters(0));
}

TEST_F(DiskReaderTest, FailedFirstSectorOfADriveKeepsTheDrive) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  Chain(0, {{100, 199}, {200, 299}});
  m.platform.disks[0].failReads.insert(Chs{100, 1, 1});
  Read();
  EXPECT_EQ(0, model().disks[0].diskUsable);
  EXPECT_EQ("C000|DE", Letters(0));
}

// Whatever the records hold, reading ends, writes nothing and leaves record
// 23 alone. A sector the records point to outside the disk is asked for
// like any other; the read fails and the disk is then not usable.
TEST_F(DiskReaderTest, BadChainsEndCleanly) {
  struct Case {
    const char* name;
    void (*build)(DiskReaderTest&);
    int drives;
  };
  const Case cases[] = {
      {"loop back to the first record",
       [](DiskReaderTest& t) {
         t.Ebr(0, 100, {Drive(0x06, 100, 199), Link(200, 299)});
         t.Ebr(0, 200, {Drive(0x06, 200, 299), Link(100, 199)});
       },
       2},
      {"record links to itself",
       [](DiskReaderTest& t) { t.Ebr(0, 100, {Drive(0x06, 100, 199), Link(100, 199)}); }, 1},
      {"link-only records in a loop",
       [](DiskReaderTest& t) {
         t.Ebr(0, 100, {EntrySpec{}, Link(200, 299)});
         t.Ebr(0, 200, {EntrySpec{}, Link(100, 199)});
       },
       0},
      {"link to cylinder 0",
       [](DiskReaderTest& t) { t.Ebr(0, 100, {Drive(0x06, 100, 199), Link(0, 99)}); }, 1},
      {"link past the disk",
       [](DiskReaderTest& t) { t.Ebr(0, 100, {Drive(0x06, 100, 199), Link(900, 999)}); }, 1},
      {"no signature",
       [](DiskReaderTest& t) {
         t.Ebr(0, 100, {Drive(0x06, 100, 199), Link(200, 299)}, false);
         t.Chain(0, {{200, 299}});
       },
       1},
      {"drive entries beyond the geometry",
       [](DiskReaderTest& t) {
         EntrySpec wild = Drive(0x06, 100, 1000);
         wild.startHead = 200;
         wild.startSector = 63;
         t.Ebr(0, 100, {wild, Link(200, 299)});
         EntrySpec reversed = Drive(0x06, 250, 200);
         t.Ebr(0, 200, {reversed});
       },
       2},
      {"zero-length drive",
       [](DiskReaderTest& t) {
         EntrySpec empty = Drive(0x06, 100, 100);
         empty.sectorCount = 0;
         t.Ebr(0, 100, {empty, Link(200, 299)});
         t.Chain(0, {{200, 299}});
       },
       2},
      {"thirty drives",
       [](DiskReaderTest& t) {
         std::vector<std::pair<uint16_t, uint16_t>> drives;
         for (uint16_t c = 100; c < 400; c += 10) drives.push_back({c, c + 9});
         t.Chain(0, drives);
       },
       23},
      {"garbage",
       [](DiskReaderTest& t) {
         Sector s;
         for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 37 + 5);
         s[446 + 4] = 0x05;
         s[510] = 0x55;
         s[511] = 0xAA;
         t.m.platform.WriteDiskSector(0, Chs{100, 0, 1}, s);
       },
       -1},
  };
  for (const Case& c : cases) {
    m.platform.disks.clear();
    m.platform.diskCalls.clear();
    m.ResetProgram();
    AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
    c.build(*this);
    Read();
    SCOPED_TRACE(c.name);
    int drives = 0;
    for (int i = 0; i < kMaxLogicalDrives; ++i) drives += model().disks[0].logical[i].systemId != 0;
    if (c.drives >= 0) {
      EXPECT_EQ(c.drives, drives);
    }
    EXPECT_EQ(0, model().disks[0].logical[kScratchLogicalRecord].systemId);
    EXPECT_EQ(0, m.platform.CountCalls('W'));
    bool outside = false;
    for (const DiskCall& call : m.platform.diskCalls) {
      if (call.service == 'P' || m.platform.disks[0].Contains(ChsOf(call.registers))) continue;
      outside = true;
      EXPECT_FALSE(call.ok);
    }
    if (outside) {
      EXPECT_EQ(0, model().disks[0].diskUsable);
    }
    EXPECT_LT(m.platform.CountCalls('R'), 200);
  }
}

// Its chain starts at its first sector, head 1 of cylinder 0, as DOS and
// Linux read it; an empty record there holds no drive.
TEST_F(DiskReaderTest, ExtendedPartitionOnCylinder0IsReadFromItsFirstSector) {
  AddDisk({Primary(0x05, 0, 614)});
  Read();
  EXPECT_EQ(0, model().disks[0].logical[0].systemId);
  ASSERT_EQ(3, m.platform.CountCalls('R'));
  EXPECT_EQ((Chs{0, 1, 1}), ChsOf(m.platform.diskCalls.back().registers));
}

// Each drive entry is read in turn, with its letter and its two reads; the
// later one stays in the record. DOS gives both entries a letter, so the
// next record's drive gets F as DOS has it, not E.
TEST_F(DiskReaderTest, LaterDriveEntryOfARecordWins) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  // Both entries count their sectors from this record.
  EntrySpec second = Drive(0x01, 150, 199);
  second.relativeSectors += 50 * kHeads * kSectors;
  Ebr(0, 100, {Drive(0x06, 100, 149), second, Link(200, 299)});
  Chain(0, {{200, 299}});
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_EQ(150, d.logical[0].startCylinder);
  EXPECT_EQ(0x01, d.logical[0].systemId);
  EXPECT_EQ("C000|EF", Letters(0));
  std::vector<Chs> reads;
  for (const DiskCall& c : m.platform.diskCalls)
    if (c.service == 'R') reads.push_back(ChsOf(c.registers));
  const std::vector<Chs> expected = {{0, 0, 1},   {0, 0, 1},   {100, 0, 1}, {100, 1, 1},
                                     {100, 0, 1}, {150, 1, 1}, {150, 0, 1}, {200, 0, 1},
                                     {200, 1, 1}, {200, 0, 1}};
  EXPECT_EQ(expected, reads);
}

// A sector that the records point to outside the disk is asked for like any
// other: the BIOS refuses it, and the disk is then not written.
TEST_F(DiskReaderTest, SectorsOutsideTheDiskAreAskedForAndMakeItUnusable) {
  struct Case {
    const char* name;
    EntrySpec drive;
    EntrySpec link;
    Chs refused;
    int drives;
  };
  EntrySpec pastTheDisk = Drive(0x06, 700, 799);
  pastTheDisk.relativeSectors += (700 - 100) * kHeads * kSectors;  // counted from cylinder 100
  const Case cases[] = {
      {"link past the disk", Drive(0x06, 100, 199), Link(900, 999), Chs{900, 0, 1}, 1},
      {"drive past the disk", pastTheDisk, EntrySpec{}, Chs{700, 1, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.platform.disks.clear();
    m.platform.diskCalls.clear();
    m.ResetProgram();
    AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
    Ebr(0, 100, {c.drive, c.link});
    Read();
    bool asked = false;
    for (const DiskCall& call : m.platform.diskCalls)
      asked = asked || (call.service == 'R' && ChsOf(call.registers) == c.refused && !call.ok);
    EXPECT_TRUE(asked);
    EXPECT_EQ(0, model().disks[0].diskUsable);
    EXPECT_EQ(c.drive.startCylinder, model().disks[0].logical[0].startCylinder);
  }
}

// A drive entry whose CHS bytes end before they start is placed by its
// relative sectors and count, which DOS and Linux follow.
TEST_F(DiskReaderTest, DriveWhoseCylindersRunBackwardsIsPlacedByItsSectors) {
  AddDisk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  EntrySpec backwards = Drive(0x06, 100, 199);
  backwards.startCylinder = 250;
  backwards.endCylinder = 200;
  Ebr(0, 100, {backwards});
  Read();
  const PartitionRecord& r = model().disks[0].logical[0];
  EXPECT_EQ(0x06, r.systemId);
  EXPECT_EQ(100, r.startCylinder);
  EXPECT_EQ(1, r.startHead);
  EXPECT_EQ(199, r.endCylinder);
  EXPECT_EQ(3, r.mbytes);
}

// Counts the DOS drive requests the reader makes.
class CountingPlatform : public FakePlatform {
 public:
  bool GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) override {
    ++accessQueries[driveNumber];
    return FakePlatform::GetAccessFlag(driveNumber, block);
  }
  bool IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) override {
    remoteQueries.push_back(driveNumber);
    return FakePlatform::IsBlockDeviceRemote(driveNumber, dx);
  }
  std::map<uint8_t, int> accessQueries;
  std::vector<uint8_t> remoteQueries;
};

// Every logical drive is asked about once for its access flag and once
// whether it is remote, a foreign drive without a letter too (its blank
// gives drive number E0h, which DOS refuses).
TEST(DiskReaderDosRequests, EachLogicalDriveIsAskedOnce) {
  CountingPlatform platform;
  Program p(platform);
  const int disk = platform.AddDisk(615, kHeads, kSectors);
  platform.WriteDiskSector(disk, Chs{0, 0, 1},
                           MakeBootSector({Primary(0x06, 0, 99), Primary(0x05, 100, 614)}));
  platform.WriteDiskSector(disk, Chs{100, 0, 1},
                           MakeBootSector({Drive(0x06, 100, 199), Link(200, 299)}));
  platform.WriteDiskSector(disk, Chs{200, 0, 1}, MakeBootSector({Drive(0x83, 200, 299)}));
  platform.drives['D'] = FakeDrive{};
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
  ASSERT_TRUE(ReadDiskGeometry(p));
  ReadAllDisks(p);
  EXPECT_EQ(1, platform.accessQueries['D' - 0x40]);
  EXPECT_EQ((std::vector<uint8_t>{'D' - 0x40, 0xE0}), platform.remoteQueries);
  EXPECT_EQ(' ', p.model.disks[0].logical[1].driveLetter);
  EXPECT_STREQ("", p.model.disks[0].logical[1].volumeLabel);
  EXPECT_STREQ("UNKNOWN ", p.model.disks[0].logical[1].fileSystemLabel);
}

}  // namespace
}  // namespace quelm
