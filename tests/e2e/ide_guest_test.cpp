// The geometry an IDE disk reports, seen from inside a real Linux guest:
// QEMU gives the guest an IDE disk of a chosen geometry, and a static quelm
// in the guest's initramfs asks the disk for it (ATA IDENTIFY DEVICE through
// SG_IO, as on a real CF card in a USB reader that passes the command on),
// reports it with --json and partitions the disk with chs=ata. The guest is
// Debian's kernel and busybox-static, unpacked by scripts/fetch-guest.sh;
// without them (or without QEMU or the static build) the test is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/test_support.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

constexpr int kCylinders = 615;
constexpr int kHeads = 4;
constexpr int kSectors = 17;
constexpr char kSwitches[] = "1 /PRI:5 /EXT:10 /LOG:4 /Q";

// The static build: this tree's, or another one's (a sanitized tree has
// none of its own) named by QUELM_STATIC_BINARY.
std::string StaticQuelm() {
  const char* other = std::getenv("QUELM_STATIC_BINARY");
  return other != nullptr && *other != '\0' ? other : QUELM_STATIC_BINARY;
}

fs::path GuestDir() {
  const char* dir = std::getenv("QUELM_GUEST_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path(QUELM_BUILD_DIR) / "guest";
}

// The kernel image under boot/ of the guest folder, or an empty path.
fs::path Kernel(const fs::path& guest) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(guest / "boot", ignored))
    if (entry.path().filename().string().rfind("vmlinuz-", 0) == 0) return entry.path();
  return {};
}

// The guest's /init: load the IDE disk's drivers, run quelm twice, each
// output between markers, and power off.
std::string InitScript() {
  return std::string(
             "#!/bin/busybox sh\n"
             "/bin/busybox --install -s /bin\n"
             "mount -t proc proc /proc; mount -t sysfs sysfs /sys\n"
             "mount -t devtmpfs devtmpfs /dev\n"
             "for m in scsi_common scsi_mod libata ata_piix crct10dif_common crc-t10dif "
             "crc64 crc64-rocksoft t10-pi sd_mod; do insmod /mod/$m.ko; done\n"
             "i=0; while [ ! -b /dev/sda ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); "
             "done\n"
             "echo @@json; /bin/quelm --disk=/dev/sda,chs=ata --json /STATUS; "
             "echo @@json-rc=$?\n"
             "/bin/quelm --disk=/dev/sda,chs=ata ") +
         kSwitches +
         "; echo @@switches-rc=$?\n"
         "sync; poweroff -f\n";
}

bool BuildInitramfs(const fs::path& guest, const ScopedTempDir& dir, fs::path* initrd,
                    std::string* why) {
  const fs::path root = dir / "root";
  for (const char* sub : {"bin", "mod", "proc", "sys", "dev"}) fs::create_directories(root / sub);
  fs::copy_file(guest / "bin" / "busybox", root / "bin" / "busybox");
  for (const auto& entry : fs::recursive_directory_iterator(guest / "lib"))
    if (entry.path().extension() == ".ko")
      fs::copy_file(entry.path(), root / "mod" / entry.path().filename());
  // Stripped, the binary is a tenth of its size: the initramfs packs fast.
  const CommandResult strip = RunCommand("strip -o " + ShellQuoted((root / "bin/quelm").string()) +
                                         " " + ShellQuoted(StaticQuelm()));
  if (strip.status != 0) fs::copy_file(StaticQuelm(), root / "bin" / "quelm");
  std::ofstream(root / "init") << InitScript();
  fs::permissions(root / "init", fs::perms::owner_all, fs::perm_options::add);
  *initrd = dir / "initrd.gz";
  const CommandResult pack = RunCommand("cd " + ShellQuoted(root.string()) +
                                        " && find . | ./bin/busybox cpio -o -H newc -R 0:0 "
                                        "2>/dev/null | gzip -1 > " +
                                        ShellQuoted(initrd->string()));
  *why = pack.err;
  return pack.status == 0;
}

// The text between "@@NAME" and the next marker line.
std::string Between(const std::string& serial, const std::string& name) {
  const size_t start = serial.find("@@" + name + "\n");
  if (start == std::string::npos) return "";
  const size_t from = start + name.size() + 3;
  const size_t end = serial.find("@@", from);
  return serial.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

TEST(IdeGuest, TheDiskReportsItsGeometryAndChsAtaPartitionsWithIt) {
  const fs::path guest = GuestDir();
  const fs::path kernel = Kernel(guest);
  if (kernel.empty() || !fs::exists(guest / "bin" / "busybox"))
    GTEST_SKIP() << "no guest kernel in " << guest << " (run scripts/fetch-guest.sh)";
  if (!HasProgram("qemu-system-x86_64")) GTEST_SKIP() << "qemu-system-x86_64 not installed";
  if (StaticQuelm().empty() || !fs::exists(StaticQuelm()))
    GTEST_SKIP() << "no static quelm build (the quelm_static target of a plain build)";
  ScopedTempDir dir;
  fs::path initrd;
  std::string why;
  ASSERT_TRUE(BuildInitramfs(guest, dir, &initrd, &why)) << why;
  const fs::path image = dir / "ide.img";
  MakeBlankImage(image, uint64_t{kCylinders} * kHeads * kSectors * kSectorSize);

  const auto started = std::chrono::steady_clock::now();
  const fs::path serial = dir / "serial.txt";
  // TCG only: the guest is small, and KVM is not there on every machine.
  const CommandResult qemu =
      RunCommand("timeout 90 qemu-system-x86_64 -kernel " + ShellQuoted(kernel.string()) +
                 " -initrd " + ShellQuoted(initrd.string()) +
                 " -append 'console=ttyS0 panic=-1 quiet' -nographic -no-reboot -m 256 -nic none"
                 " -drive if=none,id=d0,format=raw,file=" +
                 ShellQuoted(image.string()) +
                 " -device ide-hd,drive=d0,bus=ide.0,cyls=" + std::to_string(kCylinders) +
                 ",heads=" + std::to_string(kHeads) + ",secs=" + std::to_string(kSectors) +
                 " </dev/null >" + ShellQuoted(serial.string()) + " 2>&1");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string out = FileBytes(serial);
  std::erase(out, '\r');
  ASSERT_EQ(0, qemu.status) << "QEMU did not power off in time (" << seconds << " s):\n" << out;
  RecordProperty("guest_seconds", std::to_string(seconds));

  ASSERT_NE(std::string::npos, out.find("@@json-rc=0")) << out;
  const std::string text = Between(out, "json");
  const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << text;
  const nlohmann::json& disk = report["disks"][0];
  EXPECT_EQ("block-device", disk["kind"]);
  const nlohmann::json expected = {
      {"cylinders", kCylinders}, {"heads", kHeads}, {"sectorsPerTrack", kSectors}};
  EXPECT_EQ(expected["heads"], disk["geometry"]["heads"]) << disk.dump();
  EXPECT_EQ("ata", disk["geometry"]["source"]);
  EXPECT_EQ(kCylinders, disk["geometry"]["cylinders"]);
  EXPECT_EQ(kSectors, disk["geometry"]["sectorsPerTrack"]);
  const nlohmann::json& ata = disk["geometries"]["ata"];
  EXPECT_EQ(kCylinders, ata["cylinders"]) << ata.dump();
  EXPECT_EQ(kHeads, ata["heads"]);
  EXPECT_EQ(kSectors, ata["sectorsPerTrack"]);
  EXPECT_EQ("ata-identify", ata["source"]);
  // The size translation would have given another geometry: the answer
  // came from the drive.
  EXPECT_NE(kHeads, disk["geometries"]["translation"]["heads"]);
  ASSERT_NE(std::string::npos, out.find("@@switches-rc=0")) << out;

  // The same switches on an image with that chs= make the same disk.
  const fs::path reference = dir / "reference.img";
  MakeBlankImage(reference, uint64_t{kCylinders} * kHeads * kSectors * kSectorSize);
  const std::string chs =
      std::to_string(kCylinders) + "/" + std::to_string(kHeads) + "/" + std::to_string(kSectors);
  ASSERT_EQ(0, RunCommand(QuelmCommand("--disk=" + ShellQuoted(reference.string()) + ",chs=" + chs +
                                       " " + kSwitches))
                   .status);
  EXPECT_EQ(NonZeroSectors(reference), NonZeroSectors(image));
  EXPECT_FALSE(NonZeroSectors(image).empty());
}

}  // namespace
}  // namespace quelm
