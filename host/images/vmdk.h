// The text descriptor of a VMware disk (VMDK): which files ("extents") hold
// the disk's sectors and the geometry it was made with. A pure parser, no I/O.
#ifndef QUELM_HOST_IMAGES_VMDK_H_
#define QUELM_HOST_IMAGES_VMDK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelm {

// Descriptor files are a few hundred bytes; a larger file is not taken for one.
constexpr size_t kMaxVmdkDescriptorBytes = 64 * 1024;

struct VmdkExtent {
  std::string access;  // RW, RDONLY or NOACCESS
  uint64_t sectors = 0;
  std::string type;  // FLAT, SPARSE, ZERO, VMFS, ...
  std::string file;  // as written: relative to the descriptor's folder unless absolute
  uint64_t offsetSectors = 0;
};

struct VmdkDescriptor {
  std::string createType;  // monolithicFlat, monolithicSparse, twoGbMaxExtentFlat, ...
  std::string parentCid;   // "ffffffff" (or empty) when the disk has no parent
  std::vector<VmdkExtent> extents;
  bool geometryGiven = false;  // all three ddb.geometry values were there
  uint32_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
};

// Whether the bytes at the start of a file begin a descriptor: the line
// "# Disk DescriptorFile".
bool IsVmdkDescriptor(const uint8_t* bytes, size_t size);

// Parses a descriptor's text. False with `problem` set (the end of a sentence
// about the file) for a line that is neither a comment, a key = value pair
// nor an extent.
bool ParseVmdkDescriptor(const std::string& text, VmdkDescriptor* out, std::string* problem);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_VMDK_H_
