/*
 * Checks the parser of VMDK text descriptors. One test reads a whole descriptor as qemu-img lays
 * it out, one runs a table of short texts, good and bad, and one covers the look at raw bytes that
 * decides whether they are a descriptor at all. ParseVmdkDescriptor fills a VmdkDescriptor or,
 * when it refuses the text, a message that mentions the line.
 */
#include "host/images/vmdk.h"

#include <gtest/gtest.h>

#include <string>

namespace quelm {
namespace {

// As qemu-img create -f vmdk -o subformat=monolithicFlat writes it.
const char kQemuFlat[] =
    "# Disk DescriptorFile\n"
    "version=1\n"
    "CID=f0cb2c98\n"
    "parentCID=ffffffff\n"
    "createType=\"monolithicFlat\"\n"
    "\n"
    "# Extent description\n"
    "RW 40960 FLAT \"q-flat.vmdk\" 0\n"
    "\n"
    "# The Disk Data Base\n"
    "#DDB\n"
    "\n"
    "ddb.virtualHWVersion = \"4\"\n"
    "ddb.geometry.cylinders = \"40\"\n"
    "ddb.geometry.heads = \"16\"\n"
    "ddb.geometry.sectors = \"63\"\n"
    "ddb.adapterType = \"ide\"\n";

TEST(VmdkDescriptor, ReadsAQemuMonolithicFlatDescriptor) {
  const std::string text = kQemuFlat;
  EXPECT_TRUE(IsVmdkDescriptor(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  VmdkDescriptor d;
  std::string problem;
  ASSERT_TRUE(ParseVmdkDescriptor(text, &d, &problem)) << problem;
  EXPECT_EQ("monolithicFlat", d.createType);
  EXPECT_EQ("ffffffff", d.parentCid);
  ASSERT_EQ(1u, d.extents.size());
  EXPECT_EQ("RW", d.extents[0].access);
  EXPECT_EQ(40960u, d.extents[0].sectors);
  EXPECT_EQ("FLAT", d.extents[0].type);
  EXPECT_EQ("q-flat.vmdk", d.extents[0].file);
  EXPECT_EQ(0u, d.extents[0].offsetSectors);
  // All three geometry lines are present, so the flag is set. 40 * 16 * 63 is 40320 sectors, fewer
  // than the extent's 40960, and the parser accepts the difference.
  EXPECT_TRUE(d.geometryGiven);
  EXPECT_EQ(40u, d.cylinders);
  EXPECT_EQ(16u, d.heads);
  EXPECT_EQ(63u, d.sectorsPerTrack);
}

// A descriptor may lack createType, an offset (then 0) or, for ZERO, a file name; one geometry
// line of the three is accepted but leaves geometryGiven false. A malformed or unknown line
// refuses the text as a whole.
TEST(VmdkDescriptor, ExtentLinesAndTheirVariants) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    size_t extents;
    std::string file;
    uint64_t offset;
    bool geometry;
  } const kCases[] = {
      {"CR LF line ends, blanks in the name, an offset",
       "# Disk DescriptorFile\r\ncreateType=\"monolithicFlat\"\r\n"
       "RDONLY 100 FLAT \"my disk-flat.vmdk\" 2048\r\n",
       true, 1, "my disk-flat.vmdk", 2048, false},
      {"no offset", "createType=\"monolithicFlat\"\nRW 100 FLAT \"a.raw\"\n", true, 1, "a.raw", 0,
       false},
      {"two extents", "RW 100 FLAT \"a\" 0\nRW 100 FLAT \"b\" 0\n", true, 2, "a", 0, false},
      {"a zero extent has no file", "RW 100 ZERO\n", true, 1, "", 0, false},
      {"geometry only in part", "ddb.geometry.heads = \"16\"\n", true, 0, "", 0, false},
      {"size not a number", "RW 1x0 FLAT \"a\" 0\n", false, 0, "", 0, false},
      {"name not closed", "RW 100 FLAT \"a 0\n", false, 0, "", 0, false},
      {"a line that is nothing", "createType=\"monolithicFlat\"\nhello\n", false, 0, "", 0, false},
  };
  for (const Case& c : kCases) {
    VmdkDescriptor d;
    std::string problem;
    ASSERT_EQ(c.ok, ParseVmdkDescriptor(c.text, &d, &problem)) << c.name << ": " << problem;
    if (!c.ok) {
      EXPECT_NE(std::string::npos, problem.find("line")) << c.name << ": " << problem;
      continue;
    }
    ASSERT_EQ(c.extents, d.extents.size()) << c.name;
    EXPECT_EQ(c.geometry, d.geometryGiven) << c.name;
    // The case with a geometry line alone has no extents[0] to look at.
    if (c.extents == 0) continue;
    EXPECT_EQ(c.file, d.extents[0].file) << c.name;
    EXPECT_EQ(c.offset, d.extents[0].offsetSectors) << c.name;
  }
}

TEST(VmdkDescriptor, OnlyTheDescriptorLineStartsOne) {
  const std::string sparse = "KDMV\x01\0\0\0";
  EXPECT_FALSE(IsVmdkDescriptor(reinterpret_cast<const uint8_t*>(sparse.data()), sparse.size()));
  // The same words in lower case are refused: the match minds case.
  const std::string lower = "# disk descriptorfile\n";
  EXPECT_FALSE(IsVmdkDescriptor(reinterpret_cast<const uint8_t*>(lower.data()), lower.size()));
  EXPECT_FALSE(IsVmdkDescriptor(nullptr, 0));
}

}  // namespace
}  // namespace quelm
