// The unit conversions and their rounding. Each row of a table says why it
// is there: an edge case of the conversion, or an acceptance case worked
// out by hand from the size rules.
#include "state/units.h"

#include <gtest/gtest.h>

namespace quelm {
namespace {

// Geometry on disk 0 and on disk 2, so a row also shows that the disk asked
// for is the one used.
DiskModel Geometry(uint16_t heads, uint8_t sectorsPerTrack) {
  // The cylinder count is left alone because the conversions take cylinders as an argument or
  // return them. That is why a result may exceed what a disk could have, such as 4162 below.
  DiskModel m;
  for (int disk : {0, 2}) {
    m.disks[disk].heads = heads;
    m.disks[disk].sectorsPerTrack = sectorsPerTrack;
  }
  return m;
}

TEST(Units, SectorsToMbytesRoundsHalfUp) {
  struct Case {
    const char* why;
    uint32_t sectors;
    uint16_t mbytes;
  };
  // A Mbyte is 2048 sectors, so the result steps up at odd multiples of 1024: 3071 is still 1 and
  // 3072 is 2. The disk of 41820 sectors comes to 20.4 and shows 20.
  const Case kCases[] = {
      {"edge and acceptance: nothing", 0, 0},
      {"edge and acceptance: just under a half", 1023, 0},
      {"edge and acceptance: a half rounds up", 1024, 1},
      {"edge and acceptance: just under one and a half", 3071, 1},
      {"edge and acceptance: one and a half rounds up", 3072, 2},
      {"edge and acceptance: 100 Mbytes", 204800, 100},
      {"acceptance: the 615 x 4 x 17 disk", 41820, 20},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.mbytes, SectorsToMbytes(c.sectors)) << c.why;
}

TEST(Units, CylindersToMbytes) {
  struct Case {
    const char* why;
    uint16_t heads;
    uint8_t sectors;
    uint16_t cylinders;
    uint16_t mbytes;
  };
  // Two rows land exactly on a half and go up: 1024 x 255 x 63 is 16450560 sectors or 8032.5
  // Mbytes, shown as 8033, and 520 cylinders of 128 x 63 are 2047.5, shown as 2048. On 255 heads,
  // 261 cylinders are 2047.35 and stay at 2047.
  const Case kCases[] = {
      {"edge and acceptance: 615 x 4 x 17", 4, 17, 615, 20},
      {"edge and acceptance: 1024 x 16 x 63", 16, 63, 1024, 504},
      {"edge and acceptance: 1024 x 255 x 63", 255, 63, 1024, 8033},
      {"acceptance: the 2048-Mbyte cut on 128 heads", 128, 63, 520, 2048},
      {"acceptance: the 2048-Mbyte cut on 255 heads", 255, 63, 261, 2047},
  };
  for (const Case& c : kCases) {
    const DiskModel m = Geometry(c.heads, c.sectors);
    // The plus sign in the message turns the uint8_t into an int, which would otherwise print as a
    // character.
    for (uint8_t disk : {0, 2})
      EXPECT_EQ(c.mbytes, CylindersToMbytes(m, c.cylinders, disk)) << c.why << ", disk " << +disk;
  }
}

TEST(Units, MbytesToCylinders) {
  struct Case {
    const char* why;
    uint16_t heads;
    uint8_t sectors;
    uint16_t mbytes;
    uint16_t cylinders;
  };
  // Requests round up to whole cylinders, so 20 Mbytes on 4 x 17 are 40960 / 68 = 602.4 and give
  // 603. Exactly 32 Mbytes round down instead: 65536 / 68 is 963.8, but 964 cylinders would be
  // 65552 sectors, so the answer is 963. The largest request makes 65535 * 2048 = 134215680
  // sectors. The conversion is no exact inverse of CylindersToMbytes: on 128 heads 520 cylinders
  // show as 2048 Mbytes, yet 2048 Mbytes ask for 521.
  const Case kCases[] = {
      {"edge and acceptance: 20 Mbytes on 4 x 17", 4, 17, 20, 603},
      {"edge and acceptance: 31 Mbytes", 4, 17, 31, 934},
      {"edge and acceptance: 32 stays below 65536 sectors", 4, 17, 32, 963},
      {"edge and acceptance: 33 Mbytes", 4, 17, 33, 994},
      {"edge and acceptance: 32 Mbytes on 16 x 63", 16, 63, 32, 65},
      {"edge and acceptance: 63 Mbytes", 16, 63, 63, 128},
      {"edge and acceptance: 100 Mbytes", 16, 63, 100, 204},
      {"edge and acceptance: 2048 Mbytes", 16, 63, 2048, 4162},
      {"acceptance: 2048 Mbytes on 128 heads", 128, 63, 2048, 521},
      {"acceptance: 2048 Mbytes on 255 heads", 255, 63, 2048, 262},
      {"edge and acceptance: 5000 Mbytes", 255, 63, 5000, 638},
      {"edge and acceptance: the product of 65535 Mbytes still fits 32 bits", 255, 63, 65535, 8355},
      {"acceptance: one Mbyte", 16, 63, 1, 3},
  };
  for (const Case& c : kCases) {
    const DiskModel m = Geometry(c.heads, c.sectors);
    for (uint8_t disk : {0, 2})
      EXPECT_EQ(c.cylinders, MbytesToCylinders(m, c.mbytes, disk)) << c.why << ", disk " << +disk;
  }
}

// With no heads and no sectors a cylinder has 0 sectors, which must not become a divisor. Both 20
// and 32 are tried because 32 Mbytes round differently from other sizes.
TEST(Units, MbytesToCylindersOnAnEmptyGeometryIsZero) {
  const DiskModel m = Geometry(0, 0);
  EXPECT_EQ(0, MbytesToCylinders(m, 20, 0));
  EXPECT_EQ(0, MbytesToCylinders(m, 32, 0));
}

TEST(Units, CylinderPercentRoundsAThirdUp) {
  struct Case {
    const char* why;
    uint16_t part, whole, percent;
  };
  // A fraction of about a third is enough to go up: 1 of 3 is 33.3 and gives 34, and 1 of 201 is
  // 0.498 and gives 1. A smaller one is dropped, as in 100 of 615, which is 16.26 and gives 16. A
  // whole of 0 yields 0 rather than a division by zero.
  const Case kCases[] = {
      {"edge and acceptance: a third", 1, 3, 34},
      {"edge and acceptance: two thirds", 2, 3, 67},
      {"edge and acceptance: a half percent", 1, 200, 1},
      {"edge and acceptance: just under a half percent", 1, 201, 1},
      {"edge and acceptance: a tenth of 1024", 100, 1024, 10},
      {"edge and acceptance: all but one of 1024", 1023, 1024, 100},
      {"edge and acceptance: nothing", 0, 1, 0},
      {"edge and acceptance: a whole of nothing", 5, 0, 0},
      {"acceptance: the whole", 504, 504, 100},
      {"acceptance: another whole of nothing", 7, 0, 0},
      {"acceptance: 50 of 1024", 50, 1024, 5},
      {"acceptance: 10 of 1001", 10, 1001, 1},
      {"acceptance: 100 of 615", 100, 615, 16},
      {"acceptance: more than the whole is capped", 700, 600, 100},
      {"edge: more than the whole of 615", 700, 615, 100},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.percent, CylinderPercent(c.part, c.whole)) << c.why;
}

TEST(Units, MbytePercentRoundsHalvesUp) {
  struct Case {
    const char* why;
    uint16_t part, whole, percent;
  };
  // The same pairs tell this rounding from that of CylinderPercent: 1 of 3 is 33 here and not 34,
  // and 1 of 201 is 0 and not 1. In the row with the largest whole, 65535 * 100 needs more than 16
  // bits on the way.
  const Case kCases[] = {
      {"edge and acceptance: a third", 1, 3, 33},
      {"acceptance: two thirds", 2, 3, 67},
      {"edge and acceptance: a half percent", 1, 200, 1},
      {"edge and acceptance: just under a half percent", 1, 201, 0},
      {"acceptance: a tenth of 1024", 100, 1024, 10},
      {"acceptance: all but one of 1024", 1023, 1024, 100},
      {"acceptance: nothing", 0, 1, 0},
      {"edge: nothing of 7", 0, 7, 0},
      {"acceptance: a whole of nothing", 5, 0, 0},
      {"edge and acceptance: another whole of nothing", 7, 0, 0},
      {"edge and acceptance: the whole", 504, 504, 100},
      {"edge: more than the whole is capped", 900, 504, 100},
      {"edge: the largest whole", 65535, 65535, 100},
      {"acceptance: 50 of 1024", 50, 1024, 5},
      {"acceptance: 10 of 1001", 10, 1001, 1},
      {"acceptance: 100 of 615", 100, 615, 16},
      {"acceptance: more than the whole of 600", 700, 600, 100},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.percent, MbytePercent(c.part, c.whole)) << c.why;
}

TEST(Units, PercentOfRoundsUp) {
  struct Case {
    const char* why;
    uint16_t percent, whole, cylinders;
  };
  // Any remainder adds a cylinder: 1 percent of 200 is exactly 2, while 1 percent of 201 is 2.01
  // and gives 3. Unlike the two percentages above, the result is not capped, so 150 percent of 100
  // is 150, and a caller that needs it within the whole has to see to that itself.
  const Case kCases[] = {
      {"acceptance: 1 percent of 3", 1, 3, 1},
      {"acceptance: 2 percent of 3", 2, 3, 1},
      {"acceptance: 1 percent of 200", 1, 200, 2},
      {"acceptance: 1 percent of 201", 1, 201, 3},
      {"acceptance: 100 percent of 1024", 100, 1024, 1024},
      {"acceptance: far more than the whole", 1023, 1024, 10476},
      {"acceptance: nothing of one", 0, 1, 0},
      {"edge: nothing of 615", 0, 615, 0},
      {"acceptance: of nothing", 5, 0, 0},
      {"acceptance: of nothing again", 7, 0, 0},
      {"acceptance: 504 percent of 504", 504, 504, 2541},
      {"edge and acceptance: a half of 1024", 50, 1024, 512},
      {"edge and acceptance: a tenth of 1001 rounds up", 10, 1001, 101},
      {"edge and acceptance: all of 615", 100, 615, 615},
      {"edge: more than the whole", 150, 100, 150},
      {"acceptance: 700 percent of 600", 700, 600, 4200},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.cylinders, PercentOf(c.percent, c.whole)) << c.why;
}

}  // namespace
}  // namespace quelm
