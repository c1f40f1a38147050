// A property of every run on a disk another tool laid out: whatever the
// layout and whatever is asked, every sector that changes is the master
// boot record, a boot record of the chain as it was, or lies outside every
// partition and logical drive by sector numbers (or in one the run was asked
// to delete); every partition and drive the run did not target keeps its
// entry and data; and sfdisk reads the result without complaint.
//
// Layouts come from a generator (geometries of a few kinds, cylinder, 1 MiB
// or odd alignment, extended boot records on the drive's cylinder start,
// one sector or 2048 sectors before it, CHS bytes true, from another
// geometry or capped, chains often out of disk order, non-DOS drives) and from sfdisk fed random scripts. Operations go
// through switches (/LOG, /PRI, /EXT) and key scripts of the menus (delete
// a logical drive, a DOS, non-DOS or extended partition; set active; create
// a logical drive). The seeds are fixed and the run stops after a time
// bound, so it is repeatable and bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/foreign_disks.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

using foreign::Layout;
using foreign::Part;
using foreign::Targets;

struct Geometry {
  uint32_t cylinders;
  uint32_t heads;
  uint32_t sectors;
  uint64_t spc() const { return uint64_t{heads} * sectors; }
};

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  uint64_t Between(uint64_t lo, uint64_t hi) {
    return hi <= lo ? lo : std::uniform_int_distribution<uint64_t>(lo, hi)(g_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(g_); }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Between(0, v.size() - 1)];
  }
  std::mt19937_64& engine() { return g_; }

 private:
  std::mt19937_64 g_;
};

// Small disks, so that every data sector can hold the pattern.
Geometry RandomGeometry(Rng& rng) {
  switch (rng.Between(0, 4)) {
    case 0: return {static_cast<uint32_t>(rng.Between(30, 60)), 16, 63};
    case 1: return {static_cast<uint32_t>(rng.Between(300, 615)), 4, 17};
    case 2: return {static_cast<uint32_t>(rng.Between(12, 24)), 64, 32};
    case 3: return {static_cast<uint32_t>(rng.Between(15, 30)), 32, 63};
    default: return {static_cast<uint32_t>(rng.Between(3, 4)), 255, 63};
  }
}

enum class Align { kCylinder, kMiB, kOdd };
enum class RecordAt { kCylinderStart, kSectorBefore, kMiBBefore };
enum class ChsKind { kTrue, kOtherGeometry, kCapped };

struct Spec {
  uint8_t boot = 0;
  uint8_t type = 0;
  uint64_t start = 0;  // absolute
  uint64_t count = 0;
};

void PutChs(uint8_t* at, uint64_t lba, ChsKind kind, const Geometry& g) {
  uint64_t c = 1023, h = 254, s = 63;
  if (kind != ChsKind::kCapped) {
    c = lba / g.spc();
    h = lba / g.sectors % g.heads;
    s = lba % g.sectors + 1;
    if (c > 1023) c = 1023, h = g.heads - 1, s = g.sectors;
  }
  at[0] = static_cast<uint8_t>(h);
  at[1] = static_cast<uint8_t>((s & 0x3F) | ((c >> 2) & 0xC0));
  at[2] = static_cast<uint8_t>(c);
}

void PutEntry(Sector& sector, int slot, const Spec& e, uint64_t base, ChsKind kind, const Geometry& g) {
  uint8_t* at = sector.data() + 446 + 16 * slot;
  at[0] = e.boot;
  PutChs(at + 1, e.start, kind, g);
  at[4] = e.type;
  PutChs(at + 5, e.start + e.count - 1, kind, g);
  const uint32_t rel = static_cast<uint32_t>(e.start - base), count = static_cast<uint32_t>(e.count);
  std::memcpy(at + 8, &rel, 4);
  std::memcpy(at + 12, &count, 4);
}

Sector Signed() {
  Sector s{};
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// One disk to test: the image holds its tables, the geometry it was made
// for, and whether the program is told that geometry.
struct DiskCase {
  Geometry g{};
  uint64_t imageSectors = 0;
  bool giveChs = false;
  bool slotsInOrder = true;  // primaries in slot order by position
  std::string what;
};

const std::vector<uint8_t> kPrimaryTypes = {0x06, 0x06, 0x04, 0x01, 0x83, 0x07, 0x0C};
const std::vector<uint8_t> kLogicalTypes = {0x06, 0x06, 0x04, 0x01, 0x83, 0x07};

// A layout of the generator's own, written to `image`.
bool Generate(Rng& rng, const std::string& image, DiskCase* out) {
  DiskCase& c = *out;
  c.g = RandomGeometry(rng);
  const Geometry& g = c.g;
  const uint64_t total = g.cylinders * g.spc();
  c.imageSectors = total + (rng.Chance(0.2) ? rng.Between(1, g.spc() - 1) : 0);
  c.giveChs = rng.Chance(0.6);
  const Align align = static_cast<Align>(rng.Between(0, 2));
  const RecordAt recordAt = static_cast<RecordAt>(rng.Between(0, 2));
  const ChsKind chs = static_cast<ChsKind>(rng.Between(0, 2));
  Geometry chsGeometry = g;
  if (chs == ChsKind::kOtherGeometry)
    chsGeometry = g.heads == 255 ? Geometry{0, 16, 63} : Geometry{0, 255, 63};
  const uint64_t minSize = std::max<uint64_t>(g.spc(), 2048);

  auto up = [&](uint64_t x) -> uint64_t {
    switch (align) {
      case Align::kCylinder: return (x + g.spc() - 1) / g.spc() * g.spc();
      case Align::kMiB: return (x + 2047) / 2048 * 2048;
      default: return x + rng.Between(0, 40);
    }
  };
  // An end after `start` by about `size` sectors, as the alignment has it,
  // at most `limit`; 0 when nothing fits.
  auto endOf = [&](uint64_t start, uint64_t size, uint64_t limit) -> uint64_t {
    uint64_t end = start + size;
    if (align == Align::kCylinder) end = (end + g.spc() - 1) / g.spc() * g.spc();
    if (align == Align::kMiB) end = start + (size + 2047) / 2048 * 2048;
    if (align == Align::kOdd) end += rng.Between(0, 100);
    if (end > limit) end = limit;
    return end >= start + 64 ? end : 0;
  };

  std::vector<Spec> primaries;
  uint64_t pos = align == Align::kCylinder ? g.sectors : align == Align::kMiB ? 2048 : rng.Between(1, 100);
  const int before = static_cast<int>(rng.Between(rng.Chance(0.1) ? 0 : 1, 2));
  const bool extended = rng.Chance(0.8);
  const bool after = rng.Chance(0.25);
  const uint64_t reserve = after ? total / 6 : 0;
  for (int i = 0; i < before; ++i) {
    const uint64_t start = i == 0 ? pos : up(pos);
    const uint64_t end = endOf(start, rng.Between(minSize, total / 4), total - reserve);
    if (end == 0) break;
    primaries.push_back({0, rng.Pick(kPrimaryTypes), start, end - start});
    pos = end + (rng.Chance(0.3) ? rng.Between(1, g.spc()) : 0);
  }
  struct Record {
    uint64_t sector;
    std::optional<Spec> drive;
  };
  std::vector<Record> chain;
  Spec ext;
  if (extended) {
    const uint64_t extStart = up(pos);
    const uint64_t extEnd = total - reserve - (rng.Chance(0.3) ? rng.Between(0, g.spc()) : 0);
    if (extStart + minSize < extEnd) {
      // Now and then one of the LBA kind, which the program does not follow.
      ext = {0, static_cast<uint8_t>(rng.Chance(0.08) ? 0x0F : 0x05), extStart, extEnd - extStart};
      const int drives = static_cast<int>(rng.Between(0, 4));
      uint64_t cur = extStart;
      const bool linkOnlyFirst = drives > 0 && rng.Chance(0.15);
      if (linkOnlyFirst) {
        chain.push_back({extStart, std::nullopt});
        cur = extStart + 1;
      }
      for (int i = 0; i < drives; ++i) {
        uint64_t record, drive;
        if (chain.empty()) {
          record = extStart;
          drive = recordAt == RecordAt::kMiBBefore ? extStart + 2048
                  : align == Align::kCylinder || recordAt == RecordAt::kCylinderStart
                      ? extStart + g.sectors
                      : up(extStart + 1);
        } else if (recordAt == RecordAt::kCylinderStart) {
          record = (cur + g.spc() - 1) / g.spc() * g.spc();
          drive = record + g.sectors;
        } else {
          const uint64_t gap = recordAt == RecordAt::kSectorBefore ? 1 : 2048;
          drive = up(cur + gap);
          record = drive - gap;
        }
        if (drive >= extEnd) break;
        const uint64_t share = (extEnd - extStart) / 4;
        const uint64_t end = endOf(drive, rng.Between(minSize / 2, std::max(share, minSize)), extEnd);
        if (end == 0) break;
        chain.push_back({record, Spec{0, rng.Pick(kLogicalTypes), drive, end - drive}});
        cur = end + (rng.Chance(0.3) ? rng.Between(1, 2 * g.spc()) : 0);
      }
      if (chain.empty() && rng.Chance(0.5)) chain.push_back({extStart, std::nullopt});
      pos = extEnd;
    }
  }
  std::vector<Spec> all = primaries;
  if (ext.type != 0) all.push_back(ext);
  if (after) {
    const uint64_t start = up(std::max(pos, total - reserve));
    const uint64_t end = endOf(start, reserve, total);
    if (end != 0) all.push_back({0, rng.Pick(kPrimaryTypes), start, end - start});
  }
  if (all.empty()) return false;
  std::vector<size_t> bootable;
  for (size_t i = 0; i < all.size(); ++i)
    if (!foreign::IsExtendedType(all[i].type)) bootable.push_back(i);
  if (!bootable.empty() && rng.Chance(0.6)) all[rng.Pick(bootable)].boot = 0x80;

  std::vector<int> slots = {0, 1, 2, 3};
  if (rng.Chance(0.25)) {
    std::shuffle(slots.begin(), slots.end(), rng.engine());
    c.slotsInOrder = false;
  } else if (all.size() < 4 && rng.Chance(0.15)) {
    slots = {1, 2, 3, 0};  // an empty first slot
  }
  Sector mbr = Signed();
  // Someone's boot code and disk signature, which every write must keep.
  if (rng.Chance(0.5))
    for (size_t i = 0; i < 446; ++i) mbr[i] = static_cast<uint8_t>(rng.Between(0, 255));
  std::vector<int> used;
  for (size_t i = 0; i < all.size(); ++i) used.push_back(slots[i]);
  if (!c.slotsInOrder) c.slotsInOrder = std::is_sorted(used.begin(), used.end());
  for (size_t i = 0; i < all.size(); ++i) PutEntry(mbr, slots[i], all[i], 0, chs, chsGeometry);

  MakeBlankImage(image, c.imageSectors * 512);
  if (!WriteImageSector(image, 0, mbr)) return false;
  // Now and then the chain visits the records out of their order on the
  // disk; it always begins at the extended partition's first sector.
  const bool shuffled = chain.size() > 2 && rng.Chance(0.35);
  if (shuffled) std::shuffle(chain.begin() + 1, chain.end(), rng.engine());
  for (size_t i = 0; i < chain.size(); ++i) {
    Sector s = Signed();
    // The drive's entry and the link need not be in the first two slots.
    std::vector<int> ebrSlots = {0, 1, 2, 3};
    if (rng.Chance(0.15)) std::shuffle(ebrSlots.begin(), ebrSlots.end(), rng.engine());
    if (rng.Chance(0.3))
      for (size_t b = 0; b < 446; ++b) s[b] = static_cast<uint8_t>(rng.Between(0, 255));
    int slot = 0;
    if (chain[i].drive) PutEntry(s, ebrSlots[slot++], *chain[i].drive, chain[i].sector, chs, chsGeometry);
    if (i + 1 < chain.size()) {
      const Record& next = chain[i + 1];
      const uint64_t end = next.drive ? next.drive->start + next.drive->count : next.sector + 1;
      PutEntry(s, ebrSlots[slot], Spec{0, 0x05, next.sector, end - next.sector}, ext.start, chs, chsGeometry);
    }
    if (!WriteImageSector(image, static_cast<uint32_t>(chain[i].sector), s)) return false;
  }
  static const char* kAlign[] = {"cylinder", "1 MiB", "odd"};
  static const char* kRecord[] = {"record on the cylinder start", "record a sector before",
                                  "record 2048 before"};
  static const char* kChs[] = {"true CHS", "CHS of another geometry", "capped CHS"};
  std::ostringstream what;
  what << "generated " << g.cylinders << "/" << g.heads << "/" << g.sectors << " ("
       << c.imageSectors << " sectors" << (c.giveChs ? ", chs= given" : "") << "), "
       << kAlign[static_cast<int>(align)] << ", " << kRecord[static_cast<int>(recordAt)] << ", "
       << kChs[static_cast<int>(chs)] << (ext.type == 0x0F ? ", extended 0Fh" : "")
       << (shuffled ? ", chain out of order" : "");
  c.what = what.str();
  return true;
}

// A layout sfdisk makes from a random script: 1 MiB defaults, or starts
// given on cylinders (sfdisk then puts later records one sector before
// their drive).
bool SfdiskLayout(Rng& rng, const std::string& image, DiskCase* out) {
  DiskCase& c = *out;
  c.g = RandomGeometry(rng);
  const Geometry& g = c.g;
  const uint64_t total = g.cylinders * g.spc();
  c.imageSectors = total;
  c.giveChs = rng.Chance(0.6);
  MakeBlankImage(image, total * 512);
  std::ostringstream script;
  const bool cylinders = rng.Chance(0.4);
  auto type = [&](const std::vector<uint8_t>& from) {
    std::ostringstream t;
    t << std::hex << unsigned{rng.Pick(from)};
    return t.str();
  };
  const int primaries = static_cast<int>(rng.Between(1, 2));
  const int drives = static_cast<int>(rng.Between(0, 4));
  const bool boot = rng.Chance(0.6);
  if (cylinders) {
    const uint64_t C = g.spc();
    uint64_t cyl = 0;
    const uint64_t per = std::max<uint64_t>(1, g.cylinders / (primaries + drives + 2));
    for (int i = 0; i < primaries; ++i) {
      const uint64_t n = rng.Between(1, per);
      const uint64_t start = cyl == 0 ? g.sectors : cyl * C;
      script << "start=" << start << ",size=" << (cyl + n) * C - start << ",type=" << type(kPrimaryTypes)
             << (boot && i == 0 ? ",bootable" : "") << "\n";
      cyl += n;
    }
    script << "start=" << cyl * C << ",size=" << (g.cylinders - cyl) * C << ",type=5\n";
    for (int i = 0; i < drives && cyl + 1 < g.cylinders; ++i) {
      const uint64_t n = std::min<uint64_t>(rng.Between(1, per), g.cylinders - cyl);
      script << "start=" << cyl * C + g.sectors << ",size=" << n * C - g.sectors
             << ",type=" << type(kLogicalTypes) << "\n";
      cyl += n + (rng.Chance(0.3) ? 1 : 0);
    }
  } else {
    const uint64_t mib = total / 2048;
    const uint64_t per = std::max<uint64_t>(1, mib / (primaries + drives + 2));
    for (int i = 0; i < primaries; ++i)
      script << "size=" << rng.Between(1, per) << "MiB,type=" << type(kPrimaryTypes)
             << (boot && i == 0 ? ",bootable" : "") << "\n";
    script << "type=5\n";
    for (int i = 0; i < drives; ++i)
      script << "size=" << rng.Between(1, per) << "MiB,type=" << type(kLogicalTypes) << "\n";
  }
  const CommandResult r = RunCommand("sfdisk -q --no-reread --no-tell-kernel " + ShellQuoted(image),
                                     script.str());
  if (r.status != 0) return false;
  std::ostringstream what;
  what << "sfdisk " << (cylinders ? "with cylinder starts" : "defaults") << " on " << g.cylinders
       << "/" << g.heads << "/" << g.sectors << (c.giveChs ? " (chs= given)" : "") << ":\n"
       << script.str();
  c.what = what.str();
  return true;
}

enum class OpKind {
  kLineLog, kLinePri, kLineExt, kLineExtLog, kDeleteLogical, kDeleteDos, kDeleteNonDos,
  kDeleteExtended, kSetActive, kMenuLogical, kDeleteThenCreate, kDeleteNonDosLogical
};
const char* kOpNames[] = {"/LOG", "/PRI", "/EXT", "/EXT /LOG", "delete logical drive",
                          "delete DOS partition", "delete non-DOS partition",
                          "delete extended partition", "set active", "create logical drive",
                          "delete a logical drive, then create one",
                          "delete a non-DOS logical drive"};

struct Op {
  OpKind kind = OpKind::kLineLog;
  std::string args;  // line mode
  std::string keys;  // else the menus
  uint64_t target = 0;
  std::string what;
};

// Every menu key script ends with enough Esc keys to leave any screen,
// the menus, and the restart prompt.
constexpr char kLeave[] = "{Esc}{Esc}{Esc}{Esc}{Esc}";

// Partition numbers as the screens give them: used slots by their last
// cylinder in the program's geometry, ties in slot order.
std::vector<const Part*> Numbered(const Layout& l, const DiskCase& c) {
  std::vector<const Part*> out;
  for (const Part& p : l.primary) out.push_back(&p);
  const uint64_t spc = c.g.spc();
  std::stable_sort(out.begin(), out.end(), [&](const Part* a, const Part* b) {
    return (a->end() - 1) / spc < (b->end() - 1) / spc;
  });
  return out;
}

Op PickOp(Rng& rng, const Layout& l, const DiskCase& c) {
  std::vector<OpKind> kinds = {OpKind::kLineLog, OpKind::kLinePri, OpKind::kMenuLogical};
  // Beside an extended partition of the LBA kind /EXT is refused.
  kinds.push_back(OpKind::kLineExt);
  kinds.push_back(OpKind::kLineExtLog);
  std::vector<const Part*> dosLogical, dos, nonDos, nonDosLogical;
  // The drives of an extended partition the program does not follow have
  // no letters. Drives of other systems are asked about first, in chain
  // order, each with a yes/no question.
  for (const Part& p : l.logical) {
    if (l.chainIsDos && foreign::IsDosType(p.type)) dosLogical.push_back(&p);
    if (l.chainIsDos && !foreign::IsDosType(p.type)) nonDosLogical.push_back(&p);
  }
  std::string keepNonDos;
  for (size_t i = 0; i < nonDosLogical.size(); ++i) keepNonDos += "{Enter}";
  for (const Part& p : l.primary) {
    if (foreign::IsDosType(p.type)) dos.push_back(&p);
    else if (p.type != 0x05) nonDos.push_back(&p);
  }
  // Without the geometry the numbers are known only when the slots are
  // in the order of the partitions.
  const bool numbersKnown = c.giveChs || c.slotsInOrder;
  if (!dosLogical.empty()) {
    kinds.insert(kinds.end(), 3, OpKind::kDeleteLogical);
    kinds.push_back(OpKind::kDeleteThenCreate);
  }
  if (!nonDosLogical.empty()) kinds.insert(kinds.end(), 2, OpKind::kDeleteNonDosLogical);
  if (numbersKnown) {
    if (!dos.empty()) kinds.push_back(OpKind::kDeleteDos);
    if (!nonDos.empty()) kinds.push_back(OpKind::kDeleteNonDos);
    if (!dos.empty() || !nonDos.empty()) kinds.insert(kinds.end(), 2, OpKind::kSetActive);
  }
  if (l.DosExtended() != nullptr && (l.logical.empty() || !l.chainIsDos))
    kinds.push_back(OpKind::kDeleteExtended);
  Op op;
  op.kind = rng.Pick(kinds);
  const std::string mb = std::to_string(rng.Between(1, 12));
  auto number = [&](const Part* p) {
    const auto order = Numbered(l, c);
    return std::to_string(std::find(order.begin(), order.end(), p) - order.begin() + 1);
  };
  switch (op.kind) {
    case OpKind::kLineLog: op.args = "1 /LOG:" + mb; break;
    case OpKind::kLinePri: op.args = "1 /PRI:" + mb; break;
    case OpKind::kLineExt: op.args = "1 /EXT:" + mb; break;
    case OpKind::kLineExtLog: op.args = "1 /EXT:" + mb + " /LOG:" + std::to_string(rng.Between(1, 6)); break;
    case OpKind::kMenuLogical: op.keys = "1{Enter}3{Enter}" + mb + "{Enter}"; break;
    case OpKind::kDeleteLogical:
    case OpKind::kDeleteThenCreate: {
      const size_t k = rng.Between(0, dosLogical.size() - 1);
      const char letter = static_cast<char>('C' + (dos.empty() ? 0 : 1) + k);
      op.target = dosLogical[k]->start;
      op.keys = "3{Enter}3{Enter}" + keepNonDos + letter + "{Enter}{Enter}Y{Enter}";
      // Back to the main menu, then the create screen: the new drive may
      // go where the deleted one was.
      if (op.kind == OpKind::kDeleteThenCreate) op.keys += "{Esc}{Esc}1{Enter}3{Enter}" + mb + "{Enter}";
      break;
    }
    case OpKind::kDeleteNonDosLogical: {
      const size_t k = rng.Between(0, nonDosLogical.size() - 1);
      op.target = nonDosLogical[k]->start;
      // Enter keeps the ones before it; Esc at the next question leaves.
      op.keys = "3{Enter}3{Enter}" + keepNonDos.substr(0, 7 * k) + "Y{Enter}{Esc}";
      break;
    }
    case OpKind::kDeleteDos: {
      const Part* p = rng.Pick(dos);
      op.target = p->start;
      op.keys = "3{Enter}1{Enter}" + number(p) + "{Enter}{Enter}Y{Enter}";
      break;
    }
    case OpKind::kDeleteNonDos: {
      const Part* p = rng.Pick(nonDos);
      op.target = p->start;
      op.keys = "3{Enter}4{Enter}" + number(p) + "{Enter}Y{Enter}";
      break;
    }
    case OpKind::kDeleteExtended:
      op.target = l.DosExtended()->start;
      op.keys = "3{Enter}2{Enter}Y{Enter}";
      break;
    case OpKind::kSetActive: {
      std::vector<const Part*> startable = dos;
      startable.insert(startable.end(), nonDos.begin(), nonDos.end());
      const Part* p = rng.Pick(startable);
      op.target = p->start;
      op.keys = "2{Enter}" + number(p) + "{Enter}";
      break;
    }
  }
  if (!op.keys.empty()) op.keys += kLeave;
  op.what = std::string(kOpNames[static_cast<int>(op.kind)]) + ": " + (op.args.empty() ? op.keys : op.args);
  return op;
}

bool SameEntries(const Layout& a, const Layout& b) {
  auto key = [](const Layout& l) {
    std::vector<std::pair<uint64_t, foreign::RawEntry>> out;
    for (const Part* p : l.All()) out.push_back({p->start, p->entry});
    std::sort(out.begin(), out.end());
    return out;
  };
  return key(a) == key(b);
}

// What the run did to the table, checked against what was asked; the name
// of the outcome for the tally.
std::string CheckEffect(const Op& op, const Layout& before, const Layout& after, Targets* targets) {
  if (SameEntries(before, after)) return "nothing";
  std::vector<const Part*> made, gone;
  for (const Part* q : after.All()) {
    const Part* p = q->logical ? before.LogicalAt(q->start) : before.PrimaryAt(q->start);
    if (p == nullptr || p->count != q->count || p->type != q->type) made.push_back(q);
  }
  for (const Part* p : before.All()) {
    const Part* q = p->logical ? after.LogicalAt(p->start) : after.PrimaryAt(p->start);
    if (q == nullptr || p->count != q->count || p->type != q->type) gone.push_back(p);
  }
  auto expect = [&](bool ok, const char* what) {
    EXPECT_TRUE(ok) << op.what << ": " << what << " (" << made.size() << " made, " << gone.size()
                    << " gone)";
  };
  switch (op.kind) {
    case OpKind::kLineLog:
    case OpKind::kMenuLogical:
      expect(gone.empty() && made.size() == 1 && made[0]->logical && foreign::IsDosType(made[0]->type),
             "one DOS logical drive made");
      break;
    case OpKind::kLinePri: {
      bool hadDos = false;
      for (const Part& p : before.primary) hadDos = hadDos || foreign::IsDosType(p.type);
      expect(!hadDos && gone.empty() && made.size() == 1 && !made[0]->logical &&
                 foreign::IsDosType(made[0]->type) && made[0]->boot == 0x80,
             "one active DOS partition made on a disk without one");
      if (!made.empty()) targets->madeActive = made[0]->start;
      break;
    }
    case OpKind::kLineExt:
    case OpKind::kLineExtLog: {
      const bool hadExtended = before.DosExtended() != nullptr;
      size_t extendeds = 0, drives = 0;
      for (const Part* q : made) {
        extendeds += q->type == 0x05;
        drives += q->logical;
      }
      expect(gone.empty() && (hadExtended ? extendeds == 0 && drives <= 1 : extendeds == 1) &&
                 extendeds + drives == made.size() &&
                 drives <= (op.kind == OpKind::kLineExtLog ? 1u : 0u),
             "an extended partition made where none was, and a drive in it when asked");
      break;
    }
    case OpKind::kDeleteLogical:
    case OpKind::kDeleteNonDosLogical:
    case OpKind::kDeleteDos:
    case OpKind::kDeleteNonDos:
    case OpKind::kDeleteExtended: {
      // A container goes with the drives in it.
      bool onlyTarget = made.empty() && !gone.empty();
      for (const Part* p : gone) onlyTarget = onlyTarget && (p->start == op.target || p->container == op.target);
      expect(onlyTarget, "only the target deleted");
      break;
    }
    case OpKind::kDeleteThenCreate: {
      bool ok = gone.size() == 1 && gone[0]->start == op.target && made.size() <= 1;
      for (const Part* q : made) ok = ok && q->logical && foreign::IsDosType(q->type);
      expect(ok, "the target deleted and at most one DOS logical drive made");
      break;
    }
    case OpKind::kSetActive: {
      expect(made.empty() && gone.empty(), "no partition made or deleted");
      for (const Part& q : after.primary)
        EXPECT_EQ(q.start == op.target ? 0x80 : 0, q.boot & 0x80) << op.what << ": boot flag of " << q.start;
      break;
    }
  }
  return "made";
}

TEST(ForeignProperty, RunsChangeOnlyWhatWasAskedOnLayoutsOtherToolsMake) {
  if (!HasProgram("sfdisk")) GTEST_SKIP() << "sfdisk is missing";
  double seconds = 20;
  if (const char* s = std::getenv("QUELM_PROPERTY_SECONDS")) seconds = std::atof(s);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::map<std::string, std::map<std::string, int>> tally;
  int cases = 0;
  const uint64_t firstSeed = std::getenv("QUELM_PROPERTY_SEED") ? std::atoll(std::getenv("QUELM_PROPERTY_SEED")) : 1;
  for (uint64_t seed = firstSeed; seed <= 100000 && std::chrono::steady_clock::now() < deadline; ++seed) {
    Rng rng(seed);
    ScopedTempDir dir;
    const std::string image = (dir / "disk.img").string();
    DiskCase c;
    const bool bySfdisk = rng.Chance(0.3);
    if (!(bySfdisk ? SfdiskLayout(rng, image, &c) : Generate(rng, image, &c))) continue;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + c.what);
    const foreign::Before before = foreign::Prepare(image);
    foreign::ExpectSfdiskContent(image);
    if (HasFailure()) {
      if (const char* keep = std::getenv("QUELM_PROPERTY_KEEP"))
        foreign::CopySparse(image, std::string(keep) + "/before.img");
      break;
    }
    const Op op = PickOp(rng, before.layout, c);
    SCOPED_TRACE(op.what);

    std::string command = "--disk=" + ShellQuoted(image);
    if (c.giveChs)
      command += ",chs=" + std::to_string(c.g.cylinders) + "/" + std::to_string(c.g.heads) + "/" +
                 std::to_string(c.g.sectors);
    if (op.keys.empty()) {
      command += " " + op.args;
    } else {
      std::ofstream(dir / "keys") << op.keys;
      command += " --keys=" + ShellQuoted((dir / "keys").string());
    }
    const CommandResult r = RunCommand(QuelmCommand(command));
    ++cases;
    std::string outcome;
    if (r.status == foreign::kRefusedStatus) {
      EXPECT_TRUE(foreign::SaysRefused(r.err, image)) << r.err;
      const Layout after = foreign::WalkLayout(image);
      EXPECT_TRUE(SameEntries(before.layout, after)) << "a refused change wrote a table";
      const auto stray = foreign::StrayWrites(before.layout, foreign::ChangedSectors(before.copy, image), {});
      EXPECT_TRUE(stray.empty()) << stray.size() << " sectors written inside partitions";
      const size_t dot = r.err.rfind(". ");
      outcome = "refused: " + (dot == std::string::npos ? r.err : r.err.substr(dot + 2));
      while (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
    } else if (r.status == 74 && r.err.find("points past the end of the disk") != std::string::npos) {
      // A drive on the last cylinder the BIOS geometry does not hold whole:
      // the disk is not usable, so nothing of the table is written.
      const Layout after = foreign::WalkLayout(image);
      EXPECT_TRUE(SameEntries(before.layout, after)) << "a disk not usable got a table";
      const auto stray = foreign::StrayWrites(before.layout, foreign::ChangedSectors(before.copy, image), {});
      EXPECT_TRUE(stray.empty()) << stray.size() << " sectors written inside partitions";
      outcome = "not usable: its table points past the disk";
    } else if (r.status == 0) {
      Targets targets;
      if (op.kind == OpKind::kSetActive) targets.madeActive = op.target;
      const Layout after = foreign::WalkLayout(image);
      outcome = CheckEffect(op, before.layout, after, &targets);
      if (outcome == "made" && op.target != 0 && op.kind != OpKind::kSetActive) {
        targets.deleted = {op.target};
        for (const Part& p : before.layout.logical)
          if (p.container == op.target) targets.deleted.insert(p.start);
      }
      foreign::CheckAfter(before, image, targets);
      EXPECT_EQ(SectorOf(before.copy, 0).substr(0, 446), SectorOf(image, 0).substr(0, 446))
          << "the boot code or disk signature changed";
    } else {
      ADD_FAILURE() << "exit status " << r.status << ": " << r.err;
    }
    ++tally[kOpNames[static_cast<int>(op.kind)]][outcome];
    if (HasFailure()) {
      // Kept for a closer look when asked.
      if (const char* keep = std::getenv("QUELM_PROPERTY_KEEP")) {
        foreign::CopySparse(before.copy, std::string(keep) + "/before.img");
        foreign::CopySparse(image, std::string(keep) + "/after.img");
        std::ofstream(std::string(keep) + "/command") << command << "\n";
      }
      break;
    }
  }
  std::cout << cases << " cases in " << seconds << " s at most\n";
  for (const auto& [op, outcomes] : tally) {
    std::cout << "  " << op << ":";
    for (const auto& [outcome, n] : outcomes) std::cout << " " << outcome << " " << n << ";";
    std::cout << "\n";
  }
  EXPECT_GE(cases, 10) << "too few cases ran to say much";
}

}  // namespace
}  // namespace quelm
