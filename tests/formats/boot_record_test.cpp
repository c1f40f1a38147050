#include "formats/boot_record.h"

#include <gtest/gtest.h>

#include "state/disk_model.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

TEST(BootRecord, DecodesPackedCylinderAndSector) {
  uint8_t entry[16] = {0x80, 1, 0x41, 0x05, 0x06, 3, 0xFF, 0xFF,
                       0x11, 0, 0, 0, 0x2B, 0xA3, 0, 0};
  PartitionRecord r;
  DecodePartitionEntry(entry, &r);
  EXPECT_EQ(0x80, r.bootIndicator);
  EXPECT_EQ(1, r.startHead);
  EXPECT_EQ(1, r.startSector);
  EXPECT_EQ(261, r.startCylinder);
  EXPECT_EQ(6, r.systemId);
  EXPECT_EQ(63, r.endSector);
  EXPECT_EQ(1023, r.endCylinder);
  EXPECT_EQ(17u, r.relativeSectors);
  EXPECT_EQ(0xA32Bu, r.sectorCount);
}

TEST(BootRecord, EncodeIsTheInverseOfDecode) {
  PartitionRecord r;
  r.endCylinder = 1023;
  r.endSector = 63;
  r.startCylinder = 300;
  r.startSector = 1;
  r.relativeSectors = 0x12345678;
  r.sectorCount = 0x9ABCDEF0;
  uint8_t entry[16] = {};
  EncodePartitionEntry(r, entry);
  EXPECT_EQ(0xFF, entry[6]);
  EXPECT_EQ(0xFF, entry[7]);
  EXPECT_EQ(0x41, entry[2]);
  EXPECT_EQ(0x2C, entry[3]);
  EXPECT_EQ(0x78, entry[8]);
  EXPECT_EQ(0x9A, entry[15]);
  PartitionRecord back;
  DecodePartitionEntry(entry, &back);
  EXPECT_EQ(r.startCylinder, back.startCylinder);
  EXPECT_EQ(r.endCylinder, back.endCylinder);
  EXPECT_EQ(r.sectorCount, back.sectorCount);
}

TEST(BootRecord, SignatureTest) {
  Sector s{};
  EXPECT_FALSE(HasBootSignature(s.data()));
  s[510] = 0x55;
  EXPECT_FALSE(HasBootSignature(s.data()));
  s[511] = 0xAA;
  EXPECT_TRUE(HasBootSignature(s.data()));
  s[510] = 0xAA;
  s[511] = 0x55;
  EXPECT_FALSE(HasBootSignature(s.data()));
}

}  // namespace
}  // namespace quelm
