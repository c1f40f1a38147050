// The parts of a dynamic or differencing VHD behind its footer: the dynamic
// header, the block allocation table, the sector bitmaps and the parent
// locators. A pure codec over bytes, no I/O.
//
// Layout: a copy of the footer at byte 0, the dynamic header (usually at
// 512), the table of one big-endian sector number per block (kVhdUnallocated
// for a block never written), the blocks (each a sector bitmap padded to
// whole sectors, then the block's data), and the footer last.
#ifndef QUELM_HOST_IMAGES_VHD_DYNAMIC_H_
#define QUELM_HOST_IMAGES_VHD_DYNAMIC_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelm {

constexpr size_t kVhdDynamicHeaderSize = 1024;
constexpr uint32_t kVhdUnallocated = 0xFFFFFFFF;
constexpr uint32_t kVhdDefaultBlockBytes = 2 * 1024 * 1024;
constexpr int kVhdParentLocatorCount = 8;

// Platform codes of the parent locators.
constexpr uint32_t kVhdLocatorNone = 0;
constexpr uint32_t kVhdLocatorWi2r = 0x57693272;  // relative path, ANSI (deprecated)
constexpr uint32_t kVhdLocatorWi2k = 0x5769326B;  // absolute path, ANSI (deprecated)
constexpr uint32_t kVhdLocatorW2ru = 0x57327275;  // relative path, UTF-16 little-endian
constexpr uint32_t kVhdLocatorW2ku = 0x57326B75;  // absolute path, UTF-16 little-endian
constexpr uint32_t kVhdLocatorMac = 0x4D616320;   // Mac OS alias record: no path
constexpr uint32_t kVhdLocatorMacX = 0x4D616358;  // file URL, UTF-8

struct VhdParentLocator {
  uint32_t platformCode = kVhdLocatorNone;
  uint32_t dataSpace = 0;  // sectors reserved (some writers store bytes)
  uint32_t dataLengthBytes = 0;
  uint64_t dataOffset = 0;  // absolute byte offset of the locator's data
};

struct VhdDynamicHeader {
  bool checksumValid = false;
  uint64_t tableOffset = 0;  // absolute byte offset of the block table
  uint32_t headerVersion = 0;
  uint32_t maxTableEntries = 0;
  uint32_t blockSizeBytes = 0;
  std::array<uint8_t, 16> parentUniqueId{};
  uint32_t parentTimeStamp = 0;
  std::string parentName;  // the parent's file name, as UTF-8
  std::array<VhdParentLocator, kVhdParentLocatorCount> parentLocators{};
};

// Decodes 1024 bytes. False when they are fewer or do not start with the
// "cxsparse" cookie; true otherwise, `out` filled even when the checksum fails.
bool ReadVhdDynamicHeader(const uint8_t* bytes, size_t size, VhdDynamicHeader* out);

// Encodes `header` into 1024 bytes with the cookie, version 1.0 and a valid
// checksum (the parent name is stored as UTF-16 big-endian).
void WriteVhdDynamicHeader(const VhdDynamicHeader& header, uint8_t* out);

// Bytes of a block's sector bitmap: one bit per sector, padded to whole
// 512-byte sectors.
uint32_t VhdBitmapBytes(uint32_t sectorsPerBlock);

// Bit 7 of byte 0 stands for the block's first sector. A set bit says the
// sector's data is in this image (for a differencing image: not in the parent).
bool VhdBitmapHas(const uint8_t* bitmap, uint32_t sector);
void VhdBitmapSet(uint8_t* bitmap, uint32_t sector);

// The path a parent locator holds, as UTF-8 with '/' separators. False for a
// code without a path (none, a Mac alias, unknown) and for data that does not
// decode (bad UTF-16, an embedded NUL, not a file URL).
bool DecodeVhdLocatorPath(uint32_t platformCode, const uint8_t* data, size_t size,
                          std::string* path);

// UTF-16 code units to UTF-8, stopping at the first NUL; false for unpaired
// surrogates or an odd number of bytes.
bool Utf16ToUtf8(const uint8_t* data, size_t size, bool bigEndian, std::string* out);
// UTF-8 to UTF-16 code units; false for bytes that are not UTF-8.
bool Utf8ToUtf16(const std::string& text, bool bigEndian, std::vector<uint8_t>* out);

// A byte range of the file that a block must not overlap.
struct VhdFileRange {
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

// Checks the first `usedEntries` table entries: every allocated block (its
// bitmap and data, `blockFileBytes` in all) ends at or before `footerOffset`
// and overlaps none of `reserved` (the footer copy, the header, the table,
// the locators' data) and no other block. False with `problem` set (the end
// of a sentence about the image) otherwise.
bool CheckVhdBlockTable(const std::vector<uint32_t>& table, uint32_t usedEntries,
                        uint64_t blockFileBytes, uint64_t footerOffset,
                        const std::vector<VhdFileRange>& reserved, std::string* problem);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_VHD_DYNAMIC_H_
