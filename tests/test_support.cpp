/*
 * Builds partition tables as bytes, puts them on fake disks or in image files, and reads layouts
 * back as text for the tests to compare. The entry helpers compute whole-cylinder values that
 * MakeBootSector encodes. DiskRig then either writes such sectors for the program to read, or
 * fills the program's model directly with no sector behind it. WalkLayout follows a table and its
 * chain through a reader callback, so a fake disk and an image file give text of the same form.
 * The tmux session rests on RunCommand, and Start has to succeed before keys, captures or waits
 * mean anything.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "formats/boot_record.h"
#include "state/disk_model.h"
#include "disk/disk_reader.h"
#include "state/units.h"

namespace quelm {

// The copy into a vector selects the other overload; passing the list on as it is would call this
// one again without end.
Sector MakeBootSector(std::initializer_list<EntrySpec> entries, bool signature) {
  return MakeBootSector(std::vector<EntrySpec>(entries), signature);
}

// Entries fill the slots from 0 in the order given and the rest of the sector stays zero. The slot
// number is not checked, so callers pass at most the four entries a table holds.
Sector MakeBootSector(const std::vector<EntrySpec>& entries, bool signature) {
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

// A range from cylinder 0 starts at head 1, because the first track belongs to the master boot
// record. With 4 heads and 17 sectors, 0-99 gives start 17 and count 100 x 68 - 17 = 6783, while
// 100-614 gives start 6800 and count 35020.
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

// The start is counted from the drive's own record at head 0 of its first cylinder, so it is one
// track whatever the cylinder. Drive 200-299 on 4 x 17 gives 17 and 6800 - 17 = 6783.
EntrySpec LogicalDriveEntry(uint8_t systemId, uint16_t first, uint16_t last, uint16_t heads,
                            uint8_t sectorsPerTrack) {
  EntrySpec e = WholeCylinders(systemId, first, last, heads, sectorsPerTrack);
  e.startHead = 1;
  e.relativeSectors = sectorsPerTrack;
  e.sectorCount = static_cast<uint32_t>(last - first + 1) * heads * sectorsPerTrack - sectorsPerTrack;
  return e;
}

// The start is counted from the extended partition, not from the record that holds the link, and
// the count includes the track of the record linked to. With the extended partition at 100, a link
// to 200-299 on 4 x 17 gives 6800 and 6800.
EntrySpec ExtendedLinkEntry(uint16_t first, uint16_t last, uint16_t extendedFirst, uint16_t heads,
                            uint8_t sectorsPerTrack) {
  EntrySpec e = WholeCylinders(0x05, first, last, heads, sectorsPerTrack);
  e.startHead = 0;
  e.relativeSectors = static_cast<uint32_t>(first - extendedFirst) * heads * sectorsPerTrack;
  e.sectorCount = static_cast<uint32_t>(last - first + 1) * heads * sectorsPerTrack;
  return e;
}

EntrySpec CylinderShape::Partition(uint8_t systemId, uint16_t first, uint16_t last,
                                   uint8_t boot) const {
  return WholeCylinders(systemId, first, last, heads, sectorsPerTrack, boot);
}

EntrySpec CylinderShape::Drive(uint8_t systemId, uint16_t first, uint16_t last) const {
  return LogicalDriveEntry(systemId, first, last, heads, sectorsPerTrack);
}

EntrySpec CylinderShape::Link(uint16_t first, uint16_t last, uint16_t extendedFirst) const {
  return ExtendedLinkEntry(first, last, extendedFirst, heads, sectorsPerTrack);
}

// The order of the drives is the order of the chain, which need not be their order on the disk.
// Each record lies on its drive's first cylinder, and the last one has no link. No drives give no
// records at all.
std::vector<RecordOnCylinder> ChainRecords(const CylinderShape& shape, uint16_t extendedFirst,
                                           const std::vector<DriveSpec>& drives) {
  std::vector<RecordOnCylinder> records;
  for (size_t i = 0; i < drives.size(); ++i) {
    std::vector<EntrySpec> entries = {
        shape.Drive(drives[i].systemId, drives[i].first, drives[i].last)};
    if (i + 1 < drives.size())
      entries.push_back(shape.Link(drives[i + 1].first, drives[i + 1].last, extendedFirst));
    records.push_back({drives[i].first, MakeBootSector(entries)});
  }
  return records;
}

// Packs the 16 bytes by hand, not through EncodePartitionEntry, so a comparison with bytes the
// program wrote does not rest on the program's own encoder.
std::string EntryBytes(const EntrySpec& e) {
  std::string bytes(16, '\0');
  bytes[0] = static_cast<char>(e.boot);
  bytes[1] = static_cast<char>(e.startHead);
  // The top two bits of the 10-bit cylinder share a byte with the sector. Cylinder 614 is 266h:
  // with sector 17 this byte is 80h | 11h = 91h, and the next one holds 66h.
  bytes[2] = static_cast<char>((e.startSector & 0x3F) | ((e.startCylinder >> 2) & 0xC0));
  bytes[3] = static_cast<char>(e.startCylinder & 0xFF);
  bytes[4] = static_cast<char>(e.systemId);
  bytes[5] = static_cast<char>(e.endHead);
  bytes[6] = static_cast<char>((e.endSector & 0x3F) | ((e.endCylinder >> 2) & 0xC0));
  bytes[7] = static_cast<char>(e.endCylinder & 0xFF);
  for (int i = 0; i < 4; ++i) {
    bytes[8 + i] = static_cast<char>((e.relativeSectors >> (8 * i)) & 0xFF);
    bytes[12 + i] = static_cast<char>((e.sectorCount >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// The inverse of EntryBytes; the string must hold at least 16 bytes. For 91h and 66h the cylinder
// comes back as 200h | 66h = 614.
EntrySpec EntryFromBytes(const std::string& bytes) {
  const auto byte = [&bytes](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  EntrySpec e;
  e.boot = byte(0);
  e.startHead = byte(1);
  e.startSector = byte(2) & 0x3F;
  e.startCylinder = static_cast<uint16_t>(byte(3) | (byte(2) & 0xC0) << 2);
  e.systemId = byte(4);
  e.endHead = byte(5);
  e.endSector = byte(6) & 0x3F;
  e.endCylinder = static_cast<uint16_t>(byte(7) | (byte(6) & 0xC0) << 2);
  e.relativeSectors = Le32(bytes, 8);
  e.sectorCount = Le32(bytes, 12);
  return e;
}

std::string EntryBytesAt(const Sector& sector, int slot) {
  const uint8_t* entry = TableEntry(sector.data(), slot);
  return std::string(reinterpret_cast<const char*>(entry), kPartitionEntrySize);
}

uint16_t Le16(const std::string& bytes, size_t at) {
  // Each char goes through uint8_t first: where char is signed, a byte of 80h or more would
  // otherwise extend its sign over the high byte.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

uint32_t Le32(const std::string& bytes, size_t at) {
  return Le16(bytes, at) | static_cast<uint32_t>(Le16(bytes, at + 2)) << 16;
}

// A verify of 17 sectors on the first disk at cylinder 5, head 2 reads "V0:5/2/1x17", with "!" at
// the end if it failed. Services P and F are shown without an address.
std::string DiskCallText(const DiskCall& c) {
  std::string text(1, c.service);
  text += std::to_string(c.registers.dl - 0x80);
  if (c.service != 'P' && c.service != 'F') {
    const Chs at = ChsOf(c.registers);
    text += ":" + std::to_string(at.cylinder) + "/" + std::to_string(at.head) + "/" +
            std::to_string(at.sector);
    if (c.service == 'V') text += "x" + std::to_string(c.count);
  }
  return c.ok ? text : text + "!";
}

// The services argument is a set of letters, not a sequence: the calls appear in the order they
// were made, and "VW" keeps both kinds.
std::string DiskTrace(const FakePlatform& platform, const std::string& services) {
  std::string out;
  for (const DiskCall& c : platform.diskCalls) {
    if (services.find(c.service) == std::string::npos) continue;
    if (!out.empty()) out += ' ';
    out += DiskCallText(c);
  }
  return out;
}

// Failed attempts are included, so a track retried three times appears three times.
std::vector<Chs> DiskCallsAt(const FakePlatform& platform, char service) {
  std::vector<Chs> at;
  for (const DiskCall& c : platform.diskCalls)
    if (c.service == service) at.push_back(ChsOf(c.registers));
  return at;
}

int DiskRig::AddDisk(const std::vector<EntrySpec>& mbr, uint16_t cylinders, bool signature) {
  return AddDisk(cylinders, shape.heads, shape.sectorsPerTrack, mbr, signature);
}

int DiskRig::AddDisk(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack,
                     const std::vector<EntrySpec>& mbr, bool signature) {
  const int disk = fake().AddDisk(cylinders, heads, sectorsPerTrack);
  // With no entries the sector is not written at all, so the signature argument has no effect
  // then.
  if (!mbr.empty()) PutRecord(disk, 0, mbr, signature);
  return disk;
}

void DiskRig::PutRecord(int disk, uint16_t cylinder, const std::vector<EntrySpec>& entries,
                        bool signature) {
  fake().WriteDiskSector(disk, Chs{cylinder, 0, 1}, MakeBootSector(entries, signature));
}

void DiskRig::AddChain(int disk, uint16_t extendedFirst, const std::vector<DriveSpec>& drives) {
  const FakeDisk& d = fake().disks[disk];
  // The chain is laid out with the geometry of this disk, which may differ from the rig's default
  // shape.
  const CylinderShape own{d.heads, d.sectorsPerTrack};
  for (const RecordOnCylinder& r : ChainRecords(own, extendedFirst, drives))
    fake().WriteDiskSector(disk, Chs{r.cylinder, 0, 1}, r.sector);
}

void ReadDisks(Program& p) {
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
  // A failed ASSERT leaves only this function: the disks are then not read, but the calling test
  // runs on.
  ASSERT_TRUE(ReadDiskGeometry(p));
  ReadAllDisks(p);
}

void DiskRig::Read() { ReadDisks(p()); }

bool DiskRig::ReadGeometry() { return ReadDiskGeometry(p()); }

// Primary slots keep their place, with '0' for one without a letter; logical drives without a
// letter are dropped. One primary and two drives read "C000|DE".
std::string DiskRig::Letters(int disk) {
  const DiskRecord& d = model().disks[disk];
  std::string s;
  for (const PartitionRecord& r : d.primary) s += r.driveLetter ? r.driveLetter : '0';
  s += '|';
  for (int i = 0; i < kMaxLogicalDrives; ++i)
    if (d.logical[i].driveLetter) s += d.logical[i].driveLetter;
  return s;
}

// Searches row by row, so a text that runs over two rows is not found.
bool DiskRig::ScreenHas(const std::string& text) const {
  for (int row = 0; row < 25; ++row)
    if (fake().Row(row).find(text) != std::string::npos) return true;
  return false;
}

// Drops the fake disks with their recorded calls and planned failures, so that each case of a loop
// counts from zero. Disks and slots have to be set up again afterwards.
void DiskRig::Fresh() {
  m.platform = FakePlatform();
  m.ResetProgram();
}

// Gives the fake disk and the model the same geometry without reading anything. Asking for disk 1
// also creates fake disk 0, but only the chosen disk's model record is filled. The disk becomes
// the current one, which SetSlot and SetLogical then work on.
void DiskRig::ModelDisk(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack, uint8_t disk) {
  while (fake().disks.size() <= disk) fake().AddDisk(cylinders, heads, sectorsPerTrack);
  FakeDisk& f = fake().disks[disk];
  f.cylinders = cylinders;
  f.heads = heads;
  f.sectorsPerTrack = sectorsPerTrack;
  DiskRecord& d = model().disks[disk];
  d.cylinders = cylinders;
  d.heads = heads;
  d.sectorsPerTrack = sectorsPerTrack;
  // The conversion is handed the model and the disk number, not a geometry, so the heads and
  // sectors have to be in the record by now.
  d.totalMbytes = CylindersToMbytes(model(), cylinders, disk);
  model().diskCount = static_cast<uint8_t>(disk + 1);
  model().currentDisk = disk;
}

// Needs ModelDisk first, for the current disk and its geometry. The count is of whole cylinders
// even from cylinder 0: 0-99 on 4 x 17 gives 6800, not the 6783 of WholeCylinders. A range that
// ends before it starts wraps to a huge count, so the slot still does not look empty.
PartitionRecord& DiskRig::SetSlot(int slot, uint8_t systemId, uint16_t first, uint16_t last) {
  const DiskRecord& d = model().current();
  PartitionRecord& r = model().current().primary[slot];
  r.systemId = systemId;
  r.startCylinder = first;
  r.endCylinder = last;
  r.startHead = first == 0 ? 1 : 0;
  r.sectorCount = (last - first + 1u) * d.heads * d.sectorsPerTrack;
  return r;
}

// The count is a fixed 1000 that only marks the record as used; the extent of the drive is in its
// cylinders.
PartitionRecord& DiskRig::SetLogical(int record, uint8_t systemId, uint16_t first, uint16_t last) {
  PartitionRecord& r = model().current().logical[record];
  r.systemId = systemId;
  r.startCylinder = first;
  r.endCylinder = last;
  r.startHead = 1;
  r.sectorCount = 1000;
  return r;
}

// Leaves the Mbytes and percent as they were; a test that depends on them has to set them itself.
FreeSpaceRecord& DiskRig::SetFreeSpace(uint8_t index, uint16_t first, uint16_t last) {
  FreeSpaceRecord& f = model().freeSpace[index];
  f.startCylinder = first;
  f.endCylinder = last;
  f.sizeCylinders = static_cast<uint16_t>(last - first + 1);
  return f;
}

namespace {

// Cylinder, head and sector fields are left out, since the walk works with sector numbers alone.
struct WalkEntry {
  uint8_t boot = 0;
  uint8_t id = 0;
  uint32_t relative = 0;
  uint32_t count = 0;
};

WalkEntry WalkEntryAt(const Sector& s, int slot) {
  const PartitionEntry e = ReadPartitionEntry(TableEntry(s.data(), slot));
  return {e.bootIndicator, e.systemId, e.relativeSectors, e.sectorCount};
}

std::string Span(uint64_t first, uint64_t count) {
  return std::to_string(first) + "+" + std::to_string(count);
}

std::string Hex(uint8_t id) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string{kDigits[id >> 4], kDigits[id & 15]};
}

}  // namespace

// Lists the used slots as "P0 17+6783 06 *" (start, count, type, active) and the logical drives as
// "L 6817+6783 06". The first fault found ends the walk with a "broken:" line after what was read
// so far. A sector without a signature gives the empty text, as does a signed table without
// entries.
std::string WalkLayout(const SectorReader& read, uint64_t diskSectors,
                       std::set<uint64_t>* visited) {
  std::set<uint64_t> seen;
  std::set<uint64_t>& v = visited ? *visited : seen;
  Sector mbr{};
  // Entered before the read, here and for each record, so a sector that could not be read also
  // counts as visited.
  v.insert(0);
  if (!read(0, &mbr)) return "broken: the master boot record cannot be read\n";
  if (!HasBootSignature(mbr.data())) return "";
  std::string text;
  int extendedSlot = -1;
  for (int slot = 0; slot < kTableEntries; ++slot) {
    const WalkEntry e = WalkEntryAt(mbr, slot);
    if (e.id == 0) continue;
    text += "P" + std::to_string(slot) + " " + Span(e.relative, e.count) + " " + Hex(e.id) +
            (e.boot == 0x80 ? " *" : "") + "\n";
    // Only the first extended slot is followed; a further one gets its P line and nothing more.
    if (e.id == kSystemIdExtended && extendedSlot < 0) extendedSlot = slot;
  }
  if (extendedSlot < 0) return text;
  const WalkEntry extended = WalkEntryAt(mbr, extendedSlot);
  const uint64_t start = extended.relative, end = start + extended.count;
  // The end is exclusive, so a partition may reach exactly to the last sector. A start of 0 would
  // take the master boot record for the first record of the chain.
  if (start == 0 || end > diskSectors) return text + "broken: extended partition off the disk\n";
  uint64_t record = start;
  // Kept apart from the visited set, which may come from the caller already filled and would then
  // report a loop that is not there.
  std::set<uint64_t> chain;
  for (;;) {
    const std::string where = " (record at " + std::to_string(record) + ")\n";
    if (!chain.insert(record).second) return text + "broken: the chain loops" + where;
    Sector ebr{};
    v.insert(record);
    if (!read(record, &ebr)) return text + "broken: unreadable" + where;
    if (!HasBootSignature(ebr.data())) return text + "broken: no signature" + where;
    // Counted for each record: one drive and one link at most, in whichever slots they lie. A
    // record with neither is accepted and ends the chain, as in an empty extended partition.
    int drives = 0, links = 0;
    uint64_t next = 0;
    for (int slot = 0; slot < kTableEntries; ++slot) {
      const WalkEntry e = WalkEntryAt(ebr, slot);
      if (e.id == 0) continue;
      if (e.id == kSystemIdExtended) {
        // Links count from the start of the extended partition, while the drive below counts from
        // its own record. Mixing up the two bases goes unnoticed in the first record, where they
        // are equal.
        next = start + e.relative;
        // Links may lead back on the disk, as other tools leave chains;
        // a loop is caught above.
        if (++links > 1 || next <= start || next >= end)
          return text + "broken: a bad link" + where;
        continue;
      }
      const uint64_t first = record + e.relative;
      if (++drives > 1 || e.relative == 0 || e.count == 0 || first + e.count > end)
        return text + "broken: a bad drive entry" + where;
      text += "L " + Span(first, e.count) + " " + Hex(e.id) + "\n";
    }
    if (links == 0) return text;
    record = next;
  }
}

// The fake keeps only the sectors that were written, so one missing from the map reads as zeros. A
// sector past the geometry is a failed read.
std::string WalkLayout(const FakeDisk& disk, std::set<uint64_t>* visited) {
  const uint64_t total = static_cast<uint64_t>(disk.cylinders) * disk.heads * disk.sectorsPerTrack;
  return WalkLayout(
      [&disk, total](uint64_t lba, Sector* sector) {
        if (lba >= total) return false;
        const auto it = disk.sectors.find(static_cast<uint32_t>(lba));
        *sector = it == disk.sectors.end() ? Sector{} : it->second;
        return true;
      },
      total, visited);
}

std::string WalkImageLayout(const std::filesystem::path& image) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "broken: the image cannot be opened\n";
  struct stat st {};
  // If the size cannot be had it counts as 0, so the very first read is refused and the walk
  // reports the master boot record as unreadable. An incomplete sector at the end is not counted.
  const uint64_t total =
      ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) / kSectorSize : 0;
  const std::string text = WalkLayout(
      [fd, total](uint64_t lba, Sector* sector) {
        return lba < total &&
               ::pread(fd, sector->data(), kSectorSize, static_cast<off_t>(lba * kSectorSize)) ==
                   static_cast<ssize_t>(kSectorSize);
      },
      total);
  ::close(fd);
  return text;
}

// Reduces each partition line of the dump to its values: "start= 2048, size= 20480, type=83,
// bootable" becomes "2048 20480 83 bootable". Spacing and device names drop out, so dumps of
// different images can be compared.
std::string SfdiskLayout(const std::filesystem::path& image) {
  const CommandResult r = RunCommand("sfdisk --dump " + ShellQuoted(image.string()));
  if (r.status != 0) {
    // Without the image's name, so that two images can be compared.
    std::string complaint = r.err;
    for (size_t at; (at = complaint.find(image.string())) != std::string::npos;)
      complaint.replace(at, image.string().size(), "IMAGE");
    return "sfdisk: " + complaint;
  }
  std::string text;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The header lines of the dump have no start and are passed over.
    const size_t at = line.find("start=");
    if (at == std::string::npos) continue;
    std::string fields;
    for (const char* key : {"start=", "size=", "type="}) {
      const size_t k = line.find(key, at);
      if (k == std::string::npos) continue;
      size_t from = k + std::strlen(key);
      while (from < line.size() && line[from] == ' ') ++from;
      // The last field has no comma after it: find then returns npos, and substr cuts the
      // oversized length at the end of the line.
      fields += line.substr(from, line.find(',', from) - from) + " ";
    }
    if (line.find("bootable") != std::string::npos) fields += "bootable ";
    fields.pop_back();
    text += fields + "\n";
  }
  return text;
}

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quelm-test-XXXXXX").string();
  // mkdtemp writes the name it chose into the buffer it is given, so it needs the string's own
  // writable data.
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a failed removal, which a destructor must
  // not do.
  std::filesystem::remove_all(path_, ignored);
}

// Runs the command through the shell with a file for each stream, in a directory of its own so
// that runs do not mix. The parentheses make the redirections cover a whole list such as "a; b".
// The status is -1 if the shell did not exit normally.
CommandResult RunCommand(const std::string& command, const std::string& input) {
  ScopedTempDir dir;
  const auto in = dir / "in", out = dir / "out", err = dir / "err";
  // The temporary stream closes at the end of this statement, so the input is in the file before
  // the command starts.
  std::ofstream(in) << input;
  const std::string full = "( " + command + " ) <'" + in.string() + "' >'" + out.string() +
                           "' 2>'" + err.string() + "'";
  CommandResult r;
  const int raw = std::system(full.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::stringstream o, e;
  // Inserting an empty file sets the fail bit of the target stream, so each output has its own;
  // str() still returns the empty text.
  o << std::ifstream(out).rdbuf();
  e << std::ifstream(err).rdbuf();
  r.out = o.str();
  r.err = e.str();
  return r;
}

// The text must not contain a single quote, which would end the quoting early.
std::string ShellQuoted(const std::string& text) { return "'" + text + "'"; }

// The arguments are not quoted, so that one string can carry several; a caller quotes its own
// paths.
std::string QuelmCommand(const std::string& arguments) {
  return ShellQuoted(QUELM_BINARY) + " " + arguments;
}

bool HasProgram(const std::string& name) {
  return RunCommand("command -v " + ShellQuoted(name)).status == 0;
}

// Sparse on both sides: only the sectors the fake holds are written, and
// only the data extents of the file are read.
bool SaveImageFile(const FakeDisk& disk, const std::filesystem::path& path) {
  const uint64_t total = static_cast<uint64_t>(disk.cylinders) * disk.heads * disk.sectorsPerTrack;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // Sets the full size at once: sectors not written below read as zeros, and the image has the
  // disk's true length even if its last sectors are blank.
  bool ok = ::ftruncate(fd, static_cast<off_t>(total * kSectorSize)) == 0;
  for (const auto& [lba, sector] : disk.sectors) {
    if (lba >= total) continue;
    ok = ok && ::pwrite(fd, sector.data(), kSectorSize, static_cast<off_t>(lba) * kSectorSize) ==
                   static_cast<ssize_t>(kSectorSize);
  }
  // close comes first in the condition so that it runs even when a write has failed.
  return ::close(fd) == 0 && ok;
}

// The disk must have its geometry already, since that limits what is read; only its sectors are
// replaced.
bool LoadImageFile(const std::filesystem::path& path, FakeDisk* disk) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  disk->sectors.clear();
  const uint64_t total =
      static_cast<uint64_t>(disk->cylinders) * disk->heads * disk->sectorsPerTrack;
  const Sector zero{};
  Sector s;
  bool ok = true;
  // An image without data gives -1 here, so the loop is not entered and a blank image loads with
  // success.
  off_t at = ::lseek(fd, 0, SEEK_DATA);
  while (ok && at >= 0 && static_cast<uint64_t>(at) / kSectorSize < total) {
    off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(total * kSectorSize);
    for (uint64_t lba = static_cast<uint64_t>(at) / kSectorSize;
         lba < total && static_cast<off_t>(lba * kSectorSize) < hole; ++lba) {
      const ssize_t got = ::pread(fd, s.data(), kSectorSize, static_cast<off_t>(lba * kSectorSize));
      // A file shorter than the geometry is no error: the sectors it lacks stay out of the map and
      // count as zeros. A read that stops inside a sector is an error.
      if (got == 0) break;
      if (got != static_cast<ssize_t>(kSectorSize)) {
        ok = false;
        break;
      }
      // A data extent can hold zero sectors too. Leaving them out keeps a sector of zeros the same
      // as one never written.
      if (s != zero) disk->sectors[static_cast<uint32_t>(lba)] = s;
    }
    at = ::lseek(fd, hole, SEEK_DATA);
  }
  ::close(fd);
  return ok;
}

void MakeBlankImage(const std::filesystem::path& path, uint64_t bytes) {
  // Opening for output empties a file that is already there, so the resize below brings up only
  // zeros.
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, bytes);
}

bool WriteImageSector(const std::filesystem::path& path, uint32_t lba, const Sector& sector) {
  // Opening for both reading and writing keeps the other sectors, but needs an existing file;
  // without one the result is false.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(lba) * kSectorSize);
  f.write(reinterpret_cast<const char*>(sector.data()), kSectorSize);
  return f.good();
}

// Keyed by sector number. A file that cannot be opened gives an empty map, just as a blank image
// does.
std::map<uint64_t, std::string> NonZeroSectors(const std::filesystem::path& path) {
  std::map<uint64_t, std::string> found;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return found;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  for (off_t at = 0; at < size;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    // Starts at the sector that holds the first data byte, even if the extent begins inside it. An
    // incomplete sector at the end of the file stops this extent.
    for (off_t lba = data / kSectorSize; lba * static_cast<off_t>(kSectorSize) < hole; ++lba) {
      std::string s(kSectorSize, '\0');
      if (::pread(fd, s.data(), kSectorSize, lba * kSectorSize) !=
          static_cast<ssize_t>(kSectorSize))
        break;
      if (s.find_first_not_of('\0') != std::string::npos) found[lba] = s;
    }
    at = hole;
  }
  ::close(fd);
  return found;
}

// A missing file or a sector past the end gives zeros, so the result alone does not tell these
// from a blank sector.
Sector ReadImageSector(const std::filesystem::path& path, uint64_t lba) {
  Sector s{};
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(lba * kSectorSize));
  in.read(reinterpret_cast<char*>(s.data()), kSectorSize);
  return s;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::stringstream all;
  all << std::ifstream(path, std::ios::binary).rdbuf();
  return all.str();
}

std::string SectorOf(const std::filesystem::path& path, uint32_t lba) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(lba) * kSectorSize);
  std::string s(kSectorSize, '\0');
  in.read(s.data(), kSectorSize);
  return s;
}

// --- tmux --------------------------------------------------------------------

namespace {
// Every session gets a server of its own: a name used again could reach a
// server that is still shutting down.
int gTmuxSessions = 0;
}  // namespace

// The process id and the counter make the server's name unique among running tests, and the empty
// configuration keeps the user's own tmux settings out.
TmuxSession::TmuxSession(const std::filesystem::path& dir)
    : dir_(dir),
      tmux_("tmux -u -L quelm" + std::to_string(getpid()) + "_" +
            std::to_string(++gTmuxSessions) + " -f /dev/null ") {}

TmuxSession::~TmuxSession() {
  // Ends only this session's own server, as the name in tmux_ selects it.
  if (started_) Run("kill-server");
}

bool TmuxSession::IsAvailable() { return HasProgram("tmux"); }

bool TmuxSession::Start(const std::string& command) {
  const std::string go = (dir_ / "tmux-go").string();
  const std::string status = (dir_ / "tmux-status").string();
  // The script waits for the "go" file, then runs the command and stores its exit status. The
  // status is written under another name and moved into place, so a reader finds either no file or
  // a complete one.
  std::ofstream(dir_ / "tmux-command")
      << "while [ ! -e '" << go << "' ]; do sleep 0.01; done\n"
      << command << "\necho $? >'" << status << ".new'; mv '" << status << ".new' '" << status
      << "'\n";
  const std::string script = (dir_ / "tmux-command").string();
  if (RunCommand(tmux_ + "new-session -d -s q -x 80 -y 25 -e LANG=C.UTF-8 \"sh '" + script +
                 "'\"")
          .status != 0)
    return false;
  started_ = true;
  Run("set-option -t q remain-on-exit on");
  // Released only now that remain-on-exit is set: a command that ended sooner would take its pane,
  // and the last screen, with it.
  std::ofstream(go) << "";
  return true;
}

std::string TmuxSession::Capture(bool colours) {
  // With colours, -e keeps the escape sequences and -N the trailing blanks, whose background would
  // otherwise be lost.
  return RunCommand(tmux_ + "capture-pane -p " + (colours ? "-e -N " : "") + "-t q").out;
}

std::string TmuxSession::Format(const std::string& format) {
  // The single quotes keep the shell from reading the # and braces of a format such as
  // #{pane_pid}.
  std::string out = RunCommand(tmux_ + "display-message -p -t q '" + format + "'").out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The keys are not quoted, so "Down Enter" arrives as two keys.
void TmuxSession::SendKeys(const std::string& keys) { Run("send-keys -t q " + keys); }

void TmuxSession::Run(const std::string& arguments) { RunCommand(tmux_ + arguments); }

namespace {
// Tries 1000 times with 10 ms between, so it gives up after ten seconds plus the time the checks
// take.
template <typename Predicate>
bool PollFor(Predicate done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return false;
}

// Applies one colour sequence on top of the state left by those before it. "1;31" sets bold and
// foreground 1; 91 gives the bright colour 91 - 90 + 8 = 9. Codes not listed are ignored.
void ApplySgr(const std::string& parameters, StyledCell* state) {
  std::vector<int> codes;
  std::stringstream in(parameters);
  for (std::string part; std::getline(in, part, ';');)
    codes.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
  // A sequence without parameters means reset, the same as code 0.
  if (codes.empty()) codes.push_back(0);
  for (size_t i = 0; i < codes.size(); ++i) {
    const int code = codes[i];
    if (code == 0) *state = StyledCell{};
    else if (code == 1) state->bold = true;
    else if (code == 5) state->blink = true;
    else if (code == 22) state->bold = false;
    else if (code == 25) state->blink = false;
    else if (code >= 30 && code <= 37) state->foreground = code - 30;
    else if (code == 39) state->foreground = -1;
    else if (code >= 40 && code <= 47) state->background = code - 40;
    else if (code == 49) state->background = -1;
    else if (code >= 90 && code <= 97) state->foreground = code - 90 + 8;
    else if (code >= 100 && code <= 107) state->background = code - 100 + 8;
    else if ((code == 38 || code == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
      (code == 38 ? state->foreground : state->background) = codes[i + 2];
      // Steps over the 5 and the colour number. Read as codes of their own, the rest of "38;5;1"
      // would turn on blink and bold.
      i += 2;
    }
  }
}
}  // namespace

bool TmuxSession::WaitForText(const std::string& text) {
  return PollFor([&] { return Capture().find(text) != std::string::npos; });
}

bool TmuxSession::WaitForExit() {
  return PollFor([&] { return !ExitStatus().empty(); });
}

// Empty while the command still runs, since the file does not exist yet; WaitForExit relies on
// that.
std::string TmuxSession::ExitStatus() {
  std::string status;
  std::ifstream(dir_ / "tmux-status") >> status;
  return status;
}

// Takes the first child of the pane's process, or the empty string if it has none.
std::string TmuxSession::ProgramPid() {
  std::string out = RunCommand("pgrep -P " + Format("#{pane_pid}")).out;
  return out.substr(0, out.find('\n'));
}

// Gives one cell per character with the style in force there; the style carries over from row to
// row. A newline at the end of the text leaves an empty last row.
std::vector<std::vector<StyledCell>> ParseStyledCapture(const std::string& text) {
  std::vector<std::vector<StyledCell>> rows(1);
  StyledCell state;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      // Finds the letter that ends the sequence. Only "m" changes the style, other sequences are
      // skipped, and one cut off at the end of the text stops the parsing.
      const size_t end = text.find_first_of("ABCDEFGHJKLMmsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') ApplySgr(text.substr(i + 2, end - i - 2), &state);
      i = end + 1;
    } else if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else {
      // The first byte of a UTF-8 character tells its length: a line-drawing character starting
      // with E2h takes three bytes but makes one cell.
      const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      StyledCell cell = state;
      cell.glyph = text.substr(i, length);
      rows.back().push_back(cell);
      i += length;
    }
  }
  return rows;
}

// Rows count from 0; a row past the end gives the empty string, the same as a blank row.
std::string CaptureLine(const std::string& capture, int row) {
  std::stringstream in(capture);
  std::string line;
  for (int r = 0; r <= row; ++r)
    if (!std::getline(in, line)) return "";
  return line;
}

}  // namespace quelm
