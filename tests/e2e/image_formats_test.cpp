// One row per image format of the table: the real binary tells each by its
// probe, and --json names its kind and where its geometry comes from; the
// rows that refuse a file say so and leave it as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/host/report_support.h"
#include "tests/test_support.h"
#include "tests/vhd_test_support.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

// 20 cylinders of 4 heads and 17 sectors: a small disk whose geometry no
// size translation would give, so the source of the one in use shows.
constexpr const char* kChs = "20/4/17";
constexpr uint64_t kDiskBytes = 20 * 4 * 17 * 512ull;

void MakeWithQuelm(const fs::path& path, const std::string& create) {
  const CommandResult r = RunCommand(QuelmCommand("--disk=" + ShellQuoted(path.string()) +
                                                  ",chs=" + kChs + "," + create + " /STATUS"));
  ASSERT_EQ(0, r.status) << r.err;
}

void MakeVmdkFlat(const fs::path& descriptor) {
  MakeBlankImage(descriptor.parent_path() / "disk-flat.vmdk", kDiskBytes);
  std::ofstream(descriptor) << "# Disk DescriptorFile\n"
                               "version=1\n"
                               "CID=12345678\n"
                               "parentCID=ffffffff\n"
                               "createType=\"monolithicFlat\"\n"
                               "\n"
                               "RW 1360 FLAT \"disk-flat.vmdk\" 0\n"
                               "\n"
                               "ddb.geometry.cylinders = \"20\"\n"
                               "ddb.geometry.heads = \"4\"\n"
                               "ddb.geometry.sectors = \"17\"\n";
}

TEST(ImageFormats, EachRowIsProbedAndReportedAsItsFormat) {
  ScopedTempDir dir;
  const fs::path d = dir.path();
  MakeWithQuelm(d / "raw.img", "create");
  MakeWithQuelm(d / "fixed.vhd", "create=vhd");
  MakeWithQuelm(d / "dynamic.vhd", "create=vhd-dynamic");
  MakeDifferencingVhd(d / "child.vhd", d / "dynamic.vhd", {});
  MakeVmdkFlat(d / "disk.vmdk");
  const struct {
    const char* file;
    const char* kind;
    const char* source;
    const char* recordKey;  // the key of "geometries" that holds the recorded one
  } kRows[] = {
      {"raw.img", "raw", "translation", nullptr},
      {"fixed.vhd", "vhd", "vhd-footer", "vhdFooter"},
      {"dynamic.vhd", "vhd", "vhd-footer", "vhdFooter"},
      {"child.vhd", "vhd", "vhd-footer", "vhdFooter"},
      {"disk.vmdk", "vmdk", "vmdk-descriptor", "vmdkDescriptor"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.file);
    const CommandResult r =
        InDirectory(d, std::string("$Q --disk=") + row.file + " --json /STATUS");
    ASSERT_EQ(0, r.status) << r.err;
    const nlohmann::ordered_json disk = ParsedJson(r)["disks"][0];
    EXPECT_EQ(row.kind, disk["kind"]);
    EXPECT_EQ(row.source, disk["geometry"]["source"]);
    for (const char* key : {"vhdFooter", "vmdkDescriptor"}) {
      ASSERT_TRUE(disk["geometries"].contains(key)) << key;
      if (row.recordKey && std::string(key) == row.recordKey) {
        EXPECT_EQ(20, disk["geometries"][key]["cylinders"]) << key;
        EXPECT_EQ(4, disk["geometries"][key]["heads"]) << key;
        EXPECT_EQ(17, disk["geometries"][key]["sectorsPerTrack"]) << key;
      } else {
        EXPECT_TRUE(disk["geometries"][key].is_null()) << key;
      }
    }
  }
}

// chs= beside a geometry the image records is worth a warning whichever
// format records it, named as the format names it.
TEST(ImageFormats, ChsBesideTheRecordedGeometryIsNamedByItsFormat) {
  ScopedTempDir dir;
  const fs::path d = dir.path();
  MakeWithQuelm(d / "fixed.vhd", "create=vhd");
  MakeVmdkFlat(d / "disk.vmdk");
  const struct {
    const char* file;
    const char* finding;
  } kRows[] = {
      {"fixed.vhd",
       "chs=10/4/17 and the VHD footer (20/4/17) disagree: an emulator that takes "
       "the footer's geometry"},
      {"disk.vmdk",
       "chs=10/4/17 and the VMDK descriptor (20/4/17) disagree: an emulator that "
       "takes the descriptor's geometry"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.file);
    const CommandResult r =
        InDirectory(d, std::string("$Q --disk=") + row.file + ",chs=10/4/17 --check");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(row.finding)) << r.out;
  }
}

TEST(ImageFormats, TheRowsThatRefuseLeaveTheFileAsItWas) {
  ScopedTempDir dir;
  const fs::path d = dir.path();
  MakeBlankImage(d / "damaged.vhd", kDiskBytes);
  std::fstream(d / "damaged.vhd", std::ios::in | std::ios::out | std::ios::binary)
      .write("conectix", 8);
  MakeBlankImage(d / "disk.qcow2", kDiskBytes);
  std::fstream(d / "disk.qcow2", std::ios::in | std::ios::out | std::ios::binary)
      .write("QFI\xFB\0\0\0\3", 8);
  const struct {
    const char* file;
    const char* message;
  } kRows[] = {
      {"damaged.vhd", "is a damaged VHD: it starts with a copy of its footer"},
      {"disk.qcow2", "is a qcow2 image, which quelm cannot use"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.file);
    const std::string before = FileBytes(d / row.file);
    const CommandResult r =
        InDirectory(d, std::string("$Q --disk=") + row.file + ",chs=" + kChs + " 1 /PRI:1");
    EXPECT_EQ(66, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(row.message)) << r.err;
    EXPECT_TRUE(before == FileBytes(d / row.file));
  }
}

}  // namespace
}  // namespace quelm
