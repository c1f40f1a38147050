// The image formats behind the host's disks, on real files in a temporary
// directory: dynamic VHDs growing block by block, differencing VHDs over
// their parents, VMDK flat descriptors, damaged images and the formats that
// are refused.
#include "host/images/host_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "host/machine/host_disks.h"
#include "host/images/vhd.h"
#include "host/images/vhd_dynamic.h"
#include "tests/test_support.h"
#include "tests/vhd_test_support.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

// An allocated block adds its data and a one-sector bitmap to the file: 4096 data sectors and 1
// more, so 4097 sectors per block.
constexpr uint64_t kBlockFile = 512 + kVhdDefaultBlockBytes;  // bitmap and data

// Zero cylinders stand for "no geometry given", which leaves the image's own record to supply it.
// With the defaults the spec opens an existing image; creating one takes a geometry, `create` and
// a format.
DiskSpec Spec(const fs::path& path, DiskGeometry g = {}, bool create = false,
              CreateFormat format = CreateFormat::kRaw) {
  DiskSpec d;
  d.path = path.string();
  d.geometryGiven = g.cylinders != 0;
  d.geometry = g;
  d.create = create;
  d.createFormat = format;
  return d;
}

// The first eight bytes carry the LBA in host byte order, so two sectors with the same fill still
// differ and data that lands at the wrong address shows up in a comparison.
std::string Pattern(char fill, uint64_t lba) {
  std::string s(512, fill);
  std::memcpy(s.data(), &lba, sizeof lba);
  return s;
}

const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Opening with both `in` and `out` keeps the existing contents, where `out` alone would truncate
// the file. The file must already exist, and bytes outside the written range stay as they were.
void Patch(const fs::path& path, uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// VHD fields are stored most significant byte first. For 4097, or 0x1001, the shifts of 24, 16, 8
// and 0 give the bytes 00 00 10 01.
std::string Big32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

// Writes `bytes` over a field of the dynamic header at 512 and mends the
// header's checksum, so that only the field is wrong.
void PatchHeader(const fs::path& path, size_t field, const std::string& bytes) {
  std::string header = FileBytes(path).substr(512, kVhdDynamicHeaderSize);
  // The replacement takes out as many bytes as it puts in, so the header keeps its size and the
  // later fields keep their offsets.
  header.replace(field, bytes.size(), bytes);
  // The checksum is the one's complement of the sum of the header's bytes, with its own four bytes
  // at 36 to 39 left out. The cast to uint8_t matters where char is signed: 0xFF would otherwise
  // count as -1.
  uint32_t sum = 0;
  for (size_t i = 0; i < header.size(); ++i)
    if (i < 36 || i >= 40) sum += static_cast<uint8_t>(header[i]);
  header.replace(36, 4, Big32(~sum));
  Patch(path, 512, header);
}

// Each test runs on a fresh fixture with its own directory. The helpers open images through a
// HostDisks of their own, which is gone when they return; an image still held would make the
// test's next open fail as in use.
class HostImageTest : public ::testing::Test {
 protected:
  // A new image, made as --disk=PATH,chs=...,create=... makes it.
  fs::path Make(const std::string& name, CreateFormat format, DiskGeometry g) {
    HostDisks disks;
    HostError error;
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(disks.Open({Spec(dir / name, g, true, format)}, &error)) << error.message;
    return dir / name;
  }

  // Writes sectors through the host, as the BIOS service would.
  void WriteSectors(const fs::path& image, const std::map<uint64_t, std::string>& sectors) {
    HostDisks disks;
    HostError error;
    ASSERT_TRUE(disks.Open({Spec(image)}, &error)) << error.message;
    // The map iterates in ascending LBA order, so on a dynamic image the lower block is allocated
    // first, whatever order the caller listed the sectors in.
    for (const auto& [lba, bytes] : sectors)
      ASSERT_TRUE(disks.disks()[0].image->Write(lba, 1, Data(bytes))) << lba;
    std::vector<std::string> problems;
    EXPECT_TRUE(disks.FlushWritten(&problems));
  }

  // Hands back the error so that the caller can check both the exit code and the wording. An open
  // that succeeds is recorded as a failure here, and the error returned then says nothing useful.
  HostError OpenFails(const fs::path& image) {
    HostDisks disks;
    HostError error;
    EXPECT_FALSE(disks.Open({Spec(image)}, &error)) << image;
    return error;
  }

  ScopedTempDir dir;
};

TEST_F(HostImageTest, DynamicVhdAllocatesABlockAtTheEndOnItsFirstWrite) {
  // 100 * 4 * 17 is 6800 sectors. At 4096 sectors a block, block 0 covers LBA 0 to 4095 and block
  // 1 covers 4096 to 6799.
  const fs::path image = Make("d.vhd", CreateFormat::kDynamicVhd, {100, 4, 17});  // two blocks
  const uint64_t emptySize = fs::file_size(image);
  // The table needs two entries of four bytes, but takes a whole sector. The empty image is
  // therefore 2560 bytes, with the table at 1536 and the footer at 2048.
  EXPECT_EQ(512u + 1024 + 512 + 512, emptySize);  // copy, header, table, footer
  {
    HostDisks disks;
    HostError error;
    ASSERT_TRUE(disks.Open({Spec(image)}, &error)) << error.message;
    const HostDisk& d = disks.disks()[0];
    // The spec gave no geometry, so these values must come from what the image itself records.
    EXPECT_EQ(GeometrySource::kImageRecord, d.geometrySource);
    EXPECT_EQ(100, d.geometry.cylinders);
    EXPECT_EQ(6800u, disks.SectorCount(0));
    EXPECT_TRUE(d.image->ReadsAsZeros(0, 6800));
    uint8_t s[512];
    // The last sector of the disk lies in a block that has no place in the file yet; the read must
    // succeed and give zeros, not run past the end.
    ASSERT_TRUE(disks.ReadLba(0, 6799, s));
    EXPECT_EQ(std::string(512, '\0'), std::string(reinterpret_cast<char*>(s), 512));
    // Starting with the higher block makes the order in the file differ from the order in the
    // table, so a reader that assumed blocks lie in sequence would fail below.
    ASSERT_TRUE(d.image->Write(5000, 1, Data(Pattern('A', 5000))));  // block 1 first
    ASSERT_TRUE(d.image->Write(3, 1, Data(Pattern('B', 3))));
    ASSERT_TRUE(d.image->Write(4, 1, Data(Pattern('C', 4))));  // same block, a new bit
    EXPECT_FALSE(d.image->ReadsAsZeros(5000, 1));
    // LBA 4200 is sector 104 of block 1, which the write to 5000 allocated. The answer has to come
    // from the block's bitmap, not from the table entry alone.
    EXPECT_TRUE(d.image->ReadsAsZeros(4200, 17));  // allocated, never written
    // Sectors 3 and 4 fall within these 17, and one written sector is enough to make the answer
    // false.
    EXPECT_FALSE(d.image->ReadsAsZeros(0, 17));
  }
  // Three writes touched two blocks, so the file grows by two blocks: the write to sector 4 reuses
  // the block that sector 3 allocated.
  EXPECT_EQ(emptySize + 2 * kBlockFile, fs::file_size(image));
  EXPECT_EQ("", VhdStructureProblems(image));
  const std::map<uint64_t, std::string> own = VhdOwnSectors(image);
  const std::map<uint64_t, std::string> expected = {
      {3, Pattern('B', 3)}, {4, Pattern('C', 4)}, {5000, Pattern('A', 5000)}};
  // Equality of the whole maps also catches extra sectors marked as present, which checking the
  // three expected ones would miss.
  EXPECT_TRUE(own == expected);
  // Block 1 went where the footer stood, block 0 after it.
  const std::string bytes = FileBytes(image);
  // Table entries are sector numbers. The old footer stood at byte 2048, sector 4, so block 1
  // starts there; its bitmap sector and 4096 data sectors put block 0 at sector 4101.
  EXPECT_EQ(Big32(4 + 1 + 4096), bytes.substr(1536, 4));
  EXPECT_EQ(Big32(4), bytes.substr(1540, 4));

  // The first HostDisks has gone out of scope, so these reads depend on what reached the file and
  // not on state kept in memory.
  HostDisks again;
  HostError error;
  ASSERT_TRUE(again.Open({Spec(image)}, &error)) << error.message;
  for (const auto& [lba, data] : expected) {
    uint8_t s[512];
    ASSERT_TRUE(again.ReadLba(0, lba, s));
    EXPECT_EQ(data, std::string(reinterpret_cast<char*>(s), 512)) << lba;
  }
}

TEST_F(HostImageTest, CreatedImagesHoldExactlyTheGeometryAskedFor) {
  struct Case {
    const char* name;
    CreateFormat format;
    DiskGeometry g;
    uint64_t fileBytes;
    // The disk type expected in the VHD footer, 2 for fixed and 3 for dynamic; 0 marks an image
    // that must have no footer at all. For the largest disk, 16450560 sectors need 4017 blocks,
    // whose entries take 16068 bytes, rounded up to 16384.
    uint32_t type;
  } const kCases[] = {
      {"raw", CreateFormat::kRaw, {615, 4, 17}, 615 * 4 * 17 * 512ull, 0},
      {"fixed VHD", CreateFormat::kFixedVhd, {615, 4, 17}, 615 * 4 * 17 * 512ull + 512, 2},
      {"dynamic VHD", CreateFormat::kDynamicVhd, {615, 4, 17}, 512 + 1024 + 512 + 512, 3},
      {"dynamic VHD of the largest BIOS disk",
       CreateFormat::kDynamicVhd,
       {1024, 255, 63},
       512 + 1024 + 16384 + 512,
       3},  // 4017 entries
      {"fixed VHD of one cylinder", CreateFormat::kFixedVhd, {1, 1, 1}, 512 + 512, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path image = Make(std::string(c.name) + ".img", c.format, c.g);
    EXPECT_EQ(c.fileBytes, fs::file_size(image));
    struct stat st {};
    ASSERT_EQ(0, stat(image.c_str(), &st));
    // st_blocks counts units of 512 bytes whatever the file system's block size. A fixed image of
    // 615 cylinders is over 21 million bytes long, so staying under 64 KiB means its data area is
    // a hole.
    EXPECT_LT(st.st_blocks * 512, 64 * 1024) << "sparse";
    VhdFooterFacts f;
    if (c.type == 0) {
      EXPECT_FALSE(ReadVhdFooterFacts(image, &f));
      continue;
    }
    ASSERT_TRUE(ReadVhdFooterFacts(image, &f));
    EXPECT_EQ(c.type, f.diskType);
    EXPECT_EQ(c.g.cylinders, f.cylinders);
    EXPECT_EQ(c.g.heads, f.heads);
    EXPECT_EQ(c.g.sectorsPerTrack, f.sectorsPerTrack);
    // Widening the first factor makes the whole product 64 bits wide. The largest disk here has
    // 8422686720 bytes, which does not fit in 32.
    EXPECT_EQ(uint64_t{c.g.cylinders} * c.g.heads * c.g.sectorsPerTrack * 512, f.currentSizeBytes);
    EXPECT_EQ("", VhdStructureProblems(image));
  }
}

TEST_F(HostImageTest, DamagedDynamicVhdsAreRefusedAndLeftAlone) {
  // The image has two blocks, so a table of one entry is too short. Sector 5 is byte 2560, exactly
  // the end of the empty file. The plain Patch on header byte 40 leaves a stale checksum, while
  // PatchHeader mends it so that the open gets as far as the field in question.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* inMessage;
  } const kCases[] = {
      {"header checksum", [](const fs::path& p) { Patch(p, 512 + 40, "x"); },
       "dynamic VHD header with a wrong checksum"},
      {"header cookie", [](const fs::path& p) { Patch(p, 512, "cxspars_"); },
       "no dynamic header where its footer points"},
      {"header version", [](const fs::path& p) { PatchHeader(p, 24, Big32(0x00020000)); },
       "of a version quelm does not know"},
      {"block size", [](const fs::path& p) { PatchHeader(p, 32, Big32(3000)); },
       "VHD blocks of 3000 bytes"},
      {"table too short", [](const fs::path& p) { PatchHeader(p, 28, Big32(1)); },
       "block table is too short"},
      {"table outside", [](const fs::path& p) { PatchHeader(p, 16, Big32(0) + Big32(1u << 30)); },
       "block table lies outside the file"},
      {"block past the end", [](const fs::path& p) { Patch(p, 1536, Big32(5)); },
       "places block 0 past the end"},
      {"block over the header",
       [](const fs::path& p) {
         // Room for a block, so that only the overlap is wrong.
         fs::resize_file(p, fs::file_size(p) + kBlockFile);
         // Growing the file leaves the old footer in the middle, so the copy from the front is
         // written at the new end. Without it the image would be refused for its missing footer
         // before the block is looked at.
         Patch(p, fs::file_size(p) - 512, FileBytes(p).substr(0, 512));
         // Sector 1 is where the dynamic header begins, and a block placed there still ends within
         // the enlarged file.
         Patch(p, 1536, Big32(1));
       },
       "places block 0 over the image's own header"},
      {"footer gone, copy kept",
       [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 512); },
       "starts with a copy of its footer, but the footer at its end is missing"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path image =
        Make(std::string("damaged ") + c.name + ".vhd", CreateFormat::kDynamicVhd, {100, 4, 17});
    c.damage(image);
    // Taken after the damage, so the comparison below shows that a refused open repairs nothing,
    // not even when the footer's copy would make that possible.
    const std::string before = FileBytes(image);
    const HostError error = OpenFails(image);
    EXPECT_EQ(kExitNoInput, error.exitCode);
    EXPECT_NE(std::string::npos, error.message.find(c.inMessage)) << error.message;
    EXPECT_NE(std::string::npos, error.message.find(image.string())) << error.message;
    EXPECT_EQ(before, FileBytes(image));
  }
}

TEST_F(HostImageTest, ForeignFormatsAreRefusedWithAConversionHint) {
  struct Case {
    const char* name;
    uint64_t at;
    // Magics with zero bytes are built with an explicit length, since a plain C string would end
    // at the first zero. The last byte of the QFI ones is the version that tells qcow from qcow2.
    std::string magic;
    const char* format;
  } const kCases[] = {
      {"q.qcow2", 0, std::string("QFI\xFB\0\0\0\3", 8), "is a qcow2 image"},
      {"q.qcow", 0, std::string("QFI\xFB\0\0\0\1", 8), "is a qcow image"},
      {"v.vhdx", 0, "vhdxfile", "is a VHDX image"},
      {"s.vmdk", 0, "KDMV", "is a sparse VMDK image"},
      {"e.vmdk", 0, "COWD", "is a sparse VMDK image"},
      {"b.vdi", 0x40, "\x7F\x10\xDA\xBE", "is a VirtualBox VDI image"},
      {"d.qed", 0, std::string("QED\0", 4), "is a QED image"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir / c.name;
    MakeBlankImage(image, 1 << 20);
    // The signature is all that is written to the blank file, so it alone must be enough for the
    // format to be recognised. VDI keeps its signature at 0x40, the others at the start.
    Patch(image, c.at, c.magic);
    const std::string before = FileBytes(image);
    const HostError error = OpenFails(image);
    EXPECT_EQ(kExitNoInput, error.exitCode);
    EXPECT_NE(std::string::npos, error.message.find(c.format)) << error.message;
    EXPECT_NE(std::string::npos, error.message.find("qemu-img convert -O raw " + image.string()))
        << error.message;
    EXPECT_EQ(before, FileBytes(image));
  }
}

TEST_F(HostImageTest, ReadOnlyDynamicVhdFailsEveryWriteAndStaysAsItIs) {
  const fs::path image = Make("ro.vhd", CreateFormat::kDynamicVhd, {100, 4, 17});
  // With the write permission gone the open must still succeed, as a read-only disk, instead of
  // being refused.
  chmod(image.c_str(), 0444);
  const std::string before = FileBytes(image);
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(image)}, &error)) << error.message;
  EXPECT_TRUE(disks.disks()[0].readOnly);
  // Block 0 is not allocated yet, so a write that got through would have to change the table and
  // grow the file, not just fill a sector.
  EXPECT_FALSE(disks.disks()[0].image->Write(0, 1, Data(Pattern('x', 0))));
  EXPECT_EQ(before, FileBytes(image));
}

// A parent with marked sectors, and a differencing child over it.
class DifferencingTest : public HostImageTest {
 protected:
  // Sectors 0 and 10 share block 0 and sector 5000 is in block 1, so tests can overlay one parent
  // sector while its neighbour still shows through. The snapshot is taken once the writes are
  // flushed, for later proof that the parent is untouched.
  void SetUp() override {
    parent = Make("parent.vhd", CreateFormat::kDynamicVhd, {100, 4, 17});
    WriteSectors(parent,
                 {{0, Pattern('P', 0)}, {10, Pattern('P', 10)}, {5000, Pattern('P', 5000)}});
    parentBytes = FileBytes(parent);
  }

  fs::path parent;
  std::string parentBytes;
};

TEST_F(DifferencingTest, ReadsFallThroughToTheParentAndWritesLandInTheChild) {
  const std::string abs = parent.string();
  struct Case {
    const char* name;
    // Each list must lead to the same parent. Locators that do not lead to a file here, such as a
    // drive path, are passed over for the next one, and after the last comes the parent's name
    // from the header, looked up beside the child.
    std::vector<LocatorSpec> locators;
  } const kCases[] = {
      {"relative W2ru", {{kVhdLocatorW2ru, ".\\parent.vhd"}}},
      {"absolute W2ku", {{kVhdLocatorW2ku, abs}}},
      {"Windows drive path, then relative",
       {{kVhdLocatorW2ku, "C:\\vms\\parent.vhd"}, {kVhdLocatorW2ru, ".\\parent.vhd"}}},
      {"MacX file URL", {{kVhdLocatorMacX, "file://" + abs}}},
      {"deprecated Wi2r", {{kVhdLocatorWi2r, "parent.vhd"}}},
      {"a stale locator, then the name beside the child", {{kVhdLocatorW2ku, "/gone/parent.vhd"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path child = dir / (std::string(c.name) + ".vhd");
    MakeDifferencingVhd(child, parent, c.locators);
    {
      HostDisks disks;
      HostError error;
      ASSERT_TRUE(disks.Open({Spec(child)}, &error)) << error.message;
      const HostDisk& d = disks.disks()[0];
      EXPECT_EQ(6800u, disks.SectorCount(0));
      EXPECT_EQ(100, d.geometry.cylinders);
      uint8_t s[512];
      ASSERT_TRUE(disks.ReadLba(0, 10, s));
      EXPECT_EQ(Pattern('P', 10), std::string(reinterpret_cast<char*>(s), 512));
      // The child is still empty here, so the answer has to take the parent's sectors 0 and 10
      // into account.
      EXPECT_FALSE(d.image->ReadsAsZeros(0, 17));    // the parent holds sectors there
      EXPECT_TRUE(d.image->ReadsAsZeros(4200, 17));  // nobody does
      // This allocates block 0 in the child. Sector 10 lies in the same block but was not written,
      // so it must go on coming from the parent.
      ASSERT_TRUE(d.image->Write(11, 1, Data(Pattern('C', 11))));
      ASSERT_TRUE(d.image->Write(0, 1, Data(Pattern('C', 0))));
      // One read over sectors of both files.
      uint8_t run[3 * 512];
      // Sector 10 comes from the parent, 11 from the child and 12 from neither, which reads as
      // zeros. The source is thus chosen sector by sector, not once per block or per request.
      ASSERT_TRUE(d.image->Read(10, 3, run));
      EXPECT_EQ(Pattern('P', 10) + Pattern('C', 11) + std::string(512, '\0'),
                std::string(reinterpret_cast<char*>(run), sizeof run));
    }
    EXPECT_EQ(parentBytes, FileBytes(parent));
    EXPECT_EQ("", VhdStructureProblems(child));
    const std::map<uint64_t, std::string> own = VhdOwnSectors(child);
    // Sector 10 is absent: allocating a block in the child must not copy the parent's sectors into
    // it.
    const std::map<uint64_t, std::string> expected = {{0, Pattern('C', 0)}, {11, Pattern('C', 11)}};
    EXPECT_TRUE(own == expected);
  }
}

TEST_F(DifferencingTest, AChildOfAChildReadsThroughBoth) {
  const fs::path middle = dir / "middle.vhd";
  MakeDifferencingVhd(middle, parent, {{kVhdLocatorW2ru, ".\\parent.vhd"}});
  WriteSectors(middle, {{10, Pattern('M', 10)}});
  // The middle image is complete before the snapshot and before a child is laid over it; from here
  // on it serves as a parent and must not change.
  const std::string middleBytes = FileBytes(middle);
  const fs::path child = dir / "child.vhd";
  MakeDifferencingVhd(child, middle, {{kVhdLocatorW2ru, ".\\middle.vhd"}});
  WriteSectors(child, {{0, Pattern('C', 0)}});
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(child)}, &error)) << error.message;
  // Each sector is settled at a different depth: 0 in the child, hiding the parent's; 10 in the
  // middle image, hiding the parent's; 5000 only in the parent at the bottom.
  const std::map<uint64_t, std::string> expected = {
      {0, Pattern('C', 0)}, {10, Pattern('M', 10)}, {5000, Pattern('P', 5000)}};
  for (const auto& [lba, data] : expected) {
    uint8_t s[512];
    ASSERT_TRUE(disks.ReadLba(0, lba, s));
    EXPECT_EQ(data, std::string(reinterpret_cast<char*>(s), 512)) << lba;
  }
  EXPECT_EQ(middleBytes, FileBytes(middle));
  EXPECT_EQ(parentBytes, FileBytes(parent));
}

TEST_F(DifferencingTest, AChildWhoseParentCannotBeUsedIsRefused) {
  // 50 * 4 * 17 is 3400 sectors, half of what a child made from the usual parent expects.
  const fs::path small = Make("small.vhd", CreateFormat::kDynamicVhd, {50, 4, 17});
  struct Case {
    const char* name;
    std::function<void(const fs::path& child)> make;
    int exitCode;
    const char* inMessage;
  } const kCases[] = {
      {"another image of the same name",
       [&](const fs::path& child) {
         // The last argument replaces the parent's id recorded in the child, so the file is found
         // by name but its own id does not match.
         MakeDifferencingVhd(child, parent, {{kVhdLocatorW2ru, ".\\parent.vhd"}},
                             std::string(16, 'z'));
       },
       kExitNoInput, "is not the image it was made from (the unique id differs)"},
      {"no parent there",
       [&](const fs::path& child) {
         MakeDifferencingVhd(child, parent, {{kVhdLocatorW2ku, "/gone/other.vhd"}});
         // The name in the header is the parent's: move the parent away.
         fs::rename(parent, dir / "moved.vhd");
       },
       kExitNoInput, "whose parent cannot be found (looked for \"/gone/other.vhd\""},
      {"a child that names itself",
       [&](const fs::path& child) {
         // The locator leads back to the child's own file. Following it has to end in an error
         // instead of opening the same image again and again.
         MakeDifferencingVhd(child, parent, {{kVhdLocatorW2ku, child.string()}});
       },
       kExitNoInput, "chain of parents comes back to itself"},
      {"a parent smaller than the child",
       [&](const fs::path& child) {
         VhdFooterFacts f;
         // A failed ASSERT in here leaves only the lambda, and the loop below goes on with the
         // child not made.
         ASSERT_TRUE(ReadVhdFooterFacts(small, &f));
         // Named by the small image's id, so that it is taken for the parent.
         MakeDifferencingVhd(child, parent, {{kVhdLocatorW2ru, "small.vhd"}}, f.uniqueId);
       },
       kExitNoInput, "larger than its parent"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path child = dir / (std::string(c.name) + ".vhd");
    c.make(child);
    const std::string before = FileBytes(child);
    const HostError error = OpenFails(child);
    EXPECT_EQ(c.exitCode, error.exitCode);
    EXPECT_NE(std::string::npos, error.message.find(c.inMessage)) << error.message;
    EXPECT_EQ(before, FileBytes(child));
    // The case without a parent moved it away. It goes back under its name because later cases
    // build their children from it and the final comparison reads it.
    if (fs::exists(dir / "moved.vhd")) fs::rename(dir / "moved.vhd", parent);
  }
  EXPECT_EQ(parentBytes, FileBytes(parent));
}

TEST_F(DifferencingTest, TheParentIsSharedByReadersAndHeldAgainstWriters) {
  const fs::path a = dir / "a.vhd", b = dir / "b.vhd";
  MakeDifferencingVhd(a, parent, {{kVhdLocatorW2ru, ".\\parent.vhd"}});
  MakeDifferencingVhd(b, parent, {{kVhdLocatorW2ru, ".\\parent.vhd"}});
  {
    // The holders are separate objects in one process, so the hold on a file must also work
    // between them. Classic fcntl record locks would not do, as they never conflict within a
    // process.
    HostDisks first;
    HostDisks second;
    HostError error;
    ASSERT_TRUE(first.Open({Spec(a)}, &error)) << error.message;
    ASSERT_TRUE(second.Open({Spec(b)}, &error)) << error.message;
    // Nobody may write the parent meanwhile, quelm itself neither.
    HostDisks writer;
    // A plain spec asks for write access, and this must fail while children read the parent. Two
    // children at once are fine, since both only read it.
    EXPECT_FALSE(writer.Open({Spec(parent)}, &error));
    EXPECT_EQ(kExitInUse, error.exitCode) << error.message;
  }
  // The children closed with the scope above, so their holds on the parent are gone and it can be
  // opened for writing again.
  HostDisks writer;
  HostError error;
  ASSERT_TRUE(writer.Open({Spec(parent)}, &error)) << error.message;
  // While quelm writes the parent, a child cannot be opened over it.
  HostDisks child;
  EXPECT_FALSE(child.Open({Spec(a)}, &error));
  EXPECT_EQ(kExitInUse, error.exitCode) << error.message;
  EXPECT_NE(std::string::npos, error.message.find("cannot serve as the parent of"))
      << error.message;
}

// A descriptor beside its extent, as qemu-img writes one.
std::string Descriptor(const std::string& extent, uint64_t sectors, uint64_t offset = 0,
                       const std::string& type = "monolithicFlat",
                       const std::string& access = "RW") {
  // The geometry is fixed at 100, 4, 17, which makes 6800 sectors whatever `sectors` says. Size
  // and offset are counted in sectors, and a parentCID of ffffffff means the disk has no parent.
  return "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType=\"" +
         type + "\"\n\n# Extent description\n" + access + " " + std::to_string(sectors) +
         " FLAT \"" + extent + "\" " + std::to_string(offset) +
         "\n\n#DDB\nddb.geometry.cylinders = \"100\"\nddb.geometry.heads = \"4\"\n"
         "ddb.geometry.sectors = \"17\"\nddb.adapterType = \"ide\"\n";
}

TEST_F(HostImageTest, VmdkFlatDescriptorGivesItsExtentAndGeometry) {
  // The extent has 8 sectors ahead of the disk's data, matching the offset in the descriptor, so
  // code that ignored the offset would read and write 8 sectors too early.
  MakeBlankImage(dir / "disk-flat.vmdk", (6800 + 8) * 512);
  // The temporary stream closes at the end of the statement, so the descriptor is completely on
  // disk before it is read back.
  std::ofstream(dir / "disk.vmdk") << Descriptor("disk-flat.vmdk", 6800, 8);
  const std::string descriptor = FileBytes(dir / "disk.vmdk");
  {
    HostDisks disks;
    HostError error;
    ASSERT_TRUE(disks.Open({Spec(dir / "disk.vmdk")}, &error)) << error.message;
    const HostDisk& d = disks.disks()[0];
    EXPECT_EQ(GeometrySource::kImageRecord, d.geometrySource);
    EXPECT_EQ(100, d.geometry.cylinders);
    EXPECT_EQ(4, d.geometry.heads);
    EXPECT_EQ(17, d.geometry.sectorsPerTrack);
    EXPECT_EQ(6800u, disks.SectorCount(0));
    ASSERT_TRUE(d.image->Write(6799, 1, Data(Pattern('V', 6799))));
    // Both files are held: the extent and the descriptor.
    for (const char* name : {"disk.vmdk", "disk-flat.vmdk"}) {
      // Opening the extent directly would go around the descriptor, so a hold on the descriptor
      // alone would not keep a second writer off the data.
      HostDisks other;
      EXPECT_FALSE(other.Open({Spec(dir / name)}, &error)) << name;
      EXPECT_EQ(kExitInUse, error.exitCode) << name << ": " << error.message;
    }
    std::vector<std::string> problems;
    EXPECT_TRUE(disks.FlushWritten(&problems));
  }
  // The disk's last sector, 6799, is sector 6807 of the extent and the last one in that file.
  EXPECT_EQ(Pattern('V', 6799), SectorOf(dir / "disk-flat.vmdk", 6799 + 8));
  EXPECT_EQ(descriptor, FileBytes(dir / "disk.vmdk"));
}

TEST_F(HostImageTest, VmdkDescriptorsQuelmCannotUseAreRefused) {
  // The extent is exactly as long as most cases claim, so those refusals come from the
  // descriptor's text. The last case asks for 6801 sectors, 3482112 bytes, one sector more than
  // the file has.
  MakeBlankImage(dir / "x-flat.vmdk", 6800 * 512);
  struct Case {
    const char* name;
    std::string text;
    const char* inMessage;
  } const kCases[] = {
      {"sparse", Descriptor("x-flat.vmdk", 6800, 0, "monolithicSparse"),
       "is a VMDK (monolithicSparse) image, which quelm cannot use: convert it first"},
      {"split", Descriptor("x-flat.vmdk", 6800, 0, "twoGbMaxExtentFlat"),
       "VMDK (twoGbMaxExtentFlat)"},
      {"a snapshot",
       "# Disk DescriptorFile\nparentCID=0badcafe\ncreateType=\"monolithicFlat\"\n"
       "RW 6800 FLAT \"x-flat.vmdk\" 0\n",
       "VMDK snapshot"},
      {"two extents",
       "# Disk DescriptorFile\ncreateType=\"monolithicFlat\"\nRW 100 FLAT \"x-flat.vmdk\" 0\n"
       "RW 100 FLAT \"x-flat.vmdk\" 100\n",
       "one RW FLAT extent"},
      {"missing extent", Descriptor("gone-flat.vmdk", 6800), "which cannot be found"},
      {"extent too short", Descriptor("x-flat.vmdk", 6801),
       "gives its disk 3482112 bytes, but its extent"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir / (std::string(c.name) + ".vmdk");
    std::ofstream(image) << c.text;
    const HostError error = OpenFails(image);
    EXPECT_EQ(kExitNoInput, error.exitCode);
    EXPECT_NE(std::string::npos, error.message.find(c.inMessage)) << error.message;
  }
  // The cases share this extent, and none of the refused opens may have written to it.
  EXPECT_EQ(std::string(6800 * 512, '\0'), FileBytes(dir / "x-flat.vmdk"));
}

}  // namespace
}  // namespace quelm
