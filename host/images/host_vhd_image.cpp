#include "host/images/host_vhd_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "host/images/vhd_dynamic.h"

namespace quelm {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint32_t kMinBlockBytes = 512;
constexpr uint32_t kMaxBlockBytes = 256u * 1024 * 1024;
constexpr uint32_t kHeaderVersion = 0x00010000;
constexpr int kMaxParentDepth = 16;
constexpr uint32_t kMaxLocatorBytes = 4096;

bool RefuseRead(const std::string& path, HostError* error) {
  return RefuseImage(kExitIoError, path,
                     std::string("cannot be read: ") + std::strerror(errno) + ".", error);
}

uint64_t RoundUpToSector(uint64_t bytes) { return (bytes + kSector - 1) / kSector * kSector; }

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

class DynamicVhdImage : public ImageBackend {
 public:
  DynamicVhdImage(const VhdImageFile& file, const VhdDynamicHeader& header,
                  std::vector<uint32_t> table, std::unique_ptr<ImageBackend> parent)
      : fd_(file.fd),
        owned_(file.ownsFd ? file.fd : -1),
        readOnly_(file.readOnly),
        sectors_(file.footer.currentSizeBytes / kSector),
        blockBytes_(header.blockSizeBytes),
        sectorsPerBlock_(header.blockSizeBytes / static_cast<uint32_t>(kSector)),
        bitmapBytes_(VhdBitmapBytes(sectorsPerBlock_)),
        tableOffset_(header.tableOffset),
        footerOffset_(file.bytes - kVhdFooterSize),
        footer_(file.footerBytes),
        table_(std::move(table)),
        parent_(std::move(parent)) {}

  // Blocks still held are stored, so that an image dropped without a last
  // flush keeps its writes as a file would (the process's end flushes it).
  ~DynamicVhdImage() override { StoreHeld(); }

  uint64_t SectorCount() const override { return sectors_; }

  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
    return ForEachBlock(lba, count,
                        [&](uint32_t block, uint32_t first, uint32_t n, uint64_t at, size_t done) {
                          return ReadInBlock(block, first, n, at, buffer + done);
                        });
  }

  bool Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
    if (readOnly_) {
      errno = EROFS;
      return false;
    }
    return ForEachBlock(lba, count,
                        [&](uint32_t block, uint32_t first, uint32_t n, uint64_t, size_t done) {
                          if (table_[block] == kVhdUnallocated)
                            return Allocate(block, first, n, buffer + done);
                          return WriteInBlock(block, first, n, buffer + done);
                        });
  }

  bool StoreHeld() override {
    if (held_.empty()) return true;
    return StoreHeldBlocks();
  }

  bool ReadsAsZeros(uint64_t lba, uint32_t count) override {
    return ForEachBlock(lba, count,
                        [&](uint32_t block, uint32_t first, uint32_t n, uint64_t at, size_t) {
                          if (const HeldBlock* h = Held(block)) {
                            const auto next = h->sectors.lower_bound(first);
                            if (next != h->sectors.end() && next->first < first + n) return false;
                            return !parent_ || parent_->ReadsAsZeros(at, n);
                          }
                          if (table_[block] == kVhdUnallocated)
                            return !parent_ || parent_->ReadsAsZeros(at, n);
                          if (!parent_)
                            return IsFileHole(fd_, DataOffset(block, first), n * kSector);
                          const std::vector<uint8_t>* bitmap = Bitmap(block);
                          if (bitmap == nullptr) return false;
                          for (uint32_t i = 0; i < n; ++i)
                            if (VhdBitmapHas(bitmap->data(), first + i)) return false;
                          return parent_->ReadsAsZeros(at, n);
                        });
  }

 private:
  // Calls `step(block, firstSectorInBlock, sectors, lba, bytesDone)` for the
  // part of the run inside each block, stopping at the first false.
  template <typename Step>
  bool ForEachBlock(uint64_t lba, uint32_t count, Step step) {
    size_t done = 0;
    while (count > 0) {
      const uint32_t block = static_cast<uint32_t>(lba / sectorsPerBlock_);
      const uint32_t first = static_cast<uint32_t>(lba % sectorsPerBlock_);
      const uint32_t n = std::min(count, sectorsPerBlock_ - first);
      if (block >= table_.size() || !step(block, first, n, lba, done)) return false;
      lba += n;
      count -= n;
      done += size_t{n} * kSector;
    }
    return true;
  }

  uint64_t DataOffset(uint32_t block, uint32_t sector) const {
    return uint64_t{table_[block]} * kSector + bitmapBytes_ + uint64_t{sector} * kSector;
  }

  bool Barrier() { return fdatasync(fd_) == 0; }

  // The block's bitmap, read once; nullptr when it cannot be read.
  std::vector<uint8_t>* Bitmap(uint32_t block) {
    auto it = bitmaps_.find(block);
    if (it != bitmaps_.end()) return &it->second;
    std::vector<uint8_t> bitmap(bitmapBytes_);
    if (!PreadFully(fd_, bitmap.data(), bitmap.size(), uint64_t{table_[block]} * kSector))
      return nullptr;
    return &bitmaps_.emplace(block, std::move(bitmap)).first->second;
  }

  // A dynamic image's allocated block is read whole, bitmap or not, as other
  // tools do: sectors it never wrote are zeros there. A differencing image
  // takes each sector from where its bit says.
  bool ReadInBlock(uint32_t block, uint32_t first, uint32_t n, uint64_t lba, uint8_t* buffer) {
    if (const HeldBlock* h = Held(block)) return ReadHeld(*h, first, n, lba, buffer);
    if (table_[block] == kVhdUnallocated) {
      if (parent_) return parent_->Read(lba, n, buffer);
      std::memset(buffer, 0, size_t{n} * kSector);
      return true;
    }
    if (!parent_) return PreadFully(fd_, buffer, size_t{n} * kSector, DataOffset(block, first));
    const std::vector<uint8_t>* bitmap = Bitmap(block);
    if (bitmap == nullptr) return false;
    for (uint32_t i = 0; i < n;) {
      const bool here = VhdBitmapHas(bitmap->data(), first + i);
      uint32_t j = i + 1;
      while (j < n && VhdBitmapHas(bitmap->data(), first + j) == here) ++j;
      uint8_t* into = buffer + size_t{i} * kSector;
      const bool ok =
          here ? PreadFully(fd_, into, size_t{j - i} * kSector, DataOffset(block, first + i))
               : parent_->Read(lba + i, j - i, into);
      if (!ok) return false;
      i = j;
    }
    return true;
  }

  // In a differencing image a set bit sends reads here instead of to the
  // parent, so the data is stored first and the bit after a barrier: a cut
  // in between leaves the parent's sector showing. A dynamic image's block
  // is read whole anyway; there the bit goes first, so that no sector ever
  // holds data its bitmap does not mark.
  bool WriteInBlock(uint32_t block, uint32_t first, uint32_t n, const uint8_t* data) {
    std::vector<uint8_t>* cached = Bitmap(block);
    if (cached == nullptr) return false;
    std::vector<uint8_t> bitmap = *cached;
    for (uint32_t i = 0; i < n; ++i) VhdBitmapSet(bitmap.data(), first + i);
    const bool alreadyMarked = bitmap == *cached;
    const auto storeData = [&] {
      return PwriteFully(fd_, data, size_t{n} * kSector, DataOffset(block, first));
    };
    if (parent_ && (!storeData() || (!alreadyMarked && !Barrier()))) return false;
    if (!alreadyMarked) {
      const uint64_t firstByte = first / 8 / kSector * kSector;
      const uint64_t endByte = RoundUpToSector((first + n - 1) / 8 + 1);
      if (!PwriteFully(fd_, bitmap.data() + firstByte, endByte - firstByte,
                       uint64_t{table_[block]} * kSector + firstByte))
        return false;
      *cached = std::move(bitmap);
    }
    return parent_ || storeData();
  }

  // A new block and the writes into it are held in memory until the next
  // barrier the caller asks for (StoreHeld), so that every block allocated
  // since the last one costs no barrier of its own. The block's place is
  // fixed now, in the order of allocation, after the blocks already held.
  struct HeldBlock {
    uint64_t offset = 0;                                       // of its bitmap in the file
    std::vector<uint8_t> bitmap;                               // the sectors written
    std::map<uint32_t, std::array<uint8_t, kSector>> sectors;  // by sector in the block
  };

  const HeldBlock* Held(uint32_t block) const {
    const auto it = held_.find(block);
    return it == held_.end() ? nullptr : &it->second;
  }

  bool ReadHeld(const HeldBlock& h, uint32_t first, uint32_t n, uint64_t lba, uint8_t* buffer) {
    // Sectors the run has not written are the parent's, or zeros.
    if (parent_) {
      if (!parent_->Read(lba, n, buffer)) return false;
    } else {
      std::memset(buffer, 0, size_t{n} * kSector);
    }
    for (auto it = h.sectors.lower_bound(first); it != h.sectors.end() && it->first < first + n;
         ++it)
      std::memcpy(buffer + size_t{it->first - first} * kSector, it->second.data(), kSector);
    return true;
  }

  bool Allocate(uint32_t block, uint32_t first, uint32_t n, const uint8_t* data) {
    auto it = held_.find(block);
    if (it == held_.end()) {
      const uint64_t blockOffset = RoundUpToSector(held_.empty() ? footerOffset_ : heldEnd_);
      if (blockOffset / kSector >= kVhdUnallocated) {
        errno = EFBIG;  // the table holds 32-bit sector numbers
        return false;
      }
      HeldBlock h;
      h.offset = blockOffset;
      h.bitmap.assign(bitmapBytes_, 0);
      heldEnd_ = blockOffset + bitmapBytes_ + blockBytes_;
      it = held_.emplace(block, std::move(h)).first;
    }
    HeldBlock& h = it->second;
    for (uint32_t i = 0; i < n; ++i) {
      VhdBitmapSet(h.bitmap.data(), first + i);
      std::memcpy(h.sectors[first + i].data(), data + size_t{i} * kSector, kSector);
    }
    return true;
  }

  // The held blocks go where the footer stands, so the footer moves first,
  // past the last of them. Then the file ends in a valid footer at every
  // moment, and the table names the blocks only once their bitmaps and data
  // are stored: a run cut short anywhere leaves a valid image, at worst with
  // an unused stretch before the footer that no table entry names. The
  // table's entries need no barrier of their own: the caller's follows.
  bool StoreHeldBlocks() {
    if (!PwriteFully(fd_, footer_.data(), footer_.size(), heldEnd_) || !Barrier()) return false;
    footerOffset_ = heldEnd_;
    std::vector<uint8_t> run;
    for (const auto& [block, h] : held_) {
      for (auto it = h.sectors.begin(); it != h.sectors.end();) {
        const uint32_t first = it->first;
        run.clear();
        uint32_t next = first;
        for (; it != h.sectors.end() && it->first == next; ++it, ++next)
          run.insert(run.end(), it->second.begin(), it->second.end());
        if (!PwriteFully(fd_, run.data(), run.size(),
                         h.offset + bitmapBytes_ + uint64_t{first} * kSector))
          return false;
      }
      if (!PwriteFully(fd_, h.bitmap.data(), h.bitmap.size(), h.offset)) return false;
    }
    if (!Barrier()) return false;
    const uint32_t low = held_.begin()->first;
    const uint32_t high = held_.rbegin()->first;
    std::vector<uint32_t> table(table_.begin() + low, table_.begin() + high + 1);
    for (const auto& [block, h] : held_)
      table[block - low] = static_cast<uint32_t>(h.offset / kSector);
    std::vector<uint8_t> entries(table.size() * 4);
    for (size_t i = 0; i < table.size(); ++i) WriteBig32(&entries[i * 4], table[i]);
    if (!PwriteFully(fd_, entries.data(), entries.size(), tableOffset_ + uint64_t{low} * 4))
      return false;
    for (auto& [block, h] : held_) {
      table_[block] = static_cast<uint32_t>(h.offset / kSector);
      bitmaps_[block] = std::move(h.bitmap);
    }
    held_.clear();
    return true;
  }

  int fd_;
  OwnedFd owned_;
  bool readOnly_;
  uint64_t sectors_;
  uint32_t blockBytes_;
  uint32_t sectorsPerBlock_;
  uint32_t bitmapBytes_;
  uint64_t tableOffset_;
  uint64_t footerOffset_;
  std::array<uint8_t, kVhdFooterSize> footer_;
  std::vector<uint32_t> table_;
  std::map<uint32_t, std::vector<uint8_t>> bitmaps_;
  std::map<uint32_t, HeldBlock> held_;  // by block, not yet in the table
  uint64_t heldEnd_ = 0;                // where the held blocks end: the footer's next place
  std::unique_ptr<ImageBackend> parent_;
};

bool ReadHeader(const VhdImageFile& file, VhdDynamicHeader* header, HostError* error) {
  const uint64_t footerOffset = file.bytes - kVhdFooterSize;
  const uint64_t at = file.footer.dataOffset;
  if (at < kVhdFooterSize || at > footerOffset || footerOffset - at < kVhdDynamicHeaderSize) {
    return RefuseImage(kExitNoInput, file.path,
                       "is a damaged VHD: its footer points to a dynamic header outside the file.",
                       error);
  }
  uint8_t bytes[kVhdDynamicHeaderSize];
  if (!PreadFully(file.fd, bytes, sizeof bytes, at)) return RefuseRead(file.path, error);
  if (!ReadVhdDynamicHeader(bytes, sizeof bytes, header)) {
    return RefuseImage(kExitNoInput, file.path,
                       "is a damaged VHD: there is no dynamic header where its footer points.",
                       error);
  }
  if (!header->checksumValid) {
    return RefuseImage(kExitNoInput, file.path, "has a dynamic VHD header with a wrong checksum.",
                       error);
  }
  if (header->headerVersion != kHeaderVersion) {
    return RefuseImage(kExitNoInput, file.path,
                       "has a dynamic VHD header of a version quelm does not know.", error);
  }
  const uint32_t b = header->blockSizeBytes;
  if (!IsPowerOfTwo(b) || b < kMinBlockBytes || b > kMaxBlockBytes) {
    return RefuseImage(kExitNoInput, file.path,
                       "has VHD blocks of " + std::to_string(b) +
                           " bytes; quelm uses blocks of a power of two from 512 bytes to 256 MiB.",
                       error);
  }
  return true;
}

// The first `used` entries of the table, which must lie inside the file.
bool ReadTable(const VhdImageFile& file, const VhdDynamicHeader& header, uint32_t used,
               std::vector<uint32_t>* table, HostError* error) {
  const uint64_t footerOffset = file.bytes - kVhdFooterSize;
  const uint64_t tableBytes = uint64_t{header.maxTableEntries} * 4;
  if (header.maxTableEntries < used) {
    return RefuseImage(kExitNoInput, file.path,
                       "is a damaged VHD: its block table is too short for its size.", error);
  }
  if (header.tableOffset < kVhdFooterSize || header.tableOffset > footerOffset ||
      footerOffset - header.tableOffset < tableBytes) {
    return RefuseImage(kExitNoInput, file.path,
                       "is a damaged VHD: its block table lies outside the file.", error);
  }
  std::vector<uint8_t> bytes(size_t{used} * 4);
  if (!PreadFully(file.fd, bytes.data(), bytes.size(), header.tableOffset))
    return RefuseRead(file.path, error);
  table->resize(used);
  for (uint32_t i = 0; i < used; ++i) (*table)[i] = ReadBig32(&bytes[size_t{i} * 4]);
  return true;
}

// Whether a locator's data lies inside the file and is small enough to be a path.
bool LocatorDataUsable(const VhdParentLocator& l, uint64_t footerOffset) {
  return l.platformCode != kVhdLocatorNone && l.dataLengthBytes > 0 &&
         l.dataLengthBytes <= kMaxLocatorBytes && l.dataOffset <= footerOffset &&
         footerOffset - l.dataOffset >= l.dataLengthBytes;
}

bool CheckLayout(const VhdImageFile& file, const VhdDynamicHeader& header,
                 const std::vector<uint32_t>& table, HostError* error) {
  const uint64_t footerOffset = file.bytes - kVhdFooterSize;
  std::vector<VhdFileRange> reserved = {
      {0, kVhdFooterSize},
      {file.footer.dataOffset, kVhdDynamicHeaderSize},
      {header.tableOffset, RoundUpToSector(uint64_t{header.maxTableEntries} * 4)}};
  for (const VhdParentLocator& l : header.parentLocators)
    if (LocatorDataUsable(l, footerOffset)) reserved.push_back({l.dataOffset, l.dataLengthBytes});
  const uint64_t blockFileBytes =
      VhdBitmapBytes(header.blockSizeBytes / kSector) + uint64_t{header.blockSizeBytes};
  std::string problem;
  if (!CheckVhdBlockTable(table, static_cast<uint32_t>(table.size()), blockFileBytes, footerOffset,
                          reserved, &problem)) {
    return RefuseImage(kExitNoInput, file.path, "is a damaged VHD: " + problem, error);
  }
  return true;
}

bool IsRelativeCode(uint32_t code) { return code == kVhdLocatorW2ru || code == kVhdLocatorWi2r; }

// The locators' paths, relative ones first: they still hold when the child
// and its parent were moved together.
std::vector<std::string> LocatorPaths(const VhdImageFile& file, const VhdDynamicHeader& header) {
  std::vector<std::string> relative, other;
  const uint64_t footerOffset = file.bytes - kVhdFooterSize;
  for (const VhdParentLocator& l : header.parentLocators) {
    if (!LocatorDataUsable(l, footerOffset)) continue;
    std::vector<uint8_t> data(l.dataLengthBytes);
    std::string path;
    if (!PreadFully(file.fd, data.data(), data.size(), l.dataOffset) ||
        !DecodeVhdLocatorPath(l.platformCode, data.data(), data.size(), &path))
      continue;
    (IsRelativeCode(l.platformCode) ? relative : other).push_back(path);
  }
  relative.insert(relative.end(), other.begin(), other.end());
  return relative;
}

}  // namespace

bool OpenDynamicVhd(const VhdImageFile& file, const VhdParentResolver& resolveParent,
                    std::unique_ptr<ImageBackend>* out, HostError* error) {
  // Closed on every refusal; the image owns it on success.
  OwnedFd guard(file.ownsFd ? file.fd : -1);
  VhdDynamicHeader header;
  std::vector<uint32_t> table;
  const uint64_t sectors = file.footer.currentSizeBytes / kSector;
  if (!ReadHeader(file, &header, error)) return false;
  const uint64_t sectorsPerBlock = header.blockSizeBytes / kSector;
  const uint64_t used = (sectors + sectorsPerBlock - 1) / sectorsPerBlock;
  if (used > 0xFFFFFFFFu) {
    return RefuseImage(kExitNoInput, file.path,
                       "is a damaged VHD: its block table is too short for its size.", error);
  }
  if (!ReadTable(file, header, static_cast<uint32_t>(used), &table, error) ||
      !CheckLayout(file, header, table, error))
    return false;
  std::unique_ptr<ImageBackend> parent;
  if (file.footer.diskType == static_cast<uint32_t>(VhdDiskType::kDifferencing)) {
    if (file.depth >= kMaxParentDepth) {
      return RefuseImage(kExitNoInput, file.path,
                         "is a differencing VHD at the end of a chain of more than " +
                             std::to_string(kMaxParentDepth) + " images.",
                         error);
    }
    VhdParentRequest request;
    request.childPath = file.path;
    request.parentUniqueId = header.parentUniqueId;
    request.parentName = header.parentName;
    request.locatorPaths = LocatorPaths(file, header);
    request.childSectors = sectors;
    request.depth = file.depth + 1;
    request.chain = file.chain;
    if (!resolveParent(request, &parent, error)) return false;
  }
  auto image = std::make_unique<DynamicVhdImage>(file, header, std::move(table), std::move(parent));
  if (file.ownsFd) guard.Release();
  *out = std::move(image);
  return true;
}

// ---------------------------------------------------------------------------
// The VHD rows of the table of image formats

namespace {

// How sure the footer rows are: a valid footer at the end wins over any
// signature at the start.
constexpr int kFooterScore = 40;
constexpr int kDamagedScore = 20;

bool ProbedFooter(const ImageProbe& probe, VhdFooter* footer) {
  return probe.tail != nullptr && ReadVhdFooter(probe.tail, kVhdFooterSize, footer);
}

int ProbeVhdOfType(const ImageProbe& probe, VhdDiskType type) {
  VhdFooter footer;
  return ProbedFooter(probe, &footer) && footer.checksumValid &&
                 footer.diskType == static_cast<uint32_t>(type)
             ? kFooterScore
             : 0;
}

DiskGeometry RecordedGeometry(uint64_t cylinders, uint64_t heads, uint64_t sectors) {
  DiskGeometry g;
  g.cylinders = static_cast<uint16_t>(std::min<uint64_t>(cylinders, 0xFFFF));
  g.heads = static_cast<uint16_t>(std::min<uint64_t>(heads, 0xFFFF));
  g.sectorsPerTrack = static_cast<uint8_t>(std::min<uint64_t>(sectors, 0xFF));
  return g;
}

VhdFooter TakeFooter(const ImageProbe& probe, OpenedImage* out) {
  VhdFooter footer;
  ProbedFooter(probe, &footer);
  out->geometryGiven = true;
  out->geometry = RecordedGeometry(footer.cylinders, footer.heads, footer.sectorsPerTrack);
  return footer;
}

std::string HexId(const std::array<uint8_t, 16>& id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : id) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// A dynamic or differencing VHD keeps a copy of its footer at byte 0, and
// other tools read that copy: one that names another geometry, size, type
// or identity than the footer at the end makes the image mean two things.
// The sentence naming both, or empty; a copy that is no valid footer is
// left alone.
std::string FootersDisagree(const ImageProbe& probe, const VhdFooter& footer) {
  VhdFooter copy;
  if (probe.headBytes < kVhdFooterSize || probe.file.bytes < 2 * kVhdFooterSize ||
      !ReadVhdFooter(probe.head, kVhdFooterSize, &copy) || !copy.checksumValid)
    return "";
  const auto geometry = [](const VhdFooter& f) {
    return std::to_string(f.cylinders) + "/" + std::to_string(f.heads) + "/" +
           std::to_string(f.sectorsPerTrack);
  };
  std::vector<std::string> differences;
  if (geometry(copy) != geometry(footer))
    differences.push_back("geometry " + geometry(copy) + " against " + geometry(footer));
  if (copy.currentSizeBytes != footer.currentSizeBytes)
    differences.push_back("size " + std::to_string(copy.currentSizeBytes) + " against " +
                          std::to_string(footer.currentSizeBytes) + " bytes");
  if (copy.uniqueId != footer.uniqueId)
    differences.push_back("unique id " + HexId(copy.uniqueId) + " against " +
                          HexId(footer.uniqueId));
  if (copy.diskType != footer.diskType || copy.dataOffset != footer.dataOffset)
    differences.push_back("type or header offset");
  if (differences.empty()) return "";
  std::string list;
  for (size_t i = 0; i < differences.size(); ++i)
    list += (i == 0 ? "" : i + 1 == differences.size() ? " and " : ", ") + differences[i];
  return "is a damaged VHD: the copy of its footer at the start and the footer at its end "
         "disagree (" + list + ").";
}

}  // namespace

int ProbeFixedVhd(const ImageProbe& probe) { return ProbeVhdOfType(probe, VhdDiskType::kFixed); }

int ProbeDynamicVhd(const ImageProbe& probe) {
  return ProbeVhdOfType(probe, VhdDiskType::kDynamic);
}

int ProbeDifferencingVhd(const ImageProbe& probe) {
  return ProbeVhdOfType(probe, VhdDiskType::kDifferencing);
}

// A dynamic VHD starts with a copy of its footer: with the footer itself
// gone, the file must not be taken for a raw disk and written over.
int ProbeOtherVhd(const ImageProbe& probe) {
  VhdFooter footer;
  if (ProbedFooter(probe, &footer)) return kFooterScore - 1;
  return probe.headBytes >= 8 && std::memcmp(probe.head, "conectix", 8) == 0 ? kDamagedScore : 0;
}

bool OpenFixedVhd(ImageFile* file, const ImageProbe& probe, const ImageFormat&,
                  const ImageOpenOptions&, OpenedImage* out, HostError*) {
  TakeFooter(probe, out);
  out->backend = MakeRawImage(file->fd, false, 0, (file->bytes - kVhdFooterSize) / kSector,
                              !file->blockDevice, file->readOnly);
  return true;
}

bool OpenGrowingVhd(ImageFile* file, const ImageProbe& probe, const ImageFormat& format,
                    const ImageOpenOptions& options, OpenedImage* out, HostError* error) {
  const VhdFooter footer = TakeFooter(probe, out);
  out->damage = FootersDisagree(probe, footer);
  if (!out->damage.empty() && !file->readOnly) {
    return RefuseImage(kExitNoInput, file->path,
                       out->damage + " quelm changes no image whose footers disagree (qemu-img "
                                     "refuses it too).",
                       error);
  }
  if (file->blockDevice) {
    return RefuseImage(kExitNoInput, file->path,
                       std::string("holds a ") + format.name +
                           ", which grows as it is written and cannot live on a block device.",
                       error);
  }
  struct stat st {};
  if (fstat(file->fd, &st) != 0) {
    return RefuseImage(kExitIoError, file->path,
                       std::string("cannot be examined: ") + std::strerror(errno) + ".", error);
  }
  VhdImageFile vhd;
  vhd.path = file->path;
  vhd.fd = file->fd;
  vhd.readOnly = file->readOnly;
  vhd.bytes = file->bytes;
  vhd.footer = footer;
  std::copy(probe.tail, probe.tail + kVhdFooterSize, vhd.footerBytes.begin());
  vhd.chain.emplace_back(st.st_dev, st.st_ino);
  return OpenDynamicVhd(vhd, options.resolveParent, &out->backend, error);
}

bool RefuseOtherVhd(ImageFile* file, const ImageProbe& probe, const ImageFormat&,
                    const ImageOpenOptions&, OpenedImage*, HostError* error) {
  VhdFooter footer;
  if (!ProbedFooter(probe, &footer)) {
    return RefuseImage(
        kExitNoInput, file->path,
        "is a damaged VHD: it starts with a copy of its footer, but the footer at its "
        "end is missing.",
        error);
  }
  if (!footer.checksumValid)
    return RefuseImage(kExitNoInput, file->path, "has a VHD footer with a wrong checksum.", error);
  return RefuseImage(kExitNoInput, file->path,
                     "is a VHD of unknown type " + std::to_string(footer.diskType) + ".", error);
}

}  // namespace quelm
