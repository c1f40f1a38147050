// Runs of the real binary on blank images for the layout tests: images of a
// geometry, the disk options, what an image holds (its non-zero sectors, its
// table sectors walked as DOS walks them) and the FAT boot sector fields.
#ifndef QUELM_TESTS_HOST_LAYOUT_SESSION_H_
#define QUELM_TESTS_HOST_LAYOUT_SESSION_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace layout_session {

using Geometry = ImageGeometry;

inline const Geometry k615x4x17{615, 4, 17};
inline const Geometry k1024x16x63{1024, 16, 63};
inline const Geometry k1024x255x63{1024, 255, 63};

// Blank images d0.img, d1.img, ... in `dir`, and the --disk options naming
// them with their geometry.
inline std::string MakeDisks(const ScopedTempDir& dir, const std::string& prefix,
                             const std::vector<Geometry>& disks) {
  std::string options;
  for (size_t i = 0; i < disks.size(); ++i) {
    const auto path = dir / (prefix + std::to_string(i) + ".img");
    MakeBlankImage(path, disks[i].Bytes());
    options += " --disk=" + ShellQuoted(path.string()) + ",chs=" + disks[i].Chs();
  }
  return options;
}

inline std::string ImagePath(const ScopedTempDir& dir, const std::string& prefix, size_t i) {
  return (dir / (prefix + std::to_string(i) + ".img")).string();
}

inline CommandResult Quelm(const std::string& arguments, const std::string& input = "") {
  return RunCommand(QuelmCommand(arguments), input);
}

// A layout given on standard input.
inline CommandResult ApplyLayout(const std::string& disks, const std::string& layout,
                                 const std::string& more = "") {
  return Quelm(disks + " --layout=-" + more, layout);
}

// The master boot record and every extended boot record of the chain, by
// sector, walked by relative sectors.
inline std::map<uint64_t, std::string> TableSectors(const std::string& path) {
  std::map<uint64_t, std::string> found;
  const std::string mbr = SectorOf(path, 0);
  found[0] = mbr;
  for (int i = 0; i < 4; ++i) {
    const size_t e = 446 + 16 * i;
    if (static_cast<uint8_t>(mbr[e + 4]) != 0x05) continue;
    const uint64_t base = Le32(mbr, e + 8);
    uint64_t record = base;
    std::set<uint64_t> seen;
    while (seen.insert(record).second) {
      const std::string s = SectorOf(path, static_cast<uint32_t>(record));
      found[record] = s;
      uint64_t next = 0;
      for (int k = 0; k < 4; ++k)
        if (static_cast<uint8_t>(s[446 + 16 * k + 4]) == 0x05)
          next = base + Le32(s, 446 + 16 * k + 8);
      if (next == 0) break;
      record = next;
    }
  }
  return found;
}

// One DOS volume of the table: where its data starts, its size, its id and
// the relative sectors of its entry.
struct Volume {
  uint64_t first;
  uint32_t count;
  uint8_t systemId;
  uint32_t relative;
};

inline std::vector<Volume> DosVolumes(const std::string& path) {
  std::vector<Volume> found;
  for (const auto& [lba, s] : TableSectors(path)) {
    for (int k = 0; k < 4; ++k) {
      const size_t e = 446 + 16 * k;
      const uint8_t id = static_cast<uint8_t>(s[e + 4]);
      if (id == 0x01 || id == 0x04 || id == 0x06)
        found.push_back({lba + Le32(s, e + 8), Le32(s, e + 12), id, Le32(s, e + 8)});
    }
  }
  return found;
}

// The partition lines of `sfdisk --dump`, without the image's name.
inline std::string SfdiskPartitions(const std::string& path) {
  const CommandResult r = RunCommand("sfdisk --dump " + ShellQuoted(path));
  std::string lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    const size_t colon = line.find(" : ");
    if (colon != std::string::npos && line.rfind(path, 0) == 0)
      lines += line.substr(path.size(), colon - path.size()) + line.substr(colon) + "\n";
    at = end + 1;
  }
  return lines;
}

}  // namespace layout_session
}  // namespace quelm

#endif  // QUELM_TESTS_HOST_LAYOUT_SESSION_H_
