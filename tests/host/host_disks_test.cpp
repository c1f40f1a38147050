// Image files as BIOS fixed disks: opening, geometry, transfers, locks and
// the refusals, on real files in a temporary directory.
#include "host/machine/host_disks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "host/images/host_image.h"
#include "host/images/vhd.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// A geometry with 0 cylinders counts as not given, so Spec(path) leaves it to Open to find one.
DiskSpec Spec(const std::filesystem::path& path, DiskGeometry g = {}, bool create = false) {
  DiskSpec d;
  d.path = path.string();
  d.geometryGiven = g.cylinders != 0;
  d.geometry = g;
  d.create = create;
  return d;
}

// Builds the register values of a BIOS disk call. CH holds the low eight bits of the cylinder, and
// CL the sector with the cylinder's top two bits above it. Cylinder 300 is 12Ch: CH gets 2Ch and,
// with sector 5, CL gets 45h. Sectors count from 1, cylinders and heads from 0.
DiskRegisters At(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t drive = 0x80) {
  return {static_cast<uint8_t>(cylinder & 0xFF), PackSectorCylinder(sector, cylinder), head, drive};
}

// Adds a footer with just the signature, geometry, disk type and checksum filled in; the other
// bytes stay 0. Numbers are stored high byte first, so a small type needs only byte 63, the last
// of its four. Type 2 is a fixed disk and 3 a dynamic one.
void AppendVhdFooter(const std::filesystem::path& path, uint32_t type, DiskGeometry g) {
  uint8_t f[kVhdFooterSize] = {};
  std::memcpy(f, "conectix", 8);
  f[56] = static_cast<uint8_t>(g.cylinders >> 8);
  f[57] = static_cast<uint8_t>(g.cylinders);
  f[58] = static_cast<uint8_t>(g.heads);
  f[59] = g.sectorsPerTrack;
  f[63] = static_cast<uint8_t>(type);
  // Taken while bytes 64 to 67 are still 0, since the checksum does not cover itself; it must come
  // after the fields above are set.
  const uint32_t sum = VhdFooterChecksum(f);
  for (int i = 0; i < 4; ++i) f[64 + i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
  // Append mode puts the footer behind the image data, where a fixed VHD keeps it.
  std::ofstream(path, std::ios::binary | std::ios::app).write(reinterpret_cast<char*>(f), sizeof f);
}

class HostDisksTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
};

TEST_F(HostDisksTest, DriveParametersGiveGeometryAndDiskCount) {
  MakeBlankImage(dir / "a.img", 615 * 4 * 17 * 512ull);
  MakeBlankImage(dir / "b.img", 10 * 1024 * 1024);
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(dir / "a.img", {615, 4, 17}), Spec(dir / "b.img")}, &error))
      << error.message;
  DiskRegisters r;
  ASSERT_TRUE(disks.GetDriveParameters(0x80, &r));
  // The call returns the highest numbers, not counts: 615 cylinders give 614, or 266h. CH is 66h,
  // and CL is 17 with the top bits 10 above it, 91h.
  EXPECT_EQ(614 & 0xFF, r.ch);
  EXPECT_EQ(17 | ((614 >> 2) & 0xC0), r.cl);
  EXPECT_EQ(3, r.dh);
  // DL is the number of fixed disks, not the drive that was asked about.
  EXPECT_EQ(2, r.dl);
  ASSERT_TRUE(disks.GetDriveParameters(0x81, &r));
  EXPECT_EQ(19, r.ch);  // 20480 sectors / (16 x 63) = 20 cylinders
  EXPECT_EQ(63, r.cl);
  EXPECT_EQ(15, r.dh);
  // Two disks answer as 80h and 81h, so 82h is the first number without one; 00h is a floppy
  // drive.
  EXPECT_FALSE(disks.GetDriveParameters(0x82, &r));
  EXPECT_FALSE(disks.GetDriveParameters(0x00, &r));
}

TEST_F(HostDisksTest, NoDisksMeansNoFixedDisk) {
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({}, &error));
  DiskRegisters r;
  // A value other than 0, so that the check below proves the failing call has written DL.
  r.dl = 7;
  EXPECT_FALSE(disks.GetDriveParameters(0x80, &r));
  EXPECT_EQ(0, r.dl);
}

TEST_F(HostDisksTest, TransfersExactSectorsAtChsAddresses) {
  MakeBlankImage(dir / "a.img", 615 * 4 * 17 * 512ull);
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(dir / "a.img", {615, 4, 17})}, &error));
  uint8_t out[2 * kSectorSize];
  for (size_t i = 0; i < sizeof out; ++i) out[i] = static_cast<uint8_t>(i * 7);
  // Cylinder 300, head 2, sector 5: LBA (300 x 4 + 2) x 17 + 4.
  ASSERT_TRUE(disks.WriteSectors(At(300, 2, 5), 2, out));
  const std::string bytes = FileBytes(dir / "a.img");
  // 1202 tracks of 17 sectors come first, then four more because sector numbers start at 1: LBA
  // 20438.
  const size_t lba = (300 * 4 + 2) * 17 + 4;
  EXPECT_EQ(0, std::memcmp(bytes.data() + lba * 512, out, sizeof out));
  // The sectors on both sides are still zero, so exactly two were written and in the right place.
  EXPECT_EQ(std::string(512, '\0'), bytes.substr((lba - 1) * 512, 512));
  EXPECT_EQ(std::string(512, '\0'), bytes.substr((lba + 2) * 512, 512));
  uint8_t in[kSectorSize];
  // Sector 6 is the second of the two just written, so its data starts 512 bytes into `out`.
  ASSERT_TRUE(disks.ReadSectors(At(300, 2, 6), 1, in));
  EXPECT_EQ(0, std::memcmp(in, out + 512, 512));
  // SectorCount and ReadLba take the index in the list of disks, not the BIOS number 80h.
  EXPECT_EQ(615u * 4 * 17, disks.SectorCount(0));
  ASSERT_TRUE(disks.ReadLba(0, lba, in));
  EXPECT_EQ(0, std::memcmp(in, out, 512));
}

TEST_F(HostDisksTest, AddressesOutsideTheGeometryFail) {
  // The geometry covers 6800 sectors and the file holds eight more. Cylinder 100, sector 1 is LBA
  // 6800 and does exist in the file, so it must be refused because of the geometry and not because
  // the file ends.
  MakeBlankImage(dir / "a.img", 100 * 4 * 17 * 512ull + 4096);  // some sectors beyond the geometry
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(dir / "a.img", {100, 4, 17})}, &error));
  uint8_t buffer[17 * kSectorSize] = {};
  struct Case {
    const char* name;
    DiskRegisters at;
    uint8_t count;
    bool ok;
  } const kCases[] = {
      {"last sector", At(99, 3, 17), 1, true},
      {"sector 0", At(0, 0, 0), 1, false},
      {"sector past the track", At(0, 0, 18), 1, false},
      {"head past the last", At(0, 4, 1), 1, false},
      {"cylinder past the last", At(100, 0, 1), 1, false},
      {"run past the end", At(99, 3, 17), 2, false},
      {"no sectors", At(0, 0, 1), 0, false},
      {"no such drive", At(0, 0, 1, 0x81), 1, false},
      {"floppy drive", At(0, 0, 1, 0x00), 1, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.ok, disks.ReadSectors(c.at, c.count, buffer)) << c.name;
    EXPECT_EQ(c.ok, disks.WriteSectors(c.at, c.count, buffer)) << c.name;
  }
  // Seventeen sectors from sector 1 fill the last track exactly. From sector 2 the same count runs
  // one sector past the end of the disk.
  EXPECT_TRUE(disks.VerifySectors(At(99, 3, 1), 17));
  EXPECT_FALSE(disks.VerifySectors(At(99, 3, 2), 17));
  EXPECT_FALSE(disks.VerifySectors(At(100, 0, 1), 17));
}

TEST_F(HostDisksTest, CreateMakesASparseFileOfExactlyTheGeometry) {
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(dir / "new.img", {1024, 16, 63}, true)}, &error)) << error.message;
  struct stat st {};
  ASSERT_EQ(0, stat((dir / "new.img").c_str(), &st));
  EXPECT_EQ(1024 * 16 * 63 * 512ll, st.st_size);
  // st_blocks counts units of 512 bytes, whatever the file system's block size. The file is
  // 528482304 bytes long, yet less than 1 MiB of it may be allocated.
  EXPECT_LT(st.st_blocks * 512, 1024 * 1024);  // sparse
  EXPECT_EQ(1024, disks.disks()[0].geometry.cylinders);
}

TEST_F(HostDisksTest, CreateLeavesAnExistingFileAsItIs) {
  MakeBlankImage(dir / "a.img", 200 * 16 * 63 * 512ull);
  HostDisks disks;
  HostError error;
  // The geometry asks for half of what the file holds. Even with `create` set, the file is neither
  // cut to 100 cylinders nor made anew.
  ASSERT_TRUE(disks.Open({Spec(dir / "a.img", {100, 16, 63}, true)}, &error));
  EXPECT_EQ(200 * 16 * 63 * 512ull, std::filesystem::file_size(dir / "a.img"));
  HostDisks other;
  // b.img does not exist; without `create` that is an error and no file is made.
  EXPECT_FALSE(other.Open({Spec(dir / "b.img", {300, 16, 63}, false)}, &error));
}

TEST_F(HostDisksTest, RefusalsAndTheirExitCodes) {
  // 51609600 bytes, one cylinder of 516096 bytes less than the 101 cylinders asked for below,
  // which gives the 52125696 in the message.
  MakeBlankImage(dir / "small.img", 100 * 16 * 63 * 512ull);
  // Eight sectors, too few for one cylinder.
  MakeBlankImage(dir / "tiny.img", 4096);
  MakeBlankImage(dir / "dynamic.vhd", 1024 * 1024);
  // The footer promises a dynamic disk, but the blank image in front of it has no dynamic header.
  AppendVhdFooter(dir / "dynamic.vhd", 3, {20, 16, 63});
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::vector<DiskSpec> specs;
    int exitCode;
    const char* inMessage;
  } const kCases[] = {
      {"missing", {Spec(dir / "none.img")}, kExitNoInput, "does not exist"},
      {"geometry larger",
       {Spec(dir / "small.img", {101, 16, 63})},
       kExitUsage,
       "needs 52125696 bytes"},
      {"smaller than a cylinder", {Spec(dir / "tiny.img")}, kExitNoInput, "less than one cylinder"},
      {"dynamic VHD footer without a header", {Spec(dir / "dynamic.vhd")}, kExitNoInput,
       "damaged VHD"},
      {"directory", {Spec(dir / "folder")}, kExitNoInput, "not a regular file or a block device"},
      {"character device",
       {Spec("/dev/zero")},
       kExitNoInput,
       "not a regular file or a block device"},
      {"given twice",
       {Spec(dir / "small.img"), Spec(dir / "small.img")},
       kExitUsage,
       "given twice"},
  };
  for (const Case& c : kCases) {
    HostDisks disks;
    HostError error;
    EXPECT_FALSE(disks.Open(c.specs, &error)) << c.name;
    EXPECT_EQ(c.exitCode, error.exitCode) << c.name << ": " << error.message;
    EXPECT_NE(std::string::npos, error.message.find(c.inMessage))
        << c.name << ": " << error.message;
    // The message has to name the image at fault, which is the last one of each list.
    EXPECT_NE(std::string::npos, error.message.find(c.specs.back().path)) << error.message;
  }
}

TEST_F(HostDisksTest, AFailedOpenRemovesTheImageItCreated) {
  HostDisks disks;
  HostError error;
  // The order matters: new.img is created first, and only then does the missing second image make
  // Open fail and undo the creation.
  EXPECT_FALSE(
      disks.Open({Spec(dir / "new.img", {10, 16, 63}, true), Spec(dir / "none.img")}, &error));
  EXPECT_FALSE(std::filesystem::exists(dir / "new.img"));
}

TEST_F(HostDisksTest, FixedVhdGivesItsFooterGeometryAndHidesTheFooter) {
  MakeBlankImage(dir / "a.vhd", 615 * 4 * 17 * 512ull);
  AppendVhdFooter(dir / "a.vhd", 2, {615, 4, 17});
  const std::string before = FileBytes(dir / "a.vhd");
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(dir / "a.vhd")}, &error)) << error.message;
  // kImageRecord means that the geometry came from the footer, since none was given.
  EXPECT_EQ(GeometrySource::kImageRecord, disks.disks()[0].geometrySource);
  EXPECT_EQ(615u * 4 * 17, disks.SectorCount(0));
  uint8_t s[kSectorSize];
  // The disk's sectors are 0 to 41819, so LBA 41820 is where the footer lies in the file.
  EXPECT_FALSE(disks.ReadLba(0, 615 * 4 * 17, s));  // the footer is not a sector of the disk
  std::memset(s, 0xEE, sizeof s);
  // Writes the last sector of the disk, the direct neighbour of the footer, which must come
  // through unchanged.
  ASSERT_TRUE(disks.WriteSectors(At(614, 3, 17), 1, s));
  const std::string after = FileBytes(dir / "a.vhd");
  EXPECT_EQ(before.substr(before.size() - 512), after.substr(after.size() - 512));
}

TEST_F(HostDisksTest, GeometryFromAnExistingTable) {
  MakeBlankImage(dir / "a.img", 615 * 4 * 17 * 512ull);
  // The partition ends at cylinder 299 with 4 heads and 17 sectors. Open takes heads and sectors
  // from the table but the cylinder count from the file size: 41820 sectors / 68 = 615, not 300.
  const Sector mbr = MakeBootSector({WholeCylinders(0x06, 0, 299, 4, 17, 0x80)});
  WriteImageSector(dir / "a.img", 0, mbr);
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(dir / "a.img")}, &error));
  EXPECT_EQ(GeometrySource::kPartitionTable, disks.disks()[0].geometrySource);
  EXPECT_EQ(615, disks.disks()[0].geometry.cylinders);
  EXPECT_EQ(4, disks.disks()[0].geometry.heads);
  EXPECT_EQ(17, disks.disks()[0].geometry.sectorsPerTrack);
}

TEST_F(HostDisksTest, ASecondOpenOfALockedImageIsRefusedAsInUse) {
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  HostDisks first;
  HostError error;
  ASSERT_TRUE(first.Open({Spec(dir / "a.img")}, &error));
  // Open-file-description locks conflict even inside one process.
  HostDisks second;
  // `first` is still alive and holds its lock, so the refusal comes from the lock and not from the
  // file itself.
  EXPECT_FALSE(second.Open({Spec(dir / "a.img")}, &error));
  EXPECT_EQ(kExitInUse, error.exitCode);
  EXPECT_NE(std::string::npos, error.message.find("in use")) << error.message;
  // A read-only opener is refused too.
  ASSERT_EQ(0, chmod((dir / "a.img").c_str(), 0444));
  EXPECT_FALSE(second.Open({Spec(dir / "a.img")}, &error));
  EXPECT_EQ(kExitInUse, error.exitCode);
  // Puts the mode back, so that the file can be written again after the test.
  chmod((dir / "a.img").c_str(), 0644);
}

TEST_F(HostDisksTest, ReadOnlyImageRunsButEveryWriteFails) {
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  const Sector mbr = MakeBootSector({WholeCylinders(0x06, 0, 9, 16, 63)});
  WriteImageSector(dir / "a.img", 0, mbr);
  ASSERT_EQ(0, chmod((dir / "a.img").c_str(), 0444));
  const std::string before = FileBytes(dir / "a.img");
  {
    // The block closes the image before the file is compared with its former content below.
    HostDisks disks;
    HostError error;
    ASSERT_TRUE(disks.Open({Spec(dir / "a.img")}, &error)) << error.message;
    EXPECT_TRUE(disks.disks()[0].readOnly);
    uint8_t s[kSectorSize];
    ASSERT_TRUE(disks.ReadSectors(At(0, 0, 1), 1, s));
    EXPECT_EQ(0, std::memcmp(s, mbr.data(), 512));
    std::memset(s, 0xF6, sizeof s);
    // Both writes must fail at once and be remembered: cylinder 0 is sector 0 and cylinder 5 is 5
    // x 16 x 63 = sector 5040, the two numbers in the message.
    EXPECT_FALSE(disks.WriteSectors(At(0, 0, 1), 1, s));
    EXPECT_FALSE(disks.WriteSectors(At(5, 0, 1), 1, s));
    // The end of the run names the image that was left incomplete.
    std::vector<std::string> problems;
    EXPECT_FALSE(disks.FlushWritten(&problems));
    // An ASSERT, because problems[0] is read next and needs an entry.
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find("a.img"));
    EXPECT_NE(std::string::npos,
              problems[0].find("was not fully written: 2 sector writes failed (sectors 0 and "
                               "5040: the image is open read-only)."))
        << problems[0];
    // A second reader is refused while the first holds its shared lock.
    HostDisks second;
    EXPECT_FALSE(second.Open({Spec(dir / "a.img")}, &error));
    EXPECT_EQ(kExitInUse, error.exitCode);
  }
  EXPECT_EQ(before, FileBytes(dir / "a.img"));
}

TEST_F(HostDisksTest, FlushAfterWritesSucceeds) {
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(dir / "a.img")}, &error));
  uint8_t s[kSectorSize] = {1, 2, 3};
  ASSERT_TRUE(disks.WriteSectors(At(0, 0, 1), 1, s));
  EXPECT_TRUE(disks.disks()[0].written);
  std::vector<std::string> problems;
  EXPECT_TRUE(disks.FlushWritten(&problems));
  EXPECT_TRUE(problems.empty());
}

// Sectors read once are answered from memory, and a write is never hidden
// by what was read before it; a track in a hole verifies like any other.
TEST_F(HostDisksTest, RepeatedReadsSeeEveryWrite) {
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  HostDisks disks;
  HostError error;
  ASSERT_TRUE(disks.Open({Spec(dir / "a.img")}, &error));
  uint8_t in[kSectorSize];
  // The first read brings the zeros into memory; the read after the write must not be answered
  // with them.
  ASSERT_TRUE(disks.ReadSectors(At(5, 0, 1), 1, in));
  EXPECT_EQ(0, in[0]);
  uint8_t out[kSectorSize];
  std::memset(out, 0xF6, sizeof out);
  ASSERT_TRUE(disks.WriteSectors(At(5, 0, 1), 1, out));
  ASSERT_TRUE(disks.ReadSectors(At(5, 0, 1), 1, in));
  EXPECT_EQ(0, std::memcmp(in, out, kSectorSize));
  uint8_t viaLba[kSectorSize];
  // Cylinder 5, head 0, sector 1 is LBA 5040. Both ways to the sector have to see the new data.
  ASSERT_TRUE(disks.ReadLba(0, 5 * 16 * 63, viaLba));
  EXPECT_EQ(0, std::memcmp(viaLba, out, kSectorSize));
  EXPECT_TRUE(disks.VerifySectors(At(7, 3, 1), 63));  // a hole
  EXPECT_TRUE(disks.VerifySectors(At(5, 0, 1), 63));  // holds data
  // The disk has cylinders 0 to 19, so 20 is the first one outside it.
  EXPECT_FALSE(disks.VerifySectors(At(20, 0, 1), 63));  // past the disk
}

// The hole one question found answers the questions about the tracks after
// it without asking the file again; a write ends it past the blocks written,
// so the track holding the new data is never taken for a hole.
TEST_F(HostDisksTest, AHoleFoundOnceAnswersLaterQuestionsUntilAWriteLandsInIt) {
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  // Opens the file directly to test the image class alone; HostDisks comes in only at the end.
  const int fd = open((dir / "a.img").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto image = MakeRawImage(fd, true, 0, 20 * 16 * 63, true, false);
  // First sector of head 0 of a cylinder: cylinder 3 starts at 3 x 1008 = 3024.
  const auto track = [](uint64_t cylinder) { return cylinder * 16 * 63; };
  EXPECT_TRUE(image->ReadsAsZeros(track(1), 63));
  // The hole found from cylinder 1 on runs to the end of the empty file, so it covers this
  // question as well.
  EXPECT_TRUE(image->ReadsAsZeros(track(19), 63));
  uint8_t out[kSectorSize];
  std::memset(out, 0xF6, sizeof out);
  // Lands in the middle of the hole already found. Were that range kept as it was, the next
  // question would call this data zeros.
  ASSERT_TRUE(image->Write(track(3), 1, out));
  EXPECT_FALSE(image->ReadsAsZeros(track(3), 63));
  // Cylinder 4 lies 1008 sectors behind the written one, beyond the blocks that the write
  // allocated, and is still a hole.
  EXPECT_TRUE(image->ReadsAsZeros(track(4), 63));
  uint8_t in[kSectorSize];
  ASSERT_TRUE(image->Read(track(3), 1, in));
  EXPECT_EQ(0, std::memcmp(in, out, kSectorSize));
  HostDisks disks;
  HostError error;
  // `image` still has the file open at this point; an open descriptor that holds no lock does not
  // stop HostDisks.
  ASSERT_TRUE(disks.Open({Spec(dir / "a.img")}, &error)) << error.message;
  EXPECT_TRUE(disks.VerifySectors(At(3, 0, 1), 63));  // read: it holds data
  EXPECT_TRUE(disks.VerifySectors(At(4, 0, 1), 63));
}

// QEMU takes its image locks with the same kind of lock: while it holds an
// image, quelm must keep off it.
TEST_F(HostDisksTest, AnImageHeldByQemuIsRefused) {
  if (!HasProgram("qemu-system-i386")) GTEST_SKIP() << "no QEMU";
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  const std::string pidFile = (dir / "qemu.pid").string();
  // -S keeps the guest's processor stopped, so QEMU only opens the image and holds it. With
  // -daemonize the command returns while QEMU runs on, and the pid file is the way to end it
  // later.
  const std::string command = "qemu-system-i386 -S -display none -nic none -daemonize -pidfile '" +
                              pidFile + "' -drive file='" + (dir / "a.img").string() +
                              "',format=raw,if=ide";
  ASSERT_EQ(0, system(command.c_str()));
  std::string pid;
  std::ifstream(pidFile) >> pid;
  ASSERT_FALSE(pid.empty());
  HostDisks disks;
  HostError error;
  EXPECT_FALSE(disks.Open({Spec(dir / "a.img")}, &error));
  EXPECT_EQ(kExitInUse, error.exitCode) << error.message;
  ASSERT_EQ(0, system(("kill " + pid).c_str()));
  // Signal 0 only asks whether the process still exists. The loop waits up to 200 x 10 ms, two
  // seconds, because the lock goes away with the process and not with the kill command.
  for (int i = 0; i < 200 && system(("kill -0 " + pid + " 2>/dev/null").c_str()) == 0; ++i) {
    usleep(10000);
  }
  EXPECT_TRUE(disks.Open({Spec(dir / "a.img")}, &error)) << error.message;
}

// A loop device stands in for a real disk: opened exclusively, refused
// while someone else has it open exclusively (as a mount does).
class LoopDevice {
 public:
  // Attaches the image to a free loop device. Without root rights, or if losetup fails, the path
  // stays empty, which tells the test to skip.
  explicit LoopDevice(const std::filesystem::path& image) {
    if (geteuid() != 0) return;
    const CommandResult r = RunCommand("losetup -f -P --show '" + image.string() + "'");
    // losetup prints the device name with a line break, which is cut off here.
    if (r.status == 0 && !r.out.empty()) path_ = r.out.substr(0, r.out.find('\n'));
  }
  // Detaches only what the constructor attached; an empty path means there is nothing to undo.
  ~LoopDevice() {
    if (!path_.empty()) RunCommand("losetup -d " + path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(HostDisksTest, BlockDeviceIsOpenedExclusivelyAndRefusedWhenHeld) {
  MakeBlankImage(dir / "loop.img", 20 * 16 * 63 * 512ull);
  LoopDevice loop(dir / "loop.img");
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  {
    // This scope ends before the device is opened again below, because the exclusive open inside
    // HostDisks would make that one fail.
    HostDisks disks;
    HostError error;
    ASSERT_TRUE(disks.Open({Spec(loop.path())}, &error)) << error.message;
    EXPECT_TRUE(disks.disks()[0].blockDevice);
    EXPECT_EQ(20u * 16 * 63, disks.SectorCount(0));
    EXPECT_EQ(20, disks.disks()[0].geometry.cylinders);
    Sector mbr = MakeBootSector({WholeCylinders(0x06, 0, 9, 16, 63)});
    ASSERT_TRUE(disks.WriteSectors(At(0, 0, 1), 1, mbr.data()));
    std::vector<std::string> problems;
    EXPECT_TRUE(disks.FlushWritten(&problems));
    // The text after << is evaluated only when the check fails, and then problems[0] exists.
    EXPECT_TRUE(problems.empty()) << problems[0];
    // On a block device O_EXCL without O_CREAT fails while another exclusive open holds it, so
    // this open must not succeed.
    const int other = open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    EXPECT_LT(other, 0) << "quelm's open is not exclusive";
    if (other >= 0) close(other);
  }
  // The boot sector written through the device has to be in the backing file, in its first 512
  // bytes.
  EXPECT_EQ(
      0, FileBytes(dir / "loop.img")
             .compare(0, 512,
                      std::string(reinterpret_cast<const char*>(
                                      MakeBootSector({WholeCylinders(0x06, 0, 9, 16, 63)}).data()),
                                  512)));
  // Now the roles are swapped: the test holds the device as a mount would, and HostDisks has to
  // report it as in use.
  const int holder = open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  HostDisks disks;
  HostError error;
  EXPECT_FALSE(disks.Open({Spec(loop.path())}, &error));
  EXPECT_EQ(kExitInUse, error.exitCode);
  EXPECT_NE(std::string::npos, error.message.find("mounted or held open")) << error.message;
  close(holder);
}

}  // namespace
}  // namespace quelm
