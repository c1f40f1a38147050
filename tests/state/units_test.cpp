#include "state/units.h"

#include <gtest/gtest.h>

namespace quelm {
namespace {

DiskModel Geometry(uint16_t heads, uint8_t sectorsPerTrack) {
  DiskModel m;
  m.disks[0].heads = heads;
  m.disks[0].sectorsPerTrack = sectorsPerTrack;
  return m;
}

TEST(Units, SectorsToMbytesRoundsHalfUp) {
  struct Case { uint32_t sectors; uint16_t mbytes; };
  const Case cases[] = {{1023, 0}, {1024, 1}, {3071, 1}, {3072, 2}, {204800, 100}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.mbytes, SectorsToMbytes(c.sectors)) << c.sectors;
}

TEST(Units, CylindersToMbytes) {
  struct Case { uint16_t heads; uint8_t sectors; uint16_t cylinders; uint16_t mbytes; };
  const Case cases[] = {{4, 17, 615, 20}, {16, 63, 1024, 504}, {255, 63, 1024, 8033}};
  for (const Case& c : cases) {
    const DiskModel m = Geometry(c.heads, c.sectors);
    EXPECT_EQ(c.mbytes, CylindersToMbytes(m, c.cylinders, 0)) << c.heads << "/" << c.cylinders;
  }
}

TEST(Units, MbytesToCylinders) {
  struct Case { uint16_t heads; uint8_t sectors; uint16_t mbytes; uint16_t cylinders; };
  const Case cases[] = {
      {4, 17, 20, 603},     {4, 17, 31, 934},      {4, 17, 32, 963},  // 32 stays below 65536
      {4, 17, 33, 994},     {16, 63, 32, 65},      {16, 63, 63, 128},
      {16, 63, 100, 204},   {16, 63, 2048, 4162},  {255, 63, 5000, 638},
      {255, 63, 65535, 8355},  // the product of 65535 Mbytes still fits 32 bits
  };
  for (const Case& c : cases) {
    const DiskModel m = Geometry(c.heads, c.sectors);
    EXPECT_EQ(c.cylinders, MbytesToCylinders(m, c.mbytes, 0))
        << c.heads << "/" << int(c.sectors) << " " << c.mbytes;
  }
}

TEST(Units, MbytesToCylindersOnAnEmptyGeometryIsZero) {
  const DiskModel m = Geometry(0, 0);
  EXPECT_EQ(0, MbytesToCylinders(m, 20, 0));
  EXPECT_EQ(0, MbytesToCylinders(m, 32, 0));
}

TEST(Units, CylinderPercentRoundsAThirdUp) {
  struct Case { uint16_t part, whole, percent; };
  const Case cases[] = {{1, 3, 34},      {2, 3, 67},      {1, 200, 1}, {1, 201, 1},
                        {100, 1024, 10}, {1023, 1024, 100}, {0, 1, 0}, {5, 0, 0},
                        {700, 615, 100}};
  for (const Case& c : cases)
    EXPECT_EQ(c.percent, CylinderPercent(c.part, c.whole)) << c.part << " of " << c.whole;
}

TEST(Units, MbytePercentRoundsHalvesUp) {
  struct Case { uint16_t part, whole, percent; };
  const Case cases[] = {{1, 3, 33}, {1, 200, 1}, {1, 201, 0}, {504, 504, 100},
                        {7, 0, 0},  {0, 7, 0},   {900, 504, 100}, {65535, 65535, 100}};
  for (const Case& c : cases)
    EXPECT_EQ(c.percent, MbytePercent(c.part, c.whole)) << c.part << " of " << c.whole;
}

TEST(Units, PercentOfRoundsUp) {
  struct Case { uint16_t percent, whole, cylinders; };
  const Case cases[] = {{50, 1024, 512}, {10, 1001, 101}, {100, 615, 615}, {0, 615, 0},
                        {150, 100, 150}};
  for (const Case& c : cases)
    EXPECT_EQ(c.cylinders, PercentOf(c.percent, c.whole)) << c.percent << "% of " << c.whole;
}

}  // namespace
}  // namespace quelm
