#include "host/images/disk_contents.h"

#include <blkid/blkid.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "formats/boot_record.h"

namespace quelm {

namespace {

constexpr uint64_t kMebibyte = 1 << 20;
constexpr uint8_t kGptProtective = 0xEE;
// Names read from a disk are cut so that a sentence built on them fits a
// screen row.
constexpr size_t kMaxTypeName = 20;

struct ProbeDeleter {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

std::string Value(blkid_probe probe, const char* name) {
  const char* data = nullptr;
  size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || data == nullptr) return "";
  std::string text(data, strnlen(data, length));
  return text;
}

size_t ValueLength(blkid_probe probe, const char* name) {
  size_t length = 0;
  if (blkid_probe_lookup_value(probe, name, nullptr, &length) != 0) return 0;
  return length;
}

// Only printable ASCII of a name the disk gave, and not too much of it.
std::string Printable(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (out.size() == kMaxTypeName) break;
    if (c > ' ' && c < 0x7F && c != '<' && c != '>') out += c;
  }
  return out.empty() ? "unnamed" : out;
}

std::string WithArticle(const std::string& phrase) {
  const char first = phrase.empty() ? 'x' : phrase[0];
  const bool vowel = std::strchr("aeiouAEIOU", first) != nullptr;
  return (vowel ? "an " : "a ") + phrase;
}

bool IsHybrid(const uint8_t* sector) {
  if (!HasBootSignature(sector)) return false;
  bool protective = false;
  bool other = false;
  for (int slot = 0; slot < kTableEntries; ++slot) {
    const uint8_t id = ReadPartitionEntry(TableEntry(sector, slot)).systemId;
    if (id == kGptProtective)
      protective = true;
    else if (id != kSystemIdEmpty)
      other = true;
  }
  return protective && other;
}

// A BSD disklabel on the whole disk, as i386 BSDs keep it in sector 1: its
// magic at the start and again after the drive data. This libblkid looks
// for one only inside a DOS partition.
bool HoldsBsdLabel(int fd, uint64_t offset, DiskSignature* found) {
  constexpr uint8_t kMagic[] = {0x57, 0x45, 0x56, 0x82};
  constexpr size_t kSecondMagic = 132;
  uint8_t sector[kSectorSize];
  if (!PreadFully(fd, sector, kSectorSize, offset + kSectorSize)) return false;
  if (std::memcmp(sector, kMagic, sizeof kMagic) != 0 ||
      std::memcmp(sector + kSecondMagic, kMagic, sizeof kMagic) != 0)
    return false;
  *found = {"bsd", true, "", "", kSectorSize, sizeof kMagic};
  return true;
}

// The library takes buffers of up to 256 KiB for each disk and frees them
// with the probe. Left to itself the allocator hands such blocks back to the
// kernel at once, so that every disk's probe faults in and zeroes fresh
// pages; kept in the heap, the next disk's probe reuses them.
void KeepProbeBuffers() {
  static const bool kept = [] {
    mallopt(M_MMAP_THRESHOLD, 4 * kMebibyte);
    mallopt(M_TRIM_THRESHOLD, 8 * kMebibyte);
    return true;
  }();
  (void)kept;
}

// Every mark the library finds, as wipefs lists them: each result is hidden
// in the probe's own buffers (a wipe that writes nothing) before the next
// search, so that each signature of a kind (both GPT headers, the three
// marks of a FAT boot sector) is named.
bool Probe(int fd, uint64_t offset, uint64_t size, DiskContents* out, std::string* error) {
  *out = DiskContents();
  KeepProbeBuffers();
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> owner(blkid_new_probe());
  blkid_probe probe = owner.get();
  if (probe == nullptr || blkid_probe_set_device(probe, fd, static_cast<blkid_loff_t>(offset),
                                                 static_cast<blkid_loff_t>(size)) != 0) {
    *error = "the disk cannot be probed for what it holds";
    return false;
  }
  blkid_probe_set_sectorsize(probe, kSectorSize);
  blkid_probe_enable_partitions(probe, 1);
  blkid_probe_set_partitions_flags(probe, BLKID_PARTS_MAGIC);
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(
      probe, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE | BLKID_SUBLKS_VERSION | BLKID_SUBLKS_MAGIC);
  bool dosFound = false;
  // Each round hides what it found; a disk has only so many marks.
  int result = 0;
  for (int round = 0; round < 64 && (result = blkid_do_probe(probe)) == 0; ++round) {
    DiskSignature s;
    const std::string table = Value(probe, "PTTYPE");
    if (!table.empty()) {
      s.type = table;
      s.table = true;
      s.offset = std::strtoull(Value(probe, "PTMAGIC_OFFSET").c_str(), nullptr, 10);
      s.length = static_cast<uint32_t>(ValueLength(probe, "PTMAGIC"));
    } else {
      s.type = Value(probe, "TYPE");
      s.usage = Value(probe, "USAGE");
      s.version = Value(probe, "VERSION");
      s.offset = std::strtoull(Value(probe, "SBMAGIC_OFFSET").c_str(), nullptr, 10);
      s.length = static_cast<uint32_t>(ValueLength(probe, "SBMAGIC"));
    }
    const bool afterDos = s.table && dosFound && s.type != "dos";
    if (s.table && s.type == "dos") dosFound = true;
    if (!s.type.empty() && !afterDos) out->signatures.push_back(s);
    if (blkid_do_wipe(probe, 1) != 0) break;
  }
  // A sector the library could not read may hold what it looks for.
  if (result < 0) {
    *error = errno != 0 ? std::strerror(errno) : "the probe failed";
    *out = DiskContents();
    return false;
  }
  DiskSignature bsd;
  if (out->signatures.empty() && HoldsBsdLabel(fd, offset, &bsd)) out->signatures.push_back(bsd);
  if (out->PartitionTable() != "gpt") return true;
  uint8_t first[kSectorSize];
  if (!PreadFully(fd, first, kSectorSize, offset)) {
    *error = std::strerror(errno);
    *out = DiskContents();
    return false;
  }
  out->hybridMbr = IsHybrid(first);
  return true;
}

}  // namespace

std::string DiskContents::PartitionTable() const {
  for (const DiskSignature& s : signatures)
    if (s.table) return s.type;
  return "";
}

bool DiskContents::Foreign() const {
  if (unreadable) return true;
  for (const DiskSignature& s : signatures)
    if (!s.table || s.type != "dos") return true;
  return false;
}

std::string DiskContents::Description() const {
  if (!Foreign()) return "";
  if (unreadable) return "sectors that could not be read";
  const std::string table = PartitionTable();
  for (const DiskSignature& s : signatures) {
    if (s.table) continue;
    const std::string type = Printable(s.type);
    if (type == "vfat")
      return WithArticle((s.version.empty() ? "FAT" : Printable(s.version)) + " file system");
    if (type == "iso9660")
      return table == "dos" ? "an isohybrid ISO 9660 image" : "an ISO 9660 file system";
    if (type == "swap") return "a Linux swap area";
    if (type == "LVM2_member") return "an LVM physical volume";
    if (type == "linux_raid_member") return "a Linux RAID member";
    if (type == "crypto_LUKS") return "a LUKS encrypted volume";
    if (type == "ntfs") return "an NTFS file system";
    if (type == "exfat") return "an exFAT file system";
    if (s.usage == "filesystem") return WithArticle(type + " file system");
    if (s.usage == "raid") return WithArticle(type + " RAID member");
    return WithArticle(type + " signature");
  }
  struct Label {
    const char* type;
    const char* phrase;
  };
  static const Label kLabels[] = {
      {"PMBR", "the protective MBR of a GPT disk"},
      {"sun", "a Sun disk label"},
      {"sgi", "an SGI disk label"},
      {"bsd", "a BSD disk label"},
      {"atari", "an Atari partition table"},
      {"mac", "a Mac partition map"},
      {"aix", "an AIX disk label"},
      {"solaris", "a Solaris disk label"},
      {"unixware", "a UnixWare disk label"},
      {"minix", "a Minix partition table"},
      {"ultrix", "an Ultrix disk label"},
  };
  if (table == "gpt")
    return hybridMbr ? "a GPT partition table with a hybrid MBR" : "a GPT partition table";
  for (const Label& l : kLabels)
    if (table == l.type) return l.phrase;
  return WithArticle(Printable(table) + " partition table");
}

bool ProbeDiskContents(int fd, uint64_t offset, uint64_t size, DiskContents* out,
                       std::string* error) {
  return Probe(fd, offset, size, out, error);
}

bool ProbeImageContents(ImageBackend& image, DiskContents* out, std::string* error) {
  const uint64_t sectors = image.SectorCount();
  const uint64_t bytes = sectors * kSectorSize;
  const int fd = memfd_create("quelm-probe", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    if (fd >= 0) close(fd);
    *error = "the disk cannot be probed for what it holds";
    return false;
  }
  OwnedFd owned(fd);
  const uint64_t span = kMebibyte / kSectorSize;
  std::vector<uint8_t> buffer(kMebibyte);
  const auto copy = [&](uint64_t first) {
    const uint64_t count = std::min(span, sectors - first);
    if (count == 0 || image.ReadsAsZeros(first, static_cast<uint32_t>(count))) return true;
    return image.Read(first, static_cast<uint32_t>(count), buffer.data()) &&
           PwriteFully(fd, buffer.data(), count * kSectorSize, first * kSectorSize);
  };
  if (!copy(0) || (sectors > span && !copy(std::max(span, sectors - span)))) {
    *error = "the disk cannot be read to see what it holds";
    return false;
  }
  return Probe(fd, 0, bytes, out, error);
}

}  // namespace quelm
