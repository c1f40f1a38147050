#include "host/images/image_format.h"

#include <cstring>

namespace quelm {

namespace {

bool StartsWith(const uint8_t* bytes, size_t size, size_t at, const char* text, size_t n) {
  return size >= at + n && std::memcmp(bytes + at, text, n) == 0;
}

}  // namespace

const char* ForeignImageFormat(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr) return nullptr;
  if (StartsWith(bytes, size, 0, "QFI\xFB", 4)) {
    // The version follows the magic: 1 is the first qcow, 2 and 3 are qcow2.
    const bool first =
        size >= 8 && bytes[4] == 0 && bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 1;
    return first ? "qcow" : "qcow2";
  }
  if (StartsWith(bytes, size, 0, "vhdxfile", 8)) return "VHDX";
  // Hosted sparse extents ("KDMV", also stream-optimised ones) and ESX ones.
  if (StartsWith(bytes, size, 0, "KDMV", 4) || StartsWith(bytes, size, 0, "COWD", 4))
    return "sparse VMDK";
  if (StartsWith(bytes, size, 0x40, "\x7F\x10\xDA\xBE", 4)) return "VirtualBox VDI";
  if (StartsWith(bytes, size, 0, "QED\0", 4)) return "QED";
  return nullptr;
}

// A signature at the start is surer than a text that reads as a VMDK
// descriptor, and less sure than a valid VHD footer at the end.
int ProbeForeignImage(const ImageProbe& probe) {
  return ForeignImageFormat(probe.head, probe.headBytes) ? 30 : 0;
}

bool RefuseForeignImage(ImageFile* file, const ImageProbe& probe, const ImageFormat&,
                        const ImageOpenOptions&, OpenedImage*, HostError* error) {
  return RefuseFormat(file->path, ForeignImageFormat(probe.head, probe.headBytes), error);
}

}  // namespace quelm
