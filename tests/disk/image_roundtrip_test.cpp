// Tables written by the program are read by sfdisk with the same numbers,
// and tables that fdisk lays out on whole cylinders are read by the program
// with the same numbers, through real image files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "disk/disk_reader.h"
#include "disk/table_writer.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// One partition in the form both sides are compared in: first sector counted from the start of the
// disk, number of sectors, and type byte.
struct Extent {
  uint64_t start = 0;
  uint64_t size = 0;
  unsigned type = 0;
  bool operator==(const Extent& o) const {
    return start == o.start && size == o.size && type == o.type;
  }
};

// Lets gtest print a failed comparison readably. The hex setting sticks to a stream, so std::dec
// puts it back before the next number is printed.
std::ostream& operator<<(std::ostream& os, const Extent& e) {
  return os << "{" << e.start << ", " << e.size << ", " << std::hex << e.type << std::dec << "}";
}

bool HaveTools() {
  return RunCommand("command -v sfdisk && command -v jq && command -v fdisk").status == 0;
}

// Every partition sfdisk finds, in its order (primaries, then logicals).
std::vector<Extent> SfdiskExtents(const std::filesystem::path& image) {
  // sfdisk notes a link-only record ("omitting empty partition") ahead of
  // the JSON text.
  const CommandResult r = RunCommand("sfdisk --json '" + image.string() +
                                     "' | sed -n '/^{/,$p' | jq -r '.partitiontable.partitions[] | "
                                     "\"\\(.start) \\(.size) \\(.type)\"'");
  // A non-fatal check, because gtest's ASSERT macros need a function that returns void. After a
  // failure the loop below still parses whatever output came back.
  EXPECT_EQ(0, r.status) << r.err << r.out;
  std::vector<Extent> out;
  std::istringstream in(r.out);
  Extent e;
  std::string type;
  // Extraction stops at the first incomplete triple, so empty output gives an empty list.
  while (in >> e.start >> e.size >> type) {
    // The type is hexadecimal text: "f" becomes 15 and "10" becomes 16.
    e.type = static_cast<unsigned>(std::stoul(type, nullptr, 16));
    out.push_back(e);
  }
  return out;
}

// The same list from the model: logical drives at their boot record's
// cylinder plus the drive's relative sectors.
std::vector<Extent> ModelExtents(const DiskRecord& d) {
  std::vector<Extent> out;
  // A primary entry's relative sectors already count from the start of the disk, so they serve as
  // the start unchanged. A type of 0 marks an unused slot.
  for (const PartitionRecord& r : d.primary)
    if (r.systemId != 0) out.push_back({r.relativeSectors, r.sectorCount, r.systemId});
  // Sectors in one cylinder, for example 4 * 17 = 68. The cast makes the products 64 bits wide.
  const uint64_t perCylinder = static_cast<uint64_t>(d.heads) * d.sectorsPerTrack;
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = d.logical[i];
    if (r.systemId == 0) continue;
    // With 68 sectors per cylinder, a drive at cylinder 200 with 17 relative sectors starts at 200
    // * 68 + 17 = 13617.
    out.push_back({r.startCylinder * perCylinder + r.relativeSectors, r.sectorCount, r.systemId});
  }
  return out;
}

// Makes one logical drive in the free extent that the search picks, cut down to that extent's
// size. A failed ASSERT_GT leaves only this helper, not the calling test, which notices the lost
// drive by its count of extents.
void MakeLogical(Program& p, uint16_t cylinders) {
  const uint8_t index = FindLogicalDriveSpace(p);
  const uint16_t size = std::min(cylinders, p.model.freeSpace[index].sizeCylinders);
  ASSERT_GT(size, 0);
  MakeLogicalDrive(p, size, index);
}

TEST(ImageRoundTrip, SfdiskReadsWhatTheProgramWrites) {
  if (!HaveTools()) GTEST_SKIP() << "sfdisk, jq or fdisk missing";
  struct Geometry { uint16_t cylinders, heads; uint8_t sectors; };
  for (const Geometry g : {Geometry{615, 4, 17}, Geometry{1024, 16, 63}, Geometry{980, 255, 63}}) {
    // A uint8_t would be streamed as a character, hence the int().
    SCOPED_TRACE(testing::Message() << g.cylinders << "/" << g.heads << "/" << int(g.sectors));
    FakeMachine m;
    m.platform.AddDisk(g.cylinders, g.heads, g.sectors);
    Program& p = m.p();
    ReadDisks(p);
    p.model.currentDisk = 0;
    // The index is looked up again before each new partition, because the previous one changed the
    // free space.
    uint8_t index = FindPartitionSpace(p, PartitionType::kPrimaryDos);
    MakePartition(p, 100, index, 0x80, 0);
    index = FindPartitionSpace(p, PartitionType::kExtended);
    MakePartition(p, p.model.freeSpace[index].sizeCylinders, index, 0, 5);
    MakeLogical(p, 100);
    MakeLogical(p, 50);
    // More cylinders than any of these disks has, so the request is cut down to the whole free
    // extent.
    MakeLogical(p, 2000);
    WriteChangedTables(p);

    ScopedTempDir dir;
    const auto image = dir / "disk.img";
    ASSERT_TRUE(SaveImageFile(m.platform.disks[0], image));
    const std::vector<Extent> expected = ModelExtents(p.model.disks[0]);
    // One primary, the extended partition and three logical drives. The check is fatal because
    // expected[4] is read further down.
    ASSERT_EQ(5u, expected.size());
    EXPECT_EQ(expected, SfdiskExtents(image));

    // Delete the first two drives: sfdisk follows the rebuilt chain, which
    // now starts with a link-only record.
    FakeMachine again;
    // A second machine with the same geometry starts from the image file alone, so the deletions
    // work on what was read back and not on the first model.
    again.platform.AddDisk(g.cylinders, g.heads, g.sectors);
    ASSERT_TRUE(LoadImageFile(image, &again.platform.disks[0]));
    ReadDisks(again.p());
    again.p().model.currentDisk = 0;
    // The higher index goes first, so the second call does not depend on whether clearing a drive
    // moves the ones behind it.
    ClearLogicalDrive(again.p(), 0, 1);
    ClearLogicalDrive(again.p(), 0, 0);
    WriteChangedTables(again.p());
    ASSERT_TRUE(SaveImageFile(again.platform.disks[0], image));
    const std::vector<Extent> left = SfdiskExtents(image);
    ASSERT_EQ(3u, left.size());
    // The primary and the extended partition come first, so left[2] is the surviving third drive,
    // with its sectors and type unchanged.
    EXPECT_EQ(expected[4], left[2]);
  }
}

TEST(ImageRoundTrip, ProgramReadsTablesThatFdiskLaysOutOnCylinders) {
  if (!HaveTools()) GTEST_SKIP() << "sfdisk, jq or fdisk missing";
  struct Geometry { uint16_t cylinders, heads; uint8_t sectors; };
  for (const Geometry g : {Geometry{615, 4, 17}, Geometry{1024, 16, 63}}) {
    SCOPED_TRACE(testing::Message() << g.cylinders << "/" << g.heads << "/" << int(g.sectors));
    ScopedTempDir dir;
    const auto image = dir / "disk.img";
    // The exact size of the geometry: 615 * 4 * 17 * 512 = 21411840 bytes.
    const uint64_t bytes = static_cast<uint64_t>(g.cylinders) * g.heads * g.sectors * 512;
    ASSERT_EQ(0, RunCommand("truncate -s " + std::to_string(bytes) + " '" + image.string() + "'").status);
    // fdisk counts cylinders from 1.
    const std::string last = std::to_string(g.cylinders);
    // Creates a bootable type 6 primary on cylinders 1 to 100 and an extended partition on the
    // rest, then logical drives 5, 6 and 7 of types 6, 1 and 7. The first "t" and "a" give no
    // partition number, since fdisk picks the partition itself while there is just one.
    const std::string script = "n\np\n1\n1\n100\nt\n6\na\n"
                               "n\ne\n2\n101\n" + last + "\n"
                               "n\nl\n101\n200\nt\n5\n6\n"
                               "n\nl\n201\n250\nt\n6\n1\n"
                               "n\nl\n251\n" + last + "\nt\n7\n7\nw\n";
    const CommandResult made =
        RunCommand("fdisk -c=dos -u=cylinders -C " + std::to_string(g.cylinders) + " -H " +
                       std::to_string(g.heads) + " -S " + std::to_string(g.sectors) + " '" +
                       image.string() + "'",
                   script);
    ASSERT_EQ(0, made.status) << made.out << made.err;

    FakeMachine m;
    m.platform.AddDisk(g.cylinders, g.heads, g.sectors);
    ASSERT_TRUE(LoadImageFile(image, &m.platform.disks[0]));
    ReadDisks(m.p());
    const DiskRecord& d = m.p().model.disks[0];
    const std::vector<Extent> sfdisk = SfdiskExtents(image);
    ASSERT_EQ(5u, sfdisk.size());
    EXPECT_EQ(sfdisk, ModelExtents(d));
    EXPECT_EQ(0x80, d.primary[0].bootIndicator);
    // The model counts cylinders from 0, so fdisk's 1 to 100 ends at 99 here, and its 201 to 250
    // becomes 200 to 249.
    EXPECT_EQ(99, d.primary[0].endCylinder);
    EXPECT_EQ(100, d.primary[1].startCylinder);
    EXPECT_EQ(g.cylinders - 1, d.primary[1].endCylinder);
    EXPECT_EQ(200, d.logical[1].startCylinder);
    EXPECT_EQ(249, d.logical[1].endCylinder);
    // The first track of the drive's first cylinder holds its boot record, so the drive itself
    // begins at head 1. Heads count from 0 and sectors from 1, which is why only the head has a
    // minus one.
    EXPECT_EQ(1, d.logical[2].startHead);
    EXPECT_EQ(g.heads - 1, d.logical[2].endHead);
    EXPECT_EQ(g.sectors, d.logical[2].endSector);
    EXPECT_EQ('C', d.primary[0].driveLetter);
    EXPECT_EQ('D', d.logical[0].driveLetter);
    EXPECT_EQ('E', d.logical[1].driveLetter);
    EXPECT_EQ(' ', d.logical[2].driveLetter);  // type 7 is not DOS
    EXPECT_EQ(0, m.platform.CountCalls('W'));

    // fdisk's chain is one the program can lay out again: deleting the
    // middle drive rewrites it, and the other drives keep their sectors.
    m.p().model.currentDisk = 0;
    ClearLogicalDrive(m.p(), 0, 1);
    EXPECT_TRUE(WriteChangedTables(m.p()));
    ASSERT_TRUE(SaveImageFile(m.platform.disks[0], image));
    std::vector<Extent> left = sfdisk;
    // Index 3 is the middle drive: primary, extended and the first logical drive take 0 to 2.
    left.erase(left.begin() + 3);
    EXPECT_EQ(left, SfdiskExtents(image));
  }
}

}  // namespace
}  // namespace quelm
