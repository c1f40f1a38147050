// Disks laid out by other tools, and what a run did to them: an own reading
// of the table chain (followed by relative sectors, as Linux follows it,
// sharing no code with the program), sfdisk's reading, data sectors filled
// with a pattern, the sectors that changed between two images, and the
// checks that everything the run was not asked to change stayed as it was.
#ifndef QUELM_TESTS_E2E_FOREIGN_DISKS_H_
#define QUELM_TESTS_E2E_FOREIGN_DISKS_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace foreign {

constexpr uint64_t kSectorBytes = 512;
// What the host prints when it refuses a change and the status it ends with.
constexpr int kRefusedStatus = 65;
constexpr char kRefusal[] = "was not changed.";
// What it says instead when the free-space test wrote its sectors first.
constexpr char kRefusalAfterTest[] = ": the change was not written; only free-space test sectors were.";
// The sentence of a refused change on disk 1 at `image`: either form.
inline bool SaysRefused(const std::string& err, const std::string& image) {
  const std::string disk = "quelm: disk 1 (" + image + ")";
  return err.find(disk + " " + kRefusal) != std::string::npos ||
         err.find(disk + kRefusalAfterTest) != std::string::npos;
}

using RawEntry = std::array<uint8_t, 16>;

inline uint32_t Little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }
inline bool IsDosType(uint8_t type) { return type == 0x01 || type == 0x04 || type == 0x06; }

// One partition or logical drive as the table says, by sector numbers.
struct Part {
  uint64_t start = 0;
  uint64_t count = 0;
  uint8_t type = 0;
  uint8_t boot = 0;
  RawEntry entry{};    // its 16 table bytes
  int slot = 0;        // its slot in the master or extended boot record
  uint64_t record = 0; // the sector of that boot record
  bool logical = false;
  uint64_t container = 0;  // a drive: the first sector of its extended partition
  uint64_t end() const { return start + count; }
};

struct Area {
  uint64_t first = 0;
  uint64_t count = 0;
  bool Holds(uint64_t s) const { return s >= first && s < first + count; }
};

struct Layout {
  std::string problem;            // empty when the chain was read cleanly
  std::vector<Part> primary;      // non-empty slots, in slot order
  std::vector<Part> logical;      // in chain order
  std::vector<uint64_t> records;  // every extended boot record read
  bool chainIsDos = false;        // they are those of an extended partition (05h)

  // The extended partition whose chain is followed: the first in slot
  // order, of any of the kinds Linux knows (sfdisk follows only one).
  const Part* Extended() const {
    for (const Part& p : primary)
      if (IsExtendedType(p.type)) return &p;
    return nullptr;
  }
  // The one the program follows: the first of system id 05h.
  const Part* DosExtended() const {
    for (const Part& p : primary)
      if (p.type == 0x05) return &p;
    return nullptr;
  }
  // Where data lives: every partition and drive.
  std::vector<Area> DataAreas() const {
    std::vector<Area> out;
    for (const Part& p : primary)
      if (!IsExtendedType(p.type)) out.push_back({p.start, p.count});
    for (const Part& p : logical) out.push_back({p.start, p.count});
    return out;
  }
  std::vector<const Part*> All() const {
    std::vector<const Part*> out;
    for (const Part& p : primary) out.push_back(&p);
    for (const Part& p : logical) out.push_back(&p);
    return out;
  }
  const Part* LogicalAt(uint64_t start) const {
    for (const Part& p : logical)
      if (p.start == start) return &p;
    return nullptr;
  }
  const Part* PrimaryAt(uint64_t start) const {
    for (const Part& p : primary)
      if (p.start == start) return &p;
    return nullptr;
  }
};

inline bool ReadSectorAt(int fd, uint64_t lba, uint8_t* out) {
  std::memset(out, 0, kSectorBytes);
  return ::pread(fd, out, kSectorBytes, static_cast<off_t>(lba * kSectorBytes)) >= 0;
}

inline Part PartOf(const uint8_t* sector, int slot, uint64_t record, uint64_t base, bool logical) {
  const uint8_t* e = sector + 446 + 16 * slot;
  Part p;
  std::memcpy(p.entry.data(), e, 16);
  p.boot = e[0];
  p.type = e[4];
  p.start = base + Little32(e + 8);
  p.count = Little32(e + 12);
  p.slot = slot;
  p.record = record;
  p.logical = logical;
  return p;
}

inline bool Signed(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// The master boot record, then the chain of the first extended partition:
// each record's drive entries count from the record, its first link entry
// from the extended partition's first sector.
inline Layout WalkLayout(const std::string& path) {
  Layout l;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    l.problem = "cannot open " + path;
    return l;
  }
  uint8_t s[kSectorBytes];
  if (!ReadSectorAt(fd, 0, s) || !Signed(s)) {
    ::close(fd);
    return l;
  }
  for (int slot = 0; slot < 4; ++slot) {
    const Part p = PartOf(s, slot, 0, 0, false);
    if (p.type != 0 && p.count != 0) l.primary.push_back(p);
  }
  const Part* e = l.Extended();
  if (e != nullptr) {
    l.chainIsDos = e->type == 0x05;
    const uint64_t base = e->start;
    uint64_t at = base;
    std::set<uint64_t> seen;
    while (true) {
      if (!seen.insert(at).second || seen.size() > 128) {
        l.problem = "the chain loops at sector " + std::to_string(at);
        break;
      }
      if (!ReadSectorAt(fd, at, s)) break;
      if (!Signed(s)) break;
      l.records.push_back(at);
      uint64_t next = 0;
      for (int slot = 0; slot < 4; ++slot) {
        const Part p = PartOf(s, slot, at, at, true);
        if (p.type == 0 || p.count == 0) continue;
        if (IsExtendedType(p.type)) {
          if (next == 0) next = base + (p.start - at);
          continue;
        }
        Part drive = p;
        drive.container = base;
        l.logical.push_back(drive);
      }
      if (next == 0) break;
      at = next;
    }
  }
  ::close(fd);
  return l;
}

// sfdisk's reading of an image.
struct DumpPart {
  int number = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  unsigned type = 0;
  bool bootable = false;
};
struct Dump {
  int status = -1;
  std::string err;
  std::vector<DumpPart> parts;
  const DumpPart* At(uint64_t start) const {
    for (const DumpPart& p : parts)
      if (p.start == start) return &p;
    return nullptr;
  }
};

inline Dump SfdiskDump(const std::string& path) {
  const CommandResult r = RunCommand("sfdisk --dump " + ShellQuoted(path));
  Dump d;
  d.status = r.status;
  d.err = r.err;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(" : start=");
    if (colon == std::string::npos || line.compare(0, path.size(), path) != 0) continue;
    DumpPart p;
    p.number = std::atoi(line.substr(path.size(), colon - path.size()).c_str());
    unsigned long long start = 0, size = 0;
    char type[16] = {};
    if (std::sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%15[0-9a-fA-F]", &start,
                    &size, type) != 3)
      continue;
    p.start = start;
    p.size = size;
    p.type = static_cast<unsigned>(std::stoul(type, nullptr, 16));
    p.bootable = line.find("bootable") != std::string::npos;
    d.parts.push_back(p);
  }
  return d;
}

// sfdisk reads the table with no complaint beyond the note it gives for a
// first extended boot record that holds only a link, which DOS itself
// writes, and its verify finds no error.
inline void ExpectSfdiskContent(const std::string& path) {
  const Dump d = SfdiskDump(path);
  EXPECT_EQ(0, d.status) << d.err;
  std::istringstream lines(d.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(std::string::npos, line.find("omitting empty partition")) << "sfdisk: " << line;
  const CommandResult v = RunCommand("sfdisk -V " + ShellQuoted(path) + " 2>&1");
  EXPECT_NE(std::string::npos, v.out.find("No errors detected")) << v.out;
}

// sfdisk and the own reading see the same partitions and drives.
inline void ExpectSfdiskAgrees(const Dump& dump, const Layout& layout) {
  ASSERT_TRUE(layout.problem.empty()) << layout.problem;
  std::vector<std::array<uint64_t, 3>> ours, theirs;
  for (const Part* p : layout.All()) ours.push_back({p->start, p->count, p->type});
  for (const DumpPart& p : dump.parts) theirs.push_back({p.start, p.size, p.type});
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(theirs, ours) << "sfdisk and the own reading differ";
}

// Fills `count` sectors from `first` with a pattern that names each sector
// and can never pass for a boot record or a FAT boot sector.
inline bool FillPattern(const std::string& path, uint64_t first, uint64_t count) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  constexpr uint64_t kChunk = 2048;
  std::vector<uint8_t> buffer(kChunk * kSectorBytes);
  bool ok = true;
  for (uint64_t done = 0; ok && done < count;) {
    const uint64_t n = std::min(kChunk, count - done);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t lba = first + done + i;
      uint8_t* s = buffer.data() + i * kSectorBytes;
      for (size_t b = 0; b < kSectorBytes; b += 8) {
        const uint64_t word = lba * 0x9E3779B97F4A7C15ull + b;
        std::memcpy(s + b, &word, 8);
      }
      s[0] = 0x50;  // no jump instruction
      s[510] = 0x5A;
      s[511] = 0xA5;
    }
    ok = ::pwrite(fd, buffer.data(), n * kSectorBytes,
                  static_cast<off_t>((first + done) * kSectorBytes)) ==
         static_cast<ssize_t>(n * kSectorBytes);
    done += n;
  }
  return ::close(fd) == 0 && ok;
}

// The data extents of a file, as byte ranges.
inline std::vector<std::pair<uint64_t, uint64_t>> DataExtents(int fd) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  off_t at = ::lseek(fd, 0, SEEK_DATA);
  while (at >= 0) {
    off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole < 0) break;
    out.push_back({static_cast<uint64_t>(at), static_cast<uint64_t>(hole)});
    at = ::lseek(fd, hole, SEEK_DATA);
  }
  return out;
}

// The sectors in which two images of the same size differ. Only the data
// extents of either file are read, so that sparse images of gigabytes cost
// what they hold.
inline std::vector<uint64_t> ChangedSectors(const std::string& a, const std::string& b) {
  std::vector<uint64_t> changed;
  const int fa = ::open(a.c_str(), O_RDONLY);
  const int fb = ::open(b.c_str(), O_RDONLY);
  if (fa < 0 || fb < 0) {
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    ADD_FAILURE() << "cannot open " << a << " or " << b;
    return changed;
  }
  auto extents = DataExtents(fa);
  const auto more = DataExtents(fb);
  extents.insert(extents.end(), more.begin(), more.end());
  std::sort(extents.begin(), extents.end());
  uint64_t done = 0;  // bytes below this were compared
  constexpr size_t kChunk = 1 << 20;
  std::vector<uint8_t> x(kChunk), y(kChunk);
  for (auto [from, to] : extents) {
    from = std::max(from / kSectorBytes * kSectorBytes, done);
    to = (to + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
    for (uint64_t at = from; at < to; at += kChunk) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, to - at));
      std::fill(x.begin(), x.begin() + n, 0);
      std::fill(y.begin(), y.begin() + n, 0);
      if (::pread(fa, x.data(), n, static_cast<off_t>(at)) < 0 ||
          ::pread(fb, y.data(), n, static_cast<off_t>(at)) < 0)
        ADD_FAILURE() << "read failed";
      if (std::memcmp(x.data(), y.data(), n) == 0) continue;
      for (size_t s = 0; s < n; s += kSectorBytes)
        if (std::memcmp(x.data() + s, y.data() + s, kSectorBytes) != 0)
          changed.push_back((at + s) / kSectorBytes);
    }
    done = std::max(done, to);
  }
  ::close(fa);
  ::close(fb);
  return changed;
}

inline bool CopySparse(const std::string& from, const std::string& to) {
  return RunCommand("cp --sparse=always " + ShellQuoted(from) + " " + ShellQuoted(to)).status == 0;
}

// What a run was asked to change, named by first sectors.
struct Targets {
  std::set<uint64_t> deleted;  // partitions and drives the run deletes
  uint64_t madeActive = 0;     // the primary partition made active, 0 none
};

// The changed sectors that break the first law: neither the master boot
// record nor a boot record of the chain as it was, yet inside a partition
// or drive that the run did not delete. An extended partition of a kind the
// program does not follow is one partition to it, records and all.
inline std::vector<uint64_t> StrayWrites(const Layout& before, const std::vector<uint64_t>& changed,
                                         const Targets& targets) {
  std::vector<uint64_t> stray;
  std::vector<Area> kept;
  for (const Part* p : before.All())
    if (p->type != 0x05 && targets.deleted.count(p->start) == 0) kept.push_back({p->start, p->count});
  for (uint64_t s : changed) {
    if (s == 0) continue;
    if (before.chainIsDos &&
        std::find(before.records.begin(), before.records.end(), s) != before.records.end())
      continue;
    for (const Area& a : kept)
      if (a.Holds(s)) {
        stray.push_back(s);
        break;
      }
  }
  return stray;
}

inline std::string Hex(const RawEntry& e) {
  std::string out;
  char b[4];
  for (uint8_t v : e) {
    std::snprintf(b, sizeof b, "%02x ", v);
    out += b;
  }
  return out;
}

// Every partition and drive the run did not target keeps its table entry
// byte for byte (a primary in its slot; a set-active run moves only the
// boot indicators), its place in sfdisk's reading, and its data.
inline void ExpectUntargetedKept(const Layout& before, const Layout& after, const Dump& dumpBefore,
                                 const Dump& dumpAfter, const std::vector<uint64_t>& changed,
                                 const Targets& targets) {
  for (const Part* p : before.All()) {
    if (targets.deleted.count(p->start)) continue;
    SCOPED_TRACE((p->logical ? "logical drive at " : "partition at ") + std::to_string(p->start));
    const Part* q = p->logical ? after.LogicalAt(p->start) : after.PrimaryAt(p->start);
    if (q == nullptr) {
      ADD_FAILURE() << "gone from the table";
      continue;
    }
    RawEntry want = p->entry;
    if (!p->logical && targets.madeActive != 0)
      want[0] = p->start == targets.madeActive ? 0x80 : (p->boot == 0x80 ? 0 : p->boot);
    EXPECT_EQ(Hex(want), Hex(q->entry));
    if (!p->logical) {
      EXPECT_EQ(p->slot, q->slot);
    }
    const DumpPart* d = dumpBefore.At(p->start);
    const DumpPart* e = dumpAfter.At(p->start);
    if (d == nullptr || e == nullptr) {
      ADD_FAILURE() << (d == nullptr ? "sfdisk did not list it before" : "sfdisk no longer lists it");
      continue;
    }
    EXPECT_EQ(d->size, e->size);
    EXPECT_EQ(d->type, e->type);
    if (targets.madeActive == 0 || p->logical) {
      EXPECT_EQ(d->bootable, e->bootable);
    }
  }
  const std::vector<uint64_t> stray = StrayWrites(before, changed, targets);
  if (!stray.empty()) {
    std::string list;
    for (size_t i = 0; i < stray.size() && i < 12; ++i) list += " " + std::to_string(stray[i]);
    ADD_FAILURE() << stray.size() << " sectors written inside partitions left alone:" << list;
  }
}

// A new partition or drive lies in what was free: it overlaps no partition
// or drive the run kept, stays inside the image and, for a drive, inside
// the extended partition.
inline void ExpectNewPartsInFreeSpace(const Layout& before, const Layout& after,
                                      const Targets& targets, uint64_t diskSectors) {
  std::vector<Area> kept;
  for (const Part* p : before.All())
    if (p->type != 0x05 && targets.deleted.count(p->start) == 0) kept.push_back({p->start, p->count});
  for (const Part* q : after.All()) {
    const Part* extended = q->logical ? after.PrimaryAt(q->container) : nullptr;
    const Part* old = q->logical ? before.LogicalAt(q->start) : before.PrimaryAt(q->start);
    if (old != nullptr && old->count == q->count && old->type == q->type) continue;
    SCOPED_TRACE("new entry at " + std::to_string(q->start) + " of " + std::to_string(q->count));
    EXPECT_GT(q->start, 0u);
    EXPECT_LE(q->end(), diskSectors) << "past the end of the image";
    for (const Area& a : kept) {
      EXPECT_FALSE(q->start < a.first + a.count && a.first < q->end())
          << "overlaps the partition at " << a.first;
    }
    if (q->logical && extended != nullptr) {
      EXPECT_TRUE(q->start >= extended->start && q->end() <= extended->end())
          << "outside the extended partition";
    }
  }
}


// The drive rows of disk `disk` in a /STATUS report: the letter (a blank
// for a drive without one) and the Mbytes shown.
struct StatusRow {
  char letter = ' ';
  int mbytes = 0;
  bool operator==(const StatusRow&) const = default;
};
inline void PrintTo(const StatusRow& r, std::ostream* os) { *os << r.letter << ":" << r.mbytes; }
inline std::vector<StatusRow> StatusRows(const std::string& report, int disk = 1) {
  std::vector<StatusRow> rows;
  std::istringstream lines(report);
  int current = 0;
  for (std::string line; std::getline(lines, line);) {
    int number = 0, mbytes = 0, free = 0, usage = 0;
    if (std::sscanf(line.c_str(), " %d %d %d %d%%", &number, &mbytes, &free, &usage) == 4) {
      current = number;
      continue;
    }
    if (current != disk) continue;
    char letter = 0;
    if (std::sscanf(line.c_str(), " %c: %d", &letter, &mbytes) == 2 && letter >= 'C' && letter <= 'Z')
      rows.push_back({letter, mbytes});
    else if (line.find_first_not_of(" 0123456789") == std::string::npos &&
             std::sscanf(line.c_str(), " %d", &mbytes) == 1)
      rows.push_back({' ', mbytes});
  }
  return rows;
}

// The image's state before a run: the reading, sfdisk's, and a copy.
struct Before {
  Layout layout;
  Dump dump;
  std::string copy;
};

// Reads the image, fills the data of every partition and drive with the
// pattern (all of an area up to 32 MiB, else its first and last 8 MiB) and
// keeps a sparse copy to compare the run's result with.
inline Before Prepare(const std::string& image) {
  Before b;
  b.layout = WalkLayout(image);
  b.dump = SfdiskDump(image);
  EXPECT_TRUE(b.layout.problem.empty()) << b.layout.problem;
  ExpectSfdiskAgrees(b.dump, b.layout);
  constexpr uint64_t kWhole = 65536, kEnds = 16384;
  for (const Area& a : b.layout.DataAreas()) {
    if (a.count <= kWhole) {
      EXPECT_TRUE(FillPattern(image, a.first, a.count));
    } else {
      EXPECT_TRUE(FillPattern(image, a.first, kEnds));
      EXPECT_TRUE(FillPattern(image, a.first + a.count - kEnds, kEnds));
    }
  }
  b.copy = image + ".before";
  EXPECT_TRUE(CopySparse(image, b.copy));
  return b;
}

// The checks every run must pass, whatever it was asked: sfdisk reads the
// result as the own reading does and without complaint, every untargeted
// partition and drive is as it was, and anything new lies in free space.
// Returns the reading after the run.
inline Layout CheckAfter(const Before& b, const std::string& image, const Targets& targets) {
  const Layout after = WalkLayout(image);
  const Dump dump = SfdiskDump(image);
  ExpectSfdiskAgrees(dump, after);
  ExpectSfdiskContent(image);
  const std::vector<uint64_t> changed = ChangedSectors(b.copy, image);
  ExpectUntargetedKept(b.layout, after, b.dump, dump, changed, targets);
  struct stat st {};
  ::stat(image.c_str(), &st);
  ExpectNewPartsInFreeSpace(b.layout, after, targets, static_cast<uint64_t>(st.st_size) / kSectorBytes);
  return after;
}

}  // namespace foreign
}  // namespace quelm

#endif  // QUELM_TESTS_E2E_FOREIGN_DISKS_H_
