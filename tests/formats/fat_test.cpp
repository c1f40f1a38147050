// The FAT boot sector's decoding and the names of directory entries, from
// bytes laid out by hand.
#include "formats/fat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/boot_record.h"
#include "formats/little_endian.h"

namespace quelm {
namespace {

TEST(FatDirectoryEntry, EightDotThreeAsFindFirstReturnsIt) {
  // A raw name is eight characters plus three of extension, padded with blanks. The padding goes,
  // an inner blank stays, and the dot appears only with an extension. A first byte of 05h stands
  // for E5h, which would mark a deleted entry. That literal is split because B and C are hex
  // digits and would join the escape.
  struct Case {
    const char* raw;
    const char* name;
  } const kCases[] = {
      {"DATA1234567", "DATA1234.567"},
      {"MTOOLSV    ", "MTOOLSV"},
      {"MY DISK    ", "MY DISK"},
      {"NAME    EXT", "NAME.EXT"},
      {"AB      C  ", "AB.C"},
      {"        X  ", ".X"},
      {"\x05"
       "BC        ",
       "\xE5"
       "BC"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.name, DirectoryEntryName(reinterpret_cast<const uint8_t*>(c.raw))) << c.raw;
  }
}

// A FAT12 volume of 10000 sectors: 1 reserved, two FATs of 8 sectors, 512
// root entries (32 sectors), 4 sectors per cluster.
Sector SmallFatBootSector() {
  // Numbers are stored low byte first: 10h, 27h is 2710h, or 10000. What is not set stays zero, so
  // there is no extended BPB.
  Sector good{};
  good[11] = 0x00;
  good[12] = 0x02;  // 512 bytes per sector
  good[13] = 4;     // sectors per cluster
  good[14] = 1;     // reserved
  good[16] = 2;     // FATs
  good[17] = 0x00;
  good[18] = 0x02;  // 512 root entries
  good[19] = 0x10;
  good[20] = 0x27;  // 10000 sectors
  good[21] = 0xF8;
  good[22] = 8;  // sectors per FAT
  SetBootSignature(good.data());
  return good;
}

TEST(FatBootSectorDecode, PlausibilityOfTheBpb) {
  const Sector good = SmallFatBootSector();
  FatBootSector fat;
  ASSERT_TRUE(DecodeFatBootSector(good.data(), &fat));
  EXPECT_FALSE(fat.hasExtendedBpb);
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
  } const kBreakages[] = {
      {"no signature", 510, 0},         {"1024 bytes per sector", 12, 4},
      {"3 sectors per cluster", 13, 3}, {"no sectors per cluster", 13, 0},
      {"no reserved sectors", 14, 0},   {"no FATs", 16, 0},
      {"odd media byte", 21, 0x12},     {"no sectors", 20, 0},
  };
  for (const Case& c : kBreakages) {
    Sector bad = good;
    bad[c.offset] = c.value;
    // The sector count spans bytes 19 and 20. Clearing byte 20 alone would leave 0010h, 16
    // sectors, so its low byte is cleared too.
    if (c.offset == 20) bad[19] = 0;
    EXPECT_FALSE(DecodeFatBootSector(bad.data(), &fat)) << c.name;
  }
  Sector noRoot = good;
  noRoot[17] = noRoot[18] = 0;  // FAT12/16 without root entries
  EXPECT_FALSE(DecodeFatBootSector(noRoot.data(), &fat));
  Sector huge = good;
  // Two FATs of 65535 sectors each cannot fit in 10000 sectors.
  huge[22] = 0xFF;
  huge[23] = 0xFF;  // FATs larger than the volume
  EXPECT_FALSE(DecodeFatBootSector(huge.data(), &fat));
}

TEST(FatBootSectorDecode, WhereTheAreasLie) {
  FatBootSector fat;
  ASSERT_TRUE(DecodeFatBootSector(SmallFatBootSector().data(), &fat));
  // The areas follow one another: 1 reserved sector, then 2 * 8 for the FATs gives 17, and 32 for
  // the root directory gives 49. The rest makes 2487 whole clusters, below the 4085 at which FAT16
  // begins.
  EXPECT_EQ(1u, FatFirstTableSector(fat));
  EXPECT_EQ(17u, FatRootDirectorySector(fat));
  EXPECT_EQ(32u, FatRootDirectorySectors(fat));
  EXPECT_EQ(49u, FatDataStart(fat));
  EXPECT_EQ((10000u - 49u) / 4u, FatClusterCount(fat));
  EXPECT_EQ(12, FatTypeBits(fat));
}

TEST(FatDirectoryEntry, VolumeLabelSearch) {
  struct Entry {
    const char* name;
    uint8_t attribute;
  };
  // Long names (0Fh) and the directory entry (18h) both have the label bit 08h set, so testing
  // that bit alone would wrongly accept them.
  struct Case {
    const char* why;
    std::vector<Entry> entries;
    bool found;
    bool ended;
  } const kCases[] = {
      {"deleted entries and long names are passed over",
       {{"\xE5OLDLABEL  ", 0x08}, {"ALONGNAME  ", 0x0F}, {"NEWLABEL   ", 0x08}},
       true,
       false},
      {"a directory is no label", {{"SUBDIR     ", 0x18}, {"COMMAND COM", 0x20}}, false, false},
      {"the end entry stops the search",
       {{"COMMAND COM", 0x20}, {"", 0x00}, {"LATER      ", 0x08}},
       false,
       true},
  };
  for (const Case& c : kCases) {
    Sector s{};
    for (size_t i = 0; i < c.entries.size(); ++i) {
      uint8_t* e = s.data() + i * kDirectoryEntrySize;
      // The empty name copies nothing, so its entry keeps a zero first byte, the mark that ends a
      // directory.
      std::memcpy(e, c.entries[i].name, std::strlen(c.entries[i].name));
      e[11] = c.entries[i].attribute;
    }
    if (!c.ended) {
      // Fill the rest of the sector so that no zero byte ends it early.
      for (size_t i = c.entries.size(); i < kSectorSize / kDirectoryEntrySize; ++i)
        std::memcpy(s.data() + i * kDirectoryEntrySize, "\xE5UNUSED    ", 11);
    }
    std::string name;
    bool ended = false;
    EXPECT_EQ(c.found, FindVolumeLabelEntry(s.data(), &name, &ended)) << c.why;
    EXPECT_EQ(c.ended, ended) << c.why;
    if (c.found) {
      // The label comes back as the raw 11 characters, padding included.
      EXPECT_EQ("NEWLABEL   ", name) << c.why;
    }
  }
}

TEST(FatAllocationTable, Fat32ChainEntries) {
  Sector table{};
  WriteLittle32(0xF0000009, table.data() + 5 * 4);  // the top four bits are reserved
  FatBootSector fat;
  fat.reservedSectors = 32;
  EXPECT_EQ(9u, Fat32NextCluster(table.data(), 5));
  // A sector holds 512 / 4 = 128 entries, so cluster 133 is entry 5 of its own sector. By the same
  // division cluster 127 lies in the first FAT sector, 32, and cluster 128 in the next.
  EXPECT_EQ(9u, Fat32NextCluster(table.data(), 128 + 5));
  EXPECT_EQ(32u, Fat32EntrySector(fat, 127));
  EXPECT_EQ(33u, Fat32EntrySector(fat, 128));
}

}  // namespace
}  // namespace quelm
