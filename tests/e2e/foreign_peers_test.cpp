// Tables made by the usual Linux tools (sfdisk with cylinder starts and
// with its 1 MiB defaults, fdisk in DOS mode and by default, parted aligned
// to its cylinders and by default, mtools) are read as sfdisk reads them:
// every partition and logical drive sfdisk lists is in the model at the
// same first sector and size, /STATUS shows a row for each DOS partition
// and logical drive with the letters DOS gives them, and the display screen
// lists the partitions and the DOS logical drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_reader.h"
#include "host/machine/host_disks.h"
#include "host/machine/host_dos_drives.h"
#include "host/machine/host_platform.h"
#include "tests/e2e/foreign_disks.h"
#include "tests/e2e/screen_session.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

using foreign::Dump;
using foreign::DumpPart;

constexpr uint64_t kC = 255 * 63;

struct Peer {
  const char* name;
  std::vector<std::string> tools;  // skipped when one is missing
  uint64_t bytes;
  // Makes the table on the image at the path given.
  std::function<bool(const std::string&, const std::filesystem::path&)> make;
};

bool Shell(const std::string& command, const std::string& input = "") {
  const CommandResult r = RunCommand(command, input);
  if (r.status != 0) ADD_FAILURE() << command << ": " << r.err;
  return r.status == 0;
}

std::string N(uint64_t v) { return std::to_string(v); }

// parted gives FAT partitions the LBA ids (0Eh, 0Fh) unless told not to,
// and then takes the id from the file system it finds: each partition
// named is formatted FAT16 first.
bool PartedWithoutLba(const std::string& image, const std::vector<int>& fat,
                      const std::vector<int>& lbaOff) {
  const Dump d = foreign::SfdiskDump(image);
  for (int n : fat) {
    const DumpPart* p = nullptr;
    for (const DumpPart& q : d.parts)
      if (q.number == n) p = &q;
    if (p == nullptr) return false;
    if (!Shell("mkfs.fat -F 16 -s 1 --offset=" + N(p->start) + " " + ShellQuoted(image) + " " +
               N(p->size / 2) + " >/dev/null 2>&1"))
      return false;
  }
  std::string command = "parted -s " + ShellQuoted(image);
  for (int n : lbaOff) command += " set " + N(n) + " lba off";
  return Shell(command + " 2>/dev/null");
}

const std::vector<Peer>& Peers() {
  static const std::vector<Peer> peers = {
      {"sfdisk with cylinder starts", {"sfdisk"}, 100 * kC * 512,
       [](const std::string& img, const std::filesystem::path&) {
         return Shell("sfdisk -q " + ShellQuoted(img),
                      "start=63,size=" + N(20 * kC - 63) + ",type=6,bootable\n" +
                          "start=" + N(20 * kC) + ",size=" + N(80 * kC) + ",type=5\n" +
                          "start=" + N(20 * kC + 63) + ",size=" + N(10 * kC - 63) + ",type=6\n" +
                          "start=" + N(30 * kC + 63) + ",size=" + N(10 * kC - 63) + ",type=83\n" +
                          "start=" + N(40 * kC + 63) + ",size=" + N(20 * kC - 63) + ",type=4\n");
       }},
      {"sfdisk defaults", {"sfdisk"}, 300ull << 20,
       [](const std::string& img, const std::filesystem::path&) {
         return Shell("sfdisk -q " + ShellQuoted(img),
                      "size=60MiB,type=6,bootable\ntype=5\nsize=40MiB,type=6\n"
                      "size=30MiB,type=83\nsize=50MiB,type=1\n");
       }},
      {"fdisk in DOS mode by cylinders", {"fdisk"}, 300ull << 20,
       [](const std::string& img, const std::filesystem::path&) {
         return Shell("fdisk -c=dos -u=cylinders " + ShellQuoted(img) + " >/dev/null",
                      "n\np\n1\n\n8\nn\ne\n2\n\n\nn\nl\n\n+5\nn\nl\n\n+6\nt\n5\n83\n"
                      "n\nl\n\n+4\nt\n1\n6\nt\n6\n6\nt\n7\n4\na\n1\nw\n");
       }},
      {"fdisk defaults", {"fdisk"}, 300ull << 20,
       [](const std::string& img, const std::filesystem::path&) {
         return Shell("fdisk " + ShellQuoted(img) + " >/dev/null",
                      "n\np\n1\n\n+60M\nn\ne\n2\n\n\nn\n\n+40M\nn\n\n+50M\nt\n5\n83\n"
                      "n\n\n+30M\nt\n1\n6\nt\n6\n6\nt\n7\n4\na\n1\nw\n");
       }},
      // parted lays out images in 4 heads of 32 sectors, which reach 64 MiB.
      {"parted aligned to cylinders", {"parted", "mkfs.fat"}, 60ull << 20,
       [](const std::string& img, const std::filesystem::path&) {
         return Shell("parted -s -a cylinder " + ShellQuoted(img) +
                      " unit cyl mklabel msdos mkpart primary fat16 0 100"
                      " mkpart extended 100 959 mkpart logical fat16 101 300"
                      " mkpart logical ext2 301 500 mkpart logical fat16 501 800 2>/dev/null") &&
                PartedWithoutLba(img, {1, 5, 7}, {1, 2, 5, 7});
       }},
      {"parted defaults", {"parted", "mkfs.fat"}, 60ull << 20,
       [](const std::string& img, const std::filesystem::path&) {
         return Shell("parted -s " + ShellQuoted(img) +
                      " mklabel msdos mkpart primary fat16 1MiB 12MiB"
                      " mkpart extended 12MiB 100% mkpart logical fat16 13MiB 25MiB"
                      " mkpart logical ext2 26MiB 35MiB mkpart logical fat16 36MiB 50MiB"
                      " set 1 boot on 2>/dev/null") &&
                PartedWithoutLba(img, {1, 5, 7}, {1, 2, 5, 7});
       }},
      {"mtools", {"mpartition"}, 300 * 1008 * 512,
       [](const std::string& img, const std::filesystem::path& dir) {
         const std::string rc = (dir / "mtoolsrc").string();
         std::ofstream(rc) << "drive c: file=\"" << img << "\" partition=1\n"
                           << "drive d: file=\"" << img << "\" partition=2\n";
         const std::string m = "MTOOLSRC=" + ShellQuoted(rc) + " mpartition ";
         return Shell(m + "-I -t 300 -h 16 -s 63 c:") &&
                Shell(m + "-c -t 300 -h 16 -s 63 -b 63 -l 60417 c:") &&
                Shell(m + "-c -t 300 -h 16 -s 63 -b 80640 -l 100000 d:") &&
                Shell(m + "-a c: 2>/dev/null");
       }},
  };
  return peers;
}

// The image read through the real host platform into the model.
struct HostReading {
  std::unique_ptr<HostDisks> disks = std::make_unique<HostDisks>();
  std::unique_ptr<HostDosDrives> drives;
  NoScreen screen;
  std::unique_ptr<HostPlatform> platform;
  std::unique_ptr<Program> program;
  bool Read(const std::string& image) {
    HostError error;
    DiskSpec spec;
    spec.path = image;
    if (!disks->Open({spec}, &error)) {
      ADD_FAILURE() << error.message;
      return false;
    }
    drives = std::make_unique<HostDosDrives>(*disks);
    platform = std::make_unique<HostPlatform>(*disks, *drives, screen, screen,
                                              HostConsoleHooks{nullptr, [](HostEnding) {}},
                                              HostDosSettings{});
    program = std::make_unique<Program>(*platform);
    for (DiskRecord& d : program->model.disks) d.diskUsable = 1;
    if (!ReadDiskGeometry(*program)) return false;
    ReadAllDisks(*program);
    return true;
  }
  const DiskRecord& disk() const { return program->model.disks[0]; }
};

// The letters DOS gives: the first active (else first) DOS partition, then
// the DOS logical drives in chain order, then the other DOS partitions.
// /STATUS lists the DOS partitions by position, then every logical drive.
std::vector<char> StatusLetters(const foreign::Layout& l) {
  std::vector<const foreign::Part*> dos;
  for (const foreign::Part& p : l.primary)
    if (foreign::IsDosType(p.type)) dos.push_back(&p);
  const foreign::Part* first = nullptr;
  for (const foreign::Part* p : dos)
    if (first == nullptr && p->boot == 0x80) first = p;
  if (first == nullptr && !dos.empty()) first = dos.front();
  char next = 'C';
  std::vector<std::pair<uint64_t, char>> primaries;
  if (first != nullptr) primaries.push_back({first->start, next++});
  std::vector<char> logical;
  for (const foreign::Part& p : l.logical) logical.push_back(foreign::IsDosType(p.type) ? next++ : ' ');
  for (const foreign::Part* p : dos)
    if (p != first) primaries.push_back({p->start, next++});
  std::sort(primaries.begin(), primaries.end());
  std::vector<char> out;
  for (const auto& [start, letter] : primaries) out.push_back(letter);
  out.insert(out.end(), logical.begin(), logical.end());
  return out;
}

// The rows of a listing in a logged screen: the lines after the header
// line containing `header` up to the first blank line.
std::vector<std::string> ListingRows(const std::vector<screen_session::Screen>& screens,
                                     const std::string& header) {
  for (const screen_session::Screen& s : screens) {
    std::vector<std::string> rows;
    bool in = false;
    for (const std::vector<std::string>& cells : s.cells) {
      std::string line;
      for (const std::string& g : cells) line += g;
      if (!in) {
        in = line.find(header) != std::string::npos;
        continue;
      }
      if (line.find_first_not_of(' ') == std::string::npos) break;
      rows.push_back(line);
    }
    if (in) return rows;
  }
  return {};
}

class ForeignPeers : public ::testing::TestWithParam<int> {};

TEST_P(ForeignPeers, EveryPartitionAndDriveSfdiskListsIsShownAtItsPlace) {
  const Peer& peer = Peers()[GetParam()];
  SCOPED_TRACE(peer.name);
  for (const std::string& tool : peer.tools)
    if (!HasProgram(tool)) GTEST_SKIP() << tool << " is missing";
  if (!HasProgram("sfdisk")) GTEST_SKIP() << "sfdisk is missing";
  ScopedTempDir dir;
  const std::string image = (dir / "disk.img").string();
  MakeBlankImage(image, peer.bytes);
  ASSERT_TRUE(peer.make(image, dir.path()));
  const Dump dump = foreign::SfdiskDump(image);
  const foreign::Layout layout = foreign::WalkLayout(image);
  foreign::ExpectSfdiskAgrees(dump, layout);
  ASSERT_GE(dump.parts.size(), 2u);

  {
    // The image is locked while it is read: the binary runs after.
    HostReading reading;
    ASSERT_TRUE(reading.Read(image));
    const DiskRecord& d = reading.disk();
    EXPECT_EQ(Protection::kNotProtected, d.protection);
    EXPECT_EQ(1, d.diskUsable);
    size_t primaries = 0, logicals = 0;
    for (const PartitionRecord& r : d.primary) primaries += r.systemId != 0;
    for (int i = 0; i < kMaxLogicalDrives; ++i) logicals += d.logical[i].systemId != 0;
    EXPECT_EQ(layout.primary.size(), primaries);
    EXPECT_EQ(layout.logical.size(), logicals);
    for (const DumpPart& p : dump.parts) {
      SCOPED_TRACE("sfdisk's partition " + N(p.number));
      bool found = false;
      if (p.number <= 4) {
        for (const PartitionRecord& r : d.primary)
          found = found || (r.systemId == p.type && r.relativeSectors == p.start && r.sectorCount == p.size);
      } else {
        for (int i = 0; i < kMaxLogicalDrives; ++i) {
          const PartitionRecord& r = d.logical[i];
          found = found || (r.systemId == p.type && BootRecordSectorOf(d, r) + r.relativeSectors == p.start &&
                            r.sectorCount == p.size);
        }
      }
      EXPECT_TRUE(found) << "not in the model at start " << p.start << " size " << p.size;
    }
  }

  const CommandResult status = RunCommand(QuelmCommand("--disk=" + ShellQuoted(image) + " /STATUS"));
  EXPECT_EQ(0, status.status) << status.err;
  std::vector<char> letters;
  for (const foreign::StatusRow& row : foreign::StatusRows(status.out)) letters.push_back(row.letter);
  EXPECT_EQ(StatusLetters(layout), letters) << status.out;

  std::ofstream(dir / "keys") << "4{Enter}Y{Enter}{Esc}{Esc}{Esc}";
  const CommandResult shown = RunCommand(
      QuelmCommand("--disk=" + ShellQuoted(image) + " --keys=" + ShellQuoted((dir / "keys").string()) +
                   " --screen-log=" + ShellQuoted((dir / "log").string())));
  EXPECT_EQ(0, shown.status) << shown.err;
  const auto screens = screen_session::ReadLog(dir / "log");
  EXPECT_EQ(layout.primary.size(), ListingRows(screens, "Partition  Status").size());
  // Every drive of the chain the program follows is listed, of any system.
  EXPECT_EQ(layout.chainIsDos ? layout.logical.size() : 0u,
            ListingRows(screens, "Drv Volume Label").size());
}

INSTANTIATE_TEST_SUITE_P(Tools, ForeignPeers, ::testing::Range(0, 7), [](const auto& test) {
  std::string name;
  for (char c : std::string(Peers()[test.param].name))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
});

}  // namespace
}  // namespace quelm
