// --check on the real binary: each fixture made by the tool that makes it
// in real life gives exactly its findings, in JSON and as text lines with
// the exit code; disks QUELM makes give none.
#include "host/report/disk_check.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/boot_record.h"
#include "tests/host/report_support.h"

namespace quelm {
namespace {

using nlohmann::ordered_json;

// Shell helpers for the fixtures: `part N` prints the start and size of
// partition N as sfdisk reads them; `fat N OPTIONS` formats it with
// mkfs.fat for 4 heads, 17 sectors and its own start as hidden sectors
// unless OPTIONS say otherwise.
const std::string kHelpers =
    "part() { sfdisk --dump d.img | sed -n \"s/^d.img$1 : start= *\\([0-9]*\\), size= "
    "*\\([0-9]*\\).*/\\1 \\2/p\"; }; "
    "fat() { n=$1; shift; set -- $(part $n) \"$@\"; s=$1; c=$2; shift 2; "
    "mkfs.fat --offset=$s -g 4/17 -h $s --mbr=n \"$@\" d.img $((c/2)) >/dev/null; }; ";

// A command line that creates d.img with 615 cylinders, 4 heads and 17 sectors, 41820 sectors in
// all, the same shape Fdisk615 gives to fdisk. The caller supplies the partition switches and may
// chain further shell commands behind them with &&.
std::string Quelm615(const std::string& arguments) {
  return "$Q --disk=d.img,chs=615/4/17,create 1 " + arguments;
}

// fdisk in its DOS mode, whole cylinders of 615/4/17.
std::string Fdisk615(const std::string& commands, const std::string& options = "") {
  // The size is 615 * 4 * 17 sectors of 512 bytes = 21411840. `commands` passes through the
  // shell's printf, so each \\n in a C++ string reaches fdisk as Enter. The pipeline's status is
  // fdisk's own, and the redirection drops only fdisk's output.
  return "truncate -s 21411840 d.img && printf '" + commands + "' | fdisk " + options +
         " -c=dos -u=cylinders -C 615 -H 4 -S 17 d.img >/dev/null 2>&1";
}

// Cylinders 1 to 100 and 101 to 200, both of type 6. With one partition fdisk's t asks for no
// number, so the first t is followed by the type alone and the second by 2 and then 6. There is no
// w here: each caller must add it, after any a commands, or fdisk writes nothing. With 4 * 17 = 68
// sectors to a cylinder, the second partition starts at sector 100 * 68 = 6800, which a finding
// below names.
const std::string kTwoPartitions =
    "n\\np\\n1\\n1\\n100\\nt\\n6\\nn\\np\\n2\\n101\\n200\\nt\\n2\\n6\\n";

// "ENTRY SEVERITY CODE" of each finding, in order.
std::vector<std::string> FindingsOf(const ordered_json& report) {
  // The order is kept because the tests compare whole vectors. An entry may hold spaces itself, as
  // in "master boot record error no-signature", so the severity can't be found by counting words.
  std::vector<std::string> out;
  for (const ordered_json& f : report["findings"]) {
    out.push_back(f["entry"].get<std::string>() + " " + f["severity"].get<std::string>() + " " +
                  f["code"].get<std::string>());
  }
  return out;
}

// Runs both forms of the check and holds them to each other: the text has
// one line per finding (or says there is none) and the same exit code.
std::vector<std::string> Check(const std::filesystem::path& dir, const std::string& disk,
                               int* status) {
  // The JSON run gives the expected values and the text run is measured against them, so a
  // difference between the two forms fails here, whatever findings the caller expects.
  const CommandResult json = InDirectory(dir, "$Q --disk=" + disk + " --check --json");
  const CommandResult text = InDirectory(dir, "$Q --disk=" + disk + " --check");
  const ordered_json report = ParsedJson(json);
  const std::vector<std::string> findings = FindingsOf(report);
  EXPECT_EQ(json.status, text.status) << text.err;
  EXPECT_EQ("", text.err);
  std::istringstream lines(text.out);
  size_t count = 0;
  // The count goes up in the loop header, so the `continue` below still counts its line. A disk
  // without findings must therefore end with a count of 1, for its one "No problems found." line.
  for (std::string line; std::getline(lines, line); ++count) {
    if (findings.empty()) {
      EXPECT_EQ("No problems found.", line);
      continue;
    }
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    EXPECT_EQ(0u, line.rfind("disk 1 (d.img)", 0)) << line;
    // Surplus lines are not looked up, since an index past the end of the findings array is not
    // allowed on a const report. The comparison of the counts after the loop reports them.
    if (count < findings.size()) {
      EXPECT_NE(std::string::npos,
                line.find(report["findings"][count]["message"].get<std::string>()))
          << line;
    }
  }
  EXPECT_EQ(findings.empty() ? 1u : findings.size(), count) << text.out;
  *status = json.status;
  // The JSON run's status stands for both, as the two were compared above.
  return findings;
}

// A link back to the record it stands in: a chain that loops. No tool
// makes one on purpose; a damaged or hand-edited table does.
void LinkFirstRecordToItself(const std::filesystem::path& image) {
  const std::string mbr = SectorOf(image, 0);
  // Zero means that no extended partition was found: sector 0 holds the master boot record, so
  // none can start there.
  uint32_t extended = 0;
  for (int slot = 0; slot < kTableEntries; ++slot) {
    const PartitionEntry e =
        ReadPartitionEntry(TableEntry(reinterpret_cast<const uint8_t*>(mbr.data()), slot));
    if (e.systemId == kSystemIdExtended) extended = e.relativeSectors;
  }
  // In a void helper a failed ASSERT leaves only the helper. The test would go on with an
  // unpatched image, but it is already marked as failed.
  ASSERT_NE(0u, extended);
  const std::string bytes = SectorOf(image, extended);
  Sector ebr;
  std::copy(bytes.begin(), bytes.end(), ebr.begin());
  PartitionEntry link;
  link.systemId = kSystemIdExtended;
  // A link counts from the start of the extended partition, where the first record stands, so 0
  // leads back to that record. The count of 68 is one cylinder of 4 * 17 sectors, which keeps the
  // entry from being empty.
  link.relativeSectors = 0;
  link.sectorCount = 68;
  // Slot 1 of an extended boot record carries the link. Slot 0, the logical drive, stays as it
  // was, so the loop is the only change.
  WritePartitionEntry(link, TableEntry(ebr.data(), 1));
  ASSERT_TRUE(WriteImageSector(image, extended, ebr));
}

// Each case builds d.img with its script, patches it if needed, and hands it to Check. Findings
// are compared whole and in order, so an extra, a missing or a moved one fails. The partition at
// sector 17825792 shows how the numbers are chosen: even with 255 heads and 63 sectors, 16065 to a
// cylinder, it starts in cylinder 1109, past 1023.
TEST(DiskCheck, FixturesMadeByRealToolsGiveExactlyTheirFindings) {
  // One missing tool skips the whole test. qemu-img is not in this list because only the cases
  // marked needsQemuImg depend on it.
  for (const char* tool : {"sfdisk", "fdisk", "parted", "mkfs.fat", "mpartition", "wipefs"})
    if (!HasProgram(tool)) GTEST_SKIP() << tool << " is missing";
  struct Case {
    const char* name;
    std::string script;
    std::string disk;  // the --disk value
    std::vector<std::string> findings;
    // Runs after the script and before the check, for damage that no tool makes. Null leaves the
    // image as the script made it.
    void (*patch)(const std::filesystem::path&) = nullptr;
    bool needsQemuImg = false;
  } const kCases[] = {
      {"sfdisk, 1 MiB alignment",
       "truncate -s 64M d.img && printf 'label: dos\\n,10M,6,*\\n,,5\\n' | sfdisk -q d.img && "
       "printf ',5M,6\\n' | sfdisk -q -a d.img",
       "d.img",
       {"disk error geometry-mismatch", "master boot record error no-boot-code"}},
      {"fdisk, its defaults",
       "truncate -s 32M d.img && printf "
       "'n\\np\\n1\\n\\n+8M\\nn\\np\\n2\\n\\n\\nt\\n1\\n6\\na\\n1\\n"
       "w\\n' | fdisk d.img",
       "d.img",
       {"disk error geometry-mismatch", "master boot record error no-boot-code"}},
      {"parted, its defaults",
       "truncate -s 100M d.img && parted -s d.img mklabel msdos mkpart primary fat16 1MiB 50MiB "
       "mkpart extended 50MiB 100% mkpart logical fat16 51MiB 80MiB set 1 boot on",
       "d.img",
       // Its 4 heads of 32 sectors reach 64 of the 100 Mbytes: the BIOS
       // translation is used, for which every CHS value is wrong.
       {"disk error geometry-mismatch", "slot 1 warning lba-system-id",
        "slot 2 warning lba-system-id", "slot 1 warning active-not-dos"}},
      {"mtools, a partition ending mid-cylinder, geometry given",
       "echo \"drive c: file=\\\"$PWD/d.img\\\" partition=1\" > rc && export MTOOLSRC=$PWD/rc && "
       "truncate -s 21411840 d.img && mpartition -I c: && mpartition -c -t 615 -h 4 -s 17 -b 17 "
       "-l 20000 c: && mpartition -a c: && mformat -i d.img@@8704 -T 20000 -h 4 -s 17 -H 17 ::",
       "d.img,chs=615/4/17",
       {"master boot record error no-boot-code", "slot 1 warning fat-type-mismatch"}},
      {"mtools, a partition ending mid-cylinder, geometry from the size",
       "echo \"drive c: file=\\\"$PWD/d.img\\\" partition=1\" > rc && export MTOOLSRC=$PWD/rc && "
       "truncate -s 21411840 d.img && mpartition -I c: && mpartition -c -t 615 -h 4 -s 17 -b 17 "
       "-l 20000 c: && mpartition -a c: && mformat -i d.img@@8704 -T 20000 -h 4 -s 17 -H 17 ::",
       "d.img",
       {"disk error geometry-mismatch", "master boot record error no-boot-code",
        "slot 1 warning fat-type-mismatch", "slot 1 error bpb-geometry"}},
      {"mkfs.fat -g 16/63 on a partition QUELM made",
       Quelm615("/PRI:10") + " && fat 1 -F 12 -g 16/63",
       "d.img",
       {"slot 1 error bpb-geometry"}},
      {"mkfs.fat -h 63 on a partition QUELM made",
       Quelm615("/PRI:10") + " && fat 1 -F 12 -h 63",
       "d.img",
       {"slot 1 error bpb-hidden-sectors"}},
      {"mkfs.fat -F 16 on a FAT12 partition (01h) QUELM made",
       Quelm615("/PRI:10") + " && fat 1 -F 16",
       "d.img",
       {"slot 1 warning fat-type-mismatch"}},
      {"mkfs.fat -g 16/63 on a logical drive QUELM made",
       Quelm615("/PRI:5 /EXT:15 /LOG:10") + " && fat 5 -F 12 -g 16/63",
       "d.img",
       {"logical drive 1 warning bpb-geometry"}},
      {"sfdisk, an active partition past cylinder 1023",
       "truncate -s 10G d.img && printf 'label: "
       "dos\\nstart=17825792,size=204800,type=6,bootable\\n'"
       " | sfdisk -q d.img",
       "d.img",
       {"slot 1 error past-cylinder-1023", "disk note 504-mbyte-limit", "disk note past-bios-reach",
        "master boot record error no-boot-code"}},
      {"fdisk, two active partitions",
       Fdisk615(kTwoPartitions + "a\\n1\\na\\n2\\nw\\n") + " && $Q --disk=d.img /MBR",
       "d.img",
       {"master boot record error several-active"}},
      {"fdisk, no active partition",
       Fdisk615(kTwoPartitions + "w\\n") + " && $Q --disk=d.img /MBR",
       "d.img",
       {"master boot record warning no-active"}},
      {"wipefs, the signature of the master boot record erased",
       Fdisk615(kTwoPartitions + "a\\n1\\nw\\n") + " && wipefs -a -f d.img",
       "d.img",
       {"master boot record error no-signature"}},
      {"fdisk over a GPT disk, its header left",
       "truncate -s 21411840 d.img && printf 'label: gpt\\n,5M\\n' | sfdisk -q d.img && " +
           Fdisk615("o\\nn\\np\\n1\\n1\\n100\\nt\\n6\\na\\nw\\n", "--wipe=never") +
           " && $Q --disk=d.img /MBR",
       "d.img",
       {"sector 1 warning gpt-leftover"}},
      {"sfdisk, a GPT disk",
       "truncate -s 40M d.img && printf 'label: gpt\\n,10M\\n' | sfdisk -q d.img",
       "d.img",
       {"disk warning protected", "disk warning gpt"}},
      {"sfdisk --delete, a formatted partition's boot sector left",
       Fdisk615(kTwoPartitions + "a\\n1\\nw\\n") +
           " && fat 2 -F 12 && sfdisk -q --delete d.img 2 && "
           "$Q --disk=d.img /MBR",
       "d.img",
       {"sector 6800 note leftover-file-system"}},
      {"a chain that loops",
       Quelm615("/PRI:5 /EXT:10 /LOG:3"),
       "d.img",
       {"disk warning protected"},
       LinkFirstRecordToItself},
      {"qemu-img, a VHD whose footer chs= contradicts",
       "qemu-img create -q -f vpc -o subformat=fixed d.img 20M",
       "d.img,chs=300/4/17",
       {"disk warning geometry-mismatch", "master boot record note no-table"},
       nullptr,
       true},
  };
  const bool haveQemuImg = HasProgram("qemu-img");
  for (const Case& c : kCases) {
    if (c.needsQemuImg && !haveQemuImg) continue;
    SCOPED_TRACE(c.name);
    // A new directory for each case: the scripts all use the name d.img, and some tools would find
    // the labels of an earlier disk in it.
    ScopedTempDir dir;
    const CommandResult made = InDirectory(dir.path(), kHelpers + c.script);
    // A fixture that could not be made ends the test here, because findings on a half-made disk
    // would say nothing about the check.
    ASSERT_EQ(0, made.status) << made.out << made.err;
    if (c.patch != nullptr) c.patch(dir / "d.img");
    int status = -1;
    EXPECT_EQ(c.findings, Check(dir.path(), c.disk, &status));
    // Notes alone leave the exit code at 0; a warning or an error makes it 1. So "sector 6800 note
    // leftover-file-system" expects 0 and "sector 1 warning gpt-leftover" expects 1. The spaces
    // around the word limit the match to the severity field, away from codes such as no-table.
    const bool fails = std::any_of(c.findings.begin(), c.findings.end(), [](const std::string& f) {
      return f.find(" note ") == std::string::npos;
    });
    EXPECT_EQ(fails ? 1 : 0, status);
  }
}

// Whatever QUELM lays out, formatted or not, read with the geometry it was
// made with or with the one the table gives.
TEST(DiskCheck, NothingOnDisksQuelmMakes) {
  if (!HasProgram("sfdisk") || !HasProgram("mkfs.fat"))
    GTEST_SKIP() << "sfdisk or mkfs.fat missing";
  struct Case {
    const char* name;
    std::string script;
    // The geometry for the second of the two checks. Empty means that the disk is checked only
    // with the geometry the program works out itself.
    std::string chs;
    bool formatted = false;
  } const kCases[] = {
      {"615/4/17, two runs", Quelm615("/PRI:5 /EXT:10 /LOG:3") + " && $Q --disk=d.img 1 /LOG:2",
       "615/4/17"},
      {"100/16/63", "$Q --disk=d.img,chs=100/16/63,create 1 /PRI:10 /EXT:30 /LOG:10", "100/16/63"},
      {"977/5/17", "$Q --disk=d.img,chs=977/5/17,create 1 /PRI:20 /EXT:15 /LOG:5", "977/5/17"},
      {"1024/16/63, 504 Mbytes",
       "$Q --disk=d.img,chs=1024/16/63,create 1 /PRI:200 /EXT:300 /LOG:100", "1024/16/63"},
      {"the full-screen menus, a second logical drive",
       "truncate -s 20M d.img && $Q --disk=d.img 1 /PRI:5 /EXT:10 /LOG:5 && printf "
       "'1{Enter}3{Enter}{Enter}{Esc}{Esc}x' > k && $Q --disk=d.img --keys=k >/dev/null",
       ""},
      {"/MBR on a disk QUELM made", Quelm615("/PRI:10") + " && $Q --disk=d.img /MBR", "615/4/17"},
      {"formatted as DOS formats: hidden sectors of a logical drive from its record",
       Quelm615("/PRI:5 /EXT:15 /LOG:10") + " && fat 1 -F 12 && fat 5 -F 12 -h 17", "615/4/17",
       true},
      {"formatted by mkfs.fat: hidden sectors from the start of the disk",
       Quelm615("/PRI:5 /EXT:15 /LOG:10") + " && fat 1 -F 12 && fat 5 -F 12", "615/4/17", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const CommandResult made = InDirectory(dir.path(), kHelpers + c.script);
    ASSERT_EQ(0, made.status) << made.out << made.err;
    // Shows that both file systems are really there and recognized. Without this, an empty list of
    // findings could just mean that the check saw nothing to compare. Partition 5 of the fat
    // helper is the first logical drive, hence index 0.
    if (c.formatted) {
      const ordered_json disk =
          ParsedJson(InDirectory(dir.path(), "$Q --disk=d.img --json /STATUS"))["disks"][0];
      EXPECT_EQ("FAT12", disk["slots"][0]["fileSystem"]);
      EXPECT_EQ("FAT12", disk["logicalDrives"][0]["fileSystem"]);
    }
    for (const std::string& disk : {std::string("d.img"), "d.img,chs=" + c.chs}) {
      // An empty chs leaves "d.img,chs=", which names no geometry, so that round is dropped. A
      // real value ends in a digit.
      if (disk.back() == '=') continue;
      SCOPED_TRACE(disk);
      int status = -1;
      EXPECT_EQ(std::vector<std::string>{}, Check(dir.path(), disk, &status));
      EXPECT_EQ(0, status);
    }
  }
}

// Past 504 Mbytes a disk needs a BIOS that translates: said as a note, on
// QUELM's own disks too, and the check still passes.
TEST(DiskCheck, LargeDisksQuelmMakesNoteOnlyThe504MbyteLimit) {
  ScopedTempDir dir;
  // 1024 * 128 * 63 = 8257536 sectors, or 4032 Mbytes. The limit comes from 1024 cylinders of 16
  // heads and 63 sectors, 504 Mbytes, so this disk is eight times as large.
  ASSERT_EQ(0, InDirectory(dir.path(),
                           "$Q --disk=d.img,chs=1024/128/63,create 1 /PRI:2048 "
                           "/EXT:2000 /LOG:2000")
                   .status);
  int status = -1;
  // The disk is named without chs=, so the geometry must also come out right from the image
  // itself: the exact list leaves no room for a mismatch finding.
  EXPECT_EQ(std::vector<std::string>{"disk note 504-mbyte-limit"},
            Check(dir.path(), "d.img", &status));
  EXPECT_EQ(0, status);
}

}  // namespace
}  // namespace quelm
