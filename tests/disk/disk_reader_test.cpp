// Reading the disks into the model: geometry, the tables and chains, the
// letters and labels DOS gives the drives. Each row of a table says why it
// is there: an edge case of reading, or an acceptance case whose reads,
// letters and sizes were worked out by hand from the disk layout rules.
#include "disk/disk_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "control/disk_failure_screens.h"
#include "disk/master_boot_code.h"
#include "state/units.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

struct Span {
  uint16_t first, last;
};

// Disks of 615 cylinders, 4 heads and 17 sectors unless a test says so.
class DiskReaderTest : public ::testing::Test, public DiskRig {
 public:
  // A DOS partition on 0-99 and the extended partition on 100-614.
  std::vector<EntrySpec> DosAndExtended() const {
    return {Partition(0x06, 0, 99), Partition(0x05, 100, 614)};
  }
};

TEST_F(DiskReaderTest, GeometryComesFromTheBios) {
  struct Geometry {
    uint16_t cylinders, heads;
    uint8_t sectors;
    uint16_t mbytes;
  };
  struct Case {
    const char* why;
    std::vector<Geometry> disks;
    const char* calls;  // the count, then each disk
  };
  const Case kCases[] = {
      {"edge: two disks", {{615, 4, 17, 20}, {1024, 255, 63, 8033}}, "P0 P0 P1"},
      {"acceptance: three disks",
       {{615, 4, 17, 20}, {1024, 255, 63, 8033}, {1024, 16, 63, 504}},
       "P0 P0 P1 P2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    for (const Geometry& g : c.disks) fake().AddDisk(g.cylinders, g.heads, g.sectors);
    Read();
    EXPECT_EQ(c.calls, Trace("P"));
    EXPECT_EQ(static_cast<int>(c.disks.size()), model().diskCount);
    for (size_t i = 0; i < c.disks.size(); ++i) {
      const DiskRecord& d = model().disks[i];
      EXPECT_EQ(c.disks[i].cylinders, d.cylinders) << i;
      EXPECT_EQ(c.disks[i].heads, d.heads) << i;
      EXPECT_EQ(c.disks[i].sectors, d.sectorsPerTrack) << i;
      EXPECT_EQ(c.disks[i].mbytes, d.totalMbytes) << i;
    }
  }
}

TEST_F(DiskReaderTest, GeometryFailureOfALaterDisk) {
  fake().AddDisk(615, 4, 17);
  fake().AddDisk(615, 4, 17);
  fake().disks[1].failParameters = true;
  for (DiskRecord& d : model().disks) d.diskUsable = 1;
  p().flags.restoreVideoOnExit = 1;
  EXPECT_FALSE(ReadDiskGeometryAndShowFailure(p()));
  EXPECT_EQ(1, model().disks[0].diskUsable);
  EXPECT_EQ(0, model().disks[1].diskUsable);
  EXPECT_TRUE(ScreenHas("No fixed disks present."));
}

// The message stays on the screen after the end.
TEST_F(DiskReaderTest, NoDisksLeavesTheVideoModeAlone) {
  struct Case {
    const char* why;
    bool reportsNone;
  };
  const Case kCases[] = {
      {"acceptance: no disks", false},
      {"edge: the BIOS reports a count of none", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    if (c.reportsNone) fake().reportedDiskCount = 0;
    p().flags.restoreVideoOnExit = 1;
    EXPECT_FALSE(ReadDiskGeometryAndShowFailure(p()));
    EXPECT_EQ(0, p().flags.restoreVideoOnExit);
    EXPECT_TRUE(ScreenHas("No fixed disks present."));
  }
}

TEST_F(DiskReaderTest, NoSignatureMeansNoPartitionsAndTheProgramsBootCode) {
  struct Case {
    const char* why;
    EntrySpec entry;
  };
  const Case kCases[] = {
      {"edge: a partition over the whole disk", Partition(0x06, 0, 614)},
      {"acceptance: an active partition", Partition(0x06, 0, 99, 0x80)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    AddDisk({c.entry}, 615, false);
    Read();
    for (const PartitionRecord& r : model().disks[0].primary) {
      EXPECT_EQ(0, r.systemId);
      EXPECT_EQ(0u, r.sectorCount);
      EXPECT_EQ(0, r.driveLetter);
    }
    EXPECT_EQ(MasterBootCodeImage(), model().disks[0].bootRecord.bytes);
    EXPECT_EQ('C', model().nextDriveLetter);
  }
}

TEST_F(DiskReaderTest, PrimarySlotsAreDecodedWithSizes) {
  AddDisk({Partition(0x06, 0, 299), Partition(0x07, 300, 614)});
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
  EXPECT_EQ(fake().ReadDiskSector(0, Chs{0, 0, 1}), model().disks[0].bootRecord.bytes);
}

// The first DOS partition of each disk, the active one where there is one,
// then the logical drives of every disk, then the other DOS partitions.
TEST_F(DiskReaderTest, LetterOrderWithActiveAndNonActivePartitions) {
  struct Case {
    const char* why;
    std::vector<EntrySpec> mbr;
    std::vector<DriveSpec> chain;  // from cylinder 100
    bool secondDisk;               // one DOS partition
    const char* letters0;
    const char* letters1;
  };
  // DOS slots 0, 2 and 3 and the extended slot 1 with one DOS drive.
  const auto slots = [this](uint8_t boot0, uint8_t boot2, uint8_t boot3) {
    return std::vector<EntrySpec>{Partition(0x01, 0, 49, boot0), Partition(0x05, 100, 614),
                                  Partition(0x04, 50, 79, boot2), Partition(0x06, 80, 99, boot3)};
  };
  const std::vector<DriveSpec> oneDrive = {{100, 614, 0x06}};
  const Case kCases[] = {
      {"acceptance: none active", slots(0, 0, 0), oneDrive, true, "C0FG|E", "D000|"},
      {"acceptance: slot 2 active", slots(0, 0x80, 0), oneDrive, true, "F0CG|E", "D000|"},
      {"acceptance: slot 0 active", slots(0x80, 0, 0), oneDrive, true, "C0FG|E", "D000|"},
      {"acceptance: slot 3 active", slots(0, 0, 0x80), oneDrive, true, "F0GC|E", "D000|"},
      {"acceptance: slots 2 and 3 active", slots(0, 0x80, 0x80), oneDrive, true, "G0CF|E", "D000|"},
      {"edge: the active partition gets the first letter, slot 0 only after the logical drive",
       {Partition(0x06, 0, 99), Partition(0x05, 100, 399), Partition(0x04, 400, 614, 0x80)},
       {{100, 199, 0x06}},
       false,
       "E0C0|D",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    AddDisk(c.mbr);
    AddChain(0, 100, c.chain);
    if (c.secondDisk) AddDisk({Partition(0x06, 0, 614)});
    Read();
    EXPECT_EQ(c.letters0, Letters(0));
    if (c.secondDisk) {
      EXPECT_EQ(c.letters1, Letters(1));
    }
  }
}

// Every disk holds a DOS partition on 0-99 and the extended partition on
// 100-614 with drives on 100-199 and 200-299. The first pass reads every
// master boot record, the second each disk's again and its chain, a drive's
// first sector between its record's reads; letters go to the partitions of
// every disk, then to the drives.
TEST_F(DiskReaderTest, PassesReadTheTablesAndChainsInOrder) {
  struct Case {
    const char* why;
    int disks;
    uint8_t boot, firstId, secondId;
    const char* reads;
    std::vector<std::string> letters;
    char next;
  };
  const Case kCases[] = {
      {"acceptance: two disks, the exact reads of the passes and the letters",
       2,
       0x80,
       0x04,
       0x01,
       "R0:0/0/1 R1:0/0/1 "
       "R0:0/0/1 R0:100/0/1 R0:100/1/1 R0:100/0/1 R0:200/0/1 R0:200/1/1 R0:200/0/1 "
       "R1:0/0/1 R1:100/0/1 R1:100/1/1 R1:100/0/1 R1:200/0/1 R1:200/1/1 R1:200/0/1",
       {"C000|EF", "D000|GH"},
       'I'},
      {"edge: letters go to the partitions, then to the logical drives of every disk",
       2,
       0,
       0x06,
       0x06,
       "R0:0/0/1 R1:0/0/1 "
       "R0:0/0/1 R0:100/0/1 R0:100/1/1 R0:100/0/1 R0:200/0/1 R0:200/1/1 R0:200/0/1 "
       "R1:0/0/1 R1:100/0/1 R1:100/1/1 R1:100/0/1 R1:200/0/1 R1:200/1/1 R1:200/0/1",
       {"C000|EF", "D000|GH"},
       'I'},
      {"edge: the drive's first sector is read and the chain goes on",
       1,
       0,
       0x06,
       0x06,
       "R0:0/0/1 R0:0/0/1 R0:100/0/1 R0:100/1/1 R0:100/0/1 R0:200/0/1 R0:200/1/1 R0:200/0/1",
       {"C000|DE"},
       'F'},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    for (int disk = 0; disk < c.disks; ++disk) {
      AddDisk({Partition(0x06, 0, 99, c.boot), Partition(0x05, 100, 614)});
      AddChain(disk, 100, {{100, 199, c.firstId}, {200, 299, c.secondId}});
    }
    Read();
    EXPECT_EQ(c.reads, Trace("RW"));
    for (int disk = 0; disk < c.disks; ++disk) {
      EXPECT_EQ(c.letters[disk], Letters(disk));
      for (const PartitionRecord& r : model().disks[disk].primary) EXPECT_EQ(0, r.changed);
    }
    EXPECT_EQ(c.next, model().nextDriveLetter);
    EXPECT_EQ(0, model().disks[0].logical[2].systemId);
    const PartitionRecord& l0 = model().disks[0].logical[0];
    EXPECT_EQ(100, l0.startCylinder);
    EXPECT_EQ(199, l0.endCylinder);
    EXPECT_EQ(1, l0.startHead);
    EXPECT_EQ(17u, l0.relativeSectors);
    EXPECT_EQ(3, l0.mbytes);    // 100 cylinders x 68 sectors = 6800 sectors
    EXPECT_EQ(19, l0.percent);  // 100 of the extended partition's 515 cylinders: 19.4
  }
}

TEST_F(DiskReaderTest, LinkOnlyRecordConsumesNoLogicalRecord) {
  AddDisk(DosAndExtended());
  PutRecord(0, 100, {EntrySpec{}, Link(200, 299)});
  PutRecord(0, 200, {Drive(0x06, 200, 299), Link(300, 399)});
  PutRecord(0, 300, {Drive(0x01, 300, 399)});
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_EQ(200, d.logical[0].startCylinder);
  EXPECT_EQ(300, d.logical[1].startCylinder);
  EXPECT_EQ(0, d.logical[2].systemId);
  EXPECT_EQ(3, d.logical[0].mbytes);    // 100 cylinders of 68 sectors
  EXPECT_EQ(19, d.logical[0].percent);  // of the extended partition's 515
  EXPECT_EQ("C000|DE", Letters(0));
  EXPECT_EQ(
      "R0:0/0/1 R0:0/0/1 R0:100/0/1 R0:200/0/1 R0:200/1/1 R0:200/0/1 R0:300/0/1 R0:300/1/1 "
      "R0:300/0/1",
      Trace("R"));
}

TEST_F(DiskReaderTest, ForeignLogicalDriveHasBlankLetter) {
  AddDisk(DosAndExtended());
  PutRecord(0, 100, {Drive(0x07, 100, 199), Link(200, 299)});
  PutRecord(0, 200, {Drive(0x01, 200, 299)});
  Read();
  EXPECT_EQ(' ', model().disks[0].logical[0].driveLetter);
  EXPECT_EQ('D', model().disks[0].logical[1].driveLetter);
}

// The DOS drive that would come after Z gets a blank letter and no labels.
TEST_F(DiskReaderTest, LettersStopAtZ) {
  struct Case {
    const char* why;
    std::vector<EntrySpec> mbr;
    uint16_t driveCylinders;  // of each of the 23 drives from cylinder 100
    uint8_t driveId;
    bool secondDisk;  // one DOS partition
    const char* letters0;
    bool blankIsSlot;  // else a logical drive
    int blank;
    bool driveZ;  // DOS knows drive Z
  };
  const Case kCases[] = {
      {"acceptance: 23 drives on the first disk, a partition on the second", DosAndExtended(), 20,
       0x01, true, "C000|EFGHIJKLMNOPQRSTUVWXYZ ", false, 22, false},
      {"edge: a second DOS partition after 23 drives",
       {Partition(0x06, 0, 49), Partition(0x01, 50, 99), Partition(0x05, 100, 614)},
       10,
       0x06,
       false,
       "C 00|DEFGHIJKLMNOPQRSTUVWXYZ",
       true,
       1,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    AddDisk(c.mbr);
    std::vector<DriveSpec> drives;
    for (int i = 0; i < 23; ++i) {
      const uint16_t first = static_cast<uint16_t>(100 + c.driveCylinders * i);
      drives.push_back({first, static_cast<uint16_t>(first + c.driveCylinders - 1), c.driveId});
    }
    AddChain(0, 100, drives);
    if (c.secondDisk) AddDisk({Partition(0x06, 0, 614)});
    if (c.driveZ) fake().drives['Z'] = FakeDrive{};
    Read();
    EXPECT_EQ(c.letters0, Letters(0));
    if (c.secondDisk) {
      EXPECT_EQ("D000|", Letters(1));
    }
    const DiskRecord& d = model().disks[0];
    const PartitionRecord& blank = c.blankIsSlot ? d.primary[c.blank] : d.logical[c.blank];
    EXPECT_EQ(' ', blank.driveLetter);
    EXPECT_STREQ("", blank.volumeLabel);
    EXPECT_STREQ("UNKNOWN ", blank.fileSystemLabel);
    if (c.driveZ) {
      EXPECT_STREQ("FAT16", d.logical[22].fileSystemLabel);
    }
  }
}

// What DOS says of drive C: labels cut to 8.3 without the dot, a file
// system type with its trailing blanks cut, or one chosen by the size.
TEST_F(DiskReaderTest, LabelsFromDos) {
  struct Case {
    const char* why;
    bool known, accessible, mediaId;
    const char* type;
    const char* volume;
    uint16_t lastCylinder;  // of the partition, from cylinder 0, 4 x 17
    const char* wantVolume;
    const char* wantType;
  };
  const Case kCases[] = {
      {"acceptance: 8.3 label", true, true, true, "FAT16   ", "DATA1234.567", 614, "DATA1234567",
       "FAT16"},
      {"acceptance: no extension", true, true, true, "FAT12   ", "NOEXT", 99, "NOEXT", "FAT12"},
      {"acceptance: short ext", true, true, true, "FAT12   ", "AB.C", 99, "ABC", "FAT12"},
      {"acceptance: blank type", true, true, true, "        ", "", 99, "", ""},
      {"acceptance: inner blank", true, true, true, "MY FS   ", "", 99, "", "MY FS"},
      // 481 cylinders x 68 - 17 = 32691 sectors: above 32680.
      {"acceptance: no media id, big", true, true, false, "", "VOL", 480, "VOL", "FAT16   "},
      // 481 - 1 cylinders: 32623 sectors.
      {"acceptance: no media id, small", true, true, false, "", "", 479, "", "FAT12   "},
      {"edge: a large drive without media id", true, true, false, "FAT16   ", "", 614, "",
       "FAT16   "},
      {"acceptance: not accessible", true, false, true, "FAT16   ", "VOL", 99, "", "UNKNOWN "},
      {"acceptance: unknown to DOS", false, false, false, "", "", 99, "", "UNKNOWN "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    AddDisk({Partition(0x06, 0, c.lastCylinder)});
    if (c.known) {
      FakeDrive drive;
      drive.accessible = c.accessible;
      drive.hasMediaId = c.mediaId;
      drive.fileSystemType = c.type;
      drive.volumeName = c.volume;
      fake().drives['C'] = drive;
    }
    Read();
    const PartitionRecord& r = model().disks[0].primary[0];
    EXPECT_STREQ(c.wantVolume, r.volumeLabel);
    EXPECT_STREQ(c.wantType, r.fileSystemLabel);
  }
}

TEST_F(DiskReaderTest, LabelsComeFromDos) {
  AddDisk({Partition(0x06, 0, 99), Partition(0x04, 100, 299), Partition(0x05, 300, 614),
           Partition(0x01, 2, 3)});
  AddChain(0, 300, {{300, 399, 0x06}, {400, 614, 0x06}});
  FakeDrive c;
  c.volumeName = "DATA1234.567";
  c.fileSystemType = "FAT16   ";
  fake().drives['C'] = c;
  FakeDrive d;  // DOS knows the drive but not its type: by size
  d.hasMediaId = false;
  d.volumeName = "SHORT";
  fake().drives['D'] = d;
  FakeDrive e;
  e.remote = true;
  e.fileSystemType = "        ";
  fake().drives['E'] = e;
  FakeDrive f;
  f.accessible = false;
  f.volumeName = "HIDDEN";
  fake().drives['F'] = f;
  FakeDrive g;
  g.hasMediaId = false;
  fake().drives['G'] = g;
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

TEST_F(DiskReaderTest, LogicalDriveLabelsAndRemote) {
  AddDisk(DosAndExtended());
  AddChain(0, 100, {{100, 199, 0x06}, {200, 299, 0x06}, {300, 399, 0x06}});
  FakeDrive plain;
  plain.fileSystemType = "FAT16   ";
  plain.volumeName = "LOGI.CAL";
  fake().drives['D'] = plain;
  FakeDrive remote = plain;
  remote.remote = true;
  fake().drives['E'] = remote;
  FakeDrive noId = plain;
  noId.hasMediaId = false;
  noId.volumeName = "";
  fake().drives['F'] = noId;
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_STREQ("LOGICAL", d.logical[0].volumeLabel);
  EXPECT_STREQ("FAT16", d.logical[0].fileSystemLabel);
  EXPECT_STREQ("* Remote * ", d.logical[1].volumeLabel);
  EXPECT_STREQ("", d.logical[2].volumeLabel);
  // 100 x 68 - 17 = 6783 sectors.
  EXPECT_STREQ("FAT12   ", d.logical[2].fileSystemLabel);
}

// A master boot record that cannot be read ends all reading: no chain, no
// third pass; a disk never read is not usable, so it is not written either.
TEST_F(DiskReaderTest, FailedMasterBootRecordEndsAllReading) {
  struct Case {
    const char* why;
    std::vector<EntrySpec> mbr;
    const char* letters0;
  };
  const Case kCases[] = {
      {"acceptance: the second of three disks fails", DosAndExtended(), "C000|"},
      {"edge: a DOS partition that would get its letter in the third pass",
       {Partition(0x06, 0, 99), Partition(0x05, 100, 614), Partition(0x01, 1, 2)},
       "C0 0|"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    AddDisk(c.mbr);
    AddChain(0, 100, {{100, 199, 0x06}});
    AddDisk({Partition(0x06, 0, 614)});
    AddDisk({Partition(0x06, 0, 614)});
    fake().disks[1].failReads.insert(Chs{0, 0, 1});
    Read();
    EXPECT_EQ("R0:0/0/1 R1:0/0/1!", Trace("RW"));
    EXPECT_EQ(c.letters0, Letters(0));
    EXPECT_EQ(0, model().disks[0].logical[0].systemId);
    EXPECT_EQ(1, model().disks[0].diskUsable);
    EXPECT_EQ(0, model().disks[1].diskUsable);
    EXPECT_EQ(0, model().disks[2].diskUsable);
    EXPECT_EQ(0, model().disks[2].primary[0].systemId);
  }
}

// DOS could not read a sector of disk 2 while it named the drives: what it
// said of their labels may be missing, so that disk is not usable for
// changes, as a disk the BIOS failed to read is. Disk 1 is not affected.
TEST_F(DiskReaderTest, ADiskDosCouldNotReadIsNotUsable) {
  AddDisk({Partition(0x06, 0, 99, 0x80)});
  AddDisk({Partition(0x06, 0, 99, 0x80)});
  fake().dosReadFailures.insert(0x81);
  Read();
  EXPECT_EQ(1, model().disks[0].diskUsable);
  EXPECT_EQ(0, model().disks[1].diskUsable);
  EXPECT_EQ("C000|", Letters(0));
  EXPECT_EQ("D000|", Letters(1));
}

// A record or a drive's first sector that cannot be read keeps the drives
// read so far, and the disk is then not usable.
TEST_F(DiskReaderTest, FailedChainReadsKeepTheDrivesSoFar) {
  struct Case {
    const char* why;
    std::vector<DriveSpec> chain;
    Chs fail;
    int drives;
    const char* letters;
  };
  const Case kCases[] = {
      {"acceptance: the second record",
       {{100, 199, 0x06}, {200, 299, 0x06}},
       Chs{200, 0, 1},
       1,
       "C000|D"},
      {"edge: the second record of three",
       {{100, 199, 0x06}, {200, 299, 0x06}, {300, 399, 0x06}},
       Chs{200, 0, 1},
       1,
       "C000|D"},
      {"acceptance and edge: the first sector of a drive",
       {{100, 199, 0x06}, {200, 299, 0x06}},
       Chs{100, 1, 1},
       2,
       "C000|DE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    AddDisk(DosAndExtended());
    AddChain(0, 100, c.chain);
    fake().disks[0].failReads.insert(c.fail);
    Read();
    const DiskRecord& d = model().disks[0];
    EXPECT_EQ(0, d.diskUsable);
    EXPECT_EQ(c.letters, Letters(0));
    for (int i = 0; i < kMaxLogicalDrives; ++i)
      EXPECT_EQ(i < c.drives ? 0x06 : 0, d.logical[i].systemId) << i;
  }
}

// Whatever the records hold, reading ends, writes nothing and leaves record
// 23 alone; a chain that loops gives no copies of its drives. A sector the
// records point to outside the disk is asked for like any other; the read
// fails and the disk is then not usable.
TEST_F(DiskReaderTest, BadChainsEndCleanly) {
  struct Case {
    const char* why;
    std::vector<RecordOnCylinder> records;
    int drives;               // -1: any number
    std::vector<Span> spans;  // when given: logical records 0.. in order
  };
  // Every entry of a record counts its sectors from that record.
  EntrySpec second = Drive(0x06, 150, 199);
  second.relativeSectors += 50 * 4 * 17;
  EntrySpec wild = Drive(0x06, 100, 1000);
  wild.startHead = 200;
  wild.startSector = 63;
  EntrySpec empty = Drive(0x06, 100, 100);
  empty.sectorCount = 0;
  std::vector<DriveSpec> thirty;
  for (uint16_t c = 100; c < 400; c += 10)
    thirty.push_back({c, static_cast<uint16_t>(c + 9), 0x06});
  Sector garbage;
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 5);
  garbage[446 + 4] = 0x05;
  garbage[510] = 0x55;
  garbage[511] = 0xAA;
  const Case kCases[] = {
      {"acceptance and edge: an unsigned record gives no drive, but its link is followed",
       {{100, MakeBootSector({Drive(0x06, 100, 199), Link(200, 299)}, false)},
        {200, MakeBootSector({Drive(0x06, 200, 299)})}},
       1,
       {{200, 299}}},
      {"acceptance: a later drive entry of the same record overwrites the earlier one",
       {{100, MakeBootSector({Drive(0x06, 100, 149), Link(200, 299), second})},
        {200, MakeBootSector({Drive(0x06, 200, 299)})}},
       2,
       {{150, 199}, {200, 299}}},
      {"acceptance: the link may sit in any entry; the first 05h entry is taken",
       {{100, MakeBootSector({Drive(0x06, 100, 199), EntrySpec{}, EntrySpec{}, Link(200, 299)})},
        {200, MakeBootSector({Drive(0x06, 200, 299)})}},
       2,
       {{100, 199}, {200, 299}}},
      {"acceptance and edge: a record that links to itself",
       {{100, MakeBootSector({Drive(0x06, 100, 199), Link(100, 199)})}},
       1,
       {{100, 199}}},
      {"acceptance and edge: a loop back to the first record",
       {{100, MakeBootSector({Drive(0x06, 100, 199), Link(200, 299)})},
        {200, MakeBootSector({Drive(0x06, 200, 299), Link(100, 199)})}},
       2,
       {{100, 199}, {200, 299}}},
      {"acceptance: a link-only record that links to itself",
       {{100, MakeBootSector({EntrySpec{}, Link(100, 199)})}},
       0,
       {}},
      {"edge: link-only records in a loop",
       {{100, MakeBootSector({EntrySpec{}, Link(200, 299)})},
        {200, MakeBootSector({EntrySpec{}, Link(100, 199)})}},
       0,
       {}},
      {"edge: a link to cylinder 0",
       {{100, MakeBootSector({Drive(0x06, 100, 199), Link(0, 99)})}},
       1,
       {{100, 199}}},
      {"edge: a link past the disk",
       {{100, MakeBootSector({Drive(0x06, 100, 199), Link(900, 999)})}},
       1,
       {{100, 199}}},
      {"edge: drive entries beyond the geometry",
       {{100, MakeBootSector({wild, Link(200, 299)})},
        {200, MakeBootSector({Drive(0x06, 250, 200)})}},
       2,
       {}},
      {"edge: a zero-length drive",
       {{100, MakeBootSector({empty, Link(200, 299)})},
        {200, MakeBootSector({Drive(0x06, 200, 299)})}},
       2,
       {}},
      {"edge: thirty drives", ChainRecords(shape, 100, thirty), 23, {}},
      {"edge: garbage", {{100, garbage}}, -1, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    AddDisk(DosAndExtended());
    for (const RecordOnCylinder& r : c.records)
      fake().WriteDiskSector(0, Chs{r.cylinder, 0, 1}, r.sector);
    Read();
    const DiskRecord& d = model().disks[0];
    int drives = 0;
    for (int i = 0; i < kMaxLogicalDrives; ++i) drives += d.logical[i].systemId != 0;
    if (c.drives >= 0) {
      EXPECT_EQ(c.drives, drives);
    }
    for (size_t i = 0; i < c.spans.size(); ++i) {
      EXPECT_EQ(c.spans[i].first, d.logical[i].startCylinder) << i;
      EXPECT_EQ(c.spans[i].last, d.logical[i].endCylinder) << i;
    }
    EXPECT_EQ(0, d.logical[kScratchLogicalRecord].systemId);
    EXPECT_EQ(0, fake().CountCalls('W'));
    bool outside = false;
    for (const DiskCall& call : fake().diskCalls) {
      if (call.service == 'P' || fake().disks[0].Contains(ChsOf(call.registers))) continue;
      outside = true;
      EXPECT_FALSE(call.ok);
    }
    if (outside) {
      EXPECT_EQ(0, d.diskUsable);
    }
    EXPECT_LT(fake().CountCalls('R'), 200);
  }
}

TEST_F(DiskReaderTest, ChainLongerThan23Drives) {
  AddDisk(DosAndExtended());
  std::vector<DriveSpec> drives;
  for (uint16_t first = 100; first < 100 + 25 * 20; first += 20)
    drives.push_back({first, static_cast<uint16_t>(first + 19)});
  AddChain(0, 100, drives);
  Read();
  const DiskRecord& d = model().disks[0];
  for (int i = 0; i < 23; ++i) EXPECT_EQ(100 + 20 * i, d.logical[i].startCylinder) << i;
  // The scratch record is never a drive.
  EXPECT_EQ(0, d.logical[23].systemId);
  EXPECT_EQ('C' + 24, model().nextDriveLetter);
}

// Its chain starts at its first sector, head 1 of cylinder 0, as DOS and
// Linux read it; an empty record there holds no drive.
TEST_F(DiskReaderTest, ExtendedPartitionOnCylinder0IsReadFromItsFirstSector) {
  AddDisk({Partition(0x05, 0, 614)});
  Read();
  EXPECT_EQ(0, model().disks[0].logical[0].systemId);
  ASSERT_EQ(3, fake().CountCalls('R'));
  EXPECT_EQ((Chs{0, 1, 1}), ChsOf(fake().diskCalls.back().registers));
}

// Each drive entry is read in turn, with its letter and its two reads; the
// later one stays in the record. DOS gives both entries a letter, so the
// next record's drive gets F as DOS has it, not E.
TEST_F(DiskReaderTest, LaterDriveEntryOfARecordWins) {
  AddDisk(DosAndExtended());
  // Both entries count their sectors from this record.
  EntrySpec second = Drive(0x01, 150, 199);
  second.relativeSectors += 50 * 4 * 17;
  PutRecord(0, 100, {Drive(0x06, 100, 149), second, Link(200, 299)});
  AddChain(0, 100, {{200, 299, 0x06}});
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_EQ(150, d.logical[0].startCylinder);
  EXPECT_EQ(0x01, d.logical[0].systemId);
  EXPECT_EQ("C000|EF", Letters(0));
  const std::vector<Chs> expected = {{0, 0, 1},   {0, 0, 1},   {100, 0, 1}, {100, 1, 1},
                                     {100, 0, 1}, {150, 1, 1}, {150, 0, 1}, {200, 0, 1},
                                     {200, 1, 1}, {200, 0, 1}};
  EXPECT_EQ(expected, CallsAt('R'));
}

// A sector that the records point to outside the disk is asked for like any
// other: the BIOS refuses it, and the disk is then not written.
TEST_F(DiskReaderTest, SectorsOutsideTheDiskAreAskedForAndMakeItUnusable) {
  struct Case {
    const char* why;
    EntrySpec drive;
    EntrySpec link;
    Chs refused;
  };
  EntrySpec pastTheDisk = Drive(0x06, 700, 799);
  pastTheDisk.relativeSectors += (700 - 100) * 4 * 17;  // counted from cylinder 100
  const Case kCases[] = {
      {"edge: a link past the disk", Drive(0x06, 100, 199), Link(900, 999), Chs{900, 0, 1}},
      {"edge: a drive past the disk", pastTheDisk, EntrySpec{}, Chs{700, 1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    AddDisk(DosAndExtended());
    PutRecord(0, 100, {c.drive, c.link});
    Read();
    bool asked = false;
    for (const DiskCall& call : fake().diskCalls)
      asked = asked || (call.service == 'R' && ChsOf(call.registers) == c.refused && !call.ok);
    EXPECT_TRUE(asked);
    EXPECT_EQ(0, model().disks[0].diskUsable);
    EXPECT_EQ(c.drive.startCylinder, model().disks[0].logical[0].startCylinder);
  }
}

// A drive entry whose CHS bytes end before they start is placed by its
// relative sectors and count, which DOS and Linux follow.
TEST_F(DiskReaderTest, DriveWhoseCylindersRunBackwardsIsPlacedByItsSectors) {
  AddDisk(DosAndExtended());
  EntrySpec backwards = Drive(0x06, 100, 199);
  backwards.startCylinder = 250;
  backwards.endCylinder = 200;
  PutRecord(0, 100, {backwards});
  Read();
  const PartitionRecord& r = model().disks[0].logical[0];
  EXPECT_EQ(0x06, r.systemId);
  EXPECT_EQ(100, r.startCylinder);
  EXPECT_EQ(1, r.startHead);
  EXPECT_EQ(199, r.endCylinder);
  EXPECT_EQ(3, r.mbytes);
}

// Sizes in Mbytes and percent of the disk (partitions) or of the extended
// partition (drives), worked out by hand.
TEST_F(DiskReaderTest, SizesAsRead) {
  AddDisk({Partition(0x06, 0, 99), Partition(0x05, 100, 614), Partition(0x01, 0, 0)});
  PutRecord(0, 100, {Drive(0x06, 100, 149), Link(200, 299)});
  // CHS bytes that run backwards; its sectors place it on 200-249.
  EntrySpec backwards = Drive(0x06, 200, 249);
  backwards.startCylinder = 290;
  backwards.endCylinder = 280;
  PutRecord(0, 200, {backwards});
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
  const CylinderShape shape;
  CountingPlatform platform;
  Program p(platform);
  const int disk = platform.AddDisk(615, shape.heads, shape.sectorsPerTrack);
  platform.WriteDiskSector(
      disk, Chs{0, 0, 1},
      MakeBootSector({shape.Partition(0x06, 0, 99), shape.Partition(0x05, 100, 614)}));
  for (const RecordOnCylinder& r : ChainRecords(shape, 100, {{100, 199, 0x06}, {200, 299, 0x83}}))
    platform.WriteDiskSector(disk, Chs{r.cylinder, 0, 1}, r.sector);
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

namespace quelm {
namespace {

// A drive that does not fill whole cylinders (another tool's 1 MiB
// alignment) is sized by its sectors, of the extended partition's sectors;
// one on whole cylinders is sized by them as before.
TEST_F(DiskReaderTest, DrivesNotFillingWholeCylindersAreSizedByTheirSectors) {
  // 615 x 4 x 17: the extended partition on 100-614 holds 35020 sectors.
  AddDisk({Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
  // 10113 sectors from one track into cylinder 100: it touches 149
  // cylinders, 5 Mbytes and 29 % of the extended partition by its sectors.
  EntrySpec odd = Drive(0x06, 100, 248);
  odd.sectorCount = 10113;
  PutRecord(0, 100, {odd, Link(300, 399)});
  PutRecord(0, 300, {Drive(0x06, 300, 399)});
  Read();
  const DiskRecord& d = model().disks[0];
  EXPECT_EQ(5, d.logical[0].mbytes);
  EXPECT_EQ(29, d.logical[0].percent);
  // 100 whole cylinders of 515: by cylinders, as ever.
  EXPECT_EQ(CylindersToMbytes(model(), 100, 0), d.logical[1].mbytes);
  EXPECT_EQ(CylinderPercent(100, 515), d.logical[1].percent);
}

}  // namespace
}  // namespace quelm
