// Acceptance cases for the disks of the host, with every expected value
// worked out by hand from the disk layout rules rather than taken from the
// code: the geometry the host gives an image, what the binary writes on
// image files, and the letters and labels of the host's DOS. The acceptance
// cases of the disk layer itself are rows in the tables of its unit suites
// beside this file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "disk/boot_record.h"
#include "platform/host_disks.h"
#include "platform/host_dos_drives.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// --- Host geometry ------------------------------------------------------------

TEST(AcceptanceHostGeometry, TranslationThresholds) {
  struct Case {
    uint64_t sectors;
    uint16_t heads;
    uint16_t cylinders;
  };
  // Sizes are in sectors of 512 bytes, 2048 to the Mbyte.
  constexpr uint64_t kMiB = 2048;
  // The heads double as soon as 1024 cylinders of 63 sectors no longer hold the disk: 504 Mbytes
  // are exactly 1024 x 16 x 63 = 1,032,192 sectors, and one more gives 32 heads and 512 cylinders.
  // The last step goes to 255 heads, not 256. Cylinders round down, so 2015 sectors at 1008 per
  // cylinder make 1, and they stop at 1024 on the largest disk.
  const Case kCases[] = {
      {504 * kMiB, 16, 1024},           {504 * kMiB + 1, 32, 512},
      {1008 * kMiB, 32, 1024},          {1008 * kMiB + 1, 64, 512},
      {2016 * kMiB, 64, 1024},          {2016 * kMiB + 1, 128, 512},
      {4032 * kMiB, 128, 1024},         {4032 * kMiB + 1, 255, 514},
      {20 * kMiB, 16, 40},              {100000 * kMiB, 255, 1024},
      {1008 + 1007, 16, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.heads, TranslatedHeads(c.sectors)) << c.sectors;
    GeometryFacts facts;
    // Only the size is given. Without an option, a VHD footer or a first sector, the choice falls
    // through to translation.
    facts.diskSectors = c.sectors;
    DiskGeometry g;
    GeometrySource source;
    HostError error;
    ASSERT_TRUE(ChooseGeometry(facts, &g, &source, &error)) << c.sectors << error.message;
    EXPECT_EQ(c.heads, g.heads) << c.sectors;
    EXPECT_EQ(63, g.sectorsPerTrack) << c.sectors;
    EXPECT_EQ(c.cylinders, g.cylinders) << c.sectors;
    EXPECT_EQ(GeometrySource::kTranslation, source) << c.sectors;
  }
}

// The sources are tried in a fixed order: option, VHD footer, partition table, translation.
// Several rows supply more than one source, to show which one wins.
TEST(AcceptanceHostGeometry, RuleOrder) {
  const Sector table = MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32)});
  // The same table without the boot signature; its entry must then not be used to find the
  // geometry.
  const Sector noTable = MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32)}, false);
  struct Case {
    const char* name;
    uint64_t sectors;
    bool option;
    DiskGeometry chs;
    bool vhd;
    DiskGeometry vhdChs;
    const Sector* first;
    bool ok;
    DiskGeometry want;
    GeometrySource source;
  };
  // This is 1000 cylinders of 64 heads and 32 sectors, or 2,048,000 sectors. Translation would
  // make 1015 cylinders of 32 x 63 from the same size, so the result shows which source was used.
  const uint64_t k = 1000 * 64 * 32;
  // An option or a footer that needs more sectors than the disk has is refused, with no fallback
  // to the next source: 100 x 4 x 17 needs 6800 sectors and fails on a disk of 100. A footer or
  // table that merely leads to more than 1024 cylinders is capped there.
  const Case kCases[] = {
      {"option wins", k, true, {100, 4, 17}, true, {500, 16, 63}, &table, true, {100, 4, 17},
       GeometrySource::kOption},
      {"option too big", 100, true, {100, 4, 17}, false, {}, nullptr, false, {}, GeometrySource::kOption},
      {"option exactly fits", 100 * 4 * 17, true, {100, 4, 17}, false, {}, nullptr, true,
       {100, 4, 17}, GeometrySource::kOption},
      {"vhd next", k, false, {}, true, {500, 16, 63}, &table, true, {500, 16, 63},
       GeometrySource::kVhdFooter},
      {"vhd capped at 1024", 2000 * 1008, false, {}, true, {2000, 16, 63}, nullptr, true,
       {1024, 16, 63}, GeometrySource::kVhdFooter},
      {"vhd larger than the disk", 100 * 68, false, {}, true, {101, 4, 17}, nullptr, false, {},
       GeometrySource::kVhdFooter},
      {"table next", k, false, {}, false, {}, &table, true, {1000, 64, 32},
       GeometrySource::kPartitionTable},
      {"table capped", 2 * k, false, {}, false, {}, &table, true, {1024, 64, 32},
       GeometrySource::kPartitionTable},
      {"no signature", k, false, {}, false, {}, &noTable, true, {1015, 32, 63},
       GeometrySource::kTranslation},
  };
  for (const Case& c : kCases) {
    GeometryFacts facts;
    facts.diskSectors = c.sectors;
    facts.optionGiven = c.option;
    facts.option = c.chs;
    facts.vhdGiven = c.vhd;
    facts.vhd = c.vhdChs;
    facts.firstSector = c.first ? c.first->data() : nullptr;
    DiskGeometry g;
    GeometrySource source;
    HostError error;
    ASSERT_EQ(c.ok, ChooseGeometry(facts, &g, &source, &error)) << c.name << error.message;
    // After a refusal the geometry and the source are not compared; the function's result is all
    // that counts.
    if (!c.ok) continue;
    EXPECT_EQ(c.want.cylinders, g.cylinders) << c.name;
    EXPECT_EQ(c.want.heads, g.heads) << c.name;
    EXPECT_EQ(c.want.sectorsPerTrack, g.sectorsPerTrack) << c.name;
    EXPECT_EQ(c.source, source) << c.name;
  }
}

// --- The binary on image files ------------------------------------------------

std::string Quelm(const std::string& args, int* status) {
  // Input comes from /dev/null, so a run that asks for a key meets the end of the file instead of
  // the terminal.
  const CommandResult r = RunCommand(std::string(QUELM_BINARY) + " " + args + " </dev/null");
  *status = r.status;
  // Standard output comes first. A test that wants "quelm: " at position 0 thus also demands that
  // nothing was printed to standard output before the error.
  return r.out + r.err;
}

TEST(AcceptanceHostBinary, CreateNeedsChsAndMakesExactSize) {
  ScopedTempDir dir;
  int status = 0;
  const std::string img = (dir / "new.img").string();
  Quelm("--disk=" + img + ",create /STATUS", &status);
  // 64 is the usage error of sysexits.h. It lies apart from the codes 0 to 2 that the program
  // itself ends with.
  EXPECT_EQ(64, status);
  EXPECT_FALSE(std::filesystem::exists(img));
  // Cylinders are limited to 1024, so 1025 is refused even though the file is yet to be made.
  Quelm("--disk=" + img + ",chs=1025/16/63,create /STATUS", &status);
  EXPECT_EQ(64, status);
  Quelm("--disk=" + img + ",chs=100/4/17,create /STATUS", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(100u * 4 * 17 * 512, std::filesystem::file_size(img));
  // A geometry larger than the file is refused and the file keeps its size.
  Quelm("--disk=" + img + ",chs=101/4/17 /STATUS", &status);
  EXPECT_EQ(64, status);
  EXPECT_EQ(100u * 4 * 17 * 512, std::filesystem::file_size(img));
}

// Unattended creation on images whose geometry the host must find: the
// partition made over the whole disk ends on the last head, sector and
// cylinder of that geometry.
TEST(AcceptanceHostBinary, GeometryReachesTheTable) {
  struct Case {
    const char* name;
    uint64_t sectors;
    bool vhd;
    uint16_t c, h;
    uint8_t s;
  };
  // The second size is 1,032,192 + 6048 = 1,038,240 sectors, just over the limit for 16 heads, and
  // gives 515 cylinders of 32 x 63. The third would be translated to 20 cylinders of 16 x 63, so
  // 300/4/17 can come only from the footer.
  const Case kCases[] = {
      {"translation 16 heads", 200 * 1008, false, 200, 16, 63},
      {"translation 32 heads", 504 * 2048 + 2016 * 3, false, 515, 32, 63},
      {"vhd footer", 300 * 4 * 17, true, 300, 4, 17},
  };
  for (const Case& c : kCases) {
    ScopedTempDir dir;
    const auto img = dir / "disk.img";
    {
      std::ofstream out(img, std::ios::binary);
      // Writing only the last byte gives the file its full size, and the skipped part reads as
      // zeros. It also leaves the stream at the end, where the footer is appended.
      out.seekp(static_cast<std::streamoff>(c.sectors * 512 - 1));
      out.put(0);
      if (c.vhd) {
        uint8_t footer[512] = {};
        std::memcpy(footer, "conectix", 8);
        footer[8 + 3] = 2;     // features
        footer[12 + 1] = 1;    // version 1.0
        for (int i = 16; i < 24; ++i) footer[i] = 0xFF;  // data offset: none
        const uint64_t size = c.sectors * 512;
        for (int i = 0; i < 8; ++i) {
          // VHD fields are big-endian. The original size at 40 and the current size at 48 are the
          // same for a new disk.
          footer[40 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
          footer[48 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
        }
        footer[56] = static_cast<uint8_t>(c.c >> 8);
        footer[57] = static_cast<uint8_t>(c.c);
        footer[58] = static_cast<uint8_t>(c.h);
        footer[59] = c.s;
        footer[63] = 2;  // fixed
        // The checksum is the complement of the sum of all the footer bytes, taken while its own
        // field is still zero. Any field set after this point would make it wrong.
        uint32_t sum = 0;
        for (uint8_t b : footer) sum += b;
        const uint32_t check = ~sum;
        for (int i = 0; i < 4; ++i) footer[64 + i] = static_cast<uint8_t>(check >> (24 - 8 * i));
        out.write(reinterpret_cast<const char*>(footer), 512);
      }
    }
    int status = 0;
    const std::string output = Quelm("--disk=" + img.string() + " 1 /PRI:8064 /Q", &status);
    // With /Q, 0 means that creation was asked for and a primary DOS partition now exists; 1 would
    // mean that none was made.
    EXPECT_EQ(0, status) << c.name << output;
    const Sector mbr = ReadImageSector(img, 0);
    EXPECT_EQ(0x55, mbr[510]) << c.name;
    PartitionRecord r;
    DecodePartitionEntry(TableEntry(mbr.data(), 0), &r);
    // A table entry has ten bits for the cylinder, so 1023 is the highest it can hold.
    const uint16_t wantEnd = std::min<uint16_t>(c.c - 1, 1023);
    EXPECT_EQ(c.h - 1, r.endHead) << c.name;
    EXPECT_EQ(c.s, r.endSector) << c.name;
    EXPECT_EQ(1, r.startHead) << c.name;
    // Cut at 2048 Mbytes only on very large disks; none of these is.
    EXPECT_EQ(wantEnd, r.endCylinder) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(c.s), r.relativeSectors) << c.name;
    // In the first case this is 200 x 16 x 63 - 63 = 201,537 sectors: all cylinders less the first
    // track, which stays with the table.
    EXPECT_EQ(static_cast<uint32_t>(wantEnd + 1) * c.h * c.s - c.s, r.sectorCount) << c.name;
    if (c.vhd) {
      // The footer lies behind the disk's own sectors. It must not be counted as disk space,
      // overwritten or cut off.
      EXPECT_EQ(c.sectors * 512 + 512, std::filesystem::file_size(img)) << c.name;
      const Sector footer = ReadImageSector(img, c.sectors);
      EXPECT_EQ(0, std::memcmp(footer.data(), "conectix", 8)) << c.name;
    }
  }
}

TEST(AcceptanceHostBinary, ExistingTableGivesGeometry) {
  ScopedTempDir dir;
  const auto img = dir / "disk.img";
  // 700 cylinders of 64 heads and 32 sectors; the table's one partition
  // ends on head 63, sector 32, which tells the geometry.
  const uint64_t sectors = 700ull * 64 * 32;
  {
    std::ofstream out(img, std::ios::binary);
    // Translation would turn these 1,433,600 sectors into 711 cylinders of 32 x 63, so the ends on
    // head 63 and sector 32 below prove that the table was followed.
    const Sector mbr = MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32, 0x80)});
    out.write(reinterpret_cast<const char*>(mbr.data()), 512);
    out.seekp(static_cast<std::streamoff>(sectors * 512 - 1));
    out.put(0);
  }
  int status = 0;
  const std::string output = Quelm("--disk=" + img.string() + " 1 /EXT:8064 /Q", &status);
  EXPECT_EQ(0, status) << output;
  PartitionRecord r;
  // The existing partition keeps slot 0, and the new extended one goes into slot 1.
  DecodePartitionEntry(TableEntry(ReadImageSector(img, 0).data(), 1), &r);
  EXPECT_EQ(0x05, r.systemId);
  EXPECT_EQ(100, r.startCylinder);
  EXPECT_EQ(699, r.endCylinder);
  EXPECT_EQ(63, r.endHead);
  EXPECT_EQ(32, r.endSector);
  // Unlike a primary partition on cylinder 0, this one starts on head 0 of its cylinder. No track
  // is left out of the start or the count: 600 x 2048 = 1,228,800 sectors.
  EXPECT_EQ(100u * 64 * 32, r.relativeSectors);
  EXPECT_EQ(600u * 64 * 32, r.sectorCount);
}

TEST(AcceptanceHostBinary, RefusedImagesAndOptions) {
  ScopedTempDir dir;
  const std::string img = (dir / "d.img").string();
  {
    std::ofstream out(img, std::ios::binary);
    out.seekp(100 * 1008 * 512 - 1);
    out.put(0);
  }
  struct Case {
    std::string disk;
    int status;
  };
  // The image has 100 x 16 x 63 sectors. The rows go just past each limit: zero values, 256 heads,
  // 64 sectors, 1025 cylinders, a missing part, and one cylinder more than the file holds. A file
  // that does not exist gives 66, the missing input code of sysexits.h, instead of 64.
  const Case kCases[] = {
      {img + ",chs=0/16/63", 64},    {img + ",chs=100/0/63", 64},  {img + ",chs=100/256/63", 64},
      {img + ",chs=100/16/0", 64},   {img + ",chs=100/16/64", 64}, {img + ",chs=1025/1/1", 64},
      {img + ",chs=100/16", 64},     {img + ",chs=101/16/63", 64}, {(dir / "none.img").string(), 66},
  };
  for (const Case& c : kCases) {
    int status = 0;
    const std::string output = Quelm("--disk=" + c.disk + " /STATUS", &status);
    EXPECT_EQ(c.status, status) << c.disk << ": " << output;
    EXPECT_EQ(0u, output.find("quelm: ")) << c.disk << ": " << output;
  }
  int status = 0;
  // The matching geometry is accepted on the same file, and the size shows that none of the
  // refused runs changed it.
  Quelm("--disk=" + img + ",chs=100/16/63 /STATUS", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(100u * 1008 * 512, std::filesystem::file_size(img));
}

TEST(AcceptanceHostBinary, DynamicVhdWithoutItsHeaderRefused) {
  ScopedTempDir dir;
  const auto img = dir / "dyn.vhd";
  uint8_t footer[512] = {};
  std::memcpy(footer, "conectix", 8);
  footer[13] = 1;
  footer[56] = 0;
  footer[57] = 100;
  footer[58] = 4;
  footer[59] = 17;
  // A dynamic VHD has a copy of the footer first and its header after that. Here zeros follow the
  // copy, so no header can be found.
  footer[63] = 3;  // dynamic
  uint32_t sum = 0;
  for (uint8_t b : footer) sum += b;
  // The checksum is correct, so the refusal cannot be put down to a damaged footer.
  const uint32_t check = ~sum;
  for (int i = 0; i < 4; ++i) footer[64 + i] = static_cast<uint8_t>(check >> (24 - 8 * i));
  {
    std::ofstream out(img, std::ios::binary);
    out.write(reinterpret_cast<const char*>(footer), 512);  // copy of the footer
    std::vector<char> zeros(100 * 68 * 512, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    out.write(reinterpret_cast<const char*>(footer), 512);
  }
  const auto before = std::filesystem::file_size(img);
  int status = 0;
  const std::string output = Quelm("--disk=" + img.string() + " 1 /PRI:8064", &status);
  EXPECT_NE(0, status) << output;
  // Codes 1 and 2 are results of the program itself under /Q, so a refusal by the host must not
  // look like either of them.
  EXPECT_NE(1, status) << output;
  EXPECT_NE(2, status) << output;
  EXPECT_EQ(0u, output.find("quelm: ")) << output;
  EXPECT_EQ(before, std::filesystem::file_size(img));
}

TEST(AcceptanceHostBinary, ReadOnlyImageFailsAsAWrite) {
  // The host opens a file without write permission read-only, root included.
  ScopedTempDir dir;
  const auto img = dir / "ro.img";
  {
    std::ofstream out(img, std::ios::binary);
    out.seekp(100 * 1008 * 512 - 1);
    out.put(0);
  }
  std::filesystem::permissions(img, std::filesystem::perms::owner_read);
  int status = 0;
  const std::string output = Quelm("--disk=" + img.string() + " 1 /PRI:8064", &status);
  // The track test's own writes fail, so no area is usable and nothing is
  // made; the host still says the image was not written, and fails the run.
  EXPECT_NE(std::string::npos, output.find("was not fully written")) << output;
  // 74 is the input/output error of sysexits.h; it takes the place of the 0 that an unattended run
  // without /Q otherwise gives.
  EXPECT_EQ(74, status);
  EXPECT_EQ(Sector{}, ReadImageSector(img, 0));
}

// The host DOS of a disk set up by the program and formatted by mkfs.fat.
TEST(AcceptanceHostDos, LettersAndLabelsFromRealFilesystems) {
  if (RunCommand("command -v mkfs.fat").status != 0) GTEST_SKIP() << "no mkfs.fat";
  ScopedTempDir dir;
  const auto img = dir / "fat.img";
  {
    std::ofstream out(img, std::ios::binary);
    out.seekp(200 * 1008 * 512 - 1);
    out.put(0);
  }
  int status = 0;
  // Leaves a primary partition on C and a logical drive on D inside the extended partition. Both
  // are still unformatted, which is why mkfs.fat has to run next.
  Quelm("--disk=" + img.string() + " 1 /PRI:50 /EXT:8064 /LOG:30", &status);
  ASSERT_EQ(0, status);
  // 50 Mbytes are 102 cylinders of 16 x 63; the drive starts on 102, head 1.
  const uint64_t primaryStart = 63, primarySectors = 102 * 1008 - 63;
  const uint64_t logicalStart = 102 * 1008 + 63;
  const std::string mk = "mkfs.fat -F 16 -h 63 -S 512 ";
  // mkfs.fat takes the offset in sectors but the size in blocks of 1024 bytes, hence the division
  // by two. The odd count 102,753 gives 51,376 blocks, so the last sector stays unused.
  ASSERT_EQ(0, RunCommand(mk + "-n DATA1234567 --offset " + std::to_string(primaryStart) + " " +
                          img.string() + " " + std::to_string(primarySectors / 2))
                   .status);
  ASSERT_EQ(0, RunCommand(mk + "-n LOGICAL --offset " + std::to_string(logicalStart) + " " +
                          img.string() + " " + std::to_string(20000))
                   .status);
  HostDisks disks;
  HostError error;
  DiskSpec spec;
  spec.path = img.string();
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  HostDosDrives dos(disks);
  ASSERT_EQ(2u, dos.drives().size());
  EXPECT_EQ('C', dos.drives()[0].letter);
  EXPECT_EQ(primaryStart, dos.drives()[0].firstSector);
  EXPECT_EQ('D', dos.drives()[1].letter);
  EXPECT_EQ(logicalStart, dos.drives()[1].firstSector);
  struct Case {
    uint8_t drive;
    const char* name;
    const char* type;
  };
  // Drive 3 is C and drive 4 is D. The search returns labels as file names: the 11 characters of
  // the first get a dot after the eighth, and the 7 of the second need none.
  const Case kCases[] = {{3, "DATA1234.567", "FAT16   "}, {4, "LOGICAL", "FAT16   "}};
  for (const Case& c : kCases) {
    AccessFlagBlock access;
    dos.GetAccessFlag(c.drive, &access);
    EXPECT_NE(0, access.accessFlag) << c.name;
    MediaIdBlock media;
    ASSERT_TRUE(dos.GetMediaId(c.drive, &media)) << c.name;
    // The type field is eight characters padded with spaces and is read with an explicit length,
    // not up to a terminating zero.
    EXPECT_EQ(std::string(c.type), std::string(media.fileSystemType, 8)) << c.name;
    std::string name;
    // '@' is the character before 'A', so drive 3 gives "C:".
    const std::string path = std::string(1, static_cast<char>('@' + c.drive)) + ":\\????????.???";
    // Attribute 0x08 asks for the volume label instead of for files.
    ASSERT_TRUE(dos.FindFirst(path, 0x08, &name)) << c.name;
    EXPECT_EQ(c.name, name);
    uint16_t dx = 0;
    dos.IsBlockDeviceRemote(c.drive, &dx);
    // Bit 12 of DX marks a remote drive; drives on the host's images have to appear as local.
    EXPECT_EQ(0, dx & 0x1000) << c.name;
  }
  AccessFlagBlock none;
  // Drive 5 would be E, which does not exist; its access flag must stay zero.
  dos.GetAccessFlag(5, &none);
  EXPECT_EQ(0, none.accessFlag);
}

}  // namespace
}  // namespace quelm
