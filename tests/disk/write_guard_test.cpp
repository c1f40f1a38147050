// The write guard on its own terms: a change whose new logical drive would
// reach past the end of its extended partition, or begin before it, is not
// written, whichever way the drive came to be laid out there.
#include "disk/write_guard.h"

#include <gtest/gtest.h>

#include "disk/disk_reader.h"
#include "disk/table_writer.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint16_t kHeads = 16;
constexpr uint8_t kSectors = 63;

TEST(WriteGuard, ANewDriveOutsideItsExtendedPartitionIsNotWritten) {
  struct Case {
    const char* name;
    uint16_t first, last;
  };
  const Case cases[] = {
      {"past its end", 300, 450},
      {"before its start", 90, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    const int disk = m.platform.AddDisk(615, kHeads, kSectors);
    m.platform.WriteDiskSector(
        disk, Chs{0, 0, 1},
        MakeBootSector({WholeCylinders(0x06, 0, 49, kHeads, kSectors),
                        WholeCylinders(0x05, 100, 399, kHeads, kSectors)}));
    Program& p = m.p();
    for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
    ASSERT_TRUE(ReadDiskGeometry(p));
    ReadAllDisks(p);
    p.model.currentDisk = 0;
    FreeSpaceRecord& f = p.model.freeSpace[0];
    f.startCylinder = c.first;
    f.endCylinder = c.last;
    f.sizeCylinders = static_cast<uint16_t>(c.last - c.first + 1);
    MakeLogicalDrive(p, f.sizeCylinders, 0);
    m.platform.diskCalls.clear();
    EXPECT_FALSE(WriteChangedTables(p));
    for (const DiskCall& call : m.platform.diskCalls) EXPECT_NE('W', call.service);
    EXPECT_EQ(1u, m.platform.refusals.size());
  }
}

// Until the tables are written at the end, the disk still holds the chain
// it was read with: the track test of a partition made where the user just
// deleted the extended partition must leave that chain's records alone, or
// a run killed before the write pass leaves the old entry pointing at the
// test's F6h bytes. Their tracks are only verified; the new partition lies
// where the same test would have put it.
TEST(WriteGuard, TheTrackTestLeavesTheRecordsStillOnTheDiskAlone) {
  FakeMachine m;
  const int disk = m.platform.AddDisk(615, kHeads, kSectors);
  m.platform.WriteDiskSector(disk, Chs{0, 0, 1},
                             MakeBootSector({WholeCylinders(0x07, 0, 99, kHeads, kSectors),
                                             WholeCylinders(0x05, 100, 614, kHeads, kSectors)}));
  const Sector record =
      MakeBootSector({LogicalDriveEntry(0x06, 100, 199, kHeads, kSectors),
                      ExtendedLinkEntry(200, 299, 100, kHeads, kSectors)});
  m.platform.WriteDiskSector(disk, Chs{100, 0, 1}, record);
  const Sector last = MakeBootSector({LogicalDriveEntry(0x06, 200, 299, kHeads, kSectors)});
  m.platform.WriteDiskSector(disk, Chs{200, 0, 1}, last);
  Program& p = m.p();
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
  ASSERT_TRUE(ReadDiskGeometry(p));
  ReadAllDisks(p);
  p.model.currentDisk = 0;
  ClearLogicalDrive(p, 0, 0);
  ClearLogicalDrive(p, 0, 1);
  ClearPartition(p, 0, 1);
  const uint8_t index = FindPartitionSpace(p, PartitionType::kPrimaryDos);
  EXPECT_EQ(100, p.model.freeSpace[index].startCylinder);
  EXPECT_EQ(record, m.platform.ReadDiskSector(disk, Chs{100, 0, 1}));
  EXPECT_EQ(last, m.platform.ReadDiskSector(disk, Chs{200, 0, 1}));
}

}  // namespace
}  // namespace quelm
