// Acceptance cases for space management, expected values worked out by hand:
// the unit conversions and their rounding, the ranges the analysis offers,
// the tracks the start test touches (how many, where, what is left on the
// disk) and the entries the constructors build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "space/free_space.h"
#include "space/partition_maker.h"
#include "state/display_order.h"
#include "state/units.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// A range of cylinders with both ends included: 0 to 99 is 100 cylinders.
struct Span {
  uint16_t first, last;
};

// Writes a disk call as service, cylinder and head, with an exclamation mark if it failed: V100/0
// is a good verify on cylinder 100, head 0.
std::string At(const DiskCall& c) {
  const Chs at = ChsOf(c.registers);
  return std::string(1, c.service) + std::to_string(at.cylinder) + "/" +
         std::to_string(at.head) + (c.ok ? "" : "!");
}

// Keeps the fake disks and the program's model of them in step, and offers short ways to fill
// slots and logical records and to list the disk calls made.
class Space : public ::testing::Test {
 public:
  FakeMachine m;
  DiskModel& model() { return m.p().model; }
  // Disks 0..disk of the given geometry; `disk` becomes the current one.
  void Disk(uint16_t c, uint16_t h, uint8_t s, uint8_t disk = 0) {
    while (m.platform.disks.size() <= disk) m.platform.AddDisk(c, h, s);
    // The geometry is set again even when the disk was already there, so a table of cases can
    // change it on the same fake machine.
    FakeDisk& fake = m.platform.disks[disk];
    fake.cylinders = c;
    fake.heads = h;
    fake.sectorsPerTrack = s;
    DiskRecord& d = model().disks[disk];
    d.cylinders = c;
    d.heads = h;
    d.sectorsPerTrack = s;
    // Reads the heads and sectors per track of the record, so it must follow the lines that set
    // them.
    d.totalMbytes = CylindersToMbytes(model(), c, disk);
    model().diskCount = static_cast<uint8_t>(disk + 1);
    model().currentDisk = disk;
  }
  // Fills a primary slot of the current disk, so Disk must be called first. The record is returned
  // by reference, which lets a test alter single fields afterwards.
  PartitionRecord& Slot(int slot, uint8_t id, Span span) {
    PartitionRecord& r = model().current().primary[slot];
    const DiskRecord& d = model().current();
    r.systemId = id;
    r.startCylinder = span.first;
    r.endCylinder = span.last;
    // On cylinder 0 the first track holds the partition table, so a partition there begins on head
    // 1.
    r.startHead = span.first == 0 ? 1 : 0;
    // Whole cylinders, with no track taken off at cylinder 0: 0 to 99 on 4 heads and 17 sectors
    // gives 6800.
    r.sectorCount = (span.last - span.first + 1u) * d.heads * d.sectorsPerTrack;
    return r;
  }
  PartitionRecord& Logical(int record, uint8_t id, Span span) {
    PartitionRecord& r = model().current().logical[record];
    r.systemId = id;
    r.startCylinder = span.first;
    r.endCylinder = span.last;
    r.startHead = 1;
    // A fixed count that marks the record as in use; it does not follow from the span.
    r.sectorCount = 1000;
    return r;
  }
  int Calls(char service) const { return m.platform.CountCalls(service); }
  // Tracks of one service in the order of the calls, so the first and last entries are where a
  // test began and ended.
  std::vector<std::string> Tracks(char service) const {
    std::vector<std::string> out;
    for (const DiskCall& c : m.platform.diskCalls)
      if (c.service == service) out.push_back(At(c));
    return out;
  }
};

// --- Units ------------------------------------------------------------------

TEST(AcceptanceUnits, SectorsToMbytes) {
  // 2048 sectors make one Mbyte and the result is rounded to the nearest, halves up: 1023 gives 0
  // and 1024 gives 1, 3071 gives 1 and 3072 gives 2.
  const std::pair<uint32_t, uint16_t> kCases[] = {
      {0, 0}, {1023, 0}, {1024, 1}, {3071, 1}, {3072, 2}, {204800, 100}, {41820, 20}};
  for (auto [sectors, mb] : kCases) EXPECT_EQ(mb, SectorsToMbytes(sectors)) << sectors;
}

TEST(AcceptanceUnits, CylinderConversions) {
  struct Case {
    uint16_t h;
    uint8_t s;
    uint16_t cylinders;   // for CylindersToMbytes
    uint16_t mbytes;
  };
  // 520 cylinders of 128 x 63 are 4193280 sectors, or 2047.5 Mbytes, and round up to 2048. 261 of
  // 255 x 63 come to 2047.3 and round down.
  const Case kToMb[] = {{4, 17, 615, 20}, {16, 63, 1024, 504}, {255, 63, 1024, 8033},
                        {128, 63, 520, 2048}, {255, 63, 261, 2047}};
  for (const Case& c : kToMb) {
    DiskModel m;
    // The geometry goes into disk 1 alone, so the result shows that the disk passed in is the one
    // used.
    m.disks[1].heads = c.h;
    m.disks[1].sectorsPerTrack = c.s;
    EXPECT_EQ(c.mbytes, CylindersToMbytes(m, c.cylinders, 1)) << c.h << "/" << c.cylinders;
  }
  struct Back {
    uint16_t h;
    uint8_t s;
    uint16_t mbytes, cylinders;
  };
  // Cylinders are rounded up: 20 Mbytes on 4 x 17 are 40960 / 68 = 602.4, so 603. The entries for
  // 32 Mbytes go the other way: 65536 / 68 = 963.8 gives 963, which keeps the size below 65536
  // sectors.
  const Back kToCylinders[] = {
      {4, 17, 20, 603},  {4, 17, 31, 934},   {4, 17, 32, 963},     {4, 17, 33, 994},
      {16, 63, 32, 65},  {16, 63, 63, 128},  {16, 63, 100, 204},   {16, 63, 2048, 4162},
      {255, 63, 5000, 638}, {128, 63, 2048, 521}, {255, 63, 2048, 262}, {255, 63, 65535, 8355},
      {16, 63, 1, 3},
  };
  for (const Back& c : kToCylinders) {
    DiskModel m;
    m.disks[2].heads = c.h;
    m.disks[2].sectorsPerTrack = c.s;
    EXPECT_EQ(c.cylinders, MbytesToCylinders(m, c.mbytes, 2)) << c.h << "/" << c.mbytes;
  }
}

TEST(AcceptanceUnits, Percentages) {
  struct Case {
    uint16_t a, b, cylinderPercent, mbytePercent, percentOf;
  };
  // percentOf is PercentOf(a, b).
  const Case kCases[] = {
      {1, 3, 34, 33, 1},       {2, 3, 67, 67, 1},       {1, 200, 1, 1, 2},
      {1, 201, 1, 0, 3},       {100, 1024, 10, 10, 1024}, {1023, 1024, 100, 100, 10476},
      {0, 1, 0, 0, 0},         {5, 0, 0, 0, 0},         {504, 504, 100, 100, 2541},
      {7, 0, 0, 0, 0},         {50, 1024, 5, 5, 512},   {10, 1001, 1, 1, 101},
      {100, 615, 16, 16, 615}, {700, 600, 100, 100, 4200},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.cylinderPercent, CylinderPercent(c.a, c.b)) << c.a << "/" << c.b;
    EXPECT_EQ(c.mbytePercent, MbytePercent(c.a, c.b)) << c.a << "/" << c.b;
    // The first argument taken as a percentage of the second, rounded up: 1 percent of 201 is 2.01
    // and gives 3. It has no limit at 100, so 700 percent of 600 is 4200.
    EXPECT_EQ(c.percentOf, PercentOf(c.a, c.b)) << c.a << "/" << c.b;
  }
}

// --- Orderings ----------------------------------------------------------------

TEST_F(Space, Orderings) {
  Disk(615, 4, 17);
  Slot(0, 0x06, {200, 300});
  Slot(2, 0x01, {0, 100});
  Slot(3, 0x07, {50, 100});  // same end as slot 2: slot order kept
  // An id without sectors counts as unused for the ordering: this slot is expected first although
  // it ends on cylinder 614.
  Slot(1, 0x05, {400, 614}).sectorCount = 0;
  OrderPrimarySlots(m.p(), 4);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 0}),
            std::vector<uint8_t>(model().displayOrder.begin(), model().displayOrder.begin() + 4));

  Logical(0, 0x06, {300, 399});
  Logical(2, 0x06, {100, 199});
  Logical(3, 0x01, {100, 150});
  OrderLogicalDrives(m.p(), 23);
  // The unused records come first in record order: 1 and 4 to 22. Those in use follow by start
  // cylinder. Records 2 and 3 both start at 100, so record order decides, although 3 ends earlier.
  std::vector<uint8_t> want = {1};
  for (uint8_t i = 4; i < 23; ++i) want.push_back(i);
  want.insert(want.end(), {2, 3, 0});
  EXPECT_EQ(want,
            std::vector<uint8_t>(model().displayOrder.begin(), model().displayOrder.begin() + 23));
}

// --- Free ranges ------------------------------------------------------------

TEST_F(Space, PartitionRanges) {
  struct Case {
    const char* name;
    std::vector<Span> slots;  // in slot order
    uint8_t type;
    uint8_t index;
    uint16_t start, end, size;
  };
  // The index counts the gaps in disk order, with 0 for the one before the first slot. In the
  // equal-size cases the gaps are 0-99, 200-299 and 515-614, 100 cylinders each. An extended
  // partition gets 1-99 from the first, which is 99, so the second wins.
  const Case kCases[] = {
      {"empty, primary", {}, 0, 0, 0, 614, 615},
      {"empty, extended", {}, 5, 0, 1, 614, 614},
      {"after 0-99, primary", {{0, 99}}, 0, 1, 100, 614, 515},
      {"after 0-99, extended", {{0, 99}}, 5, 1, 100, 614, 515},
      {"between", {{0, 99}, {300, 614}}, 0, 1, 100, 299, 200},
      {"between, slots reversed", {{300, 614}, {0, 99}}, 0, 1, 100, 299, 200},
      {"equal sizes: first wins", {{100, 199}, {300, 514}}, 0, 0, 0, 99, 100},
      // Cylinder 0 is not offered to an extended partition: 1-99 is smaller.
      {"equal sizes, extended", {{100, 199}, {300, 514}}, 5, 1, 200, 299, 100},
      {"overlapping slots", {{0, 299}, {200, 399}}, 0, 2, 400, 614, 215},
      {"full disk", {{0, 614}}, 0, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    // Empties the slots of the case before. Disk has to follow, because the geometry in the model
    // must be filled in again.
    m.ResetProgram();
    Disk(615, 4, 17);
    for (size_t i = 0; i < c.slots.size(); ++i) Slot(static_cast<int>(i), 0x06, c.slots[i]);
    const uint8_t index = FindPartitionSpace(m.p(), static_cast<PartitionType>(c.type));
    const FreeSpaceRecord& r = model().freeSpace[index];
    EXPECT_EQ(c.size, r.sizeCylinders) << c.name;
    // With no room left, a size of 0 is the whole answer; the index and the cylinders are not
    // checked.
    if (c.size == 0) continue;
    EXPECT_EQ(c.index, index) << c.name;
    EXPECT_EQ(c.start, r.startCylinder) << c.name;
    EXPECT_EQ(c.end, r.endCylinder) << c.name;
    EXPECT_EQ(CylindersToMbytes(model(), c.size, 0), r.mbytes) << c.name;
    // The percentage refers to all 615 cylinders of the disk, not to what is still free.
    EXPECT_EQ(CylinderPercent(c.size, 615), r.percent) << c.name;
  }
}

TEST_F(Space, TheTwoThousandMbyteCut) {
  struct Case {
    uint16_t heads;
    uint8_t type;
    uint16_t start, end, size, mbytes, percent;
  };
  // With 128 heads, 520 cylinders round to 2048 Mbytes, while 521 would give 2051, so a primary
  // range is cut there. With 255 heads, 261 give 2047 and 262 would give 2055. The extended range
  // is not cut and keeps 4028 Mbytes.
  const Case kCases[] = {
      {128, 0, 0, 519, 520, 2048, 51},
      {128, 5, 1, 1023, 1023, 4028, 100},
      {255, 0, 0, 260, 261, 2047, 25},
      {16, 0, 0, 1023, 1024, 504, 100},
  };
  for (const Case& c : kCases) {
    m.ResetProgram();
    Disk(1024, c.heads, 63);
    const uint8_t index = FindPartitionSpace(m.p(), static_cast<PartitionType>(c.type));
    const FreeSpaceRecord& r = model().freeSpace[index];
    EXPECT_EQ(c.start, r.startCylinder) << c.heads << "/" << int(c.type);
    EXPECT_EQ(c.end, r.endCylinder) << c.heads << "/" << int(c.type);
    EXPECT_EQ(c.size, r.sizeCylinders) << c.heads << "/" << int(c.type);
    EXPECT_EQ(c.mbytes, r.mbytes) << c.heads << "/" << int(c.type);
    EXPECT_EQ(c.percent, r.percent) << c.heads << "/" << int(c.type);
  }
}

TEST_F(Space, LogicalRanges) {
  struct Case {
    const char* name;
    uint16_t cylinders, heads;
    Span extended;
    std::vector<Span> drives;  // in record order
    uint16_t start, end, size, mbytes;
  };
  // Gaps are looked for inside the extended partition and the largest wins. With drives at 300-399
  // and 150-199 they are 100-149, 200-299 and 400-614, so the last is taken with 215 cylinders.
  const Case kCases[] = {
      {"empty extended", 615, 4, {100, 614}, {}, 100, 614, 515, 17},
      {"after one drive", 615, 4, {100, 614}, {{100, 199}}, 200, 614, 415, 14},
      {"records out of order", 615, 4, {100, 614}, {{300, 399}, {150, 199}}, 400, 614, 215, 7},
      {"gap before first", 615, 4, {100, 614}, {{350, 614}}, 100, 349, 250, 8},
      {"cut at 2048", 1024, 255, {1, 1023}, {}, 1, 261, 261, 2047},
  };
  for (const Case& c : kCases) {
    m.ResetProgram();
    Disk(c.cylinders, c.heads, c.cylinders == 615 ? 17 : 63);
    // A primary partition takes up everything in front of the extended one, so a range offered
    // from there would show up as a wrong start cylinder.
    Slot(0, 0x06, {0, static_cast<uint16_t>(c.extended.first - 1)});
    Slot(1, 0x05, c.extended);
    for (size_t i = 0; i < c.drives.size(); ++i) Logical(static_cast<int>(i), 0x06, c.drives[i]);
    const uint8_t index = FindLogicalDriveSpace(m.p());
    const FreeSpaceRecord& r = model().freeSpace[index];
    EXPECT_EQ(c.start, r.startCylinder) << c.name;
    EXPECT_EQ(c.end, r.endCylinder) << c.name;
    EXPECT_EQ(c.size, r.sizeCylinders) << c.name;
    EXPECT_EQ(c.mbytes, r.mbytes) << c.name;
    // Percent of the whole disk, also inside the extended partition.
    EXPECT_EQ(CylinderPercent(c.size, c.cylinders), r.percent) << c.name;
  }
}

// A range that shrinks below another competes again and loses.
TEST_F(Space, ShrunkRangeCompetesAgain) {
  Disk(615, 4, 17);
  Slot(0, 0x06, {0, 99});
  Slot(1, 0x06, {300, 409});
  // The value -1 makes the verify fail at each attempt. Range 410-614 is the larger at first with
  // 205 cylinders. Six bad starts cut it to 199, below the 200 of range 100-299, which is then
  // tested and chosen.
  for (uint16_t c = 410; c <= 415; ++c) m.platform.disks[0].failVerifies[Chs{c, 0, 1}] = -1;
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  EXPECT_EQ(1, index);
  EXPECT_EQ(100, model().freeSpace[1].startCylinder);
  EXPECT_EQ(200, model().freeSpace[1].sizeCylinders);
  EXPECT_EQ(410 + 6, model().freeSpace[2].startCylinder);
  EXPECT_EQ(199, model().freeSpace[2].sizeCylinders);
  // 6 bad tracks, 3 attempts each, then 19 good ones at 416 and 19 at 100.
  EXPECT_EQ(6 * 3 + 19 + 19, Calls('V'));
  // Tracks are written after a good verify, so the six bad ones add nothing here.
  EXPECT_EQ(19 + 19, Calls('W'));
}

TEST_F(Space, RangeBadToItsEndEndsTheAnalysis) {
  Disk(615, 4, 17);
  Slot(0, 0x06, {0, 99});
  Slot(1, 0x06, {300, 609});
  // Makes the first track of all 200 cylinders in the larger range fail for good.
  for (uint16_t c = 100; c <= 299; ++c) m.platform.disks[0].failVerifies[Chs{c, 0, 1}] = -1;
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  // The emptied range itself is returned. Its size of 0 tells the caller that there is no space,
  // although cylinders 610 to 614 are still listed as free.
  EXPECT_EQ(1, index);
  EXPECT_EQ(0, model().freeSpace[1].sizeCylinders);
  EXPECT_EQ(0, model().freeSpace[1].mbytes);
  EXPECT_EQ(5, model().freeSpace[2].sizeCylinders);  // never tested
  EXPECT_EQ(200 * 3, Calls('V'));
  EXPECT_EQ(0, Calls('W'));
}

// --- The start test ---------------------------------------------------------

TEST_F(Space, CheckAreaStartTrackCounts) {
  struct Case {
    const char* name;
    uint16_t cylinders, heads;
    uint8_t spt, disk, kind;
    // Cylinder where the range begins and its length in cylinders.
    uint16_t start, size;
    int tracks;             // verified and written
    const char* first;      // first track tested
    const char* last;       // last track tested
    // The value returned: by how many cylinders the start has to move before the area can be used.
    // 0 means it is good as it is.
    uint16_t skip;
  };
  // Tracks are n divided by the sectors per track, rounded up: 365 / 17 gives 22. Counted from
  // head 1 with 4 heads, the 22nd track is cylinder 5, head 2. From 100/0 the 22nd is cylinder
  // 105, head 1.
  const Case kCases[] = {
      // S = 41803, n = 2 x 41 + 33 + 250 = 365: 22 tracks from head 1.
      {"first disk from cylinder 0", 615, 4, 17, 0, 0, 0, 615, 22, "V0/1", "V5/2", 0},
      // n = 115 without the first disk's 250: 7 tracks.
      {"second disk from cylinder 0", 615, 4, 17, 1, 0, 0, 615, 7, "V0/1", "V1/3", 0},
      // S = 35020, n = 2 x 35 + 33 + 250 = 353: 21 tracks and one for head 0.
      {"first disk from cylinder 100", 615, 4, 17, 0, 0, 100, 515, 22, "V100/0", "V105/1", 0},
      // S = 28203, n = 2 x 11 + 33 = 55: 4 tracks from head 1.
      {"logical range", 615, 4, 17, 0, 5, 200, 415, 4, "V200/1", "V201/0", 0},
      // S = 32680 exactly: the small-disk rule, n = 2 x 12 + 33 = 57: 2 tracks.
      {"32680 sectors", 500, 2, 40, 0, 5, 10, 409, 2, "V10/1", "V11/0", 0},
      // S = 32760: n = 2 x 32 + 33 = 97: 3 tracks.
      {"32760 sectors", 500, 2, 40, 0, 5, 10, 410, 3, "V10/1", "V11/1", 0},
      // S = 1032129, n = 2 x 1006 + 33 + 250 = 2295: 37 tracks.
      {"1024 x 16 x 63", 1024, 16, 63, 0, 0, 0, 1024, 37, "V0/1", "V2/5", 0},
      // 4 tracks wanted, the range has 2: no usable start.
      {"range too short", 615, 2, 17, 1, 0, 5, 1, 2, "V5/0", "V5/1", 1},
      // 4 tracks wanted, the range has exactly 4: the last one counts.
      {"range just long enough", 615, 4, 17, 1, 0, 5, 1, 4, "V5/0", "V5/3", 0},
  };
  for (const Case& c : kCases) {
    m.ResetProgram();
    // Disk adds just the disks that are missing and Tracks reads the whole log, so both are
    // emptied for each case.
    m.platform.disks.clear();
    m.platform.diskCalls.clear();
    Disk(c.cylinders, c.heads, c.spt, c.disk);
    // Record 3 is used, so the test also shows that the index passed in is followed. The fields
    // are size, start, end, Mbytes and percent.
    model().freeSpace[3] = FreeSpaceRecord{c.size, c.start,
                                           static_cast<uint16_t>(c.start + c.size - 1), 0, 0};
    EXPECT_EQ(c.skip, CheckAreaStart(m.p(), 3, static_cast<AreaKind>(c.kind))) << c.name;
    const std::vector<std::string> v = Tracks('V');
    // Has to stop the test when the number is wrong, since front and back below need a list that
    // is not empty.
    ASSERT_EQ(static_cast<size_t>(c.tracks), v.size()) << c.name;
    EXPECT_EQ(c.first, v.front()) << c.name;
    EXPECT_EQ(c.last, v.back()) << c.name;
    EXPECT_EQ(c.tracks, Calls('W')) << c.name;
    for (const DiskCall& call : m.platform.diskCalls) {
      // The BIOS numbers fixed disks from 80h, so disk 1 is 81h.
      EXPECT_EQ(0x80 + c.disk, call.registers.dl) << c.name;
      if (call.service == 'V') {
        // A verify covers the whole track, from sector 1 for as many sectors as the track has.
        EXPECT_EQ(c.spt, call.count) << c.name;
      }
      EXPECT_EQ(1, ChsOf(call.registers).sector) << c.name;
    }
  }
}

TEST_F(Space, CheckAreaStartFailures) {
  struct Case {
    const char* name;
    std::vector<Chs> badVerifies, badWrites;
    uint16_t skip;
    int verifies, writes;
    const char* lastVerify;
  };
  // Three attempts are made on a bad track; then the test starts over at head 0 of the next
  // cylinder, where 22 tracks from 1/0 end at 6/1. In the last case 0/1 fails, 1/0 to 1/2 are good
  // and 1/3 fails, which gives 3+3+3 verifies before the final 22.
  const Case kCases[] = {
      // (0,1) good, (0,2) fails 3 times, then 22 tracks from (1,0).
      {"bad verify on cylinder 0", {{0, 2, 1}}, {}, 1, 1 + 3 + 22, 1 + 22, "V6/1"},
      {"bad write on cylinder 0", {}, {{0, 1, 1}}, 1, 1 + 22, 3 + 22, "V6/1"},
      // Bad again on the new start: start moves once more.
      {"bad on cylinders 0 and 1", {{0, 1, 1}, {1, 3, 1}}, {}, 2, 3 + 3 + 3 + 22, 3 + 22, "V7/1"},
      // A verify that succeeds on its third attempt is good.
  };
  for (const Case& c : kCases) {
    m.ResetProgram();
    m.platform.disks.clear();
    m.platform.diskCalls.clear();
    Disk(615, 4, 17, 0);
    // A bad verify fails for good here, while a write fails as long as its track is in the set.
    for (const Chs& at : c.badVerifies) m.platform.disks[0].failVerifies[at] = -1;
    for (const Chs& at : c.badWrites) m.platform.disks[0].failWrites.insert(at);
    model().freeSpace[0] = FreeSpaceRecord{615, 0, 614, 20, 100};
    EXPECT_EQ(c.skip, CheckAreaStart(m.p(), 0, AreaKind::kPartition)) << c.name;
    EXPECT_EQ(c.verifies, Calls('V')) << c.name;
    EXPECT_EQ(c.writes, Calls('W')) << c.name;
    EXPECT_EQ(c.lastVerify, Tracks('V').back()) << c.name;
  }
}

TEST_F(Space, CheckAreaStartRetriedVerifyIsGood) {
  Disk(615, 4, 17, 1);
  // Fails twice and then succeeds, within the three attempts allowed. That adds two verifies to
  // the seven tracks and no skipped cylinder.
  m.platform.disks[1].failVerifies[Chs{0, 2, 1}] = 2;
  model().freeSpace[0] = FreeSpaceRecord{615, 0, 614, 20, 100};
  EXPECT_EQ(0, CheckAreaStart(m.p(), 0, AreaKind::kPartition));
  EXPECT_EQ(7 + 2, Calls('V'));
  EXPECT_EQ(7, Calls('W'));
}

TEST_F(Space, CheckAreaStartBadToTheEnd) {
  Disk(615, 4, 17, 1);
  // The first track of all five cylinders is bad, so the start moves five times with three
  // verifies each: 15 calls and no write.
  for (uint16_t c = 610; c <= 614; ++c) m.platform.disks[1].failVerifies[Chs{c, 0, 1}] = -1;
  model().freeSpace[0] = FreeSpaceRecord{5, 610, 614, 0, 1};
  // A result equal to the size of the range means that nothing usable is left in it.
  EXPECT_EQ(5, CheckAreaStart(m.p(), 0, AreaKind::kPartition));
  EXPECT_EQ(15, Calls('V'));
  EXPECT_EQ(0, Calls('W'));
}

TEST_F(Space, TestPatternLeftOnTheDisk) {
  Disk(615, 4, 17);
  Sector mbr{};
  mbr.fill(0x11);
  // Marks two sectors on cylinder 0, outside the tested range, to show that they survive.
  m.platform.WriteDiskSector(0, Chs{0, 0, 1}, mbr);
  m.platform.WriteDiskSector(0, Chs{0, 1, 2}, mbr);
  // Puts an old partition table on the first sector of the range, which the test must overwrite.
  m.platform.WriteDiskSector(0, Chs{100, 0, 1}, MakeBootSector({EntrySpec{0, 0x06}}));
  model().freeSpace[0] = FreeSpaceRecord{515, 100, 614, 17, 84};
  EXPECT_EQ(0, CheckAreaStart(m.p(), 0, AreaKind::kPartition));
  Sector pattern;
  pattern.fill(0xF6);
  // Every tested track's sector 1, and only that.
  EXPECT_EQ(pattern, m.platform.ReadDiskSector(0, Chs{100, 0, 1}));
  // The last of the 22 tracks counted from 100/0. The next one, 105/2, still reads as zeros.
  EXPECT_EQ(pattern, m.platform.ReadDiskSector(0, Chs{105, 1, 1}));
  EXPECT_EQ(Sector{}, m.platform.ReadDiskSector(0, Chs{105, 2, 1}));
  // Sector 2 of a tested track is verified but not written.
  EXPECT_EQ(Sector{}, m.platform.ReadDiskSector(0, Chs{100, 0, 2}));
  EXPECT_EQ(mbr, m.platform.ReadDiskSector(0, Chs{0, 0, 1}));
  EXPECT_EQ(mbr, m.platform.ReadDiskSector(0, Chs{0, 1, 2}));
}

// --- Constructors -------------------------------------------------------------

TEST_F(Space, MakePartitionTable) {
  struct Case {
    const char* name;
    uint16_t heads;
    uint8_t spt;
    uint16_t start, cylinders;
    uint8_t type;
    uint8_t startHead;
    uint32_t relative, count;
    uint8_t id;
  };
  // The relative sector is the start cylinder times heads times sectors, plus one track if it
  // begins on head 1; that track is missing from the count, so 615 x 68 - 17 = 41803. What decides
  // between ids 04 and 06 is where the partition ends: 32 + 64992 = 65024 gives 04, while 32 +
  // 65504 = 65536 gives 06. The same 65 cylinders are 04 at cylinder 0 and 06 at cylinder 100.
  const Case kCases[] = {
      {"615 on 4x17", 4, 17, 0, 615, 0, 1, 17, 41803, 0x04},
      {"100 on 4x17", 4, 17, 0, 100, 0, 1, 17, 6783, 0x01},
      {"32 Mbytes at 0", 16, 63, 0, 65, 0, 1, 63, 65457, 0x04},
      {"32 Mbytes at 100", 16, 63, 100, 65, 0, 0, 100800, 65520, 0x06},
      {"32680 sectors", 2, 40, 0, 409, 0, 1, 40, 32680, 0x01},
      {"32760 sectors", 2, 40, 0, 410, 0, 1, 40, 32760, 0x04},
      {"ends before 65536", 16, 32, 0, 127, 0, 1, 32, 64992, 0x04},
      {"ends at 65536", 16, 32, 0, 128, 0, 1, 32, 65504, 0x06},
      {"extended at 100", 4, 17, 100, 515, 5, 0, 6800, 35020, 0x05},
      {"extended at 1", 4, 17, 1, 10, 5, 0, 68, 680, 0x05},
  };
  for (const Case& c : kCases) {
    m.ResetProgram();
    Disk(1000, c.heads, c.spt);
    model().freeSpace[2] =
        FreeSpaceRecord{c.cylinders, c.start, static_cast<uint16_t>(c.start + c.cylinders - 1), 0, 0};
    // The arguments are the size in cylinders, the free range, the boot indicator and the type.
    // With all slots empty the entry goes into slot 0.
    MakePartition(m.p(), c.cylinders, 2, 0, c.type);
    const PartitionRecord& r = model().current().primary[0];
    EXPECT_EQ(c.start, r.startCylinder) << c.name;
    EXPECT_EQ(c.start + c.cylinders - 1, r.endCylinder) << c.name;
    EXPECT_EQ(c.startHead, r.startHead) << c.name;
    EXPECT_EQ(1, r.startSector) << c.name;
    // A partition ends on the last head and last sector of its last cylinder, whatever its size.
    EXPECT_EQ(c.heads - 1, r.endHead) << c.name;
    EXPECT_EQ(c.spt, r.endSector) << c.name;
    EXPECT_EQ(c.relative, r.relativeSectors) << c.name;
    EXPECT_EQ(c.count, r.sectorCount) << c.name;
    EXPECT_EQ(c.id, r.systemId) << c.name;
    EXPECT_EQ(0, r.bootIndicator) << c.name;
    // Marks the slot as differing from what is on the disk.
    EXPECT_EQ(1, r.changed) << c.name;
    EXPECT_EQ(CylindersToMbytes(model(), c.cylinders, 0), r.mbytes) << c.name;
    EXPECT_EQ(CylinderPercent(c.cylinders, 1000), r.percent) << c.name;
    EXPECT_STREQ("UNKNOWN ", r.fileSystemLabel) << c.name;
    EXPECT_STREQ("", r.volumeLabel) << c.name;
  }
}

TEST_F(Space, MakeLogicalDriveTable) {
  struct Case {
    uint16_t heads;
    uint8_t spt;
    uint16_t cylinders;
    uint32_t count;
    uint8_t id;
  };
  // The count is whole cylinders less the first track: 683 x 96 - 32 = 65536. For a logical drive
  // the count alone decides the id: 65536 still gives 04 and 65632 gives 06.
  const Case kCases[] = {
      {16, 63, 65, 65457, 0x04}, {16, 63, 66, 66465, 0x06}, {2, 40, 409, 32680, 0x01},
      {2, 40, 410, 32760, 0x04}, {3, 32, 683, 65536, 0x04}, {3, 32, 684, 65632, 0x06},
  };
  for (const Case& c : kCases) {
    m.ResetProgram();
    Disk(1024, c.heads, c.spt);
    Slot(0, 0x05, {1, 1000});
    // The new drive must go to the first free record, which is 1, and that number is returned.
    model().current().logical[0].systemId = 0x06;  // record 0 in use
    model().freeSpace[5] = FreeSpaceRecord{c.cylinders, 10,
                                           static_cast<uint16_t>(10 + c.cylinders - 1), 0, 0};
    EXPECT_EQ(1, MakeLogicalDrive(m.p(), c.cylinders, 5)) << c.cylinders;
    const PartitionRecord& r = model().current().logical[1];
    EXPECT_EQ(10, r.startCylinder);
    EXPECT_EQ(10 + c.cylinders - 1, r.endCylinder);
    EXPECT_EQ(1, r.startHead);
    EXPECT_EQ(1, r.startSector);
    EXPECT_EQ(c.heads - 1, r.endHead);
    EXPECT_EQ(c.spt, r.endSector);
    // Counted from the start of the drive's own first cylinder, so it is one track wherever the
    // drive lies.
    EXPECT_EQ(static_cast<uint32_t>(c.spt), r.relativeSectors);
    EXPECT_EQ(c.count, r.sectorCount) << c.cylinders;
    EXPECT_EQ(c.id, r.systemId) << c.cylinders;
    EXPECT_EQ(1, r.changed);
    // Here the percentage refers to the 1000 cylinders of the extended partition, not to the 1024
    // of the disk: 65 cylinders give 7 and not 6.
    EXPECT_EQ(CylinderPercent(c.cylinders, 1000), r.percent) << c.cylinders;
    EXPECT_STREQ("UNKNOWN ", r.fileSystemLabel);
  }
}

TEST_F(Space, ActiveMarkMoves) {
  Disk(615, 4, 17);
  Slot(0, 0x06, {0, 99});
  Slot(2, 0x01, {100, 199}).bootIndicator = 0x80;
  model().freeSpace[0] = FreeSpaceRecord{100, 200, 299, 3, 16};
  // Asks for an active partition, which goes into slot 1, the first empty one.
  MakePartition(m.p(), 100, 0, 0x80, 0);
  const auto& slots = model().current().primary;
  EXPECT_EQ(0, slots[2].bootIndicator);
  // Slot 2 lost its mark and so counts as changed. Slot 0 had none to lose and must stay
  // unchanged, or it would be taken for modified.
  EXPECT_EQ(1, slots[2].changed);
  EXPECT_EQ(0, slots[0].changed);
  EXPECT_EQ(0x80, slots[1].bootIndicator);
  EXPECT_EQ(200, slots[1].startCylinder);
}

TEST_F(Space, ClearKeepsOrDropsTheLetter) {
  Disk(615, 4, 17);
  PartitionRecord& slot = Slot(1, 0x06, {0, 99});
  slot.driveLetter = 'C';
  slot.mbytes = 3;
  PartitionRecord& drive = Logical(4, 0x06, {100, 199});
  drive.driveLetter = 'D';
  ClearPartition(m.p(), 0, 1);
  ClearLogicalDrive(m.p(), 0, 4);
  // A cleared primary slot keeps its drive letter, while a cleared logical record loses it. The
  // other fields checked below are reset alike in both.
  EXPECT_EQ('C', slot.driveLetter);
  EXPECT_EQ(0, drive.driveLetter);
  for (const PartitionRecord* r : {&slot, &drive}) {
    EXPECT_EQ(0, r->systemId);
    EXPECT_EQ(0u, r->sectorCount);
    EXPECT_EQ(0, r->startCylinder);
    EXPECT_EQ(0, r->endCylinder);
    EXPECT_EQ(0, r->mbytes);
    EXPECT_EQ(1, r->changed);
    EXPECT_STREQ("", r->fileSystemLabel);
  }
}

TEST_F(Space, Queries) {
  Disk(615, 4, 17);
  // Slot 0: no id but sectors (not listed, not free); slot 1: id without
  // sectors (listed and free).
  model().current().primary[0].sectorCount = 500;
  PartitionRecord& odd = model().current().primary[1];
  odd.systemId = 0x07;
  odd.sectorCount = 0;
  // Slot 1 is the empty one because it has no sectors. Whether a slot is free goes by its sector
  // count, while the searches by id look at the id.
  EXPECT_EQ(1, FindEmptySlot(m.p()));
  EXPECT_TRUE(HasNonDosPartition(m.p()));
  EXPECT_TRUE(HasSystemId(m.p(), 0x07));
  EXPECT_EQ(kNone, FindSlotBySystemId(m.p(), 0x05));
  Slot(2, 0x05, {100, 614}).mbytes = 17;
  Slot(3, 0xFF, {0, 0});
  EXPECT_EQ(2, FindSlotBySystemId(m.p(), 0x05));
  EXPECT_EQ(17, MbytesOfSystemId(m.p(), 0x05));
  // Four slots are filled in by now, but none has the boot indicator 80h until the next line sets
  // it.
  EXPECT_FALSE(HasActivePartition(m.p()));
  model().current().primary[3].bootIndicator = 0x80;
  EXPECT_TRUE(HasActivePartition(m.p()));
  EXPECT_EQ(1, FindEmptySlot(m.p()));
  Slot(1, 0x07, {200, 299});
  // Slot 1 now has sectors as well, so all four slots are taken, slot 0 by its count alone.
  EXPECT_EQ(kNone, FindEmptySlot(m.p()));

  EXPECT_FALSE(HasLogicalDrives(m.p()));
  EXPECT_EQ(0, FindFreeLogicalRecord(m.p()));
  Logical(0, 0x06, {100, 199});
  Logical(1, 0x07, {200, 299});
  Logical(3, 0x01, {300, 399});
  Logical(23, 0x06, {400, 499});  // the scratch record does not count
  EXPECT_TRUE(HasLogicalDrives(m.p()));
  EXPECT_EQ(2, FindFreeLogicalRecord(m.p()));
  // Records 0 and 3 count; record 1 has id 07 and is not a DOS drive.
  EXPECT_EQ(2, CountDosLogicalDrives(m.p()));
  EXPECT_EQ(0, FindDosLogicalDrive(m.p(), 0));
  // The argument is a position among the DOS drives, not a record number: position 1 skips record
  // 1 and finds record 3.
  EXPECT_EQ(3, FindDosLogicalDrive(m.p(), 1));
  // Fills the gaps among records 0 to 22, after which no free record is left.
  for (int i = 0; i < 23; ++i)
    if (model().current().logical[i].systemId == 0) Logical(i, 0x04, {500, 500});
  EXPECT_EQ(kNone, FindFreeLogicalRecord(m.p()));
}

TEST_F(Space, ImpossibleRequestsEndWithInternalError) {
  Disk(615, 4, 17);
  // The disk has no partition with this id. Callers must make sure that one exists, as the program
  // ends here with a message on the screen.
  EXPECT_THROW(MbytesOfSystemId(m.p(), 0x05), FakeExit);
  EXPECT_TRUE(m.platform.ScreenText().find("Internal error") != std::string::npos);
  EXPECT_THROW(FindDosLogicalDrive(m.p(), 0), FakeExit);
  // The range is valid, so the type 3 in the next line is what cannot be met.
  model().freeSpace[0] = FreeSpaceRecord{10, 100, 109, 0, 0};
  EXPECT_THROW(MakePartition(m.p(), 10, 0, 0, 3), FakeExit);
  // Fills the four slots, so that a request with a valid type fails for want of an empty one.
  for (int s = 0; s < 4; ++s) Slot(s, 0x06, {static_cast<uint16_t>(s * 10), static_cast<uint16_t>(s * 10 + 9)});
  EXPECT_THROW(MakePartition(m.p(), 10, 0, 0, 0), FakeExit);
}

}  // namespace
}  // namespace quelm
