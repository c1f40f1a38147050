#include "tests/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "disk/boot_record.h"
#include "disk/disk_model.h"

namespace quelm {

Sector MakeBootSector(std::initializer_list<EntrySpec> entries, bool signature) {
  Sector s{};
  int slot = 0;
  for (const EntrySpec& e : entries) {
    PartitionRecord r;
    r.bootIndicator = e.boot;
    r.systemId = e.systemId;
    r.startCylinder = e.startCylinder;
    r.startHead = e.startHead;
    r.startSector = e.startSector;
    r.endCylinder = e.endCylinder;
    r.endHead = e.endHead;
    r.endSector = e.endSector;
    r.relativeSectors = e.relativeSectors;
    r.sectorCount = e.sectorCount;
    EncodePartitionEntry(r, TableEntry(s.data(), slot++));
  }
  if (signature) SetBootSignature(s.data());
  return s;
}

EntrySpec WholeCylinders(uint8_t systemId, uint16_t first, uint16_t last, uint16_t heads,
                         uint8_t sectorsPerTrack, uint8_t boot) {
  EntrySpec e;
  e.boot = boot;
  e.systemId = systemId;
  e.startCylinder = first;
  e.startHead = first == 0 ? 1 : 0;
  e.startSector = 1;
  e.endCylinder = last;
  e.endHead = static_cast<uint8_t>(heads - 1);
  e.endSector = sectorsPerTrack;
  const uint32_t perCylinder = static_cast<uint32_t>(heads) * sectorsPerTrack;
  e.relativeSectors = first * perCylinder + e.startHead * sectorsPerTrack;
  e.sectorCount = (last - first + 1) * perCylinder - e.startHead * sectorsPerTrack;
  return e;
}

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelm-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

CommandResult RunCommand(const std::string& command, const std::string& input) {
  ScopedTempDir dir;
  const auto in = dir / "in", out = dir / "out", err = dir / "err";
  std::ofstream(in) << input;
  const std::string full = "( " + command + " ) <'" + in.string() + "' >'" + out.string() +
                           "' 2>'" + err.string() + "'";
  CommandResult r;
  const int raw = std::system(full.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::stringstream o, e;
  o << std::ifstream(out).rdbuf();
  e << std::ifstream(err).rdbuf();
  r.out = o.str();
  r.err = e.str();
  return r;
}

// Sparse on both sides: only the sectors the fake holds are written, and
// only the data extents of the file are read.
bool SaveImageFile(const FakeDisk& disk, const std::filesystem::path& path) {
  const uint64_t total = static_cast<uint64_t>(disk.cylinders) * disk.heads * disk.sectorsPerTrack;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(total * kSectorSize)) == 0;
  for (const auto& [lba, sector] : disk.sectors) {
    if (lba >= total) continue;
    ok = ok && ::pwrite(fd, sector.data(), kSectorSize, static_cast<off_t>(lba) * kSectorSize) ==
                   static_cast<ssize_t>(kSectorSize);
  }
  return ::close(fd) == 0 && ok;
}

bool LoadImageFile(const std::filesystem::path& path, FakeDisk* disk) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  disk->sectors.clear();
  const uint64_t total =
      static_cast<uint64_t>(disk->cylinders) * disk->heads * disk->sectorsPerTrack;
  const Sector zero{};
  Sector s;
  bool ok = true;
  off_t at = ::lseek(fd, 0, SEEK_DATA);
  while (ok && at >= 0 && static_cast<uint64_t>(at) / kSectorSize < total) {
    off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(total * kSectorSize);
    for (uint64_t lba = static_cast<uint64_t>(at) / kSectorSize;
         lba < total && static_cast<off_t>(lba * kSectorSize) < hole; ++lba) {
      const ssize_t got = ::pread(fd, s.data(), kSectorSize, static_cast<off_t>(lba * kSectorSize));
      if (got == 0) break;
      if (got != static_cast<ssize_t>(kSectorSize)) {
        ok = false;
        break;
      }
      if (s != zero) disk->sectors[static_cast<uint32_t>(lba)] = s;
    }
    at = ::lseek(fd, hole, SEEK_DATA);
  }
  ::close(fd);
  return ok;
}

}  // namespace quelm
