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

EntrySpec Primary(uint8_t id, uint16_t first, uint16_t last, uint8_t boot = 0) {
  return WholeCylinders(id, first, last, kHeads, kSectors, boot);
}

class TableWriterTest : public ::testing::Test {
 protected:
  void Disk(std::initializer_list<EntrySpec> mbr, bool signature = true) {
    const int d = m.platform.AddDisk(615, kHeads, kSectors);
    Sector s = MakeBootSector(mbr, signature);
    for (int i = 0; i < 446; ++i) s[i] = static_cast<uint8_t>(i ^ 0x5C);  // someone's boot code
    m.platform.WriteDiskSector(d, Chs{0, 0, 1}, s);
  }
  void Read() {
    for (DiskRecord& d : model().disks) d.diskUsable = 1;
    ASSERT_TRUE(ReadDiskGeometry(m.p()));
    ReadAllDisks(m.p());
    m.platform.diskCalls.clear();
  }
  // Makes a logical drive on the given cylinders, as the create screen does.
  void MakeDrive(uint16_t first, uint16_t last) {
    FreeSpaceRecord& f = model().freeSpace[0];
    f.startCylinder = first;
    f.endCylinder = last;
    f.sizeCylinders = static_cast<uint16_t>(last - first + 1);
    MakeLogicalDrive(m.p(), f.sizeCylinders, 0);
  }
  // A disk whose extended partition holds drives on 100-199 and 200-299,
  // written and read back into a fresh program state.
  void TwoDrivesOnDisk() {
    Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
    Read();
    model().currentDisk = 0;
    MakeDrive(100, 199);
    MakeDrive(200, 299);
    WriteChangedTables(m.p());
    m.ResetProgram();
    Read();
  }
  std::vector<Chs> Writes() const {
    std::vector<Chs> out;
    for (const DiskCall& c : m.platform.diskCalls)
      if (c.service == 'W') out.push_back(ChsOf(c.registers));
    return out;
  }
  PartitionEntry Entry(uint16_t cylinder, int slot) const {
    const Sector s = m.platform.ReadDiskSector(0, Chs{cylinder, 0, 1});
    return ReadPartitionEntry(TableEntry(s.data(), slot));
  }
  DiskModel& model() { return m.p().model; }
  FakeMachine m;
};

TEST_F(TableWriterTest, NothingChangedWritesNothing) {
  Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  Read();
  WriteChangedTables(m.p());
  EXPECT_TRUE(Writes().empty());
}

TEST_F(TableWriterTest, MovingTheActiveMarkRewritesOnlyTheMasterBootRecord) {
  Disk({Primary(0x06, 0, 99, 0x80), Primary(0x07, 100, 199), Primary(0x05, 200, 614),
        Primary(0x01, 1, 2)});
  Read();
  const Sector before = m.platform.ReadDiskSector(0, Chs{0, 0, 1});
  DiskRecord& d = model().disks[0];
  d.primary[0].bootIndicator = 0;
  d.primary[0].changed = 1;
  d.primary[1].bootIndicator = 0x80;
  d.primary[1].changed = 1;
  model().currentDisk = 0;
  WriteChangedTables(m.p());
  ASSERT_EQ((std::vector<Chs>{{0, 0, 1}}), Writes());
  Sector expected = before;
  expected[446] = 0x00;
  expected[462] = 0x80;
  EXPECT_EQ(expected, m.platform.ReadDiskSector(0, Chs{0, 0, 1}));
}

TEST_F(TableWriterTest, DiskWithoutMasterBootRecordGetsTheProgramsBootCode) {
  Disk({}, false);
  Read();
  model().currentDisk = 0;
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  MakePartition(m.p(), model().freeSpace[index].sizeCylinders, index, 0x80, 0);
  m.platform.diskCalls.clear();
  WriteChangedTables(m.p());
  ASSERT_EQ((std::vector<Chs>{{0, 0, 1}}), Writes());
  const Sector s = m.platform.ReadDiskSector(0, Chs{0, 0, 1});
  const Sector& image = MasterBootCodeImage();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 446, s.begin()));
  const PartitionEntry e = ReadPartitionEntry(TableEntry(s.data(), 0));
  EXPECT_EQ(0x06, e.systemId);
  EXPECT_EQ(0x80, e.bootIndicator);
  EXPECT_EQ(63u, e.relativeSectors);
  EXPECT_EQ(615u * kCylinder - 63, e.sectorCount);
  for (int i = 462; i < 510; ++i) EXPECT_EQ(0, s[i]) << i;
  EXPECT_TRUE(HasBootSignature(s.data()));
}

TEST_F(TableWriterTest, ChainWithExactLinkEntries) {
  Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  Read();
  model().currentDisk = 0;
  MakeDrive(200, 299);  // made out of order: the chain still goes by cylinder
  MakeDrive(100, 199);
  EXPECT_TRUE(WriteChangedTables(m.p()));
  EXPECT_EQ((std::vector<Chs>{{200, 0, 1}, {100, 0, 1}}), Writes());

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
  EXPECT_EQ((std::vector<Chs>{{200, 0, 1}, {100, 0, 1}}), Writes());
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
  EXPECT_EQ((std::vector<Chs>{{100, 0, 1}}), Writes());
  Sector expected{};
  SetBootSignature(expected.data());
  EXPECT_EQ(expected, m.platform.ReadDiskSector(0, Chs{100, 0, 1}));
}

// A new extended partition left without drives gets its empty record: the
// track test has just filled its first sector with F6h bytes. The record is
// on the disk, behind a barrier, before the entry that makes the partition.
TEST_F(TableWriterTest, NewExtendedPartitionWithoutDrivesGetsAnEmptyRecord) {
  Disk({Primary(0x06, 0, 99)});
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
  EXPECT_EQ((std::vector<Chs>{{100, 0, 1}, {0, 0, 1}}), Writes());
  ASSERT_EQ(3u, m.platform.diskCalls.size());
  EXPECT_EQ('F', m.platform.diskCalls[1].service);
  Sector expected{};
  SetBootSignature(expected.data());
  EXPECT_EQ(expected, m.platform.ReadDiskSector(0, Chs{100, 0, 1}));
}

// Moving the active mark does not touch a chain that holds drives.
TEST_F(TableWriterTest, ChangedExtendedSlotWithDrivesKeepsItsChain) {
  Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614, 0x80)});
  Read();
  model().currentDisk = 0;
  MakeDrive(100, 199);
  WriteChangedTables(m.p());
  m.ResetProgram();
  Read();
  model().disks[0].primary[1].bootIndicator = 0;
  model().disks[0].primary[1].changed = 1;
  WriteChangedTables(m.p());
  EXPECT_EQ((std::vector<Chs>{{0, 0, 1}}), Writes());
}

TEST_F(TableWriterTest, UnusableDiskIsNotWritten) {
  Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  m.platform.disks[0].failReads.insert(Chs{100, 0, 1});
  Read();
  ASSERT_EQ(0, model().disks[0].diskUsable);
  model().currentDisk = 0;
  ClearPartition(m.p(), 0, 0);
  MakeDrive(100, 199);
  m.p().flags.restoreVideoOnExit = 1;
  WriteChangedTablesAndShowFailures(m.p());
  EXPECT_TRUE(Writes().empty());
  // The changes made on it are lost: the error screen says so and stays.
  EXPECT_NE(std::string::npos, m.platform.ScreenText().find("Error reading fixed disk."));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
}

TEST_F(TableWriterTest, UnusableDiskWithoutChangesShowsNothing) {
  Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  m.platform.disks[0].failReads.insert(Chs{100, 0, 1});
  Read();
  m.p().flags.restoreVideoOnExit = 1;
  WriteChangedTablesAndShowFailures(m.p());
  EXPECT_EQ(std::string::npos, m.platform.ScreenText().find("Error reading fixed disk."));
  EXPECT_EQ(1, m.p().flags.restoreVideoOnExit);
}

TEST_F(TableWriterTest, FailedWriteGoesOnWithTheOtherDisks) {
  Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  Disk({Primary(0x06, 0, 614)});
  m.platform.disks[0].failWrites.insert(Chs{0, 0, 1});
  Read();
  model().currentDisk = 0;
  ClearPartition(m.p(), 0, 0);
  MakeDrive(100, 199);
  model().currentDisk = 1;
  ClearPartition(m.p(), 1, 0);
  EXPECT_FALSE(WriteChangedTablesAndShowFailures(m.p()));
  EXPECT_EQ(1, model().currentDisk);
  EXPECT_EQ(3u, Writes().size());
  EXPECT_EQ(0x81, m.platform.diskCalls.back().registers.dl);
  EXPECT_TRUE(m.platform.diskCalls.back().ok);
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
}

// A chain whose records cannot be laid out again without overwriting data
// (or without pointing a drive at the wrong sectors) is left on the disk,
// and the user sees why instead of a silent success; the host hears of it.
TEST_F(TableWriterTest, ChainThatCannotBeLaidOutAgainIsLeftAloneAndReported) {
  struct Case {
    const char* name;
    void (*spoil)(DiskRecord&);
  };
  const Case cases[] = {
      {"drive starting on head 0, sector 1",
       [](DiskRecord& d) {
         d.logical[1].startHead = 0;
         d.logical[1].relativeSectors = 0;
       }},
      {"drive counted from a record elsewhere",
       [](DiskRecord& d) { d.logical[1].relativeSectors = 2048; }},
      {"drive starting before the extended partition",
       [](DiskRecord& d) { d.logical[1].startCylinder = 50; }},
      {"drive starting past the extended partition",
       [](DiskRecord& d) { d.logical[1].startCylinder = 600; d.primary[1].endCylinder = 599; }},
      {"drive starting inside another",
       [](DiskRecord& d) { d.logical[1].startCylinder = 150; }},
      {"extended partition on the master boot record",
       [](DiskRecord& d) {
         d.primary[1].startCylinder = 0;
         d.primary[1].relativeSectors = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.platform.disks.clear();
    m.platform.refusals.clear();
    m.ResetProgram();
    Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
    Read();
    model().currentDisk = 0;
    MakeDrive(100, 199);
    MakeDrive(300, 399);
    c.spoil(model().disks[0]);
    m.p().flags.restoreVideoOnExit = 1;
    EXPECT_FALSE(WriteChangedTablesAndShowFailures(m.p()));
    EXPECT_TRUE(Writes().empty());
    EXPECT_NE(std::string::npos, m.platform.ScreenText().find("Not written: the change would"));
    EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
    ASSERT_EQ(1u, m.platform.refusals.size());
    EXPECT_EQ(0, m.platform.refusals[0].disk);
  }
}

// The writer draws nothing: it returns each disk's failure in disk order,
// and its caller shows their screens in that order, the last one staying.
TEST_F(TableWriterTest, FailuresComeBackInDiskOrderAndTheCallerShowsThem) {
  Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 614)});
  Disk({Primary(0x06, 0, 614)});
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
  Disk({Primary(0x06, 0, 99), Primary(0x05, 100, 700)});
  Read();
  model().currentDisk = 0;
  MakeDrive(100, 199);
  WriteChangedTables(m.p());
  EXPECT_EQ((std::vector<Chs>{{100, 0, 1}}), Writes());
}

// Never over the master boot record; past the disk the BIOS refuses the
// write. The error screen is the caller's to show.
TEST_F(TableWriterTest, BootRecordIsNeverWrittenOverTheMasterAndOffTheDiskFails) {
  Disk({Primary(0x06, 0, 99)});
  Read();
  DiskRecord& d = model().disks[0];
  model().currentDisk = 0;
  d.logical[0].systemId = 0x06;
  d.logical[0].startCylinder = 0;
  model().displayOrder[0] = 0;
  EXPECT_FALSE(WriteExtendedBootRecord(m.p(), 0, 0));
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(std::string::npos, m.platform.ScreenText().find("Error reading fixed disk."));
  d.logical[0].startCylinder = 615;
  EXPECT_FALSE(WriteExtendedBootRecord(m.p(), 0, 0));
  ASSERT_EQ((std::vector<Chs>{{615, 0, 1}}), Writes());
  EXPECT_FALSE(m.platform.diskCalls.back().ok);
}

TEST_F(TableWriterTest, RewriteMasterBootCodeKeepsAValidTable) {
  Disk({Primary(0x06, 0, 614, 0x80)});
  const Sector before = m.platform.ReadDiskSector(0, Chs{0, 0, 1});
  ASSERT_TRUE(ReadDiskGeometry(m.p()));
  EXPECT_EQ(DiskFailure::kNone, RewriteMasterBootCode(m.p()));
  const Sector after = m.platform.ReadDiskSector(0, Chs{0, 0, 1});
  const Sector& image = MasterBootCodeImage();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 446, after.begin()));
  EXPECT_TRUE(std::equal(before.begin() + 446, before.end(), after.begin() + 446));
}

TEST_F(TableWriterTest, RewriteMasterBootCodeWithoutSignatureReplacesTheSector) {
  Disk({Primary(0x06, 0, 614)}, false);
  ASSERT_TRUE(ReadDiskGeometry(m.p()));
  EXPECT_EQ(DiskFailure::kNone, RewriteMasterBootCode(m.p()));
  EXPECT_EQ(MasterBootCodeImage(), m.platform.ReadDiskSector(0, Chs{0, 0, 1}));
  Read();
  for (const PartitionRecord& r : model().disks[0].primary) EXPECT_EQ(0, r.systemId);
}

TEST_F(TableWriterTest, RewriteMasterBootCodeFailures) {
  Disk({Primary(0x06, 0, 614)});
  ASSERT_TRUE(ReadDiskGeometry(m.p()));
  m.platform.disks[0].failAllWrites = true;
  EXPECT_EQ(DiskFailure::kWriteFailed, RewriteMasterBootCode(m.p()));
  m.platform.disks[0].failAllReads = true;
  m.platform.diskCalls.clear();
  EXPECT_EQ(DiskFailure::kReadFailed, RewriteMasterBootCode(m.p()));
  EXPECT_EQ(0, m.platform.CountCalls('W'));
}

}  // namespace
}  // namespace quelm
