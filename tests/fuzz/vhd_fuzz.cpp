// Arbitrary bytes as the last 512 bytes of an image: the footer reader must
// decide without reading outside the buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vhd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy lets the address sanitizer catch any read past it.
  std::vector<uint8_t> bytes(data, data + size);
  quelm::VhdFooter footer;
  quelm::ReadVhdFooter(bytes.data(), bytes.size(), &footer);
  return 0;
}
