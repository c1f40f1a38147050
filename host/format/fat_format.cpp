#include "host/format/fat_format.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "formats/boot_record.h"
#include "formats/fat.h"

extern char** environ;

namespace quelm {

namespace {

constexpr size_t kMaxLabel = 11;
constexpr int kMaxChainRecords = 64;
constexpr size_t kMaxMessage = 2000;

std::string Where(const FormatTarget& t) {
  return std::string(t.logical ? "the logical drive" : "the DOS partition") + " of disk " +
         std::to_string(t.disk + 1) + " at sector " + std::to_string(t.firstSector);
}

// The DOS volumes a disk's table holds now, walked by relative sectors as
// DOS walks it: (first sector, count, system id).
struct Volume {
  uint64_t first;
  uint32_t count;
  uint8_t systemId;
};

bool ReadSector(LbaReader& disks, int disk, uint64_t lba, Sector* s) {
  return lba < disks.SectorCount(disk) && disks.ReadLba(disk, lba, s->data()) &&
         HasBootSignature(s->data());
}

std::vector<Volume> VolumesOnDisk(LbaReader& disks, int disk) {
  std::vector<Volume> found;
  Sector mbr{};
  if (!ReadSector(disks, disk, 0, &mbr)) return found;
  for (int i = 0; i < kTableEntries; ++i) {
    const PartitionEntry e = ReadPartitionEntry(TableEntry(mbr.data(), i));
    if (IsDosSystemId(e.systemId)) found.push_back({e.relativeSectors, e.sectorCount, e.systemId});
    if (e.systemId != kSystemIdExtended) continue;
    uint64_t record = e.relativeSectors;
    std::set<uint64_t> seen;
    for (int n = 0; n < kMaxChainRecords && seen.insert(record).second; ++n) {
      Sector ebr{};
      if (!ReadSector(disks, disk, record, &ebr)) break;
      uint64_t next = 0;
      for (int k = 0; k < kTableEntries; ++k) {
        const PartitionEntry l = ReadPartitionEntry(TableEntry(ebr.data(), k));
        if (l.systemId == kSystemIdExtended && next == 0)
          next = e.relativeSectors + static_cast<uint64_t>(l.relativeSectors);
        else if (IsDosSystemId(l.systemId))
          found.push_back({record + l.relativeSectors, l.sectorCount, l.systemId});
      }
      if (next == 0) break;
      record = next;
    }
  }
  return found;
}

bool TableHolds(LbaReader& disks, const FormatTarget& t) {
  for (const Volume& v : VolumesOnDisk(disks, t.disk))
    if (v.first == t.firstSector && v.count == t.sectorCount && v.systemId == t.systemId)
      return true;
  return false;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Runs `argv` (argv[0] the program's path) without a shell, with nothing on
// its standard input and output; its standard error is kept for a failure.
bool Run(const std::vector<std::string>& argv, std::string* failure) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *failure = std::string("no pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    *failure = std::string("fork failed: ") + std::strerror(errno);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    dup2(pipeFds[1], 2);
    execv(args[0], args.data());
    const char message[] = "cannot be started\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(127);
  }
  close(pipeFds[1]);
  std::string err;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (err.size() < kMaxMessage) err.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // Its message, on one line, without the version banner it prints first.
  std::string text;
  for (char c : err) text += (c == '\n' || c == '\r') ? ' ' : c;
  const std::string banner = "mkfs.fat ";
  if (text.compare(0, banner.size(), banner) == 0 && text.find(')') != std::string::npos)
    text = text.substr(text.find(')') + 1);
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  *failure = "mkfs.fat " +
             (WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                : std::string("was killed")) +
             (text.empty() ? "" : " (" + text + ")");
  return false;
}

std::vector<std::string> MkfsArguments(const FormatTarget& t, const FormatSettings& s,
                                       const std::string& staging) {
  std::vector<std::string> argv = {s.mkfsFat,
                                   "-F",
                                   t.systemId == kSystemIdFat12 ? "12" : "16",
                                   "-M",
                                   "0xF8",
                                   "-g",
                                   std::to_string(t.heads) + "/" + std::to_string(t.sectorsPerTrack),
                                   "-h",
                                   std::to_string(t.hiddenSectors),
                                   "--offset=" + std::to_string(t.firstSector),
                                   "--mbr=n"};
  if (!s.label.empty()) {
    argv.push_back("-n");
    argv.push_back(s.label);
  }
  // No size: the staging file ends where the volume ends, so mkfs.fat takes
  // every sector of it, an odd count too.
  argv.push_back(staging);
  return argv;
}

// The sectors of the volume that mkfs.fat wrote in the staging file: the
// boot sector, the FATs and the root directory, and any other data it left.
bool WrittenSectors(int fd, const FormatTarget& t, std::vector<uint32_t>* sectors,
                    std::string* failure) {
  Sector boot{};
  const off_t base = static_cast<off_t>(t.firstSector) * kSectorSize;
  FatBootSector fat;
  if (pread(fd, boot.data(), kSectorSize, base) != static_cast<ssize_t>(kSectorSize) ||
      !DecodeFatBootSector(boot.data(), &fat)) {
    *failure = "mkfs.fat left no FAT boot sector";
    return false;
  }
  const uint64_t system = FatDataStart(fat);
  std::set<uint32_t> wanted;
  for (uint64_t i = 0; i < system && i < t.sectorCount; ++i) wanted.insert(static_cast<uint32_t>(i));
  const off_t end = base + static_cast<off_t>(t.sectorCount) * kSectorSize;
  for (off_t at = base; at < end;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0 || data >= end) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    for (off_t s = data / static_cast<off_t>(kSectorSize);
         s * static_cast<off_t>(kSectorSize) < hole; ++s)
      wanted.insert(static_cast<uint32_t>(s - base / static_cast<off_t>(kSectorSize)));
    at = hole;
  }
  sectors->assign(wanted.begin(), wanted.end());
  return true;
}

// Sectors [lba, lba + count) of the volume's disk in one call; false when
// any of them lies past cylinder 1023, which the BIOS cannot address.
bool WriteVolumeSectors(FixedDiskBios& bios, const FormatTarget& t, uint64_t lba, uint8_t count,
                        const uint8_t* bytes) {
  const ChsAddress at = ChsOfSector(lba, t.heads, t.sectorsPerTrack);
  if (ChsOfSector(lba + count - 1, t.heads, t.sectorsPerTrack).cylinder > 1023) return false;
  return bios.WriteSectors(RegistersOfChs(at, static_cast<uint8_t>(0x80 + t.disk)), count, bytes);
}

bool IsUniform(const Sector& s) {
  return std::all_of(s.begin(), s.end(), [&s](uint8_t b) { return b == s[0]; });
}

// The boot sector goes last, after the FATs and the root directory are on
// the disk: a run stopped in between leaves a drive that shows as not
// formatted, never a boot sector over FATs that are not all there. An old
// file system's boot sector is made blank first, so that it cannot describe
// the new FATs as its own while they are written. The other sectors go
// across in runs of consecutive ones, one read and one write a run, in the
// order they lie; a run stops where cylinder 1024 begins, so that what lies
// before it is written before the copy fails, sector by sector as before.
bool CopyToDisk(int fd, const FormatTarget& t, FixedDiskBios& bios, LbaReader& disks,
                std::string* failure) {
  constexpr size_t kRunSectors = 128;  // 64 KiB a transfer
  std::vector<uint32_t> sectors;
  if (!WrittenSectors(fd, t, &sectors, failure)) return false;
  const uint64_t reachable = uint64_t{1024} * t.heads * t.sectorsPerTrack;
  // The runs of sectors[from, end), as (first index, count).
  const auto runs = [&](size_t from) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t i = from; i < sectors.size();) {
      const uint64_t first = t.firstSector + sectors[i];
      size_t n = 1;
      while (i + n < sectors.size() && n < kRunSectors && sectors[i + n] == sectors[i] + n &&
             (first < reachable) == (first + n < reachable))
        ++n;
      out.emplace_back(i, n);
      i += n;
    }
    return out;
  };
  // All of it is read first, so that a backup can save it in one go.
  std::vector<uint8_t> bytes(sectors.size() * kSectorSize);
  for (const auto& [i, n] : runs(0)) {
    const off_t at = static_cast<off_t>(t.firstSector + sectors[i]) * kSectorSize;
    const ssize_t got = pread(fd, bytes.data() + i * kSectorSize, n * kSectorSize, at);
    if (got != static_cast<ssize_t>(n * kSectorSize)) {
      *failure = std::string("the staged file system cannot be read: ") +
                 (got < 0 ? std::strerror(errno) : "it ends too soon");
      return false;
    }
  }
  const uint8_t drive = static_cast<uint8_t>(0x80 + t.disk);
  const auto write = [&](uint64_t lba, size_t count, const uint8_t* data) {
    if (WriteVolumeSectors(bios, t, lba, static_cast<uint8_t>(count), data)) return true;
    *failure = "a sector of it could not be written";
    return false;
  };
  const auto barrier = [&] {
    if (bios.FlushDrive(drive)) return true;
    *failure = "the disk could not be flushed";
    return false;
  };
  // Sector 0 of the volume is always the first of them: WrittenSectors
  // found its boot sector there.
  Sector boot{};
  std::copy(bytes.begin(), bytes.begin() + kSectorSize, boot.begin());
  Sector old{};
  if (!disks.ReadLba(t.disk, t.firstSector, old.data()) || (old != boot && !IsUniform(old))) {
    const Sector blank{};
    if (!write(t.firstSector, 1, blank.data()) || !barrier()) return false;
  }
  std::vector<ExpectedWrite> expected;
  for (size_t i = 1; i < sectors.size(); ++i) {
    const ChsAddress at = ChsOfSector(t.firstSector + sectors[i], t.heads, t.sectorsPerTrack);
    if (at.cylinder > 1023) continue;
    expected.push_back({RegistersOfChs(at, drive), bytes.data() + i * kSectorSize});
  }
  bios.ExpectWrites(expected);
  for (const auto& [i, n] : runs(1))
    if (!write(t.firstSector + sectors[i], n, bytes.data() + i * kSectorSize)) return false;
  return barrier() && write(t.firstSector, 1, boot.data());
}

bool FormatOne(const FormatTarget& t, const FormatSettings& s, FixedDiskBios& bios,
               LbaReader& disks, std::string* failure) {
  // The staging file lives in memory where the kernel offers that: mkfs.fat
  // syncs what it wrote, and a sync of a file about to be copied and thrown
  // away is a wait for nothing. Elsewhere it is a file in TMPDIR.
  int fd = memfd_create("quelm-format", MFD_CLOEXEC);
  if (fd < 0) {
    const char* dir = std::getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quelm-format-XXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      *failure = std::string("no staging file: ") + std::strerror(errno);
      return false;
    }
    unlink(path.c_str());
  }
  // mkfs.fat opens the file by name; /proc/self/fd of this process names it
  // for the child after the name is gone.
  const std::string staging = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  bool ok = ftruncate(fd, static_cast<off_t>(t.firstSector + t.sectorCount) * kSectorSize) == 0;
  if (!ok) *failure = std::string("no staging file: ") + std::strerror(errno);
  ok = ok && Run(MkfsArguments(t, s, staging), failure);
  ok = ok && CopyToDisk(fd, t, bios, disks, failure);
  close(fd);
  return ok;
}

}  // namespace

std::vector<FormatTarget> NewDosVolumes(const DiskModel& model) {
  std::vector<FormatTarget> targets;
  for (uint8_t disk = 0; disk < model.diskCount && disk < kMaxDisks; ++disk) {
    const DiskRecord& d = model.disks[disk];
    if (!d.diskUsable) continue;
    auto made = [](const PartitionRecord& r) {
      return r.changed && !r.entryRead && IsDosSystemId(r.systemId) && r.sectorCount != 0;
    };
    FormatTarget base;
    base.disk = disk;
    base.heads = d.heads;
    base.sectorsPerTrack = d.sectorsPerTrack;
    for (const PartitionRecord& r : d.primary) {
      if (!made(r)) continue;
      FormatTarget t = base;
      t.firstSector = r.relativeSectors;
      t.sectorCount = r.sectorCount;
      t.hiddenSectors = r.relativeSectors;
      t.systemId = r.systemId;
      targets.push_back(t);
    }
    std::vector<FormatTarget> logical;
    for (int i = 0; i < kMaxLogicalDrives; ++i) {
      const PartitionRecord& r = d.logical[i];
      if (!made(r)) continue;
      FormatTarget t = base;
      t.logical = true;
      t.firstSector = BootRecordSectorOf(d, r) + r.relativeSectors;
      t.sectorCount = r.sectorCount;
      t.hiddenSectors = r.relativeSectors;
      t.systemId = r.systemId;
      logical.push_back(t);
    }
    std::sort(logical.begin(), logical.end(), [](const FormatTarget& a, const FormatTarget& b) {
      return a.firstSector < b.firstSector;
    });
    targets.insert(targets.end(), logical.begin(), logical.end());
  }
  return targets;
}

bool DosVolumeLabel(const std::string& text, std::string* label, std::string* error) {
  static const char kForbidden[] = "*?/\\|.,;:+=<>[]\"";
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      *error = "--label=" + text +
               ": a volume label takes only printable ASCII characters here (mkfs.fat cannot "
               "write others).";
      return false;
    }
    if (std::strchr(kForbidden, c) != nullptr) {
      *error = "--label=" + text + ": a volume label cannot hold \"" + std::string(1, c) +
               "\" (nor any of * ? / \\ | . , ; : + = < > [ ] \").";
      return false;
    }
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > kMaxLabel) {
    *error = "--label=" + text + ": a volume label has at most 11 characters.";
    return false;
  }
  if (out.empty()) {
    *error = "--label needs a label of 1 to 11 characters.";
    return false;
  }
  *label = out;
  return true;
}

std::string FindMkfsFat() {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "";
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    // An empty entry is the current directory; a tool run on disks never
    // picks a program up from there.
    if (end > at && list[at] == '/') dirs.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  dirs.push_back("/usr/sbin");
  dirs.push_back("/sbin");
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/mkfs.fat";
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

bool FormatVolumes(const std::vector<FormatTarget>& targets, const FormatSettings& settings,
                   FixedDiskBios& bios, LbaReader& disks, std::vector<std::string>* problems) {
  const size_t before = problems->size();
  for (const FormatTarget& t : targets) {
    if (!TableHolds(disks, t)) {
      problems->push_back(Where(t) + " was not formatted: its table entry is not on the disk.");
      continue;
    }
    std::string failure;
    if (!FormatOne(t, settings, bios, disks, &failure))
      problems->push_back(Where(t) + " could not be formatted: " + failure + ".");
  }
  return problems->size() == before;
}

}  // namespace quelm
