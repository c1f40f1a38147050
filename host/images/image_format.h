// Image formats that quelm recognises only to refuse them: their first bytes
// are metadata, so treating such a file as a raw disk would write over it.
#ifndef QUELM_HOST_IMAGES_IMAGE_FORMAT_H_
#define QUELM_HOST_IMAGES_IMAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "host/images/host_image.h"

namespace quelm {

// The first bytes of a file a quelm needs to tell these formats apart.
constexpr size_t kImageSignatureBytes = 512;

// The name of the format whose signature starts `bytes` ("qcow2", "VHDX",
// "sparse VMDK", ...), or nullptr when there is none of them.
const char* ForeignImageFormat(const uint8_t* bytes, size_t size);

// The row of the table of image formats that takes these files, only to
// refuse them with the hint to convert them first.
int ProbeForeignImage(const ImageProbe& probe);
bool RefuseForeignImage(ImageFile* file, const ImageProbe& probe, const ImageFormat& format,
                        const ImageOpenOptions& options, OpenedImage* out, HostError* error);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_IMAGE_FORMAT_H_
