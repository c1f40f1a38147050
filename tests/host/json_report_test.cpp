// The --json report of the real binary: every start, size and type as
// sfdisk --json reads them, on disks QUELM, sfdisk, fdisk and parted made;
// the documented field names; and text from a disk that stays valid JSON.
#include "host/report/json_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/host/report_support.h"

namespace quelm {
namespace {

using nlohmann::ordered_json;

// One partition as both tools describe it: start and size in sectors, type as hexadecimal text
// without a prefix, such as "6".
struct Extent {
  uint64_t start = 0;
  uint64_t size = 0;
  std::string type;
  bool operator==(const Extent& o) const {
    return start == o.start && size == o.size && type == o.type;
  }
};

// Lets a failed comparison print the values instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Extent& e) {
  return os << "{" << e.start << ", " << e.size << ", " << e.type << "}";
}

// sfdisk's partitions in its order: slots, then logical partitions 5, 6...
std::vector<Extent> SfdiskExtents(const std::filesystem::path& dir, bool primariesOnly) {
  const ordered_json j = ParsedJson(InDirectory(dir, "sfdisk --json d.img"));
  std::vector<Extent> out;
  for (const ordered_json& p : j["partitiontable"]["partitions"]) {
    const std::string node = p["node"];
    // The partition number follows the image name in the node, so "d.img5" gives 5. The four slots
    // are 1 to 4, and anything above is a logical partition.
    if (primariesOnly && std::stoi(node.substr(node.find(".img") + 4)) > 4) continue;
    out.push_back({p["start"], p["size"], p["type"]});
  }
  return out;
}

// Gives the list in the order of SfdiskExtents, slots first and then logical drives, since the two
// vectors are compared element by element.
std::vector<Extent> QuelmExtents(const ordered_json& disk) {
  std::vector<Extent> out;
  // The report lists empty slots too, with system id 0, while sfdisk leaves them out; without this
  // test the lists would never match.
  for (const ordered_json& s : disk["slots"])
    if (s["systemId"] != 0) out.push_back({s["start"], s["size"], s["type"]});
  for (const ordered_json& d : disk["logicalDrives"])
    out.push_back({d["start"], d["size"], d["type"]});
  return out;
}

// Each disk as its maker lays it out by default, and QUELM's own.
TEST(JsonReport, AgreesWithSfdiskOnEveryStartSizeAndType) {
  for (const char* tool : {"sfdisk", "fdisk", "parted"})
    if (!HasProgram(tool)) GTEST_SKIP() << tool << " is missing";
  struct Case {
    const char* maker;
    const char* script;
    // The extended partition counts as one: the sfdisk row makes two primaries, one extended and
    // three logical partitions, so 6. The number is given here so that two lists that are short in
    // the same way cannot pass as equal.
    size_t partitions;
    // parted's default extended partition (0Fh) is one this DOS and QUELM
    // do not follow: only its slots are compared.
    bool primariesOnly = false;
  } const kCases[] = {
      {"QUELM, 615/4/17",
       "$Q --disk=d.img,chs=615/4/17,create 1 /PRI:5 /EXT:100 /LOG:3 && $Q --disk=d.img 1 "
       "/LOG:2 && $Q --disk=d.img 1 /LOG:100",
       5},
      {"QUELM, 1024/64/63",
       "$Q --disk=d.img,chs=1024/64/63,create 1 /PRI:300 /EXT:900 /LOG:200 && $Q --disk=d.img "
       "1 /LOG:100",
       4},
      {"sfdisk, 1 MiB",
       "truncate -s 64M d.img && printf 'label: dos\\n,10M,6,*\\n,10M,c\\n,,5\\n' | sfdisk -q "
       "d.img && printf ',5M,6\\n,5M,83\\n,,e\\n' | sfdisk -q -a d.img",
       6},
      {"fdisk, its defaults",
       "truncate -s 32M d.img && printf 'n\\np\\n1\\n\\n+8M\\nn\\ne\\n2\\n\\n\\nn\\n\\n+4M\\nn\\n"
       "\\n\\nt\\n1\\n6\\nt\\n5\\n6\\na\\n1\\nw\\n' | fdisk d.img",
       4},
      {"fdisk, DOS cylinders of 615/4/17",
       "truncate -s 21411840 d.img && printf 'n\\np\\n1\\n1\\n100\\nt\\n6\\na\\nn\\ne\\n2\\n101\\n"
       "615\\nn\\nl\\n101\\n300\\nt\\n5\\n6\\nw\\n' | fdisk -c=dos -u=cylinders -C 615 -H 4 -S "
       "17 d.img",
       3},
      {"parted, LBA off",
       "truncate -s 100M d.img && parted -s d.img mklabel msdos mkpart primary fat16 1MiB 30MiB "
       "mkpart extended 30MiB 100% mkpart logical fat16 31MiB 60MiB mkpart logical fat16 61MiB "
       "100% set 1 boot on set 1 lba off set 2 lba off set 5 lba off set 6 lba off",
       4},
      {"parted, its defaults",
       "truncate -s 100M d.img && parted -s d.img mklabel msdos mkpart primary fat16 1MiB 50MiB "
       "mkpart extended 50MiB 100% mkpart logical fat16 51MiB 80MiB set 1 boot on",
       2, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.maker);
    // A new directory for each row, so that every script starts without a d.img.
    ScopedTempDir dir;
    const CommandResult made = InDirectory(dir.path(), c.script);
    ASSERT_EQ(0, made.status) << made.err;
    // No chs= here, whichever tool made the disk: the program has to find the geometry itself.
    const CommandResult r = InDirectory(dir.path(), "$Q --disk=d.img --json /STATUS");
    ASSERT_EQ(0, r.status) << r.err;
    const ordered_json report = ParsedJson(r);
    ASSERT_EQ(1u, report["disks"].size());
    const std::vector<Extent> quelm = QuelmExtents(report["disks"][0]);
    EXPECT_EQ(c.partitions, quelm.size());
    EXPECT_EQ(SfdiskExtents(dir.path(), c.primariesOnly), quelm);
    // The sfdisk side left the logical partitions out, so this checks separately that QUELM lists
    // none.
    if (c.primariesOnly) {
      EXPECT_TRUE(report["disks"][0]["logicalDrives"].empty());
    }
  }
}

// The names come in the order of the report because ordered_json keeps it; the plain json type
// would sort them and the order could not be tested.
std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The names the README lists, in its order: scripts rely on them.
TEST(JsonReport, FieldNamesAreTheDocumentedOnes) {
  ScopedTempDir dir;
  ASSERT_EQ(0, InDirectory(dir.path(),
                           "$Q --disk=d.img,chs=615/4/17,create 1 /PRI:5 /EXT:10 "
                           "/LOG:3")
                   .status);
  // Reads the disk in a second run, with --check as well, and without the chs= that made it.
  const CommandResult r = InDirectory(dir.path(), "$Q --disk=d.img --json --check /STATUS");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const ordered_json report = ParsedJson(r);
  EXPECT_EQ((std::vector<std::string>{"disks", "findings"}), Keys(report));
  const ordered_json& disk = report["disks"][0];
  EXPECT_EQ((std::vector<std::string>{"disk", "path", "kind", "sectors", "mbytes", "geometry",
                                      "geometries", "usable", "protection", "contents", "masterBootRecord",
                                      "slots", "logicalDrives", "extendedBootRecords", "freeSpace",
                                      "logicalDriveFreeSpace"}),
            Keys(disk));
  EXPECT_EQ((std::vector<std::string>{"cylinders", "heads", "sectorsPerTrack", "source"}),
            Keys(disk["geometry"]));
  EXPECT_EQ((std::vector<std::string>{"chs", "vhdFooter", "vmdkDescriptor", "table",
                                      "translation", "ata"}),
            Keys(disk["geometries"]));
  EXPECT_EQ((std::vector<std::string>{"signature", "bootCode"}), Keys(disk["masterBootRecord"]));
  // The fields that slots and logical drives share. Each kind puts its own before them: the slot
  // number, or the drive number and the sector of its boot record.
  const std::vector<std::string> entry = {
      "start",         "size",        "type",        "systemId",        "systemName",  "bootable",
      "bootIndicator", "startChs",    "endChs",      "relativeSectors", "sectorCount", "mbytes",
      "percent",       "driveLetter", "volumeLabel", "fileSystem"};
  std::vector<std::string> slot = {"slot"};
  slot.insert(slot.end(), entry.begin(), entry.end());
  std::vector<std::string> drive = {"number", "bootRecordSector"};
  drive.insert(drive.end(), entry.begin(), entry.end());
  // All four slots are listed, used or not, and an empty one has the same fields as the others.
  ASSERT_EQ(4u, disk["slots"].size());
  for (const ordered_json& s : disk["slots"]) EXPECT_EQ(slot, Keys(s));
  // The size is asserted before the first element is used, because indexing a const json array
  // past its end is undefined.
  ASSERT_EQ(1u, disk["logicalDrives"].size());
  EXPECT_EQ(drive, Keys(disk["logicalDrives"][0]));
  EXPECT_EQ((std::vector<std::string>{"cylinder", "head", "sector"}),
            Keys(disk["slots"][0]["startChs"]));
  ASSERT_EQ(1u, disk["extendedBootRecords"].size());
  EXPECT_EQ((std::vector<std::string>{"sector", "logicalDrive", "link"}),
            Keys(disk["extendedBootRecords"][0]));
  // The extended partition was asked for with 10 and its drive with 3, which leaves one free
  // range.
  ASSERT_EQ(1u, disk["logicalDriveFreeSpace"].size());
  EXPECT_EQ(
      (std::vector<std::string>{"startCylinder", "endCylinder", "cylinders", "mbytes", "percent"}),
      Keys(disk["logicalDriveFreeSpace"][0]));

  // What QUELM made, in numbers and the names the program shows.
  EXPECT_EQ("raw", disk["kind"]);
  // The second run was given no geometry, so it comes from the partition table.
  EXPECT_EQ("table", disk["geometry"]["source"]);
  // 615 * 4 * 17 sectors.
  EXPECT_EQ(41820, disk["sectors"]);
  EXPECT_EQ("ours", disk["masterBootRecord"]["bootCode"]);
  const ordered_json& first = disk["slots"][0];
  // The partition starts on the second head, after the 17 sectors of the first track: (0 * 4 + 1)
  // * 17 + 0 = 17, which is the cylinder 0, head 1, sector 1 checked below.
  EXPECT_EQ(17, first["start"]);
  EXPECT_EQ("1", first["type"]);
  EXPECT_EQ("PRI DOS", first["systemName"]);
  EXPECT_EQ(true, first["bootable"]);
  EXPECT_EQ("C", first["driveLetter"]);
  EXPECT_EQ((ordered_json{{"cylinder", 0}, {"head", 1}, {"sector", 1}}), first["startChs"]);
  EXPECT_EQ("EXT DOS", disk["slots"][1]["systemName"]);
  // The last slot is empty: its name is null, not an empty string.
  EXPECT_TRUE(disk["slots"][3]["systemName"].is_null());
  const ordered_json& logical = disk["logicalDrives"][0];
  EXPECT_EQ("D", logical["driveLetter"]);
  EXPECT_EQ(17, logical["relativeSectors"]);
  // The relative sectors of a logical drive count from its own boot record and not from the start
  // of the disk.
  EXPECT_EQ(logical["bootRecordSector"].get<uint64_t>() + 17, logical["start"].get<uint64_t>());
  EXPECT_EQ(logical["bootRecordSector"], disk["extendedBootRecords"][0]["sector"]);
  EXPECT_EQ(1, disk["extendedBootRecords"][0]["logicalDrive"]);
  // There is only one logical drive, so its boot record links to no other.
  EXPECT_TRUE(disk["extendedBootRecords"][0]["link"].is_null());
  EXPECT_TRUE(report["findings"].empty());
}

// A volume label is any 11 bytes on the disk: quotes, backslashes and
// control bytes come out escaped, code page 437 letters as Unicode, and a
// path that is not UTF-8 is still a string.
TEST(JsonReport, LabelWithControlBytesOrQuotesStaysValidJson) {
  if (!HasProgram("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is missing";
  ScopedTempDir dir;
  // A quote, a backslash and the byte FFh, which never occurs in UTF-8.
  const std::string image = "d\"\\\xff.img";
  ASSERT_EQ(0, InDirectory(dir.path(), "$Q --disk=" + ShellQuoted(image) +
                                           ",chs=615/4/17,create 1 /PRI:10 && mkfs.fat -F 12 -n "
                                           "PLAIN --offset=17 -g 4/17 -h 17 --mbr=n " +
                                           ShellQuoted(image) + " 10000")
                   .status);
  // The label entry mkfs.fat writes first in the root directory, and the
  // file-system type of the boot sector, both rewritten byte by byte.
  const std::filesystem::path path = dir / image;
  // The partition starts at sector 17, and its boot sector says where the root directory is.
  std::string boot = SectorOf(path, 17);
  // Two-byte numbers in a FAT boot sector have the low byte first. The casts matter because a char
  // may be signed, and a byte from 80h up would otherwise turn negative.
  const unsigned reserved = static_cast<uint8_t>(boot[14]) | static_cast<uint8_t>(boot[15]) << 8;
  const unsigned perFat = static_cast<uint8_t>(boot[22]) | static_cast<uint8_t>(boot[23]) << 8;
  // The root directory follows the reserved sectors and all copies of the FAT. With 1 reserved
  // sector and 2 copies of 8 sectors it would be at 17 + 1 + 16 = 34.
  const uint32_t root = 17 + reserved + static_cast<uint8_t>(boot[16]) * perFat;
  std::string directory = SectorOf(path, root);
  // Byte 11 of a directory entry holds its attributes, and 08h marks the volume label. This has to
  // hold before the name is overwritten.
  ASSERT_EQ(0x08, directory[11]) << "no label entry first";
  // Exactly 11 bytes replace 11, two spaces at the end included, so the attribute byte and all
  // after it stay in place.
  directory.replace(0, 11, "\"Q\\\x01\x1b\x7f\x82\"}  ", 11);
  // The literal is in two parts because a hexadecimal escape takes in every hex digit that
  // follows: joined, the F and A of FAT12 would become part of the 07.
  boot.replace(54, 8,
               "\"\x07"
               "FAT12 ",
               8);
  Sector s;
  std::copy(directory.begin(), directory.end(), s.begin());
  ASSERT_TRUE(WriteImageSector(path, root, s));
  std::copy(boot.begin(), boot.end(), s.begin());
  ASSERT_TRUE(WriteImageSector(path, 17, s));

  const CommandResult r =
      InDirectory(dir.path(), "$Q --disk=" + ShellQuoted(image) + " --json /STATUS");
  ASSERT_EQ(0, r.status) << r.err;
  const ordered_json report = ParsedJson(r);
  const ordered_json& slot = report["disks"][0]["slots"][0];
  // After parsing, the label is back to its characters: the padding spaces are gone, and 82h of
  // code page 437 has become the two UTF-8 bytes of e acute.
  EXPECT_EQ("\"Q\\\x01\x1b\x7f\xc3\xa9\"}", slot["volumeLabel"]);
  EXPECT_EQ(
      "\"\x07"
      "FAT12",
      slot["fileSystem"]);
  // The byte FFh comes out as U+FFFD, the replacement character, which is EF BF BD in UTF-8.
  EXPECT_EQ("d\"\\\xef\xbf\xbd.img", report["disks"][0]["path"]);
  // Looks at the raw output, because the parsed strings above no longer show how the control bytes
  // were written.
  EXPECT_NE(std::string::npos, r.out.find("\\u0001\\u001b"));
}

}  // namespace
}  // namespace quelm
