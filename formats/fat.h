// The FAT file system as DOS reads it: the boot sector's BIOS parameter
// block, where the allocation tables, the root directory and the data lie,
// the entries of a directory and a FAT32 cluster chain. Pure codecs: bytes
// in, facts out; the reads are the caller's. Everything decoded is outside
// input and is checked before it is used.
#ifndef QUELM_FORMATS_FAT_H_
#define QUELM_FORMATS_FAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelm {

constexpr size_t kDirectoryEntrySize = 32;
constexpr uint8_t kAttributeVolume = 0x08;
constexpr uint8_t kAttributeDirectory = 0x10;
constexpr uint8_t kAttributeLongName = 0x0F;

// The facts of a FAT boot sector that the answers need.
struct FatBootSector {
  bool fat32 = false;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t totalSectors = 0;
  uint16_t sectorsPerTrack = 0;  // the geometry the boot code reads with
  uint16_t heads = 0;
  uint32_t hiddenSectors = 0;   // sectors before the partition, as formatted
  uint32_t rootCluster = 0;     // FAT32 only
  uint16_t backupBootSector = 0;  // FAT32 only: its sector in the volume, 0 for none
  bool hasExtendedBpb = false;  // signature 29h
  uint32_t serialNumber = 0;
  char volumeLabel[11] = {};
  char fileSystemType[8] = {};
};

// True when `sector` is a plausible FAT boot sector: 55h AAh, 512 bytes per
// sector and a BPB whose fields make sense (the data area starts before the
// volume ends).
bool DecodeFatBootSector(const uint8_t* sector, FatBootSector* out);

// Sector numbers from the volume's first sector, of a decoded boot sector:
// the first allocation table, the root directory of FAT12 and FAT16 (FAT32
// keeps it in clusters) and cluster 2, the first of the data area.
uint64_t FatFirstTableSector(const FatBootSector& fat);
uint64_t FatRootDirectorySector(const FatBootSector& fat);
uint32_t FatRootDirectorySectors(const FatBootSector& fat);  // 0 for FAT32
uint64_t FatDataStart(const FatBootSector& fat);
uint64_t FatClusterCount(const FatBootSector& fat);

// 12, 16 or 32: the FAT a decoded boot sector's cluster count calls for,
// as DOS tells the FAT types apart.
int FatTypeBits(const FatBootSector& fat);

// Gives a boot sector (one DecodeFatBootSector accepts) the geometry its
// boot code reads with; every other byte stays.
void SetFatBootSectorGeometry(uint8_t* sector, uint16_t heads, uint16_t sectorsPerTrack);

// A FAT32 chain: the sector (from the volume's first) of the allocation
// table that holds `cluster`'s entry, and the next cluster read from it.
uint64_t Fat32EntrySector(const FatBootSector& fat, uint32_t cluster);
uint32_t Fat32NextCluster(const uint8_t* tableSector, uint32_t cluster);

// Looks for the volume label in one directory sector: true with its 11
// raw name bytes in `name`; `ended` set when the sector holds the entry
// that ends the directory.
bool FindVolumeLabelEntry(const uint8_t* sector, std::string* name, bool* ended);

// A directory entry's 11-byte name in 8.3 form, as DOS's find-first returns
// it: blanks at the end of name and extension removed, the dot only before a
// non-blank extension.
std::string DirectoryEntryName(const uint8_t* name11);

}  // namespace quelm

#endif  // QUELM_FORMATS_FAT_H_
