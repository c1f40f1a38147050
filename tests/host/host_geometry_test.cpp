// The order of the geometry rules and the BIOS size translation.
#include <gtest/gtest.h>

#include "formats/boot_record.h"
#include "host/machine/host_disks.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// Sectors have 512 bytes, so 2048 of them make one Mbyte.
constexpr uint64_t kMiB = 2048;  // sectors

// The heads of the BIOS size translation, and the cylinders of 63-sector
// tracks that fit the disk, at most 1024; a disk of less than one cylinder
// is refused.
TEST(HostGeometry, TranslationHeadsAtEachThreshold) {
  struct Case {
    const char* why;
    uint64_t sectors;
    uint16_t heads;
    uint16_t cylinders;  // 0: refused
  } const kCases[] = {
      {"edge: one sector", 1, 16, 0},
      {"edge and acceptance: 1024 x 16 x 63 exactly", 504 * kMiB, 16, 1024},
      {"edge and acceptance: one sector more", 504 * kMiB + 1, 32, 512},
      {"edge and acceptance: 1008 Mbytes", 1008 * kMiB, 32, 1024},
      {"edge and acceptance: one sector more", 1008 * kMiB + 1, 64, 512},
      {"edge and acceptance: 2016 Mbytes", 2016 * kMiB, 64, 1024},
      {"edge and acceptance: one sector more", 2016 * kMiB + 1, 128, 512},
      {"edge and acceptance: 4032 Mbytes", 4032 * kMiB, 128, 1024},
      {"edge and acceptance: one sector more", 4032 * kMiB + 1, 255, 514},
      {"edge: 2^40 sectors", 1ull << 40, 255, 1024},
      {"acceptance: 20 Mbytes", 20 * kMiB, 16, 40},
      {"acceptance: 100000 Mbytes", 100000 * kMiB, 255, 1024},
      {"acceptance: one cylinder and a little", 1008 + 1007, 16, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // The heads are defined even for a disk too small to use: one sector gives 16, and it is
    // ChooseGeometry that refuses the disk.
    EXPECT_EQ(c.heads, TranslatedHeads(c.sectors)) << c.sectors;
    // Only the size is filled in. With no option, footer or first sector, the translation is the
    // one rule left.
    GeometryFacts facts;
    facts.diskSectors = c.sectors;
    DiskGeometry g;
    GeometrySource source;
    HostError error;
    ASSERT_EQ(c.cylinders != 0, ChooseGeometry(facts, &g, &source, &error)) << error.message;
    // After a refusal the geometry and its source are not looked at.
    if (c.cylinders == 0) continue;
    EXPECT_EQ(c.heads, g.heads);
    EXPECT_EQ(63, g.sectorsPerTrack);
    // Part cylinders are dropped: 20 Mbytes are 40960 / 1008 = 40.6, so 40, and 2015 sectors give
    // 1.
    EXPECT_EQ(c.cylinders, g.cylinders);
    EXPECT_EQ(GeometrySource::kTranslation, source);
  }
}

// For a refused case the expected geometry and source are not compared.
struct GeometryCase {
  const char* why;
  GeometryFacts facts;
  DiskGeometry expected;
  GeometrySource source;
  bool ok = true;  // false: refused, the geometry larger than the disk
};

// chs=, then a usable VHD footer, then a table whose end values explain its
// entries, then the translation.
TEST(HostGeometry, FirstRuleThatAppliesWins) {
  // Both entries end on head 3, sector 17, from which the table's geometry of 4 heads and 17
  // sectors is read.
  const Sector table = MakeBootSector(
      {WholeCylinders(0x06, 0, 99, 4, 17, 0x80), WholeCylinders(0x05, 100, 199, 4, 17)});
  const Sector unsigned_ = MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17)}, false);
  const Sector emptyTable = MakeBootSector({});
  const Sector table64x32 = MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32)});
  const Sector unsigned64x32 = MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32)}, false);
  // 41820 sectors, a disk of about 20 Mbytes that 4/17 fills exactly with 615 cylinders.
  const uint64_t size615 = 615 * 4 * 17;
  // 2048000 sectors, exactly 1000 Mbytes and 1000 cylinders of 64 x 32.
  const uint64_t k = 1000 * 64 * 32;
  auto facts = [](uint64_t sectors) {
    GeometryFacts f;
    f.diskSectors = sectors;
    return f;
  };
  std::vector<GeometryCase> cases;
  {
    // All three sources have a usable answer here, each a different one from the option's, so the
    // result shows which rule was asked first.
    GeometryFacts f = facts(size615);
    f.optionGiven = true;
    f.option = {300, 8, 17};
    f.vhdGiven = true;
    f.vhd = {615, 4, 17};
    f.firstSector = table.data();
    cases.push_back({"edge: chs= before all", f, {300, 8, 17}, GeometrySource::kOption});
  }
  {
    // The option covers 6800 of 2048000 sectors and still wins: an explicit geometry need not
    // reach far, it only has to fit.
    GeometryFacts f = facts(k);
    f.optionGiven = true;
    f.option = {100, 4, 17};
    f.vhdGiven = true;
    f.vhd = {500, 16, 63};
    f.firstSector = table64x32.data();
    cases.push_back({"acceptance: the option wins", f, {100, 4, 17}, GeometrySource::kOption});
  }
  {
    // 100 x 4 x 17 is 6800 sectors on a disk of 100. The call fails; it does not go on to the next
    // rule.
    GeometryFacts f = facts(100);
    f.optionGiven = true;
    f.option = {100, 4, 17};
    cases.push_back({"acceptance: an option too big", f, {}, GeometrySource::kOption, false});
  }
  {
    GeometryFacts f = facts(100 * 4 * 17);
    f.optionGiven = true;
    f.option = {100, 4, 17};
    cases.push_back(
        {"acceptance: an option that exactly fits", f, {100, 4, 17}, GeometrySource::kOption});
  }
  {
    GeometryFacts f = facts(size615);
    f.vhdGiven = true;
    f.vhd = {615, 4, 17};
    // Static because the facts keep only a pointer to the sector, and the cases are run after this
    // block has ended.
    static Sector other = MakeBootSector({WholeCylinders(0x06, 0, 9, 16, 63)});
    f.firstSector = other.data();
    cases.push_back(
        {"edge: VHD footer before the table", f, {615, 4, 17}, GeometrySource::kImageRecord});
  }
  {
    GeometryFacts f = facts(k);
    f.vhdGiven = true;
    f.vhd = {500, 16, 63};
    f.firstSector = table64x32.data();
    cases.push_back(
        {"acceptance: the VHD footer next", f, {500, 16, 63}, GeometrySource::kImageRecord});
  }
  {
    // The footer's 2000 cylinders fit the disk, but a BIOS can address only 1024, so the count is
    // cut and the heads and sectors are kept.
    GeometryFacts f = facts(2000 * 16 * 63ull);
    f.vhdGiven = true;
    f.vhd = {2000, 16, 63};
    cases.push_back({"edge and acceptance: VHD cylinders capped at 1024",
                     f,
                     {1024, 16, 63},
                     GeometrySource::kImageRecord});
  }
  {
    // One cylinder too many: 101 x 68 = 6868 sectors against 6800. A footer that is usable in form
    // but too large is refused, unlike the unusable one in the next case, which is passed over.
    GeometryFacts f = facts(100 * 68);
    f.vhdGiven = true;
    f.vhd = {101, 4, 17};
    cases.push_back(
        {"acceptance: a VHD larger than the disk", f, {}, GeometrySource::kImageRecord, false});
  }
  {
    // A CHS sector number has six bits, so 63 is the most a track can have. The footer is skipped
    // before its size matters, and the table decides.
    GeometryFacts f = facts(size615);
    f.vhdGiven = true;
    f.vhd = {100, 16, 255};  // a large VHD's 255 sectors are no BIOS geometry
    f.firstSector = table.data();
    cases.push_back(
        {"edge: unusable VHD geometry", f, {615, 4, 17}, GeometrySource::kPartitionTable});
  }
  {
    // 41870 / 68 is 615.7, so the 50 sectors after the last whole cylinder are left out. A table
    // gives only heads and sectors; the cylinders come from the size of the disk.
    GeometryFacts f = facts(size615 + 50);
    f.firstSector = table.data();
    cases.push_back({"edge: table end values", f, {615, 4, 17}, GeometrySource::kPartitionTable});
  }
  {
    GeometryFacts f = facts(k);
    f.firstSector = table64x32.data();
    cases.push_back(
        {"acceptance: the table next", f, {1000, 64, 32}, GeometrySource::kPartitionTable});
  }
  {
    // 1024 x 64 x 32 is 2097152 sectors of 4096000. The translation has 64 heads here and gives
    // 4096000 / (64 x 63) = 1015 cylinders.
    GeometryFacts f = facts(2 * k);
    f.firstSector = table64x32.data();
    // 1024 cylinders of 64 x 32 reach half of it, the translation all.
    cases.push_back({"acceptance: a table reaching less than the translation is not taken",
                     f,
                     {1015, 64, 63},
                     GeometrySource::kTranslation});
  }
  {
    // Same entry values as a table that would be taken, but without the signature the sector says
    // nothing: 41820 / 1008 leaves 41 cylinders.
    GeometryFacts f = facts(size615);
    f.firstSector = unsigned_.data();
    cases.push_back(
        {"edge: no signature", f, {size615 / (16 * 63), 16, 63}, GeometrySource::kTranslation});
  }
  {
    GeometryFacts f = facts(k);
    f.firstSector = unsigned64x32.data();
    cases.push_back({"acceptance: no signature on 1000 Mbytes",
                     f,
                     {1015, 32, 63},
                     GeometrySource::kTranslation});
  }
  {
    // The signature alone is not enough; with no entry there are no end values to read a geometry
    // from.
    GeometryFacts f = facts(size615);
    f.firstSector = emptyTable.data();
    cases.push_back(
        {"edge: empty table", f, {size615 / (16 * 63), 16, 63}, GeometrySource::kTranslation});
  }
  cases.push_back(
      {"edge: 504 MiB", facts(504 * kMiB), {1024, 16, 63}, GeometrySource::kTranslation});
  // The sizes from here on have no other source. 600 Mbytes need 32 heads: 1228800 / 2016 = 609.5,
  // so 609.
  cases.push_back(
      {"edge: 600 MiB", facts(600 * kMiB), {609, 32, 63}, GeometrySource::kTranslation});
  cases.push_back(
      {"edge: 1500 MiB", facts(1500 * kMiB), {761, 64, 63}, GeometrySource::kTranslation});
  cases.push_back(
      {"edge: 3000 MiB", facts(3000 * kMiB), {761, 128, 63}, GeometrySource::kTranslation});
  cases.push_back(
      {"edge: 8 GiB capped", facts(8192 * kMiB), {1024, 255, 63}, GeometrySource::kTranslation});
  cases.push_back({"edge: 100 GiB capped",
                   facts(102400 * kMiB),
                   {1024, 255, 63},
                   GeometrySource::kTranslation});
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.why);
    DiskGeometry g;
    GeometrySource source;
    HostError error;
    ASSERT_EQ(c.ok, ChooseGeometry(c.facts, &g, &source, &error)) << error.message;
    if (!c.ok) continue;
    EXPECT_EQ(c.expected.cylinders, g.cylinders);
    EXPECT_EQ(c.expected.heads, g.heads);
    EXPECT_EQ(c.expected.sectorsPerTrack, g.sectorsPerTrack);
    EXPECT_EQ(c.source, source);
  }
}

// The table's geometry is taken only when it explains every valid entry;
// entries without a count or with a nonsense boot indicator are not asked.
TEST(HostGeometry, TableGeometryMustExplainEveryEntry) {
  // Entries of 200 heads and 63 sectors contradict the 8/32 expected below, so a case that holds
  // them can succeed only if they are passed over.
  EntrySpec noCount = WholeCylinders(0x01, 20, 29, 200, 63);
  noCount.sectorCount = 0;
  EntrySpec badBoot = WholeCylinders(0x01, 30, 39, 200, 63);
  // A boot indicator is 0x80 for active or 0x00 for not; 0x12 is neither.
  badBoot.boot = 0x12;
  // Ends mid-cylinder, with CHS bytes that are its count: still explained.
  EntrySpec midButTrue = WholeCylinders(0x01, 10, 19, 8, 32);
  midButTrue.endHead = 3;
  midButTrue.endSector = 5;
  midButTrue.sectorCount = (19 - 10) * 8 * 32 + 3 * 32 + 5;
  // Its CHS bytes say one thing and its count another.
  EntrySpec midAndFalse = midButTrue;
  // 2560 sectors would end on 19/7/32, but the CHS bytes still say 19/3/5. No 8/32 geometry makes
  // both true.
  midAndFalse.sectorCount = 10 * 8 * 32;
  // Past cylinder 1023 in the capped form some tools write.
  EntrySpec capped = WholeCylinders(0x83, 1000, 1100, 8, 32);
  // The cylinder field has ten bits and stops at 1023, while the sector count still runs to
  // cylinder 1100. This mismatch is allowed because the field cannot hold the true end.
  capped.endCylinder = 1023;
  struct Case {
    const char* name;
    std::vector<EntrySpec> entries;
    bool taken;
  } const kCases[] = {
      {"whole cylinders", {WholeCylinders(0x06, 0, 9, 8, 32), noCount, badBoot}, true},
      {"mid-cylinder end that agrees", {WholeCylinders(0x06, 0, 9, 8, 32), midButTrue}, true},
      {"capped end past cylinder 1023", {WholeCylinders(0x06, 0, 9, 8, 32), capped}, true},
      {"an entry that disagrees", {WholeCylinders(0x06, 0, 9, 8, 32), midAndFalse}, false},
      {"only entries not asked", {noCount, badBoot}, false},
  };
  for (const Case& c : kCases) {
    const Sector s = MakeBootSector(c.entries);
    uint16_t heads = 0;
    uint8_t sectors = 0;
    // The heads and sectors are compared only when the table is taken.
    ASSERT_EQ(c.taken, GeometryFromTable(s.data(), &heads, &sectors)) << c.name;
    if (!c.taken) continue;
    EXPECT_EQ(8, heads) << c.name;
    EXPECT_EQ(32, sectors) << c.name;
  }
}

// mtools' `mpartition -c -l 50000` on a 1024/16/63 image ends its entry
// mid-cylinder on 24/26/41: taken as a geometry of 27 heads and 41 sectors,
// its own start would be elsewhere (the bytes as mtools 4 writes them).
TEST(HostGeometry, TablesOfOtherToolsFallBackToTheTranslation) {
  // With 27 heads and 41 sectors, the start on cylinder 0, head 1, sector 1 would be sector 41,
  // but the entry gives 63. The entry contradicts the geometry its end suggests, so the size of
  // the disk decides.
  EntrySpec mtools;
  mtools.boot = 0x80;
  mtools.systemId = 0x04;
  mtools.startHead = 1;
  mtools.startSector = 1;
  mtools.endCylinder = 24;
  mtools.endHead = 26;
  mtools.endSector = 41;
  mtools.relativeSectors = 63;
  mtools.sectorCount = 50000;
  const Sector s = MakeBootSector({mtools});
  GeometryFacts f;
  f.diskSectors = 1024 * 16 * 63;
  f.firstSector = s.data();
  DiskGeometry g;
  GeometrySource source;
  HostError error;
  ASSERT_TRUE(ChooseGeometry(f, &g, &source, &error));
  EXPECT_EQ(GeometrySource::kTranslation, source);
  EXPECT_EQ(1024, g.cylinders);
  EXPECT_EQ(16, g.heads);
  EXPECT_EQ(63, g.sectorsPerTrack);
}

// A table geometry is taken only when a BIOS could give it for the disk:
// its 1024 cylinders reach as much of the disk as the translation's do.
TEST(HostGeometry, TableGeometryIsTakenOnlyWhenItReachesAsFarAsTheTranslation) {
  // A geometry reaches 1024 x heads x sectors, at most the whole disk. 4/32 reaches 131072
  // sectors, exactly 64 Mbytes, so one sector more is already too much. Past 8 Gbytes no choice
  // reaches the end, and 255/63 passes because it equals the translation while 240/63 falls short
  // of it.
  struct Case {
    const char* why;
    uint16_t heads;
    uint8_t sectors;
    uint64_t diskSectors;
    bool taken;
  } const kCases[] = {
      {"parted's 4/32 on a 600 MB image reaches 64 MB", 4, 32, 600 * kMiB, false},
      {"4/32 on a 64 MB image reaches all of it", 4, 32, 64 * kMiB, true},
      {"4/32 one sector past 1024 cylinders", 4, 32, 64 * kMiB + 1, false},
      {"4/17 on a 20 MB disk", 4, 17, 615 * 4 * 17, true},
      {"16/63 on a 1 GB disk reaches less than 32/63", 16, 63, 1024 * kMiB, false},
      {"255/63 beyond 8 GB: the translation reaches no further", 255, 63, 100000 * kMiB, true},
      {"240/63 beyond 8 GB reaches less", 240, 63, 100000 * kMiB, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.taken, TableGeometryReachesEnough(c.heads, c.sectors, c.diskSectors));
    // The entry fills cylinder 0 from head 1 to the last head, which any heads and sectors in the
    // table explain: for 4/32 it has 128 - 32 = 96 sectors. That leaves the reach as the only
    // ground for turning it down.
    EntrySpec e;
    e.systemId = 0x06;
    e.startHead = 1;
    e.startSector = 1;
    e.endCylinder = 0;
    // Heads count from 0, so 255 heads end on 254, which still fits the byte.
    e.endHead = static_cast<uint8_t>(c.heads - 1);
    e.endSector = c.sectors;
    e.relativeSectors = c.sectors;
    e.sectorCount = static_cast<uint32_t>(c.heads) * c.sectors - c.sectors;
    const Sector s = MakeBootSector({e});
    GeometryFacts f;
    f.diskSectors = c.diskSectors;
    f.firstSector = s.data();
    DiskGeometry g;
    GeometrySource source;
    HostError error;
    ASSERT_TRUE(ChooseGeometry(f, &g, &source, &error)) << error.message;
    EXPECT_EQ(c.taken ? GeometrySource::kPartitionTable : GeometrySource::kTranslation, source);
    // A table that is turned down must leave nothing behind: the heads are those of the
    // translation too.
    if (!c.taken) EXPECT_EQ(TranslatedHeads(c.diskSectors), g.heads);
  }
}

// The message must give both sizes in bytes and the geometry, so that the user can see the
// mismatch: 1000 x 512 = 512000 and 2520 x 512 = 1290240.
TEST(HostGeometry, RefusesGeometryLargerThanTheDiskWithTheSizes) {
  GeometryFacts f;
  f.diskSectors = 1000;
  f.optionGiven = true;
  f.option = {10, 4, 63};  // 2520 sectors
  DiskGeometry g;
  GeometrySource source;
  HostError error;
  EXPECT_FALSE(ChooseGeometry(f, &g, &source, &error));
  // A wrong option is an error in the command line; the same numbers from the footer below are an
  // error in the image and end with another exit code.
  EXPECT_EQ(kExitUsage, error.exitCode);
  EXPECT_NE(std::string::npos, error.message.find("512000 bytes")) << error.message;
  EXPECT_NE(std::string::npos, error.message.find("1290240 bytes")) << error.message;
  EXPECT_NE(std::string::npos, error.message.find("10/4/63")) << error.message;

  // The same sizes from a VHD footer: the image is not what it says.
  f.optionGiven = false;
  f.vhdGiven = true;
  // The option's values stay in f.option after its flag is cleared, so the footer gets the same
  // 10/4/63.
  f.vhd = f.option;
  EXPECT_FALSE(ChooseGeometry(f, &g, &source, &error));
  EXPECT_EQ(kExitNoInput, error.exitCode);
  EXPECT_NE(std::string::npos, error.message.find("10/4/63")) << error.message;

  f.vhdGiven = false;
  // With both flags off the translation is left, and 100 sectors hold none of its cylinders of
  // 1008. This too counts as a fault of the image, not of the command.
  f.diskSectors = 100;  // less than one cylinder of 16 x 63
  EXPECT_FALSE(ChooseGeometry(f, &g, &source, &error));
  EXPECT_EQ(kExitNoInput, error.exitCode);
}

}  // namespace
}  // namespace quelm
