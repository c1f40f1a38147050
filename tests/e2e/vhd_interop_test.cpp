// VHD images as users bring them: made by qemu-img (dynamic and fixed,
// several sizes, force_size) or by quelm's own create=, partitioned by the
// real binary, then checked against qemu-img's reading of them and against
// the same run on a raw image of the same geometry. Differencing children
// (qemu-img cannot make them) come from the test helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/vhd_test_support.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

bool HaveQemuImg() { return HasProgram("qemu-img"); }

std::string Q(const fs::path& p) { return ShellQuoted(p.string()); }

// Sizes do not depend on the disk, so one script serves every image: a
// primary DOS partition of a fifth of the disk (within the DOS limit on the
// largest), the extended partition on the rest with one logical drive
// filling it.
constexpr char kKeyScript[] =
    "1{Enter}1{Enter}N{Enter}20%{Enter}{Esc}1{Enter}2{Enter}{Enter}{Esc}{Enter}{Esc}{Esc} ";
constexpr char kUnattended[] = "1 /PRI:4 /EXT:4 /LOG:2";

enum class Maker { kQemuDynamic, kQemuFixed, kQuelmFixed, kQuelmDynamic };

struct ImageCase {
  const char* name;
  Maker maker;
  std::string size;  // qemu-img's size, or C/H/S for quelm's create=
  bool forceSize = false;
};

class VhdInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveQemuImg()) GTEST_SKIP() << "qemu-img not installed";
  }

  // Makes the image; false (with a failure) when its maker failed.
  bool Make(const ImageCase& c, const fs::path& image) {
    std::string command;
    switch (c.maker) {
      case Maker::kQemuDynamic:
      case Maker::kQemuFixed:
        command = "qemu-img create -q -f vpc -o subformat=" +
                  std::string(c.maker == Maker::kQemuFixed ? "fixed" : "dynamic") +
                  (c.forceSize ? ",force_size=on " : " ") + Q(image) + " " + c.size;
        break;
      case Maker::kQuelmFixed:
      case Maker::kQuelmDynamic:
        command =
            QuelmCommand("--disk=" + image.string() + ",chs=" + c.size + ",create=" +
                         (c.maker == Maker::kQuelmFixed ? "vhd" : "vhd-dynamic") + " /STATUS");
        break;
    }
    const CommandResult r = RunCommand(command);
    EXPECT_EQ(0, r.status) << command << "\n" << r.err;
    return r.status == 0;
  }

  // The raw image of the same disk: as many sectors, and the footer's
  // geometry in `chs` (",chs=C/H/S") unless it is none the BIOS can have, as
  // qemu-img's force_size footers hold: then both take the translation.
  fs::path RawTwin(const fs::path& image, const std::string& name) {
    VhdFooterFacts f;
    EXPECT_TRUE(ReadVhdFooterFacts(image, &f)) << image;
    const uint64_t bytes = f.diskType == 2 ? fs::file_size(image) - 512 : f.currentSizeBytes;
    const fs::path raw = dir / name;
    MakeBlankImage(raw, bytes);
    chs.clear();
    if (f.sectorsPerTrack <= 63) {
      chs = ",chs=" + std::to_string(std::min<int>(f.cylinders, 1024)) + "/" +
            std::to_string(f.heads) + "/" + std::to_string(f.sectorsPerTrack);
    }
    return raw;
  }

  CommandResult RunOn(const std::string& disk, bool keys) {
    if (!keys) return RunCommand(QuelmCommand("--disk=" + disk + " " + kUnattended));
    return RunCommand(QuelmCommand("--disk=" + disk + " --keys=-"), kKeyScript);
  }

  // qemu-img's reading of the image as a raw file.
  fs::path Converted(const fs::path& image) {
    const fs::path out = dir / (image.filename().string() + ".raw");
    const CommandResult r = RunCommand("qemu-img convert -f vpc -O raw " + Q(image) + " " + Q(out));
    EXPECT_EQ(0, r.status) << r.err;
    return out;
  }

  ScopedTempDir dir;
  std::string chs;
};

TEST_F(VhdInterop, EveryImageTakesTheSameChangesAsARawDiskOfItsGeometry) {
  const ImageCase kCases[] = {
      {"qemu dynamic 10M", Maker::kQemuDynamic, "10M"},
      {"qemu dynamic 40M", Maker::kQemuDynamic, "40M"},
      {"qemu dynamic 600M, past 1024 cylinders", Maker::kQemuDynamic, "600M"},
      {"qemu dynamic 20M force_size", Maker::kQemuDynamic, "20M", true},
      {"qemu fixed 10M", Maker::kQemuFixed, "10M"},
      {"qemu fixed 100M", Maker::kQemuFixed, "100M"},
      {"qemu fixed 30M force_size", Maker::kQemuFixed, "30M", true},
      {"quelm create=vhd", Maker::kQuelmFixed, "615/4/17"},
      {"quelm create=vhd-dynamic", Maker::kQuelmDynamic, "615/4/17"},
      {"quelm create=vhd-dynamic, the largest BIOS disk", Maker::kQuelmDynamic, "1024/255/63"},
  };
  for (const ImageCase& c : kCases) {
    for (bool keys : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keys ? ", key script" : ", unattended"));
      const fs::path image = dir / "disk.vhd";
      fs::remove(image);
      if (!Make(c, image)) continue;
      VhdFooterFacts before;
      ASSERT_TRUE(ReadVhdFooterFacts(image, &before));
      if (c.maker == Maker::kQuelmFixed || c.maker == Maker::kQuelmDynamic) {
        EXPECT_EQ(c.size, std::to_string(before.cylinders) + "/" + std::to_string(before.heads) +
                              "/" + std::to_string(before.sectorsPerTrack));
      }
      const fs::path raw = RawTwin(image, "twin.img");

      const CommandResult onVhd = RunOn(image.string(), keys);
      ASSERT_EQ(0, onVhd.status) << onVhd.err;
      const CommandResult onRaw = RunOn(raw.string() + chs, keys);
      ASSERT_EQ(0, onRaw.status) << onRaw.err;
      EXPECT_EQ(onRaw.out, onVhd.out);

      EXPECT_EQ("", VhdStructureProblems(image));
      VhdFooterFacts after;
      ASSERT_TRUE(ReadVhdFooterFacts(image, &after));
      EXPECT_EQ(before.uniqueId, after.uniqueId);
      EXPECT_EQ(before.cylinders, after.cylinders);
      EXPECT_EQ(before.currentSizeBytes, after.currentSizeBytes);
      const fs::path converted = Converted(image);
      EXPECT_EQ(fs::file_size(raw), fs::file_size(converted));
      std::string where;
      EXPECT_TRUE(SameSparseBytes(raw, converted, &where)) << "they differ at " << where;
      EXPECT_TRUE(SectorOf(converted, 0) != std::string(512, '\0')) << "no table was written";
      fs::remove(raw);
      fs::remove(converted);
    }
  }
}

// A differencing child over a blank parent made by qemu-img: qemu-img reads
// the child without its parent, so where the parent is blank its reading
// is the whole disk.
TEST_F(VhdInterop, ADifferencingChildTakesTheChangesAndItsParentStaysAsItWas) {
  const fs::path parent = dir / "parent.vhd";
  ASSERT_EQ(0, RunCommand("qemu-img create -q -f vpc " + Q(parent) + " 40M").status);
  const std::string parentBytes = FileBytes(parent);
  const fs::path child = dir / "child.vhd";
  MakeDifferencingVhd(child, parent, {{0x57327275, ".\\parent.vhd"}});  // W2ru, as Windows writes
  const fs::path raw = RawTwin(parent, "twin.img");

  const CommandResult onChild = RunOn(child.string(), false);
  ASSERT_EQ(0, onChild.status) << onChild.err;
  ASSERT_EQ(0, RunOn(raw.string() + chs, false).status);

  EXPECT_EQ(parentBytes, FileBytes(parent));
  EXPECT_EQ("", VhdStructureProblems(child));
  std::string where;
  EXPECT_TRUE(SameSparseBytes(raw, Converted(child), &where)) << "they differ at " << where;
}

// Over a parent that holds a table, the child's own sectors laid over
// qemu-img's reading of the parent give the disk a raw run gives.
TEST_F(VhdInterop, ADifferencingChildReadsItsParentsTable) {
  const fs::path parent = dir / "parent.vhd";
  ASSERT_EQ(0, RunCommand("qemu-img create -q -f vpc " + Q(parent) + " 40M").status);
  ASSERT_EQ(0, RunOn(parent.string(), false).status);
  const std::string parentBytes = FileBytes(parent);
  const fs::path child = dir / "child.vhd";
  MakeDifferencingVhd(child, parent, {{0x57326B75, parent.string()}});  // W2ku, absolute

  const fs::path raw = Converted(parent);
  const CommandResult status = RunCommand(QuelmCommand("--disk=" + child.string() + " /STATUS"));
  EXPECT_NE(std::string::npos, status.out.find("C:")) << status.out;
  // Delete the logical drive, then the extended partition, through the menus.
  const std::string keys =
      "3{Enter}3{Enter}D{Enter}{Enter}Y{Enter}{Esc}{Esc}"
      "3{Enter}2{Enter}Y{Enter}{Esc}{Esc} ";
  const CommandResult onChild =
      RunCommand(QuelmCommand("--disk=" + child.string() + " --keys=-"), keys);
  ASSERT_EQ(0, onChild.status) << onChild.err;
  VhdFooterFacts f;
  ASSERT_TRUE(ReadVhdFooterFacts(parent, &f));
  const std::string rawChs = std::to_string(f.cylinders) + "/" + std::to_string(f.heads) + "/" +
                             std::to_string(f.sectorsPerTrack);
  const CommandResult onRaw =
      RunCommand(QuelmCommand("--disk=" + raw.string() + ",chs=" + rawChs + " --keys=-"), keys);
  ASSERT_EQ(0, onRaw.status) << onRaw.err;

  EXPECT_EQ(parentBytes, FileBytes(parent));
  EXPECT_EQ("", VhdStructureProblems(child));
  const fs::path composed = Converted(parent);
  const std::map<uint64_t, std::string> own = VhdOwnSectors(child);
  EXPECT_FALSE(own.empty());
  for (const auto& [lba, bytes] : own) {
    std::string sector = bytes;
    ASSERT_TRUE(WriteImageSector(composed, static_cast<uint32_t>(lba),
                                 *reinterpret_cast<const Sector*>(sector.data())));
  }
  std::string where;
  EXPECT_TRUE(SameSparseBytes(raw, composed, &where)) << "they differ at " << where;
}

// The run is killed before each of its writes in turn (strace stops the
// process before the write is made): whatever was written before must leave
// an image that passes the check, that qemu-img reads and that quelm opens.
// The footer copy at the start of a dynamic VHD, changed by `change` and
// its checksum made right again.
void ChangeFooterCopy(const fs::path& image, void (*change)(std::string*)) {
  std::string copy = SectorOf(image, 0);
  change(&copy);
  uint32_t sum = 0;
  for (size_t i = 0; i < 512; ++i)
    if (i < 64 || i >= 68) sum += static_cast<uint8_t>(copy[i]);
  sum = ~sum;
  for (int i = 0; i < 4; ++i) copy[64 + i] = static_cast<char>(sum >> (24 - 8 * i));
  Sector s{};
  std::copy(copy.begin(), copy.end(), s.begin());
  ASSERT_TRUE(WriteImageSector(image, 0, s));
}

// Two footers that disagree make an image that means two things: no run
// changes it, the refusal names both, and --check reports it; a read-only
// report still reads the disk.
TEST_F(VhdInterop, AnImageWhoseTwoFootersDisagreeIsRefusedForChanges) {
  const struct {
    const char* name;
    void (*change)(std::string*);
    const char* difference;
  } kCases[] = {
      {"another geometry", [](std::string* f) { (*f)[58] = 5; },
       "(geometry 615/5/17 against 615/4/17)"},
      {"another unique id", [](std::string* f) { (*f)[68] ^= 0xFF; }, "(unique id "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir / "two.vhd";
    fs::remove(image);
    ASSERT_TRUE(Make({"quelm dynamic", Maker::kQuelmDynamic, "615/4/17"}, image));
    ChangeFooterCopy(image, c.change);
    const std::string before = FileBytes(image);
    const CommandResult run = RunCommand(QuelmCommand("--disk=" + Q(image) + " " + kUnattended));
    EXPECT_EQ(66, run.status) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("is a damaged VHD: the copy of its footer at the start and the footer "
                           "at its end disagree " +
                           std::string(c.difference)))
        << run.err;
    EXPECT_EQ(before, FileBytes(image)) << "a refused image was written";
    const CommandResult check = RunCommand(QuelmCommand("--disk=" + Q(image) + " --check"));
    EXPECT_EQ(1, check.status) << check.out << check.err;
    EXPECT_NE(std::string::npos, check.out.find("): error: The copy of its footer at the start"))
        << check.out;
    const CommandResult json = RunCommand(QuelmCommand("--disk=" + Q(image) + " --check --json"));
    EXPECT_NE(std::string::npos, json.out.find("\"vhd-footers-differ\"")) << json.out;
    EXPECT_EQ(before, FileBytes(image));
  }
}

TEST_F(VhdInterop, AKillBeforeAnyWriteLeavesAValidImage) {
  if (!HasProgram("strace")) GTEST_SKIP() << "strace not installed";
  const fs::path fresh = dir / "fresh.vhd";
  ASSERT_TRUE(Make({"quelm dynamic", Maker::kQuelmDynamic, "615/4/17"}, fresh));
  const std::string run = QuelmCommand("--disk=" + (dir / "disk.vhd").string() + " " + kUnattended);
  const std::string copy = "cp " + Q(fresh) + " " + Q(dir / "disk.vhd") + " && ";
  const CommandResult counted =
      RunCommand(copy + "strace -f -qq -o " + Q(dir / "trace") + " -e trace=pwrite64 " + run);
  ASSERT_EQ(0, counted.status) << counted.err;
  const std::string trace = FileBytes(dir / "trace");
  int writes = 0;
  for (size_t at = trace.find("pwrite64("); at != std::string::npos;
       at = trace.find("pwrite64(", at + 1))
    ++writes;
  ASSERT_GT(writes, 8) << "the run allocates blocks: footer, data, bitmap, table entry each";
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("killed before write " + std::to_string(k) + " of " + std::to_string(writes));
    const CommandResult killed = RunCommand(
        copy + "strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=" +
        "SIGKILL:when=" + std::to_string(k) + " " + run);
    EXPECT_EQ(128 + 9, killed.status) << killed.err;
    const fs::path image = dir / "disk.vhd";
    EXPECT_EQ("", VhdStructureProblems(image));
    const CommandResult converted =
        RunCommand("qemu-img convert -f vpc -O raw " + Q(image) + " " + Q(dir / "out.raw"));
    EXPECT_EQ(0, converted.status) << converted.err;
    const CommandResult status = RunCommand(QuelmCommand("--disk=" + image.string() + " /STATUS"));
    EXPECT_EQ(0, status.status) << status.err;
  }
}

// The blocks a run allocates are held until the program's first barrier
// and stored together then: the footer moved past them, a flush, their data
// and bitmaps, a flush, the table's entries, the program's barrier. With the
// final flush after the master boot record, four flushes, not three for
// every block.
TEST_F(VhdInterop, NewBlocksShareTheirBarriers) {
  if (!HasProgram("strace")) GTEST_SKIP() << "strace not installed";
  const fs::path image = dir / "disk.vhd";
  ASSERT_TRUE(Make({"quelm dynamic", Maker::kQuelmDynamic, "615/4/17"}, image));
  const CommandResult r =
      RunCommand("strace -f -qq -o " + Q(dir / "trace") + " -e trace=pwrite64,fdatasync,fsync " +
                 QuelmCommand("--disk=" + image.string() + " " + kUnattended));
  ASSERT_EQ(0, r.status) << r.err;
  const std::string trace = FileBytes(dir / "trace");
  int flushes = 0, tableWrites = 0, beforeTable = 0;
  for (size_t at = 0, end; at < trace.size(); at = end + 1) {
    end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    if (line.find("fdatasync(") != std::string::npos || line.find("fsync(") != std::string::npos)
      ++flushes;
    // quelm's dynamic images hold their table right after the header.
    if (line.find("pwrite64(") != std::string::npos && line.find(", 1536)") != std::string::npos) {
      ++tableWrites;
      beforeTable = flushes;
    }
  }
  EXPECT_EQ(1, tableWrites);
  EXPECT_EQ(2, beforeTable) << "the footer, then the blocks, each made durable first";
  EXPECT_EQ(4, flushes);
  EXPECT_EQ("", VhdStructureProblems(image));
}

}  // namespace
}  // namespace quelm
