// Dynamic and differencing VHD images: sectors found through the block
// allocation table, blocks allocated at the end of the file on their first
// write, a differencing image's unwritten sectors read from its parent.
#ifndef QUELM_HOST_IMAGES_HOST_VHD_IMAGE_H_
#define QUELM_HOST_IMAGES_HOST_VHD_IMAGE_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/images/host_image.h"
#include "host/images/vhd.h"

namespace quelm {

// The file of a dynamic or differencing VHD whose footer has been read.
struct VhdImageFile {
  std::string path;
  int fd = -1;  // not owned unless `ownsFd`
  bool ownsFd = false;
  bool readOnly = false;
  uint64_t bytes = 0;
  VhdFooter footer;
  std::array<uint8_t, kVhdFooterSize> footerBytes{};
  int depth = 0;                               // 0 for the image named by --disk
  std::vector<std::pair<dev_t, ino_t>> chain;  // this file and its children
};

// Checks the header and the block table and builds the image; a
// differencing image gets its parent from `resolveParent`. False with
// `error` set (naming the file) for a damaged image or a missing parent.
bool OpenDynamicVhd(const VhdImageFile& file, const VhdParentResolver& resolveParent,
                    std::unique_ptr<ImageBackend>* out, HostError* error);

// The VHD rows of the table of image formats, told by the footer in the
// last sector: a fixed VHD is a raw disk with a footer behind it; dynamic
// and differencing ones grow. The other-VHD row takes a footer that is not
// one of those (a wrong checksum, an unknown type) and a file that starts
// with a footer's copy but has none at its end, and refuses them.
int ProbeFixedVhd(const ImageProbe& probe);
int ProbeDynamicVhd(const ImageProbe& probe);
int ProbeDifferencingVhd(const ImageProbe& probe);
int ProbeOtherVhd(const ImageProbe& probe);
bool OpenFixedVhd(ImageFile* file, const ImageProbe& probe, const ImageFormat& format,
                  const ImageOpenOptions& options, OpenedImage* out, HostError* error);
bool OpenGrowingVhd(ImageFile* file, const ImageProbe& probe, const ImageFormat& format,
                    const ImageOpenOptions& options, OpenedImage* out, HostError* error);
bool RefuseOtherVhd(ImageFile* file, const ImageProbe& probe, const ImageFormat& format,
                    const ImageOpenOptions& options, OpenedImage* out, HostError* error);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_HOST_VHD_IMAGE_H_
