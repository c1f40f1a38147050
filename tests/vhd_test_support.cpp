/*
 * Reads, checks and builds VHD images straight from their bytes. Fields are big-endian and sit at
 * fixed offsets, so the small Big and PutBig helpers do the decoding and encoding, while ReadAt
 * fetches byte ranges without keeping a file open. For dynamic and differencing images,
 * ReadDynamic turns footer, header and block table into a Dynamic, which the structural check and
 * the sector listing then walk block by block. Building a child goes the other way: each structure
 * is filled in memory, its checksum is set last, and everything is written in one pass. The file
 * comparison stands apart and knows nothing of the VHD layout.
 */
#include "tests/vhd_test_support.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quelm {

namespace {

constexpr uint64_t kSector = 512;

// Each byte goes through uint8_t first because char may be signed: 0x80 would otherwise widen to
// 0xFFFFFF80 and spoil the higher bytes. The caller must make sure that four bytes exist at `at`.
uint32_t Big32(const std::string& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

uint64_t Big64(const std::string& b, size_t at) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return (uint64_t{Big32(b, at)} << 32) | Big32(b, at + 4);
}

void PutBig32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

void PutBig64(std::string* b, size_t at, uint64_t v) {
  PutBig32(b, at, static_cast<uint32_t>(v >> 32));
  PutBig32(b, at + 4, static_cast<uint32_t>(v));
}

// Ones' complement of the byte sum, leaving out the four bytes of the checksum field itself. The
// result is therefore the same before and after the field is filled in, which lets one function
// serve both writing and verifying. Bytes adding up to 3 give 0xFFFFFFFC.
uint32_t Checksum(const std::string& b, size_t checksumAt) {
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); ++i)
    if (i < checksumAt || i >= checksumAt + 4) sum += static_cast<uint8_t>(b[i]);
  return ~sum;
}

// Bytes [offset, offset + size) of a file; shorter at its end.
std::string ReadAt(const std::filesystem::path& path, uint64_t offset, uint64_t size) {
  std::string bytes(size, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t n = pread(fd, bytes.data(), size, static_cast<off_t>(offset));
  close(fd);
  // A failed read gives an empty string and one that meets the end of the file a short string, so
  // the length tells how much was really read.
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

uint64_t FileSize(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Filled step by step by ReadDynamic and complete only when that returns an empty string. A table
// entry is the sector number where a block's bitmap starts, with the data right behind it;
// 0xFFFFFFFF marks a block that is not allocated.
struct Dynamic {
  std::string footer;
  uint64_t fileBytes = 0;
  uint64_t headerOffset = 0;
  uint64_t tableOffset = 0;
  uint32_t maxEntries = 0;
  uint32_t blockBytes = 0;
  uint32_t bitmapBytes = 0;
  uint64_t currentSize = 0;
  std::vector<uint32_t> table;  // the entries the size needs
};

// The dynamic structures, or a problem line.
std::string ReadDynamic(const std::filesystem::path& image, Dynamic* d) {
  d->fileBytes = FileSize(image);
  // This also keeps the later subtractions of one sector from the file size from wrapping below
  // zero.
  if (d->fileBytes < 3 * kSector) return "the file is too short for a dynamic VHD";
  d->footer = ReadAt(image, d->fileBytes - kSector, kSector);
  d->headerOffset = Big64(d->footer, 16);
  d->currentSize = Big64(d->footer, 48);
  if (d->headerOffset + 1024 > d->fileBytes) return "the header lies outside the file";
  const std::string header = ReadAt(image, d->headerOffset, 1024);
  if (header.compare(0, 8, "cxsparse") != 0) return "no header cookie";
  if (Big32(header, 36) != Checksum(header, 36)) return "wrong header checksum";
  if (Big32(header, 24) != 0x00010000) return "wrong header version";
  d->tableOffset = Big64(header, 16);
  d->maxEntries = Big32(header, 28);
  d->blockBytes = Big32(header, 32);
  if (d->blockBytes < kSector || d->blockBytes % kSector != 0) return "odd block size";
  // One bit per sector of the block, padded to whole sectors: a 2 MiB block has 4096 sectors,
  // hence 512 bytes of bitmap.
  d->bitmapBytes =
      static_cast<uint32_t>((d->blockBytes / kSector / 8 + kSector - 1) / kSector * kSector);
  // Rounded up, so a last partial block counts: 5 MiB with 2 MiB blocks needs 3 entries.
  const uint64_t needed = (d->currentSize + d->blockBytes - 1) / d->blockBytes;
  if (needed > d->maxEntries) return "the table is shorter than the size needs";
  // The full table of maxEntries must fit, although only the needed entries are read below.
  if (d->tableOffset + uint64_t{d->maxEntries} * 4 > d->fileBytes - kSector)
    return "the table runs past the footer";
  const std::string table = ReadAt(image, d->tableOffset, needed * 4);
  for (uint64_t i = 0; i < needed; ++i) d->table.push_back(Big32(table, i * 4));
  return "";
}

bool IsZero(const std::string& bytes, size_t at, size_t size) {
  for (size_t i = at; i < at + size && i < bytes.size(); ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Expects a Dynamic that ReadDynamic filled without a problem. Findings are added to `problems`
// and the walk goes on, so one run reports several faults.
void CheckBlocks(const std::filesystem::path& image, const Dynamic& d, std::ostream& problems) {
  const uint64_t footerOffset = d.fileBytes - kSector;
  const uint64_t blockFile = uint64_t{d.bitmapBytes} + d.blockBytes;
  struct Range {
    uint64_t start, end;
    std::string what;
  };
  // The fixed structures go in first, so that a block landing on one of them is caught by the same
  // overlap test as two blocks sharing space.
  std::vector<Range> ranges = {
      {0, kSector, "the footer copy"},
      {d.headerOffset, d.headerOffset + 1024, "the header"},
      {d.tableOffset,
       d.tableOffset + (uint64_t{d.maxEntries} * 4 + kSector - 1) / kSector * kSector,
       "the table"}};
  for (size_t block = 0; block < d.table.size(); ++block) {
    if (d.table[block] == 0xFFFFFFFF) continue;
    const uint64_t start = uint64_t{d.table[block]} * kSector;
    // Such a block is neither read nor entered in the ranges; the bitmap and data reads below rely
    // on lying wholly before the footer.
    if (start + blockFile > footerOffset) {
      problems << "block " << block << " runs past the footer\n";
      continue;
    }
    const std::string bitmap = ReadAt(image, start, d.bitmapBytes);
    const std::string data = ReadAt(image, start + d.bitmapBytes, d.blockBytes);
    for (uint64_t s = 0; s < d.blockBytes / kSector; ++s) {
      // The highest bit of a byte stands for the lowest sector: sector 10 is byte 1, mask 0x20.
      const bool bit = (static_cast<uint8_t>(bitmap[s / 8]) & (0x80 >> (s % 8))) != 0;
      // Only this direction is a problem; a set bit over a sector of zeros is accepted.
      if (!bit && !IsZero(data, s * kSector, kSector))
        problems << "block " << block << " sector " << s << " holds data its bitmap lacks\n";
    }
    ranges.push_back({start, start + blockFile, "block " + std::to_string(block)});
  }
  // Once sorted by start, any overlap shows up between at least one pair of neighbours, so
  // comparing adjacent ranges is enough. Ranges that merely touch pass.
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].end)
      problems << ranges[i - 1].what << " and " << ranges[i].what << " overlap\n";
  }
}

std::string RandomId() {
  std::string id(16, '\0');
  // The fallback is exactly 16 characters long, because the id replaces a 16-byte footer field.
  if (getrandom(id.data(), id.size(), 0) != 16) id = "fixed-test-id-16";
  return id;
}

// Appending a zero high byte is a correct encoding for ASCII only.
std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string LocatorData(const LocatorSpec& l) {
  if (l.platformCode == 0x57327275 || l.platformCode == 0x57326B75) return Utf16Le(l.path);
  return l.path;
}

}  // namespace

// `facts` stays untouched when false is returned. The cookie alone decides; the checksum is not
// compared here.
bool ReadVhdFooterFacts(const std::filesystem::path& image, VhdFooterFacts* facts) {
  const uint64_t size = FileSize(image);
  if (size < kSector) return false;
  const std::string f = ReadAt(image, size - kSector, kSector);
  if (f.compare(0, 8, "conectix") != 0) return false;
  facts->diskType = Big32(f, 60);
  facts->currentSizeBytes = Big64(f, 48);
  facts->cylinders = static_cast<uint16_t>(Big32(f, 56) >> 16);
  facts->heads = static_cast<uint8_t>(f[58]);
  facts->sectorsPerTrack = static_cast<uint8_t>(f[59]);
  facts->uniqueId = f.substr(68, 16);
  return true;
}

std::string VhdStructureProblems(const std::filesystem::path& image) {
  std::ostringstream problems;
  const uint64_t size = FileSize(image);
  if (size < kSector) return "no footer\n";
  const std::string footer = ReadAt(image, size - kSector, kSector);
  if (footer.compare(0, 8, "conectix") != 0) return "no footer cookie at the end\n";
  if (Big32(footer, 64) != Checksum(footer, 64)) problems << "wrong footer checksum\n";
  const uint32_t type = Big32(footer, 60);
  // A fixed image is plain data plus one footer sector, so 1 MiB of disk makes a file of 1049088
  // bytes.
  if (type == 2) {
    if (Big64(footer, 48) + kSector != size) problems << "a fixed VHD of the wrong length\n";
    return problems.str();
  }
  if (type != 3 && type != 4) return problems.str() + "unknown disk type\n";
  if (ReadAt(image, 0, kSector) != footer) problems << "the footer copy differs\n";
  Dynamic d;
  const std::string problem = ReadDynamic(image, &d);
  // The block walk depends on the offsets and sizes ReadDynamic has verified, so it is skipped
  // after a failure there.
  if (!problem.empty()) return problems.str() + problem + "\n";
  CheckBlocks(image, d, problems);
  return problems.str();
}

// An empty map can mean that no sector is present or that ReadDynamic found a problem.
std::map<uint64_t, std::string> VhdOwnSectors(const std::filesystem::path& image) {
  std::map<uint64_t, std::string> sectors;
  Dynamic d;
  if (!ReadDynamic(image, &d).empty()) return sectors;
  const uint64_t perBlock = d.blockBytes / kSector;
  for (size_t block = 0; block < d.table.size(); ++block) {
    if (d.table[block] == 0xFFFFFFFF) continue;
    const uint64_t start = uint64_t{d.table[block]} * kSector;
    const std::string bitmap = ReadAt(image, start, d.bitmapBytes);
    for (uint64_t s = 0; s < perBlock; ++s) {
      if ((static_cast<uint8_t>(bitmap[s / 8]) & (0x80 >> (s % 8))) == 0) continue;
      // The key counts sectors across the whole disk: with 4096 sectors per block, sector 3 of
      // block 1 is 4099.
      sectors[block * perBlock + s] = ReadAt(image, start + d.bitmapBytes + s * kSector, kSector);
    }
  }
  return sectors;
}

// Lays the child out as footer copy, header at 512, table at 1536, locator data, footer. `parent`
// must already be a VHD, as its footer is the template for the child's, which is how size and
// geometry carry over.
void MakeDifferencingVhd(const std::filesystem::path& child, const std::filesystem::path& parent,
                         const std::vector<LocatorSpec>& locators, const std::string& parentId) {
  const uint64_t parentSize = FileSize(parent);
  const std::string parentFooter = ReadAt(parent, parentSize - kSector, kSector);
  std::string footer = parentFooter;
  PutBig32(&footer, 60, 4);
  PutBig64(&footer, 16, kSector);
  footer.replace(68, 16, RandomId());
  // Must follow the last change to the footer, because the checksum covers the type, offset and id
  // set above.
  PutBig32(&footer, 64, Checksum(footer, 64));

  const uint64_t blockBytes = 2 * 1024 * 1024;
  const uint64_t entries = (Big64(parentFooter, 48) + blockBytes - 1) / blockBytes;
  const uint64_t tableBytes = (entries * 4 + kSector - 1) / kSector * kSector;
  const uint64_t tableOffset = 3 * kSector;
  std::string header(1024, '\0');
  header.replace(0, 8, "cxsparse");
  PutBig64(&header, 8, ~uint64_t{0});
  PutBig64(&header, 16, tableOffset);
  PutBig32(&header, 24, 0x00010000);
  PutBig32(&header, 28, static_cast<uint32_t>(entries));
  PutBig32(&header, 32, static_cast<uint32_t>(blockBytes));
  // A given `parentId` has to be 16 bytes long; another length would resize the header and shift
  // every field after it.
  header.replace(40, 16, parentId.empty() ? parentFooter.substr(68, 16) : parentId);
  PutBig32(&header, 56, Big32(parentFooter, 24));
  const std::string name = parent.filename().string();
  // The name is stored as big-endian UTF-16, so each character goes to the odd byte and the high
  // byte stays zero. Stopping at 255 keeps a zero unit before the locator entries at 576.
  for (size_t i = 0; i < name.size() && i < 255; ++i) header[64 + 2 * i + 1] = name[i];

  std::string locatorArea;
  uint64_t at = tableOffset + tableBytes;
  for (size_t i = 0; i < locators.size() && i < 8; ++i) {
    std::string data = LocatorData(locators[i]);
    // Each locator fills whole sectors while its entry also keeps the exact length: a 100-byte
    // path is recorded as 1 sector and 100 bytes. `at` advances in step with locatorArea, so the
    // stored offset matches the final file.
    const uint64_t space = (data.size() + kSector - 1) / kSector * kSector;
    const size_t e = 576 + 24 * i;
    PutBig32(&header, e, locators[i].platformCode);
    PutBig32(&header, e + 4, static_cast<uint32_t>(space / kSector));
    PutBig32(&header, e + 8, static_cast<uint32_t>(data.size()));
    PutBig64(&header, e + 16, at);
    data.resize(space, '\0');
    locatorArea += data;
    at += space;
  }
  // Comes after the locator entries, since they are part of the summed header.
  PutBig32(&header, 36, Checksum(header, 36));
  std::ofstream out(child, std::ios::binary | std::ios::trunc);
  // Filling the table with 0xFF makes every entry 0xFFFFFFFF, so the child starts with no block of
  // its own.
  out << footer << header << std::string(tableBytes, '\xFF') << locatorArea << footer;
}

bool SameSparseBytes(const std::filesystem::path& a, const std::filesystem::path& b,
                     std::string* where) {
  const uint64_t size = std::max(FileSize(a), FileSize(b));
  // The data extents of both files; everything else is zeros in both.
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  for (const auto& path : {a, b}) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (off_t pos = 0;;) {
      // Fails once no data follows `pos`, which is the normal way out of the loop.
      const off_t data = lseek(fd, pos, SEEK_DATA);
      if (data < 0) break;
      off_t hole = lseek(fd, data, SEEK_HOLE);
      if (hole < 0) hole = static_cast<off_t>(FileSize(path));
      extents.emplace_back(static_cast<uint64_t>(data), static_cast<uint64_t>(hole));
      pos = hole;
    }
    close(fd);
  }
  for (const auto& [start, end] : extents) {
    // Pieces of 1 MiB bound the memory used. Where both files have data the same bytes may be
    // compared twice, which costs time but does not change the result.
    for (uint64_t at = start; at < end && at < size; at += 1 << 20) {
      const uint64_t n = std::min<uint64_t>(1 << 20, end - at);
      std::string x = ReadAt(a, at, n), y = ReadAt(b, at, n);
      // Padding both to `n` makes a shorter file read as zeros past its end.
      x.resize(n, '\0');
      y.resize(n, '\0');
      if (x == y) continue;
      // The search needs no bound, as the strings have equal length and are known to differ. The
      // extents of `a` come before those of `b`, so the sector reported is the first one found,
      // not necessarily the lowest.
      size_t i = 0;
      while (x[i] == y[i]) ++i;
      *where = "sector " + std::to_string((at + i) / kSector);
      return false;
    }
  }
  return true;
}

}  // namespace quelm
