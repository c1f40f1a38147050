// What libblkid finds on disks other tools made: the ones that hold another
// kind of label or a file system on the whole disk are foreign and named;
// a DOS table, also one whose partitions hold file systems, is not.
#include "host/images/disk_contents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/images/host_image.h"
#include "host/images/image_table.h"
#include "tests/foreign_labels.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// A data file, not a program, so the case that needs it looks for the file instead of calling
// HasProgram.
constexpr char kIsohybridMbr[] = "/usr/lib/ISOLINUX/isohdpfx.bin";

// Probes the whole file, from offset 0 to its size, through a read-only descriptor. A failed open
// and a failed probe both come back as false, and the text in `why` is dropped.
bool Probe(const std::filesystem::path& image, DiskContents* out) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  OwnedFd owned(fd);
  std::string why;
  return ProbeDiskContents(fd, 0, std::filesystem::file_size(image), out, &why);
}

// The table type and the description are checked apart because they answer different questions. An
// isohybrid image and a plain DOS disk both give "dos", but only the first has a description and
// counts as foreign.
TEST(DiskContents, ImagesOtherToolsMakeAreNamedByWhatTheyHold) {
  struct Case {
    const char* name;
    const char* script;  // makes d.img in the test's directory
    const char* table;   // the first partition table found
    const char* holds;   // empty: not foreign
    // Null runs the case without asking. Otherwise it is a program to look for, except
    // "isohybrid", which stands for the file at kIsohybridMbr.
    const char* needs = nullptr;
  };
  const Case kCases[] = {
      {"mkfs.fat superfloppy", "truncate -s 32M d.img && mkfs.fat -F 16 d.img", "",
       "a FAT16 file system"},
      {"mkfs.fat FAT12 superfloppy", "truncate -s 4M d.img && mkfs.fat -F 12 d.img", "",
       "a FAT12 file system"},
      {"sfdisk DOS table, FAT inside",
       "truncate -s 32M d.img && echo 'start=2048,size=20480,type=6' | sfdisk -q d.img && "
       "mkfs.fat -F 16 --offset=2048 d.img 10240",
       "dos", ""},
      {"a BSD label on the whole disk", "truncate -s 8M d.img", "bsd", "a BSD disk label"},
      {"a BSD slice inside a DOS partition",
       "truncate -s 16M d.img && echo 'start=63,size=16000,type=a5' | sfdisk -q d.img", "dos", ""},
      {"blank", "truncate -s 8M d.img", "", ""},
      {"sgdisk GPT", "truncate -s 64M d.img && sgdisk -n1:2048:+10M -t1:0700 -n2:0:+10M d.img",
       "gpt", "a GPT partition table", "sgdisk"},
      {"sgdisk hybrid",
       "truncate -s 64M d.img && sgdisk -n1:2048:+10M -t1:0700 -n2:0:+10M -t2:0700 "
       "-n3:0:+20M -t3:8300 d.img && sgdisk -h 1:2 d.img",
       "gpt", "a GPT partition table with a hybrid MBR", "sgdisk"},
      {"xorriso ISO 9660", "mkdir t && echo a > t/a && xorriso -as mkisofs -quiet -o d.img t", "",
       "an ISO 9660 file system", "xorriso"},
      {"xorriso isohybrid",
       "mkdir -p t/b && cp /usr/lib/ISOLINUX/isolinux.bin t/b/ && xorriso -as mkisofs -quiet "
       "-o d.img -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -b b/isolinux.bin -c b/boot.cat "
       "-no-emul-boot -boot-load-size 4 -boot-info-table t",
       "dos", "an isohybrid ISO 9660 image", "isohybrid"},
      {"fdisk Sun", "truncate -s 8M d.img && printf 's\\nw\\n' | fdisk d.img", "sun",
       "a Sun disk label"},
      {"fdisk SGI", "truncate -s 8M d.img && printf 'G\\nw\\n' | fdisk d.img", "sgi",
       "an SGI disk label"},
      {"Atari root sector", "truncate -s 8M d.img", "atari", "an Atari partition table"},
      {"mkfs.ext4", "truncate -s 16M d.img && mkfs.ext4 -q d.img", "", "an ext4 file system",
       "mkfs.ext4"},
      {"mkswap", "truncate -s 16M d.img && mkswap d.img", "", "a Linux swap area"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needs != nullptr) {
      const std::string needs = c.needs;
      if (needs == "isohybrid" ? !std::filesystem::exists(kIsohybridMbr) : !HasProgram(needs)) {
        std::printf("skipped %s: %s is not installed\n", c.name, c.needs);
        // Only this case is left out; the others still run, and the printed line tells which one
        // was not tested.
        continue;
      }
    }
    ScopedTempDir dir;
    // The parentheses make the script one group, so the cd guards all of it and the redirection
    // covers every command in it.
    const CommandResult made = RunCommand("cd " + ShellQuoted(dir.path().string()) + " && (" +
                                          c.script + ") >/dev/null 2>&1");
    ASSERT_EQ(0, made.status) << made.err;
    const auto image = dir / "d.img";
    // The scripts of the Atari and BSD cases leave these labels out, so they are written here. The
    // cases are picked by name: one renamed in the table must be renamed here too, or it gets no
    // label. 16384 is the 8 MiB image in sectors of 512 bytes.
    if (std::string(c.name) == "Atari root sector")
      ASSERT_TRUE(labels::WriteAtariRootSector(image, 16384));
    // The same start and size as the partition in the script, so the label lies inside the DOS
    // partition and the disk must not count as foreign.
    if (std::string(c.name) == "a BSD slice inside a DOS partition")
      ASSERT_TRUE(labels::WriteBsdLabel(image, 63, 16000));
    if (std::string(c.name) == "a BSD label on the whole disk")
      ASSERT_TRUE(labels::WriteBsdLabel(image, 0, 16384));
    DiskContents contents;
    ASSERT_TRUE(Probe(image, &contents));
    EXPECT_EQ(c.table, contents.PartitionTable());
    EXPECT_EQ(c.holds, contents.Description());
    // Foreign and described go together: a disk is foreign exactly when there is a text to name it
    // by.
    EXPECT_EQ(std::string(c.holds).empty(), !contents.Foreign());
  }
}

// Every mark of a FAT boot sector is found, so that --wipe clears them all:
// the jump, the type string and the signature.
TEST(DiskContents, EveryMarkOfASuperfloppyIsFound) {
  ScopedTempDir dir;
  ASSERT_EQ(0, RunCommand("cd " + ShellQuoted(dir.path().string()) +
                          " && truncate -s 32M d.img && mkfs.fat -F 16 d.img >/dev/null")
                   .status);
  DiskContents contents;
  ASSERT_TRUE(Probe(dir / "d.img", &contents));
  // Each mark becomes "type@offset+length", so one comparison pins the number, the order and the
  // extent of the marks. "vfat@54+8" is the type string in bytes 54 to 61, and "vfat@510+2" the
  // last two bytes of the sector.
  std::string marks;
  for (const DiskSignature& s : contents.signatures)
    marks += s.type + "@" + std::to_string(s.offset) + "+" + std::to_string(s.length) + " ";
  EXPECT_EQ("vfat@54+8 vfat@0+1 vfat@510+2 ", marks);
}

// An image read through its format (here a dynamic VHD) is probed over the
// disk's first and last mebibyte, and gives what the raw disk gives.
TEST(DiskContents, AnImageReadThroughItsFormatGivesTheSame) {
  if (!HasProgram("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  ScopedTempDir dir;
  ASSERT_EQ(0, RunCommand("cd " + ShellQuoted(dir.path().string()) +
                          " && truncate -s 32M d.img && mkfs.fat -F 16 d.img >/dev/null && "
                          "qemu-img convert -O vpc d.img d.vhd")
                   .status);
  ImageFile file;
  file.path = (dir / "d.vhd").string();
  file.fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  // Checked before OwnedFd takes the descriptor, so a failed open ends the test without handing
  // over -1.
  ASSERT_GE(file.fd, 0);
  OwnedFd owned(file.fd);
  file.readOnly = true;
  // The size of the VHD file itself, not of the 32 MiB disk it describes.
  file.bytes = std::filesystem::file_size(file.path);
  // Declared after `owned`, so it is destroyed first, while the descriptor it was opened from is
  // still held.
  OpenedImage opened;
  HostError error;
  ASSERT_TRUE(OpenImageBackend(&file, &opened, &error)) << error.message;
  DiskContents contents;
  std::string why;
  ASSERT_TRUE(ProbeImageContents(*opened.backend, &contents, &why)) << why;
  // The same text as the raw FAT16 superfloppy gives in the table above, made there with the same
  // mkfs.fat command.
  EXPECT_EQ("a FAT16 file system", contents.Description());
}

}  // namespace
}  // namespace quelm
