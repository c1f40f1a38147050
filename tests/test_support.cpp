#include "tests/test_support.h"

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

bool SaveImageFile(const FakeDisk& disk, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const uint64_t total = static_cast<uint64_t>(disk.cylinders) * disk.heads * disk.sectorsPerTrack;
  const Sector zero{};
  for (uint64_t lba = 0; lba < total && out; ++lba) {
    auto it = disk.sectors.find(static_cast<uint32_t>(lba));
    const Sector& s = it == disk.sectors.end() ? zero : it->second;
    out.write(reinterpret_cast<const char*>(s.data()), kSectorSize);
  }
  return static_cast<bool>(out);
}

bool LoadImageFile(const std::filesystem::path& path, FakeDisk* disk) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  disk->sectors.clear();
  const uint64_t total =
      static_cast<uint64_t>(disk->cylinders) * disk->heads * disk->sectorsPerTrack;
  const Sector zero{};
  Sector s;
  for (uint64_t lba = 0; lba < total; ++lba) {
    if (!in.read(reinterpret_cast<char*>(s.data()), kSectorSize)) break;
    if (s != zero) disk->sectors[static_cast<uint32_t>(lba)] = s;
  }
  return !in.bad();
}

}  // namespace quelm
