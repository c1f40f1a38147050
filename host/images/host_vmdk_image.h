// VMDK monolithic flat disks: a text descriptor naming one extent file that
// holds the sectors raw, with the geometry the disk was made with.
#ifndef QUELM_HOST_IMAGES_HOST_VMDK_IMAGE_H_
#define QUELM_HOST_IMAGES_HOST_VMDK_IMAGE_H_

#include "host/images/host_image.h"

namespace quelm {

// The VMDK row of the table of image formats: a small text file that reads
// as a descriptor. Opening reads the descriptor and, with
// `options.followExtents`, opens and locks its extent: on success
// `file->fd` and `file->readOnly` become the extent's and the backend keeps
// the descriptor open. Other VMDK kinds are refused with the qemu-img
// convert hint; without `followExtents` every descriptor is refused once it
// has been read.
int ProbeVmdkFlat(const ImageProbe& probe);
bool OpenVmdkFlat(ImageFile* file, const ImageProbe& probe, const ImageFormat& format,
                  const ImageOpenOptions& options, OpenedImage* out, HostError* error);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_HOST_VMDK_IMAGE_H_
