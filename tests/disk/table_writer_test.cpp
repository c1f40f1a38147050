// Writing the changed tables back: which sectors are written, in which
// order, and every byte of them. Each row of a table says why it is there:
// an edge case of writing, or an acceptance case whose calls and bytes were
// worked out by hand from the disk layout rules.
#include "disk/table_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/disk_failure_screens.h"
#include "disk/disk_reader.h"
#include "disk/master_boot_code.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint16_t kHeads = 16;
constexpr uint8_t kSectors = 63;
constexpr uint32_t kCylinder = kHeads * kSectors;  // 1008 sectors

// Disks of 615 cylinders, 16 heads and 63 sectors unless a test says so.
class TableWriterTest : public ::testing::Test, public DiskRig {
 protected:
  TableWriterTest() : DiskRig({kHeads, kSectors}) {}

  // A disk whose master boot record holds `mbr` after someone's boot code.
  void Disk(const std::vector<EntrySpec>& mbr, bool signature = true) {
    const int d = fake().AddDisk(615, kHeads, kSectors);
    Sector s = MakeBootSector(mbr, signature);
    for (size_t i = 0; i < kBootCodeSize; ++i) s[i] = static_cast<uint8_t>(i ^ 0x5C);
    fake().WriteDiskSector(d, Chs{0, 0, 1}, s);
  }
  // Reads the disks; the calls of reading are forgotten.
  void Read() {
    DiskRig::Read();
    fake().diskCalls.clear();
  }
  // The active DOS partition on 0-99 and the extended partition on
  // 100-614 without drives, read, disk 0 the current one.
  void ActiveDosAndExtended() {
    Disk({Partition(0x06, 0, 99, 0x80), Partition(0x05, 100, 614)});
    Read();
    model().currentDisk = 0;
  }
  // Makes a logical drive on the given cylinders of the current disk, as
  // the create screen does; its record.
  uint8_t MakeDrive(uint16_t first, uint16_t last) {
    const FreeSpaceRecord& f = SetFreeSpace(0, first, last);
    return MakeLogicalDrive(p(), f.sizeCylinders, 0);
  }
  // A disk whose extended partition holds drives on 100-199 and 200-299,
  // written and read back into a fresh program state.
  void TwoDrivesOnDisk() {
    Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
    Read();
    model().currentDisk = 0;
    MakeDrive(100, 199);
    MakeDrive(200, 299);
    WriteChangedTables(p());
    m.ResetProgram();
    Read();
  }
  PartitionEntry Entry(uint16_t cylinder, int slot) const {
    const Sector s = fake().ReadDiskSector(0, Chs{cylinder, 0, 1});
    return ReadPartitionEntry(TableEntry(s.data(), slot));
  }
  Sector At(uint16_t cylinder) const { return fake().ReadDiskSector(0, Chs{cylinder, 0, 1}); }

  // The entries of a drive and of a link in the extended partition that
  // starts on cylinder 100, as worked out by hand for 16 x 63.
  static std::string DriveBytes(uint16_t first, uint16_t last) {
    const uint32_t count = (last - first + 1) * kCylinder - kSectors;
    const uint8_t id = count > 65536 ? 0x06 : count > 32680 ? 0x04 : 0x01;
    return EntryBytes({0, id, first, 1, 1, last, 15, 63, 63, count});
  }
  static std::string LinkBytes(uint16_t first, uint16_t last) {
    return EntryBytes({0, 0x05, first, 0, 1, last, 15, 63, (first - 100u) * kCylinder,
                       (last - first + 1u) * kCylinder});
  }
  // An extended boot record: no code, these two entries, the signature.
  void ExpectEbr(uint16_t cylinder, const std::string& one, const std::string& two) {
    SCOPED_TRACE(cylinder);
    const Sector s = At(cylinder);
    for (size_t i = 0; i < kBootCodeSize; ++i) ASSERT_EQ(0, s[i]) << "byte " << i;
    EXPECT_EQ(one, EntryBytesAt(s, 0));
    EXPECT_EQ(two, EntryBytesAt(s, 1));
    EXPECT_EQ(kEmptyEntry, EntryBytesAt(s, 2));
    EXPECT_EQ(kEmptyEntry, EntryBytesAt(s, 3));
    EXPECT_TRUE(HasBootSignature(s.data()));
  }
};

TEST_F(TableWriterTest, NothingChangedWritesNothing) {
  struct Case {
    const char* why;
    uint8_t boot;
  };
  const Case kCases[] = {
      {"edge: a disk without an active partition", 0},
      {"acceptance: the active DOS partition and an empty extended one", 0x80},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    Disk({Partition(0x06, 0, 99, c.boot), Partition(0x05, 100, 614)});
    Read();
    WriteChangedTables(p());
    EXPECT_EQ("", Trace());
  }
}

// Only the master boot record is written, and it keeps every byte but the
// two boot indicators: someone's boot code, and an odd stored value in an
// unchanged entry.
TEST_F(TableWriterTest, MovingTheActiveMarkRewritesOnlyTheMasterBootRecord) {
  const CylinderShape small{4, 17};
  struct Case {
    const char* why;
    CylinderShape shape;
    std::vector<EntrySpec> mbr;
    int from, to;
  };
  const Case kCases[] = {
      {"edge: to a foreign partition before the extended one",
       shape,
       {Partition(0x06, 0, 99, 0x80), Partition(0x07, 100, 199), Partition(0x05, 200, 614),
        Partition(0x01, 1, 2)},
       0,
       1},
      {"acceptance: to a DOS partition after the extended one",
       small,
       {small.Partition(0x06, 0, 99, 0x80), small.Partition(0x05, 100, 299),
        small.Partition(0x01, 300, 399), small.Partition(0x63, 400, 614)},
       0,
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    Sector mbr = MakeBootSector(c.mbr);
    for (size_t i = 0; i < kBootCodeSize; ++i) mbr[i] = static_cast<uint8_t>(i * 7 + 3);
    TableEntry(mbr.data(), 3)[1] = 0x2A;
    fake().AddDisk(615, c.shape.heads, c.shape.sectorsPerTrack);
    fake().WriteDiskSector(0, Chs{0, 0, 1}, mbr);
    Read();
    DiskRecord& d = model().disks[0];
    d.primary[c.from].bootIndicator = 0;
    d.primary[c.from].changed = 1;
    d.primary[c.to].bootIndicator = 0x80;
    d.primary[c.to].changed = 1;
    model().currentDisk = 0;
    WriteChangedTables(p());
    EXPECT_EQ("W0:0/0/1", Trace());
    Sector expected = mbr;
    TableEntry(expected.data(), c.from)[0] = 0;
    TableEntry(expected.data(), c.to)[0] = 0x80;
    EXPECT_EQ(expected, fake().ReadDiskSector(0, Chs{0, 0, 1}));
  }
}

// The first partition made on a disk without a master boot record: the
// program's boot code, the one entry, the signature, and the disk
// signature at 440-445 as the disk held it.
TEST_F(TableWriterTest, DiskWithoutMasterBootRecordGetsTheProgramsBootCode) {
  struct Case {
    const char* why;
    CylinderShape shape;
    bool blank;  // else a table without a signature after someone's code
    std::string entry;
  };
  const Case kCases[] = {
      {"edge: a table without a signature", shape, false,
       EntryBytes({0x80, 0x06, 0, 1, 1, 614, 15, 63, 63, 615 * kCylinder - 63})},
      {"acceptance: a blank disk of 615 x 4 x 17",
       {4, 17},
       true,
       EntryBytes({0x80, 0x04, 0, 1, 1, 614, 3, 17, 17, 41803})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    if (c.blank) {
      AddDisk(615, c.shape.heads, c.shape.sectorsPerTrack);
    } else {
      Disk({}, false);
    }
    Read();
    model().currentDisk = 0;
    SetFreeSpace(0, 0, 614);
    MakePartition(p(), 615, 0, 0x80, 0);
    WriteChangedTables(p());
    EXPECT_EQ("W0:0/0/1", Trace());
    const Sector s = fake().ReadDiskSector(0, Chs{0, 0, 1});
    const Sector& image = MasterBootCodeImage();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + kDiskSignatureOffset, s.begin()));
    for (size_t i = kDiskSignatureOffset; i < kDiskSignatureEnd; ++i)
      EXPECT_EQ(c.blank ? 0 : static_cast<uint8_t>(i ^ 0x5C), s[i]) << i;
    EXPECT_EQ(c.entry, EntryBytesAt(s, 0));
    for (int slot = 1; slot < 4; ++slot) EXPECT_EQ(kEmptyEntry, EntryBytesAt(s, slot)) << slot;
    EXPECT_TRUE(HasBootSignature(s.data()));
  }
}

TEST_F(TableWriterTest, ChainWithExactLinkEntries) {
  Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
  Read();
  model().currentDisk = 0;
  MakeDrive(200, 299);  // made out of order: the chain still goes by cylinder
  MakeDrive(100, 199);
  EXPECT_TRUE(WriteChangedTables(m.p()));
  EXPECT_EQ((std::vector<Chs>{{200, 0, 1}, {100, 0, 1}}), CallsAt('W'));

  const Sector first = m.platform.ReadDiskSector(0, Chs{100, 0, 1});
  for (int i = 0; i < 446; ++i) ASSERT_EQ(0, first[i]);
  EXPECT_TRUE(HasBootSignature(first.data()));
  const PartitionEntry drive = Entry(100, 0);
  EXPECT_EQ(63u, drive.relativeSectors);
  EXPECT_EQ(100u * kCylinder - 63, drive.sectorCount);
  EXPECT_EQ(1, drive.startHead);
  const PartitionEntry link = Entry(100, 1);
  EXPECT_EQ(0, link.bootIndicator);
  EXPECT_EQ(0x05, link.systemId);
  EXPECT_EQ(0, link.startHead);
  EXPECT_EQ(1, UnpackSector(link.startSectorCylinder));
  EXPECT_EQ(200, UnpackCylinder(link.startSectorCylinder, link.startCylinderLow));
  EXPECT_EQ(15, link.endHead);
  EXPECT_EQ(63, UnpackSector(link.endSectorCylinder));
  EXPECT_EQ(299, UnpackCylinder(link.endSectorCylinder, link.endCylinderLow));
  EXPECT_EQ(100800u, link.relativeSectors);
  EXPECT_EQ(100800u, link.sectorCount);
  EXPECT_EQ(0, Entry(100, 2).systemId);
  EXPECT_EQ(0, Entry(100, 3).systemId);
  EXPECT_EQ(0x06, Entry(200, 0).systemId);
  EXPECT_EQ(0, Entry(200, 1).systemId);  // the last drive has no link

  // The chain reads back as written.
  m.ResetProgram();
  Read();
  EXPECT_EQ(100, model().disks[0].logical[0].startCylinder);
  EXPECT_EQ(200, model().disks[0].logical[1].startCylinder);
}

TEST_F(TableWriterTest, DeletingTheFirstDriveLeavesALinkOnlyRecord) {
  TwoDrivesOnDisk();
  model().currentDisk = 0;
  ClearLogicalDrive(m.p(), 0, 0);
  WriteChangedTables(m.p());
  // The record at 200 still holds its drive and ends the chain: untouched.
  EXPECT_EQ((std::vector<Chs>{{100, 0, 1}}), CallsAt('W'));
  const Sector s = m.platform.ReadDiskSector(0, Chs{100, 0, 1});
  EXPECT_EQ(0, Entry(100, 0).systemId);
  EXPECT_EQ(0u, Entry(100, 0).sectorCount);
  const PartitionEntry link = Entry(100, 1);
  EXPECT_EQ(0x05, link.systemId);
  EXPECT_EQ(200, UnpackCylinder(link.startSectorCylinder, link.startCylinderLow));
  EXPECT_EQ(100800u, link.relativeSectors);
  EXPECT_TRUE(HasBootSignature(s.data()));

  m.ResetProgram();
  Read();
  EXPECT_EQ(200, model().disks[0].logical[0].startCylinder);
  EXPECT_EQ(0, model().disks[0].logical[1].systemId);
}

TEST_F(TableWriterTest, DeletingEveryDriveLeavesAnEmptyRecord) {
  TwoDrivesOnDisk();
  ClearLogicalDrive(m.p(), 0, 0);
  ClearLogicalDrive(m.p(), 0, 1);
  WriteChangedTables(m.p());
  EXPECT_EQ((std::vector<Chs>{{100, 0, 1}}), CallsAt('W'));
  Sector expected{};
  SetBootSignature(expected.data());
  EXPECT_EQ(expected, m.platform.ReadDiskSector(0, Chs{100, 0, 1}));
}

// A new extended partition left without drives gets its empty record: the
// track test has just filled its first sector with F6h bytes. The record is
// on the disk, behind a barrier, before the entry that makes the partition.
TEST_F(TableWriterTest, NewExtendedPartitionWithoutDrivesGetsAnEmptyRecord) {
  Disk({Partition(0x06, 0, 99)});
  Read();
  model().currentDisk = 0;
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kExtended);
  ASSERT_EQ(100, model().freeSpace[index].startCylinder);
  Sector filler;
  filler.fill(0xF6);
  EXPECT_EQ(filler, m.platform.ReadDiskSector(0, Chs{100, 0, 1}));
  MakePartition(m.p(), model().freeSpace[index].sizeCylinders, index, 0, 5);
  m.platform.diskCalls.clear();
  WriteChangedTables(m.p());
  EXPECT_EQ((std::vector<Chs>{{100, 0, 1}, {0, 0, 1}}), CallsAt('W'));
  ASSERT_EQ(3u, m.platform.diskCalls.size());
  EXPECT_EQ('F', m.platform.diskCalls[1].service);
  Sector expected{};
  SetBootSignature(expected.data());
  EXPECT_EQ(expected, m.platform.ReadDiskSector(0, Chs{100, 0, 1}));
}

// Moving the active mark does not touch a chain that holds drives.
TEST_F(TableWriterTest, ChangedExtendedSlotWithDrivesKeepsItsChain) {
  Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 614, 0x80)});
  Read();
  model().currentDisk = 0;
  MakeDrive(100, 199);
  WriteChangedTables(m.p());
  m.ResetProgram();
  Read();
  model().disks[0].primary[1].bootIndicator = 0;
  model().disks[0].primary[1].changed = 1;
  WriteChangedTables(m.p());
  EXPECT_EQ((std::vector<Chs>{{0, 0, 1}}), CallsAt('W'));
}

// A disk that failed is never written; the changes made on it are lost,
// and the error screen says so and stays.
TEST_F(TableWriterTest, UnusableDiskIsNotWritten) {
  struct Case {
    const char* why;
    bool failedRead;  // else marked unusable after reading
    bool clearSlot0;  // else slot 0 loses its active mark
  };
  const Case kCases[] = {
      {"edge: a record of its chain could not be read", true, true},
      {"acceptance: a disk marked unusable", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    Disk({Partition(0x06, 0, 99, 0x80), Partition(0x05, 100, 614)});
    if (c.failedRead) fake().disks[0].failReads.insert(Chs{100, 0, 1});
    Read();
    ASSERT_EQ(c.failedRead ? 0 : 1, model().disks[0].diskUsable);
    model().currentDisk = 0;
    MakeDrive(100, 199);
    if (c.clearSlot0) {
      ClearPartition(p(), 0, 0);
    } else {
      model().disks[0].primary[0].bootIndicator = 0;
      model().disks[0].primary[0].changed = 1;
    }
    model().disks[0].diskUsable = 0;
    p().flags.restoreVideoOnExit = 1;
    EXPECT_FALSE(WriteChangedTablesAndShowFailures(p()));
    EXPECT_EQ("", Trace("W"));
    EXPECT_TRUE(ScreenHas("Error reading fixed disk."));
    EXPECT_EQ(0, p().flags.restoreVideoOnExit);
  }
}

TEST_F(TableWriterTest, UnusableDiskWithoutChangesShowsNothing) {
  Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
  m.platform.disks[0].failReads.insert(Chs{100, 0, 1});
  Read();
  m.p().flags.restoreVideoOnExit = 1;
  WriteChangedTablesAndShowFailures(m.p());
  EXPECT_EQ(std::string::npos, m.platform.ScreenText().find("Error reading fixed disk."));
  EXPECT_EQ(1, m.p().flags.restoreVideoOnExit);
}

TEST_F(TableWriterTest, FailedWriteGoesOnWithTheOtherDisks) {
  Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
  Disk({Partition(0x06, 0, 614)});
  m.platform.disks[0].failWrites.insert(Chs{0, 0, 1});
  Read();
  model().currentDisk = 0;
  ClearPartition(m.p(), 0, 0);
  MakeDrive(100, 199);
  model().currentDisk = 1;
  ClearPartition(m.p(), 1, 0);
  EXPECT_FALSE(WriteChangedTablesAndShowFailures(m.p()));
  EXPECT_EQ(1, model().currentDisk);
  EXPECT_EQ(3u, CallsAt('W').size());
  EXPECT_EQ(0x81, m.platform.diskCalls.back().registers.dl);
  EXPECT_TRUE(m.platform.diskCalls.back().ok);
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
}

// A chain whose records cannot be laid out again without overwriting data
// (or without pointing a drive at the wrong sectors) is left on the disk,
// and the user sees why instead of a silent success; the host hears of it.
TEST_F(TableWriterTest, ChainThatCannotBeLaidOutAgainIsLeftAloneAndReported) {
  // Each refusal names its cause.
  constexpr char kOverwrite[] = "Not written: the change would overwrite a partition.";
  constexpr char kOutside[] = "Not written: a drive would leave its extended partition.";
  constexpr char kUntrue[] = "Not written: a new entry's CHS values would not be its sectors.";
  struct Case {
    const char* name;
    void (*spoil)(DiskRecord&);
    const char* said;
  };
  const Case cases[] = {
      {"drive starting on head 0, sector 1",
       [](DiskRecord& d) {
         d.logical[1].startHead = 0;
         d.logical[1].relativeSectors = 0;
       },
       kOverwrite},
      {"drive counted from a record elsewhere",
       [](DiskRecord& d) { d.logical[1].relativeSectors = 2048; }, kUntrue},
      // Its record would lie inside partition 1.
      {"drive starting before the extended partition",
       [](DiskRecord& d) { d.logical[1].startCylinder = 50; }, kOverwrite},
      {"drive starting past the extended partition",
       [](DiskRecord& d) { d.logical[1].startCylinder = 600; d.primary[1].endCylinder = 599; },
       kOutside},
      {"drive starting inside another",
       [](DiskRecord& d) { d.logical[1].startCylinder = 150; }, kOverwrite},
      {"extended partition on the master boot record",
       [](DiskRecord& d) {
         d.primary[1].startCylinder = 0;
         d.primary[1].relativeSectors = 0;
       },
       kOverwrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.platform.disks.clear();
    m.platform.refusals.clear();
    m.ResetProgram();
    Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
    Read();
    model().currentDisk = 0;
    MakeDrive(100, 199);
    MakeDrive(300, 399);
    c.spoil(model().disks[0]);
    m.p().flags.restoreVideoOnExit = 1;
    EXPECT_FALSE(WriteChangedTablesAndShowFailures(m.p()));
    EXPECT_TRUE(CallsAt('W').empty());
    EXPECT_NE(std::string::npos, m.platform.ScreenText().find(c.said)) << m.platform.ScreenText();
    EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
    ASSERT_EQ(1u, m.platform.refusals.size());
    EXPECT_EQ(c.said, m.platform.refusals[0].reason);
    EXPECT_EQ(0, m.platform.refusals[0].disk);
  }
}

// The writer draws nothing: it returns each disk's failure in disk order,
// and its caller shows their screens in that order, the last one staying.
TEST_F(TableWriterTest, FailuresComeBackInDiskOrderAndTheCallerShowsThem) {
  Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
  Disk({Partition(0x06, 0, 614)});
  m.platform.disks[1].failWrites.insert(Chs{0, 0, 1});
  Read();
  model().currentDisk = 0;
  MakeDrive(100, 199);
  MakeDrive(300, 399);
  model().disks[0].logical[1].relativeSectors = 2048;  // a chain the guard refuses
  model().currentDisk = 1;
  ClearPartition(m.p(), 1, 0);
  m.p().flags.restoreVideoOnExit = 1;
  const TableWriteResult result = WriteChangedTables(m.p());
  ASSERT_EQ(2, result.count);
  EXPECT_EQ(0, result.failures[0].disk);
  EXPECT_TRUE(result.failures[0].refused);
  EXPECT_NE(Protection::kNotProtected, result.failures[0].why);
  EXPECT_EQ(1, result.failures[1].disk);
  EXPECT_FALSE(result.failures[1].refused);
  EXPECT_EQ(1u, m.platform.refusals.size());
  EXPECT_EQ(std::string::npos, m.platform.ScreenText().find_first_not_of(" \n"));
  EXPECT_EQ(1, m.p().flags.restoreVideoOnExit);
  ShowTableWriteFailures(m.p(), result);
  EXPECT_NE(std::string::npos, m.platform.ScreenText().find("Error reading fixed disk."));
  EXPECT_EQ(std::string::npos, m.platform.ScreenText().find("Not written: the change would"));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
}

// Drives inside the disk are written even when the extended partition's
// stored end runs past the disk: no data is in the way.
TEST_F(TableWriterTest, ExtendedPartitionPastTheDiskStillGetsItsChain) {
  Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 700)});
  Read();
  model().currentDisk = 0;
  MakeDrive(100, 199);
  WriteChangedTables(m.p());
  EXPECT_EQ((std::vector<Chs>{{100, 0, 1}}), CallsAt('W'));
}

// Never over the master boot record, never past the disk: a drive whose
// record would lie there is not written at all.
TEST_F(TableWriterTest, BootRecordIsNeverWrittenOverTheMasterOrOffTheDisk) {
  for (const uint16_t cylinder : {uint16_t{0}, uint16_t{615}}) {
    SCOPED_TRACE(cylinder);
    Fresh();
    Disk({Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
    Read();
    DiskRecord& d = model().disks[0];
    model().currentDisk = 0;
    d.logical[0].systemId = 0x06;
    d.logical[0].startCylinder = cylinder;
    d.logical[0].endCylinder = cylinder;
    d.logical[0].startHead = 1;
    d.logical[0].startSector = 1;
    d.logical[0].relativeSectors = kSectors;
    d.logical[0].sectorCount = kCylinder - kSectors;
    d.logical[0].changed = 1;
    EXPECT_FALSE(WriteChangedTables(m.p()));
    EXPECT_TRUE(CallsAt('W').empty());
    EXPECT_EQ(std::string::npos, m.platform.ScreenText().find("Error reading fixed disk."));
  }
}

// The program's boot code over a master boot record: the table kept when
// the record has the signature, the whole sector replaced when it has none,
// nothing written when the read fails. Disk 1 is never touched.
TEST_F(TableWriterTest, RewriteMasterBootCode) {
  struct Case {
    const char* why;
    bool signature;
    bool failRead, failWrite;
    DiskFailure failure;
    const char* trace;
    int partitionsAfter;  // read back from a run that succeeded
  };
  const Case kCases[] = {
      {"acceptance and edge: with a signature the table is kept", true, false, false,
       DiskFailure::kNoFailure, "R0:0/0/1 W0:0/0/1", 2},
      {"acceptance and edge: without a signature the sector is replaced", false, false, false,
       DiskFailure::kNoFailure, "R0:0/0/1 W0:0/0/1", 0},
      {"acceptance and edge: the read fails", true, true, false, DiskFailure::kReadFailed,
       "R0:0/0/1!", 0},
      {"acceptance and edge: the write fails", true, false, true, DiskFailure::kWriteFailed,
       "R0:0/0/1 W0:0/0/1!", 0},
      {"edge: reads and writes fail: nothing is written", true, true, true,
       DiskFailure::kReadFailed, "R0:0/0/1!", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    Sector old =
        MakeBootSector({Partition(0x06, 0, 99, 0x80), Partition(0x05, 100, 614)}, c.signature);
    for (size_t i = 0; i < kBootCodeSize; ++i) old[i] = static_cast<uint8_t>(0xA5 ^ i);
    if (!c.signature) old[511] = 0x12;
    for (int disk = 0; disk < 2; ++disk) {
      fake().AddDisk(615, kHeads, kSectors);
      fake().WriteDiskSector(disk, Chs{0, 0, 1}, old);
    }
    if (c.failRead) fake().disks[0].failAllReads = true;
    if (c.failWrite) fake().disks[0].failAllWrites = true;
    ASSERT_TRUE(ReadGeometry());
    fake().diskCalls.clear();
    EXPECT_EQ(c.failure, RewriteMasterBootCode(p()));
    const bool ok = c.failure == DiskFailure::kNoFailure;
    EXPECT_EQ(c.trace, Trace());
    // The boot code goes below the disk signature, which stays the disk's.
    Sector expected = old;
    if (ok && !c.signature) expected = MasterBootCodeImage();
    if (ok)
      std::copy(old.begin() + kDiskSignatureOffset, old.begin() + kDiskSignatureEnd,
                std::copy(MasterBootCodeImage().begin(),
                          MasterBootCodeImage().begin() + kDiskSignatureOffset, expected.begin()));
    EXPECT_EQ(expected, fake().ReadDiskSector(0, Chs{0, 0, 1}));
    EXPECT_EQ(old, fake().ReadDiskSector(1, Chs{0, 0, 1}));
    if (!ok) continue;
    m.ResetProgram();
    Read();
    int partitions = 0;
    for (const PartitionRecord& r : model().disks[0].primary) partitions += r.systemId != 0;
    EXPECT_EQ(c.partitionsAfter, partitions);
  }
}

// Drives made in the order 300, 100, 200 are written in cylinder order, each
// record linking to the next by cylinder, from the end of the chain to its
// start: each record on the disk before the one that links to it.
TEST_F(TableWriterTest, ChainInNonRecordOrder) {
  ActiveDosAndExtended();
  EXPECT_EQ(0, MakeDrive(300, 399));
  EXPECT_EQ(1, MakeDrive(100, 199));
  EXPECT_EQ(2, MakeDrive(200, 299));
  WriteChangedTables(p());
  EXPECT_EQ("W0:300/0/1 F0 W0:200/0/1 F0 W0:100/0/1 F0", Trace("WF"));
  ExpectEbr(100, DriveBytes(100, 199), LinkBytes(200, 299));
  ExpectEbr(200, DriveBytes(200, 299), LinkBytes(300, 399));
  ExpectEbr(300, DriveBytes(300, 399), kEmptyEntry);
  // The two numbers from the worked example: 100 cylinders x 1008.
  EXPECT_EQ(100800u, Le32(EntryBytesAt(At(100), 1), 8));
  EXPECT_EQ(100800u, Le32(EntryBytesAt(At(100), 1), 12));
  EXPECT_EQ(63u, Le32(EntryBytesAt(At(100), 0), 8));

  // Deleting the first drive: the others are rewritten, then a link-only
  // record at the start of the extended partition points to 200.
  ClearLogicalDrive(p(), 0, 1);
  fake().diskCalls.clear();
  WriteChangedTables(p());
  EXPECT_EQ("W0:300/0/1 W0:200/0/1 W0:100/0/1", Trace());
  ExpectEbr(100, kEmptyEntry, LinkBytes(200, 299));
  ExpectEbr(200, DriveBytes(200, 299), LinkBytes(300, 399));

  // Deleting every drive leaves an empty record with the signature.
  ClearLogicalDrive(p(), 0, 0);
  ClearLogicalDrive(p(), 0, 2);
  fake().diskCalls.clear();
  WriteChangedTables(p());
  EXPECT_EQ("W0:100/0/1", Trace());
  ExpectEbr(100, kEmptyEntry, kEmptyEntry);
}

TEST_F(TableWriterTest, ChainThenReadBack) {
  ActiveDosAndExtended();
  MakeDrive(400, 614);
  MakeDrive(100, 149);
  MakeDrive(250, 399);
  WriteChangedTables(p());
  m.ResetProgram();
  Read();
  const DiskRecord& d = model().disks[0];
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
TEST_F(TableWriterTest, WriteFailureEndsTheDisksWriting) {
  ActiveDosAndExtended();
  MakeDrive(100, 199);
  MakeDrive(200, 299);
  MakeDrive(300, 399);
  fake().disks[0].failWrites.insert(Chs{200, 0, 1});
  p().flags.restoreVideoOnExit = 1;
  EXPECT_FALSE(WriteChangedTablesAndShowFailures(p()));
  EXPECT_EQ("W0:300/0/1 F0 W0:200/0/1!", Trace("WF"));
  EXPECT_TRUE(ScreenHas("Error reading fixed disk."));
  EXPECT_EQ(0, p().flags.restoreVideoOnExit);
}

// Two disks with changes: disk 0's master boot record and chain, then disk
// 1's, and the current disk is what it was before.
TEST_F(TableWriterTest, SeveralDisksWrittenInIndexOrder) {
  const CylinderShape small{4, 17};
  for (int d = 0; d < 2; ++d)
    AddDisk(615, 4, 17, {small.Partition(0x06, 0, 99), small.Partition(0x05, 100, 614)});
  // Disk 1's chain as read: a foreign drive with its own stored values.
  EntrySpec foreign = small.Drive(0x63, 100, 199);
  foreign.relativeSectors = 34;
  foreign.startHead = 2;
  PutRecord(1, 100, {foreign});
  Read();
  for (int d = 0; d < 2; ++d) {
    model().currentDisk = static_cast<uint8_t>(d);
    model().disks[d].primary[0].bootIndicator = 0x80;
    model().disks[d].primary[0].changed = 1;
    MakeDrive(300, 399);
  }
  model().currentDisk = 1;
  WriteChangedTables(p());
  EXPECT_EQ("W0:300/0/1 W0:100/0/1 W0:0/0/1 W1:300/0/1 W1:100/0/1 W1:0/0/1", Trace());
  EXPECT_EQ(1, model().currentDisk);
  // The foreign drive is written back as it was read, with a link to 300.
  const Sector s = fake().ReadDiskSector(1, Chs{100, 0, 1});
  EXPECT_EQ(EntryBytes({0, 0x63, 100, 2, 1, 199, 3, 17, 34, 100 * 68 - 17}), EntryBytesAt(s, 0));
  EXPECT_EQ(EntryBytes({0, 0x05, 300, 0, 1, 399, 3, 17, 200 * 68, 100 * 68}), EntryBytesAt(s, 1));
  // Disk 0 had no drive on 100: a link-only record points to 300.
  const Sector l = fake().ReadDiskSector(0, Chs{100, 0, 1});
  EXPECT_EQ(kEmptyEntry, EntryBytesAt(l, 0));
  EXPECT_EQ(EntryBytes({0, 0x05, 300, 0, 1, 399, 3, 17, 200 * 68, 100 * 68}), EntryBytesAt(l, 1));
}

}  // namespace
}  // namespace quelm

namespace quelm {
namespace {

// A chain out of disk order, as other tools leave it: the first record
// holds the drive on 400-499, then come 200-299 and 300-399. A drive made
// on 500 is spliced in after the drive before it on the disk (400); a drive
// deleted is taken out by its predecessor's link alone. Every other record
// is left as it was, not even rewritten.
class OutOfOrderChainTest : public ::testing::Test, public DiskRig {
 protected:
  OutOfOrderChainTest() : DiskRig({kHeads, kSectors}) {}
  void SetUp() override {
    AddDisk(615, kHeads, kSectors, {Partition(0x06, 0, 99), Partition(0x05, 100, 614)});
    EntrySpec far = Drive(0x06, 400, 499);
    far.relativeSectors = 300 * kCylinder + kSectors;
    PutRecord(0, 100, {far, Link(200, 299)});
    PutRecord(0, 200, {Drive(0x06, 200, 299), Link(300, 399)});
    PutRecord(0, 300, {Drive(0x06, 300, 399)});
    Read();
    fake().diskCalls.clear();
    model().currentDisk = 0;
  }
  uint64_t LinkTarget(uint16_t cylinder) const {
    const Sector s = fake().ReadDiskSector(0, Chs{cylinder, 0, 1});
    return ReadPartitionEntry(TableEntry(s.data(), 1)).relativeSectors / kCylinder + 100;
  }
};

TEST_F(OutOfOrderChainTest, TheChainKeepsItsOrderAndTakesANewDriveAndADeletion) {
  EXPECT_EQ("C000|DEF", Letters(0));
  const Sector at200 = fake().ReadDiskSector(0, Chs{200, 0, 1});
  const FreeSpaceRecord& f = SetFreeSpace(0, 500, 614);
  MakeLogicalDrive(p(), f.sizeCylinders, 0);
  EXPECT_TRUE(WriteChangedTables(p()));
  EXPECT_EQ((std::vector<Chs>{{500, 0, 1}, {100, 0, 1}}), CallsAt('W'));
  EXPECT_EQ(500u, LinkTarget(100));
  EXPECT_EQ(200u, LinkTarget(500));
  EXPECT_EQ(at200, fake().ReadDiskSector(0, Chs{200, 0, 1}));

  m.ResetProgram();
  DiskRig::Read();
  fake().diskCalls.clear();
  model().currentDisk = 0;
  const DiskRecord& d = model().disks[0];
  const uint16_t kChainOrder[] = {400, 500, 200, 300};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kChainOrder[i], d.logical[i].startCylinder) << i;
  // The drive on 200, third in the chain.
  ClearLogicalDrive(p(), 0, 2);
  EXPECT_TRUE(WriteChangedTables(p()));
  EXPECT_EQ((std::vector<Chs>{{500, 0, 1}}), CallsAt('W'));
  EXPECT_EQ(300u, LinkTarget(500));
}

}  // namespace
}  // namespace quelm
