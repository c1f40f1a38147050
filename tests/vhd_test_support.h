// VHD images for the tests, read and made here independently of the host's
// own code: the structural check every written image must pass, the
// sectors a differencing image holds itself, and differencing children laid
// out as other VHD tools lay them out (qemu-img cannot make them).
#ifndef QUELM_TESTS_VHD_TEST_SUPPORT_H_
#define QUELM_TESTS_VHD_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quelm {

struct VhdFooterFacts {
  uint32_t diskType = 0;
  uint64_t currentSizeBytes = 0;
  uint16_t cylinders = 0;
  uint8_t heads = 0;
  uint8_t sectorsPerTrack = 0;
  std::string uniqueId;  // 16 bytes
};

// The footer at the end of `image`; false when there is none.
bool ReadVhdFooterFacts(const std::filesystem::path& image, VhdFooterFacts* facts);

// Empty when `image` is a sound VHD: the footer's cookie and checksum; for a
// dynamic or differencing one also the copy of the footer at the start, the
// header's cookie and checksum, the table inside the file, every allocated
// block inside the file, apart from the header, the table and every other
// block, and a bitmap bit set for every sector of a block that holds data.
// Otherwise one line per problem.
std::string VhdStructureProblems(const std::filesystem::path& image);

// The sectors a dynamic or differencing image holds itself (its bitmap bit
// set), by absolute sector number.
std::map<uint64_t, std::string> VhdOwnSectors(const std::filesystem::path& image);

// A parent locator of a differencing child: a platform code and the path it
// stores (encoded as that code wants: UTF-16 little-endian for W2ru and W2ku,
// bytes for Wi2r, a file URL for MacX).
struct LocatorSpec {
  uint32_t platformCode = 0;
  std::string path;
};

// An empty differencing child of the VHD `parent` (same size and geometry,
// a fresh unique id) with the given locators and the parent's file name in
// its header. `parentId` replaces the parent's unique id when not empty.
void MakeDifferencingVhd(const std::filesystem::path& child, const std::filesystem::path& parent,
                         const std::vector<LocatorSpec>& locators,
                         const std::string& parentId = "");

// Whether two files hold the same bytes, holes read as zeros and a shorter
// file read as zeros past its end; `where` says at which sector they part.
// Only the data extents are read, so large sparse images compare quickly.
bool SameSparseBytes(const std::filesystem::path& a, const std::filesystem::path& b,
                     std::string* where);

}  // namespace quelm

#endif  // QUELM_TESTS_VHD_TEST_SUPPORT_H_
