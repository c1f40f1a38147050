/*
 * Checks the conversions between sector numbers, cylinder/head/sector addresses and packed disk
 * registers, mostly by going there and back. The sector table also pins the forward result,
 * because two conversions wrong in the same way would still undo each other. The last test checks
 * when a start address and a sector count fit a geometry.
 */
#include "formats/sector_address.h"

#include <gtest/gtest.h>

namespace quelm {
namespace {

TEST(SectorAddress, SectorsAndChsTurnIntoEachOther) {
  const struct {
    uint64_t sector;
    uint16_t heads;
    uint8_t sectorsPerTrack;
    ChsAddress at;
  } kCases[] = {
      {0, 4, 17, {0, 0, 1}},
      {16, 4, 17, {0, 0, 17}},
      {17, 4, 17, {0, 1, 1}},
      {68, 4, 17, {1, 0, 1}},
      {615 * 4 * 17 - 1, 4, 17, {614, 3, 17}},
      // Past cylinder 1023 the address is not cut to 10 bits.
      {1024ull * 255 * 63, 255, 63, {1024, 0, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sector);
    const ChsAddress at = ChsOfSector(c.sector, c.heads, c.sectorsPerTrack);
    EXPECT_EQ(c.at.cylinder, at.cylinder);
    EXPECT_EQ(c.at.head, at.head);
    EXPECT_EQ(c.at.sector, at.sector);
    EXPECT_EQ(c.sector, SectorOfChs(at, c.heads, c.sectorsPerTrack));
  }
}

// CH holds the cylinder's low byte, CL its bits 8-9 above the sector.
TEST(SectorAddress, RegistersPackTheCylinderAboveTheSector) {
  const DiskRegisters r = RegistersOfChs({1023, 254, 63}, 0x81);
  EXPECT_EQ(0xFF, r.ch);
  EXPECT_EQ(0xFF, r.cl);
  EXPECT_EQ(254, r.dh);
  EXPECT_EQ(0x81, r.dl);
  // 513 is 0x201, so CH takes 0x01 and the 2 lands in bits 6-7 of CL above sector 17, giving 0x91.
  // The all-ones address above would not show swapped cylinder bits.
  const ChsAddress back = ChsOfRegisters(RegistersOfChs({513, 3, 17}, 0x80));
  EXPECT_EQ(513u, back.cylinder);
  EXPECT_EQ(3, back.head);
  EXPECT_EQ(17, back.sector);
  // Ten bits hold at most 1023, so a count of 1024 cylinders survives only if it is not packed as
  // it stands.
  const ChsGeometry g = GeometryOfParameters(ParametersOfGeometry({1024, 255, 63}, 2));
  EXPECT_EQ(1024u, g.cylinders);
  EXPECT_EQ(255, g.heads);
  EXPECT_EQ(63, g.sectorsPerTrack);
}

TEST(SectorAddress, ACallAddressesOnlySectorsInsideTheGeometry) {
  const ChsGeometry g{615, 4, 17};
  const struct {
    ChsAddress at;
    uint8_t count;
    bool addressed;
  } kCases[] = {
      {{0, 0, 1}, 1, true},     {{614, 3, 17}, 1, true},  // the last sector
      {{614, 3, 17}, 2, false},                           // runs past the end
      {{614, 3, 16}, 2, true},  {{0, 0, 1}, 0, false},    // no sectors
      {{0, 0, 0}, 1, false},                              // sectors count from 1
      {{0, 0, 18}, 1, false},   {{0, 4, 1}, 1, false},   {{615, 0, 1}, 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.at.cylinder) + "/" + std::to_string(c.at.head) + "/" +
                 std::to_string(c.at.sector) + " x" + std::to_string(c.count));
    uint64_t first = 0;
    EXPECT_EQ(c.addressed, SectorsAddressed(c.at, c.count, g, &first));
    // For 614/3/17 the number is (614 * 4 + 3) * 17 + 16 = 41819, the last of 41820.
    if (c.addressed) EXPECT_EQ(SectorOfChs(c.at, g.heads, g.sectorsPerTrack), first);
  }
}

}  // namespace
}  // namespace quelm
