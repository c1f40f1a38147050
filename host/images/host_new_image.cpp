/*
 * Computes the size of a new image from its geometry and writes its first bytes into an empty
 * file. The size functions and the writers share the same sector and table arithmetic, so the size
 * announced is the size written. Raw data stays a hole made by ftruncate; a fixed VHD puts a
 * footer after it, and a dynamic one holds only footer copy, header, block table and footer. Both
 * VHD writers sync last, so success means the bytes were flushed.
 */
#include "host/images/host_new_image.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <vector>

#include "host/images/host_image.h"
#include "host/images/vhd.h"
#include "host/images/vhd_dynamic.h"

namespace quelm {

namespace {

constexpr uint64_t kSector = 512;
constexpr time_t kVhdEpoch = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr std::array<uint8_t, 4> kCreatorApplication = {'q', 'e', 'l', 'm'};

}  // namespace

namespace {

std::array<uint8_t, 16> NewUniqueId() {
  std::array<uint8_t, 16> id{};
  if (getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    // Only the identity of a parent rests on it: time and process will do.
    const uint64_t seed =
        static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
    // The eight seed bytes are used twice; the XOR with the index makes the two halves differ.
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(seed >> (8 * (i % 8)) ^ i);
  }
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);  // a random (version 4) UUID
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

// Widening the first factor keeps the later byte counts in 64 bits: 1024/16/63 gives 1032192
// sectors, or 528482304 bytes.
uint64_t Sectors(const DiskGeometry& g) {
  return uint64_t{g.cylinders} * g.heads * g.sectorsPerTrack;
}

// Rounds up twice, to whole blocks and then to whole sectors. With 2 MiB blocks, 8193 sectors need
// 3 entries, 12 bytes, so the table takes 512.
uint64_t TableBytes(uint64_t sectors) {
  const uint64_t entries = (sectors * kSector + kVhdDefaultBlockBytes - 1) / kVhdDefaultBlockBytes;
  return (entries * 4 + kSector - 1) / kSector * kSector;
}

constexpr uint64_t kHeaderOffset = kVhdFooterSize;
constexpr uint64_t kTableOffset = kHeaderOffset + kVhdDynamicHeaderSize;

VhdFooter NewFooter(VhdDiskType type, const DiskGeometry& g) {
  VhdFooter f;
  f.diskType = static_cast<uint32_t>(type);
  f.dataOffset = type == VhdDiskType::kFixed ? kVhdNoDataOffset : kHeaderOffset;
  const time_t now = time(nullptr);
  // A clock set before 2000 gives 0 instead of wrapping round.
  f.timeStamp = now > kVhdEpoch ? static_cast<uint32_t>(now - kVhdEpoch) : 0;
  f.creatorApplication = kCreatorApplication;
  f.originalSizeBytes = f.currentSizeBytes = Sectors(g) * kSector;
  f.cylinders = g.cylinders;
  f.heads = static_cast<uint8_t>(g.heads);
  f.sectorsPerTrack = g.sectorsPerTrack;
  f.uniqueId = NewUniqueId();
  return f;
}

bool WriteDynamicLayout(int fd, const DiskGeometry& g) {
  uint8_t footer[kVhdFooterSize];
  // Serialized once and written at both ends: a second NewFooter call would draw another unique
  // id, and FootersDisagree would report the image as damaged.
  WriteVhdFooter(NewFooter(VhdDiskType::kDynamic, g), footer);
  const uint64_t tableBytes = TableBytes(Sectors(g));
  VhdDynamicHeader h;
  h.tableOffset = kTableOffset;
  h.maxTableEntries = static_cast<uint32_t>((Sectors(g) * kSector + kVhdDefaultBlockBytes - 1) /
                                            kVhdDefaultBlockBytes);
  h.blockSizeBytes = kVhdDefaultBlockBytes;
  uint8_t header[kVhdDynamicHeaderSize];
  WriteVhdDynamicHeader(h, header);
  // Filling with 0xFF makes each 32-bit entry 0xFFFFFFFF, the format's mark for a block not
  // allocated.
  const std::vector<uint8_t> table(tableBytes, 0xFF);
  return PwriteFully(fd, footer, sizeof footer, 0) &&
         PwriteFully(fd, header, sizeof header, kHeaderOffset) &&
         PwriteFully(fd, table.data(), table.size(), kTableOffset) &&
         PwriteFully(fd, footer, sizeof footer, kTableOffset + tableBytes);
}

}  // namespace

uint64_t NewRawImageBytes(const DiskGeometry& geometry) { return Sectors(geometry) * kSector; }

// ftruncate makes the file sparse: no block is allocated until written.
bool WriteNewRawImage(int fd, const DiskGeometry& geometry) {
  return ftruncate(fd, static_cast<off_t>(NewRawImageBytes(geometry))) == 0;
}

uint64_t NewFixedVhdBytes(const DiskGeometry& geometry) {
  return NewRawImageBytes(geometry) + kVhdFooterSize;
}

bool WriteNewFixedVhd(int fd, const DiskGeometry& geometry) {
  const uint64_t bytes = NewRawImageBytes(geometry);
  uint8_t footer[kVhdFooterSize];
  WriteVhdFooter(NewFooter(VhdDiskType::kFixed, geometry), footer);
  // The file is extended over the data first, then the footer is written just past it, which adds
  // the last sector.
  return ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
         PwriteFully(fd, footer, sizeof footer, bytes) && fdatasync(fd) == 0;
}

uint64_t NewDynamicVhdBytes(const DiskGeometry& geometry) {
  return kTableOffset + TableBytes(Sectors(geometry)) + kVhdFooterSize;
}

bool WriteNewDynamicVhd(int fd, const DiskGeometry& geometry) {
  return WriteDynamicLayout(fd, geometry) && fdatasync(fd) == 0;
}

}  // namespace quelm
