// The host contract checked from outside, on the real binary: where the
// command tail ends, how many disks are taken, which geometry an image gets
// (seen in the status report's Mbytes and in the end CHS of a partition the
// program makes), fixed VHDs, images made and left alone, the screen log and
// the restart messages that depend on the boot drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/screen_session.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

using screen_session::Pick;
using screen_session::ReadLog;

constexpr uint64_t kMiB = 1048576;

class AcceptanceHost : public ::testing::Test {
 protected:
  std::string At(const std::string& name) { return (dir / name).string(); }
  ScopedTempDir dir;
};

// A fixed (type 2) or other VHD: `dataSectors` zero sectors, then the footer
// with geometry c/h/s; `badChecksum` spoils the sum.
void MakeVhd(const std::filesystem::path& path, uint32_t dataSectors, uint16_t c, uint8_t h,
             uint8_t s, uint32_t type = 2, bool badChecksum = false) {
  uint8_t f[512] = {};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  auto put64 = [&](int at, uint64_t v) {
    put32(at, static_cast<uint32_t>(v >> 32));
    put32(at + 4, static_cast<uint32_t>(v));
  };
  std::memcpy(f, "conectix", 8);
  put32(8, 2);
  put32(12, 0x10000);
  put64(16, type == 2 ? ~uint64_t{0} : 512);
  put64(40, uint64_t{dataSectors} * 512);
  put64(48, uint64_t{dataSectors} * 512);
  f[56] = static_cast<uint8_t>(c >> 8);
  f[57] = static_cast<uint8_t>(c);
  f[58] = h;
  f[59] = s;
  put32(60, type);
  uint32_t sum = 0;
  for (uint8_t b : f) sum += b;
  put32(64, ~sum ^ (badChecksum ? 1u : 0u));
  MakeBlankImage(path, uint64_t{dataSectors} * 512);
  std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(dataSectors) * 512);
  out.write(reinterpret_cast<const char*>(f), sizeof f);
}

// The "Mbytes" figure of disk 1 in the status report, -1 when absent.
int StatusMbytes(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    int disk = 0, mbytes = 0;
    if (std::sscanf(line.c_str(), " %d %d", &disk, &mbytes) == 2 && disk == 1) return mbytes;
  }
  return -1;
}

TEST_F(AcceptanceHost, CommandTailEndsAt127CharactersWithItsLeadingBlank) {
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  const std::string disk = "--disk=" + At("a.img") + " ";
  struct Case {
    std::string arguments;
    int status;
    bool byHost;  // refused by the host ("quelm: ...") rather than by the program
    std::string inErr;
  } const kCases[] = {
      // The tail is one blank plus the words joined by single blanks.
      {disk + std::string(126, 'x'), 64, false, "Parameter format not correct"},
      {disk + std::string(127, 'x'), 64, true, "128 characters"},
      {disk + std::string(60, 'x') + " " + std::string(65, 'y'), 64, false, "Parameter format"},
      {disk + std::string(60, 'x') + " " + std::string(66, 'y'), 64, true, "at most 127"},
      // A host option after a program argument is still a host option...
      {"/STATUS " + disk, 0, false, ""},
      // ...but not after "--".
      {disk + "-- --disk=x", 64, false, "Invalid keyword"},
      {disk + "-- --help", 64, false, "--help"},
  };
  for (const Case& c : kCases) {
    const CommandResult r = RunCommand(QuelmCommand(c.arguments) + " </dev/null");
    EXPECT_EQ(c.status, r.status) << c.arguments << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.inErr)) << c.arguments << "\n" << r.err;
    EXPECT_EQ(c.byHost, r.err.rfind("quelm: ", 0) == 0) << r.err;
  }
}

TEST_F(AcceptanceHost, EightDisksAndNoNinth) {
  std::string eight;
  for (int i = 1; i <= 9; ++i) {
    MakeBlankImage(dir / ("d" + std::to_string(i) + ".img"), i * kMiB);
    if (i <= 8) eight += " --disk=" + At("d" + std::to_string(i) + ".img");
  }
  const CommandResult ok = RunCommand(QuelmCommand(eight + " /STATUS"));
  EXPECT_EQ(0, ok.status) << ok.err;
  for (int i = 1; i <= 8; ++i)
    EXPECT_NE(std::string::npos, ok.out.find("    " + std::to_string(i) + "    ")) << ok.out;
  const CommandResult nine =
      RunCommand(QuelmCommand(eight + " --disk=" + At("d9.img") + " /STATUS"));
  EXPECT_EQ(64, nine.status);
  EXPECT_NE(std::string::npos, nine.err.find("at most 8")) << nine.err;
  EXPECT_EQ("", nine.out);
}

// The status report prints to standard output only, as plain text without
// trailing blanks.
TEST_F(AcceptanceHost, StatusIsPlainTextOnStandardOutput) {
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  const CommandResult r = RunCommand(QuelmCommand("--disk=" + At("a.img") + " /STATUS"));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_NE(std::string::npos, r.out.find("Fixed Disk Drive Status"));
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
    for (unsigned char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << line;
  }
}

// Each case names how the image is made, the --disk suboptions, and the
// geometry expected: the Mbytes of the status report (cylinders x heads x
// sectors, rounded) and heads/sectors of the end CHS of a 1-Mbyte partition
// made unattended.
TEST_F(AcceptanceHost, GeometryFirstRuleThatApplies) {
  enum Kind { kRaw, kRawWithTable, kVhd, kVhdWithTable };
  struct Case {
    const char* name;
    Kind kind;
    uint64_t bytes;  // data bytes
    std::string suboptions;
    int mbytes;
    int heads;
    int sectors;
  } const kCases[] = {
      {"10 MiB: 16 heads", kRaw, 10 * kMiB, "", 10, 16, 63},
      {"504 MiB: still 16 heads", kRaw, 504 * kMiB, "", 504, 16, 63},
      {"one sector more: 32 heads", kRaw, 504 * kMiB + 512, "", 504, 32, 63},
      {"1008 MiB: 32 heads", kRaw, 1008 * kMiB, "", 1008, 32, 63},
      {"one sector more: 64 heads", kRaw, 1008 * kMiB + 512, "", 1008, 64, 63},
      {"2016 MiB: 64 heads", kRaw, 2016 * kMiB, "", 2016, 64, 63},
      {"one sector more: 128 heads", kRaw, 2016 * kMiB + 512, "", 2016, 128, 63},
      {"4032 MiB: 128 heads", kRaw, 4032 * kMiB, "", 4032, 128, 63},
      {"one sector more: 255 heads", kRaw, 4032 * kMiB + 512, "", 4032, 255, 63},
      {"8000 MiB: 1019 cylinders", kRaw, 8000 * kMiB, "", 7993, 255, 63},
      {"9000 MiB: no more than 1024 cylinders", kRaw, 9000 * kMiB, "", 8033, 255, 63},
      {"chs= wins", kRaw, 100 * kMiB, ",chs=100/8/17", 7, 8, 17},
      {"table end CHS: 4 heads 17 sectors, 1024 cylinders", kRawWithTable, 1024 * 4 * 17 * 512,
       "", 34, 4, 17},
      {"a table whose 1024 cylinders reach less: the translation", kRawWithTable, 100 * kMiB, "",
       100, 16, 63},
      {"chs= over the table", kRawWithTable, 100 * kMiB, ",chs=100/16/63", 49, 16, 63},
      {"VHD footer", kVhd, 100 * 4 * 17 * 512, "", 3, 4, 17},
      {"VHD footer over the table", kVhdWithTable, 100 * 4 * 17 * 512, "", 3, 4, 17},
      {"chs= over the VHD footer", kVhd, 100 * 4 * 17 * 512, ",chs=50/8/17", 3, 8, 17},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path image = dir / "g.img";
    std::filesystem::remove(image);
    if (c.kind == kVhd || c.kind == kVhdWithTable)
      MakeVhd(image, static_cast<uint32_t>(c.bytes / 512), 100, 4, 17);
    else
      MakeBlankImage(image, c.bytes);
    if (c.kind == kRawWithTable || c.kind == kVhdWithTable) {
      // A table made on 300/3/17: its end values must lose to the footer.
      // Inside the 100 cylinders of the VHD, since a table that points past
      // the end of its image makes the run end with 74.
      const uint8_t heads = c.kind == kRawWithTable ? 4 : 3;
      const uint16_t last = c.kind == kRawWithTable ? 299 : 99;
      ASSERT_TRUE(WriteImageSector(
          image, 0, MakeBootSector({WholeCylinders(0x06, 0, last, heads, 17, 0x80)})));
    }
    const std::string disk = "--disk=" + image.string() + c.suboptions;
    const CommandResult status = RunCommand(QuelmCommand(disk + " /STATUS"));
    ASSERT_EQ(0, status.status) << status.err;
    EXPECT_EQ(c.mbytes, StatusMbytes(status.out)) << status.out;
    if (c.kind == kRawWithTable || c.kind == kVhdWithTable) continue;  // a partition is there
    const CommandResult made = RunCommand(QuelmCommand(disk + " 1 /PRI:1"));
    ASSERT_EQ(0, made.status) << made.err;
    const std::string mbr = SectorOf(image, 0);
    EXPECT_EQ(c.heads - 1, static_cast<uint8_t>(mbr[446 + 5]));
    EXPECT_EQ(c.sectors, static_cast<uint8_t>(mbr[446 + 6]) & 0x3F);
  }
}

TEST_F(AcceptanceHost, VhdFooterIsNotPartOfTheDiskAndDamagedOnesAreRefused) {
  struct Case {
    const char* name;
    uint32_t type;
    bool badChecksum;
    uint16_t cylinders;
    int status;
    std::string inErr;
  } const kCases[] = {
      {"fixed", 2, false, 100, 0, ""},
      // A dynamic or differencing footer over zeros: no header where it points.
      {"dynamic without its header", 3, false, 100, 66, "damaged VHD"},
      {"differencing without its header", 4, false, 100, 66, "damaged VHD"},
      {"checksum", 2, true, 100, 66, "checksum"},
      // One cylinder more than the sectors before the footer hold.
      {"footer geometry past the data", 2, false, 101, 66,
       "holds 3481600 bytes, but the geometry 101/4/17 needs 3516416 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path image = dir / "v.vhd";
    MakeVhd(image, 100 * 4 * 17, c.cylinders, 4, 17, c.type, c.badChecksum);
    const std::string before = FileBytes(image);
    const CommandResult r = RunCommand(QuelmCommand("--disk=" + image.string() + " 1 /PRI:1"));
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.inErr)) << r.err;
    const std::string after = FileBytes(image);
    ASSERT_EQ(before.size(), after.size());
    // The footer stays as it was, whatever the run did to the disk.
    EXPECT_EQ(before.substr(before.size() - 512), after.substr(after.size() - 512));
    if (c.status != 0) {
      EXPECT_EQ(before, after);
    }
  }
}

TEST_F(AcceptanceHost, CreateMakesExactSparseFilesAndNeverResizesOne) {
  const std::filesystem::path image = dir / "c.img";
  const uint64_t size = 615ull * 4 * 17 * 512;
  const CommandResult made =
      RunCommand(QuelmCommand("--disk=" + image.string() + ",chs=615/4/17,create /STATUS"));
  ASSERT_EQ(0, made.status) << made.err;
  EXPECT_EQ(size, std::filesystem::file_size(image));
  struct stat st {};
  ASSERT_EQ(0, stat(image.c_str(), &st));
  EXPECT_EQ(0, st.st_blocks) << "a created image is sparse";
  struct Case {
    const char* why;
    std::string suboptions;
    int status;
    int mbytes;
  } const kCases[] = {
      {"edge: smaller: the file keeps its size", ",chs=300/4/17,create", 0, 10},
      {"edge and acceptance: the same", ",chs=615/4/17,create", 0, 20},
      {"edge: larger: refused, not grown", ",chs=616/4/17,create", 64, -1},
      {"edge and acceptance: larger than the file", ",chs=616/4/17", 64, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const CommandResult r =
        RunCommand(QuelmCommand("--disk=" + image.string() + c.suboptions + " /STATUS"));
    EXPECT_EQ(c.status, r.status) << c.suboptions << "\n" << r.err;
    EXPECT_EQ(c.mbytes, StatusMbytes(r.out)) << c.suboptions;
    EXPECT_EQ(size, std::filesystem::file_size(image)) << c.suboptions;
  }
  // Nothing is made without a geometry the BIOS can have.
  struct Refusal {
    const char* why;
    std::string suboptions;
  } const kRefusals[] = {
      {"acceptance: create without chs=", ",create"},
      {"acceptance: more cylinders than the BIOS has", ",chs=1025/16/63,create"},
  };
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.why);
    const std::filesystem::path fresh = dir / "new.img";
    const CommandResult r =
        RunCommand(QuelmCommand("--disk=" + fresh.string() + c.suboptions + " /STATUS"));
    EXPECT_EQ(64, r.status) << r.err;
    EXPECT_FALSE(std::filesystem::exists(fresh));
  }
}

// Unattended creation on images whose geometry the host must find: the
// partition made over the whole disk ends on the last head, sector and
// cylinder of that geometry.
TEST_F(AcceptanceHost, GeometryReachesTheTableOfAWholeDiskPartition) {
  struct Case {
    const char* name;
    uint32_t sectors;
    bool vhd;
    uint16_t c;
    uint8_t h, s;
  } const kCases[] = {
      {"translation 16 heads", 200 * 1008, false, 200, 16, 63},
      {"translation 32 heads", 504 * 2048 + 2016 * 3, false, 515, 32, 63},
      {"vhd footer", 300 * 4 * 17, true, 300, 4, 17},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path image = dir / "disk.img";
    std::filesystem::remove(image);
    if (c.vhd) {
      MakeVhd(image, c.sectors, c.c, c.h, c.s);
    } else {
      MakeBlankImage(image, uint64_t{c.sectors} * 512);
    }
    const CommandResult r =
        RunCommand(QuelmCommand("--disk=" + image.string() + " 1 /PRI:8064 /Q"));
    EXPECT_EQ(0, r.status) << r.out << r.err;
    const Sector mbr = ReadImageSector(image, 0);
    EXPECT_EQ(0x55, mbr[510]);
    const EntrySpec e = EntryFromBytes(EntryBytesAt(mbr, 0));
    const uint16_t wantEnd = std::min<uint16_t>(c.c - 1, 1023);
    EXPECT_EQ(c.h - 1, e.endHead);
    EXPECT_EQ(c.s, e.endSector);
    EXPECT_EQ(1, e.startHead);
    // Cut at 2048 Mbytes only on very large disks; none of these is.
    EXPECT_EQ(wantEnd, e.endCylinder);
    EXPECT_EQ(uint32_t{c.s}, e.relativeSectors);
    EXPECT_EQ(static_cast<uint32_t>(wantEnd + 1) * c.h * c.s - c.s, e.sectorCount);
    if (c.vhd) {
      EXPECT_EQ(uint64_t{c.sectors} * 512 + 512, std::filesystem::file_size(image));
      EXPECT_EQ("conectix", SectorOf(image, c.sectors).substr(0, 8));
    }
  }
}

// 700 cylinders of 64 heads and 32 sectors; the table's one partition ends
// on head 63, sector 32, which tells the geometry of the extended
// partition made after it.
TEST_F(AcceptanceHost, ExistingTableGivesTheGeometry) {
  const std::filesystem::path image = dir / "disk.img";
  MakeBlankImage(image, 700ull * 64 * 32 * 512);
  ASSERT_TRUE(
      WriteImageSector(image, 0, MakeBootSector({WholeCylinders(0x06, 0, 99, 64, 32, 0x80)})));
  const CommandResult r = RunCommand(QuelmCommand("--disk=" + image.string() + " 1 /EXT:8064 /Q"));
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const EntrySpec e = EntryFromBytes(EntryBytesAt(ReadImageSector(image, 0), 1));
  EXPECT_EQ(0x05, e.systemId);
  EXPECT_EQ(100, e.startCylinder);
  EXPECT_EQ(699, e.endCylinder);
  EXPECT_EQ(63, e.endHead);
  EXPECT_EQ(32, e.endSector);
  EXPECT_EQ(100u * 64 * 32, e.relativeSectors);
  EXPECT_EQ(600u * 64 * 32, e.sectorCount);
}

// A dynamic footer whose header would be the copy of the footer at the
// start of the file: refused as the host's failure, the file left as it is.
TEST_F(AcceptanceHost, DynamicVhdWithoutItsHeaderIsRefused) {
  const std::filesystem::path image = dir / "dyn.vhd";
  uint8_t footer[512] = {};
  std::memcpy(footer, "conectix", 8);
  footer[13] = 1;
  footer[56] = 0;
  footer[57] = 100;
  footer[58] = 4;
  footer[59] = 17;
  footer[63] = 3;  // dynamic
  uint32_t sum = 0;
  for (uint8_t b : footer) sum += b;
  const uint32_t check = ~sum;
  for (int i = 0; i < 4; ++i) footer[64 + i] = static_cast<uint8_t>(check >> (24 - 8 * i));
  {
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(footer), 512);  // copy of the footer
    std::vector<char> zeros(100 * 68 * 512, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    out.write(reinterpret_cast<const char*>(footer), 512);
  }
  const std::string before = FileBytes(image);
  const CommandResult r = RunCommand(QuelmCommand("--disk=" + image.string() + " 1 /PRI:8064"));
  EXPECT_NE(0, r.status) << r.err;
  EXPECT_NE(1, r.status) << r.err;
  EXPECT_NE(2, r.status) << r.err;
  EXPECT_EQ(0u, (r.out + r.err).find("quelm: ")) << r.out << r.err;
  EXPECT_EQ(before, FileBytes(image));
}

// Every logged screen is its header and 25 rows of 80 glyphs; a label's
// bytes appear as their code page 437 glyphs, control bytes included.
TEST_F(AcceptanceHost, ScreenLogHoldsWholeScreensInCodePage437) {
  const std::filesystem::path image = dir / "f.img";
  MakeBlankImage(image, 615ull * 4 * 17 * 512);
  ASSERT_TRUE(WriteImageSector(
      image, 0, MakeBootSector({WholeCylinders(0x01, 0, 99, 4, 17, 0x80)})));
  if (RunCommand("mkfs.fat -F 12 -n LABEL --offset=17 -g 4/17 -h 17 --mbr=n '" +
                 image.string() + "' 3391")
          .status != 0)
    GTEST_SKIP() << "mkfs.fat is missing";
  // Put bytes with no printable ASCII form into the root directory's label.
  std::string bytes = FileBytes(image);
  const size_t label = bytes.find(std::string("LABEL      \x08", 12), 18 * 512);
  ASSERT_NE(std::string::npos, label);
  bytes.replace(label, 11, std::string("\x01\x1b\xe1\x80\xdb\x07" "ab   ", 11));
  std::ofstream(image, std::ios::binary) << bytes;
  std::ofstream(dir / "k.keys") << "4{Enter}";
  const std::filesystem::path log = dir / "s.log";
  std::ofstream(log) << "kept\n";
  const CommandResult r = RunCommand(QuelmCommand("--disk=" + image.string() + " --keys=" +
                                                  At("k.keys") + " --screen-log=" + log.string()));
  EXPECT_EQ(3, r.status) << r.err;
  EXPECT_EQ("quelm: key script ended\n", r.err);
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ("kept", line);
  int screens = 0;
  bool sawLabel = false;
  while (std::getline(in, line)) {
    ++screens;
    int number = 0, row = 0, col = 0;
    char tail[8] = {};
    ASSERT_EQ(4, std::sscanf(line.c_str(), "--- screen %d, cursor %d,%d -%7s", &number, &row,
                             &col, tail))
        << line;
    EXPECT_EQ(screens, number);
    EXPECT_EQ(std::string("--"), tail);
    for (int i = 0; i < 25; ++i) {
      ASSERT_TRUE(std::getline(in, line));
      EXPECT_EQ(80u, screen_session::Glyphs(line).size()) << line;
      if (line.find("\u263A\u2190\u00DF\u00C7\u2588\u2022ab") != std::string::npos)
        sawLabel = true;
    }
  }
  // One for each key the main menu waited for ("4", Enter), the partition
  // display's wait, and the end.
  EXPECT_EQ(4, screens);
  EXPECT_TRUE(sawLabel);
}

// The restart message asks for a diskette unless the boot drive is a
// primary DOS partition that the run did not change.
TEST_F(AcceptanceHost, BootDriveDecidesTheRestartMessage) {
  struct Case {
    std::string bootDrive;
    bool diskette;
  } const kCases[] = {
      {"", false},             // C: by default: the unchanged primary
      {"--boot-drive=c", false},
      {"--boot-drive=A", true},
      {"--boot-drive=d", true},  // the logical drive: not where DOS boots from
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bootDrive);
    const std::filesystem::path image = dir / "b.img";
    MakeBlankImage(image, 20 * kMiB);
    ASSERT_EQ(0, RunCommand(QuelmCommand("--disk=" + image.string() + " 1 /PRI:5 /EXT:10 /LOG:5"))
                     .status);
    // Make a second logical drive, leave, and press a key at the restart.
    std::ofstream(dir / "k.keys") << "1{Enter}3{Enter}{Enter}{Esc}{Esc}x";
    const std::filesystem::path log = dir / "b.log";
    std::filesystem::remove(log);
    const CommandResult r =
        RunCommand(QuelmCommand("--disk=" + image.string() + " --keys=" + At("k.keys") +
                                " --screen-log=" + log.string() + " " + c.bootDrive));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    const auto screens = ReadLog(log);
    const screen_session::Screen* last = Pick(screens, -1);  // the restart's key wait
    ASSERT_NE(nullptr, last);
    std::string text;
    for (int row = 0; row < 25; ++row) text += screen_session::Cells(*last, row, 0, 80) + "\n";
    EXPECT_NE(std::string::npos, text.find("System will now restart")) << text;
    EXPECT_EQ(c.diskette, text.find("Insert DOS system diskette") != std::string::npos) << text;
    // The restart ended the run with the tables written.
    EXPECT_NE(std::string::npos, screen_session::Dump(image).find("b.img6")) << c.bootDrive;
  }
}

}  // namespace
}  // namespace quelm
