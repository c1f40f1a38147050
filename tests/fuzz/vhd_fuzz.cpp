// Arbitrary bytes as a whole image file: the footer at its end, the dynamic
// header, the block allocation table, the sector bitmaps and the parent
// locators must be decided on without reading outside what the file holds,
// and reads and writes of any sector the image claims must stay sound. A
// differencing image gets a parent of zeros instead of a file on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/images/host_image.h"
#include "host/images/image_table.h"
#include "host/images/vhd.h"
#include "host/images/vhd_dynamic.h"

namespace {

class ZeroImage : public quelm::ImageBackend {
 public:
  explicit ZeroImage(uint64_t sectors) : sectors_(sectors) {}
  uint64_t SectorCount() const override { return sectors_; }
  bool Read(uint64_t, uint32_t count, uint8_t* buffer) override {
    std::memset(buffer, 0, size_t{count} * 512);
    return true;
  }
  bool Write(uint64_t, uint32_t, const uint8_t*) override { return false; }
  bool ReadsAsZeros(uint64_t, uint32_t) override { return true; }

 private:
  uint64_t sectors_;
};

// The codecs alone, on the bytes as they come.
void DecodeParts(const std::vector<uint8_t>& bytes) {
  quelm::VhdFooter footer;
  quelm::ReadVhdFooter(bytes.data(), bytes.size(), &footer);
  quelm::VhdDynamicHeader header;
  if (!quelm::ReadVhdDynamicHeader(bytes.data(), bytes.size(), &header)) return;
  for (const quelm::VhdParentLocator& l : header.parentLocators) {
    const size_t at = std::min<uint64_t>(l.dataOffset, bytes.size());
    const size_t n = std::min<size_t>(l.dataLengthBytes, bytes.size() - at);
    std::string path;
    quelm::DecodeVhdLocatorPath(l.platformCode, bytes.data() + at, n, &path);
  }
}

void Exercise(quelm::ImageBackend& image) {
  const uint64_t sectors = image.SectorCount();
  if (sectors == 0) return;
  uint8_t buffer[8 * 512];
  const uint64_t starts[] = {0, 1, sectors / 2, sectors > 8 ? sectors - 8 : 0};
  for (uint64_t lba : starts) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(8, sectors - lba));
    image.ReadsAsZeros(lba, n);
    image.Read(lba, n, buffer);
  }
  std::memset(buffer, 0xA5, sizeof buffer);
  for (uint64_t lba : {uint64_t{0}, sectors - 1, sectors / 3}) {
    if (image.Write(lba, 1, buffer)) {
      uint8_t back[512];
      if (image.Read(lba, 1, back) && std::memcmp(back, buffer, 512) != 0) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy lets the address sanitizer catch any read past it.
  std::vector<uint8_t> bytes(data, data + size);
  DecodeParts(bytes);

  const int fd = memfd_create("vhd-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size == 0 || write(fd, bytes.data(), size) == static_cast<ssize_t>(size)) {
    quelm::ImageFile file;
    file.path = "/nonexistent/fuzz.vhd";
    file.fd = fd;
    file.bytes = size;
    quelm::ImageOpenOptions options;
    options.followExtents = false;
    options.resolveParent = [](const quelm::VhdParentRequest& request,
                               std::unique_ptr<quelm::ImageBackend>* parent, quelm::HostError*) {
      *parent = std::make_unique<ZeroImage>(request.childSectors);
      return true;
    };
    quelm::OpenedImage opened;
    quelm::HostError error;
    if (quelm::OpenImageBackend(&file, &opened, &error, options)) Exercise(*opened.backend);
  }
  close(fd);
  return 0;
}
