/*
 * Checks the coding of partition table entries and the test for the boot signature on bytes built
 * by hand. Each entry is decoded to a record, compared field by field, then encoded from that same
 * record and compared with the bytes it came from, so a fault in either direction shows. The
 * signature is tried on a zeroed sector that is changed step by step.
 */
#include "formats/boot_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "state/disk_model.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// Bytes 2-3 and 6-7 of an entry pack a sector (six bits) and a cylinder
// (ten bits, its top two in the sector byte). Each entry decodes to these
// values and encodes back to the same 16 bytes.
TEST(BootRecord, PackedCylinderAndSectorBothWays) {
  struct Packed {
    uint8_t sectorByte, cylinderByte;
    uint8_t sector;
    uint16_t cylinder;
  };
  struct Case {
    const char* why;
    Packed start, end;
    uint32_t relative, count;
  };
  // Worked through for 91h, 2Ch: the low six bits of 91h give sector 17, its top two bits are 2,
  // and 2 * 256 + 44 is cylinder 556.
  const Case kCases[] = {
      {"edge: start and end apart", {0x41, 0x05, 1, 261}, {0xFF, 0xFF, 63, 1023}, 17, 0xA32B},
      {"edge: every byte of the numbers",
       {0x41, 0x2C, 1, 300},
       {0xFF, 0xFF, 63, 1023},
       0x12345678,
       0x9ABCDEF0},
      {"acceptance: cylinder 261",
       {0x41, 0x05, 1, 261},
       {0x41, 0x05, 1, 261},
       0x44332211,
       0x88776655},
      {"acceptance: the largest",
       {0xFF, 0xFF, 63, 1023},
       {0xFF, 0xFF, 63, 1023},
       0x44332211,
       0x88776655},
      {"acceptance: the smallest", {0x01, 0x00, 1, 0}, {0x01, 0x00, 1, 0}, 0x44332211, 0x88776655},
      {"acceptance: sector 17 of cylinder 556",
       {0x91, 0x2C, 17, 556},
       {0x91, 0x2C, 17, 556},
       0x44332211,
       0x88776655},
      {"acceptance: cylinder 768",
       {0xC1, 0x00, 1, 768},
       {0xC1, 0x00, 1, 768},
       0x44332211,
       0x88776655},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The heads differ (1 and 3), so mixing up start and end would be noticed.
    uint8_t entry[16] = {0x80, 1, c.start.sectorByte, c.start.cylinderByte,
                         0x06, 3, c.end.sectorByte,   c.end.cylinderByte};
    for (int i = 0; i < 4; ++i) {
      // Low byte first: 44332211h is stored as 11h, 22h, 33h, 44h.
      entry[8 + i] = static_cast<uint8_t>(c.relative >> (8 * i));
      entry[12 + i] = static_cast<uint8_t>(c.count >> (8 * i));
    }
    PartitionRecord r;
    DecodePartitionEntry(entry, &r);
    EXPECT_EQ(0x80, r.bootIndicator);
    EXPECT_EQ(1, r.startHead);
    EXPECT_EQ(c.start.sector, r.startSector);
    EXPECT_EQ(c.start.cylinder, r.startCylinder);
    EXPECT_EQ(0x06, r.systemId);
    EXPECT_EQ(3, r.endHead);
    EXPECT_EQ(c.end.sector, r.endSector);
    EXPECT_EQ(c.end.cylinder, r.endCylinder);
    EXPECT_EQ(c.relative, r.relativeSectors);
    EXPECT_EQ(c.count, r.sectorCount);
    uint8_t back[16] = {};
    EncodePartitionEntry(r, back);
    EXPECT_EQ(0, std::memcmp(entry, back, 16));
  }
}

TEST(BootRecord, SignatureTest) {
  Sector s{};
  EXPECT_FALSE(HasBootSignature(s.data()));
  s[510] = 0x55;
  EXPECT_FALSE(HasBootSignature(s.data()));
  s[511] = 0xAA;
  EXPECT_TRUE(HasBootSignature(s.data()));
  // Both values are present but swapped; 55h has to come first.
  s[510] = 0xAA;
  s[511] = 0x55;
  EXPECT_FALSE(HasBootSignature(s.data()));
}

}  // namespace
}  // namespace quelm
