/*
 * Decodes a FAT boot sector and works out from it where the tables, the root directory and the
 * data lie, then reads single table and directory entries. The layout functions build on one
 * another: the reserved sectors, the table copies and the root directory's sectors add up to the
 * data start, and the cluster count divides what remains. They check nothing themselves, so they
 * need a FatBootSector that DecodeFatBootSector has accepted.
 */
#include "formats/fat.h"

#include <cstring>

#include "formats/boot_record.h"
#include "formats/little_endian.h"

namespace quelm {

namespace {

// Entries of one allocation table sector in FAT32's 4-byte entries.
constexpr uint32_t kFat32EntriesPerSector = kSectorSize / 4;

// Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, 6 & 5 is 4.
bool IsPowerOfTwo(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

void DecodeExtendedBpb(const uint8_t* sector, size_t at, FatBootSector* out) {
  // Without the signature the serial number, label and type keep their zero defaults.
  if (sector[at] != 0x29) return;
  out->hasExtendedBpb = true;
  out->serialNumber = ReadLittle32(sector + at + 1);
  std::memcpy(out->volumeLabel, sector + at + 5, 11);
  std::memcpy(out->fileSystemType, sector + at + 16, 8);
}

}  // namespace

bool DecodeFatBootSector(const uint8_t* s, FatBootSector* out) {
  if (!HasBootSignature(s) || ReadLittle16(s + 11) != kSectorSize) return false;
  // Filled as a local, so `out` stays as it was when a check fails.
  FatBootSector f;
  f.sectorsPerCluster = s[13];
  f.reservedSectors = ReadLittle16(s + 14);
  f.fatCount = s[16];
  f.rootEntries = ReadLittle16(s + 17);
  const uint16_t total16 = ReadLittle16(s + 19);
  const uint8_t media = s[21];
  const uint16_t fat16Size = ReadLittle16(s + 22);
  f.totalSectors = total16 != 0 ? total16 : ReadLittle32(s + 32);
  f.sectorsPerTrack = ReadLittle16(s + 24);
  f.heads = ReadLittle16(s + 26);
  f.hiddenSectors = ReadLittle32(s + 28);
  if (!IsPowerOfTwo(f.sectorsPerCluster) || f.reservedSectors == 0 || f.fatCount == 0 ||
      f.totalSectors == 0 || (media != 0xF0 && media < 0xF8)) {
    return false;
  }
  // A zero 16-bit table size marks FAT32, whose extra fields push the extended block from offset
  // 38 to 66.
  if (fat16Size != 0) {
    if (f.rootEntries == 0) return false;
    f.sectorsPerFat = fat16Size;
    DecodeExtendedBpb(s, 38, &f);
  } else {
    f.fat32 = true;
    f.sectorsPerFat = ReadLittle32(s + 36);
    f.rootCluster = ReadLittle32(s + 44);
    f.backupBootSector = ReadLittle16(s + 50);
    // Only a copy inside the reserved sectors, apart from the boot sector
    // itself, is one.
    if (f.backupBootSector >= f.reservedSectors) f.backupBootSector = 0;
    if (f.sectorsPerFat == 0 || f.rootEntries != 0 || f.rootCluster < 2) return false;
    DecodeExtendedBpb(s, 66, &f);
  }
  // Keeps the subtraction in FatClusterCount from wrapping below zero.
  if (FatDataStart(f) >= f.totalSectors) return false;
  *out = f;
  return true;
}

void SetFatBootSectorGeometry(uint8_t* s, uint16_t heads, uint16_t sectorsPerTrack) {
  WriteLittle16(sectorsPerTrack, s + 24);
  WriteLittle16(heads, s + 26);
}

uint64_t FatFirstTableSector(const FatBootSector& f) { return f.reservedSectors; }

uint64_t FatRootDirectorySector(const FatBootSector& f) {
  return FatFirstTableSector(f) + static_cast<uint64_t>(f.fatCount) * f.sectorsPerFat;
}

uint32_t FatRootDirectorySectors(const FatBootSector& f) {
  // Rounds up to whole sectors: 512 entries fill 32 sectors, 513 need 33.
  return static_cast<uint32_t>((f.rootEntries * kDirectoryEntrySize + kSectorSize - 1) /
                               kSectorSize);
}

uint64_t FatDataStart(const FatBootSector& f) {
  return FatRootDirectorySector(f) + FatRootDirectorySectors(f);
}

uint64_t FatClusterCount(const FatBootSector& f) {
  return (f.totalSectors - FatDataStart(f)) / f.sectorsPerCluster;
}

int FatTypeBits(const FatBootSector& f) {
  if (f.fat32) return 32;
  const uint64_t clusters = FatClusterCount(f);
  // 4084 clusters are still FAT12; 4085 to 65524 are FAT16.
  if (clusters < 4085) return 12;
  return clusters < 65525 ? 16 : 32;
}

uint64_t Fat32EntrySector(const FatBootSector& f, uint32_t cluster) {
  return FatFirstTableSector(f) + cluster / kFat32EntriesPerSector;
}

uint32_t Fat32NextCluster(const uint8_t* tableSector, uint32_t cluster) {
  // The top four bits of an entry are reserved and masked off. Cluster 130 is entry 2 of the
  // second table sector, at byte 8.
  return ReadLittle32(tableSector + (cluster % kFat32EntriesPerSector) * 4) & 0x0FFFFFFF;
}

// `ended` is only ever set to true here, so the caller clears it before the first sector.
bool FindVolumeLabelEntry(const uint8_t* sector, std::string* name, bool* ended) {
  for (size_t at = 0; at < kSectorSize; at += kDirectoryEntrySize) {
    const uint8_t* e = sector + at;
    if (e[0] == 0x00) {
      *ended = true;
      return false;
    }
    const uint8_t attribute = e[11];
    // Long-name entries carry the volume bit too (0Fh includes 08h), so they must be passed over
    // before the label test.
    if (e[0] == 0xE5 || (attribute & 0x3F) == kAttributeLongName) continue;
    if ((attribute & kAttributeVolume) != 0 && (attribute & kAttributeDirectory) == 0) {
      name->assign(reinterpret_cast<const char*>(e), 11);
      return true;
    }
  }
  return false;
}

std::string DirectoryEntryName(const uint8_t* name11) {
  std::string name(reinterpret_cast<const char*>(name11), 8);
  std::string extension(reinterpret_cast<const char*>(name11 + 8), 3);
  // 05h in the first byte stands for a name that really starts with E5h.
  if (!name.empty() && static_cast<uint8_t>(name[0]) == 0x05) name[0] = static_cast<char>(0xE5);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  return extension.empty() ? name : name + "." + extension;
}

}  // namespace quelm
