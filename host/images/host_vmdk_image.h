// VMDK monolithic flat disks: a text descriptor naming one extent file that
// holds the sectors raw, with the geometry the disk was made with.
#ifndef QUELM_HOST_IMAGES_HOST_VMDK_IMAGE_H_
#define QUELM_HOST_IMAGES_HOST_VMDK_IMAGE_H_

#include "host/images/host_image.h"

namespace quelm {

// Reads the descriptor `file` and, with `openExtent`, opens and locks its
// extent: on success `file->fd` and `file->readOnly` become the extent's and
// the backend keeps the descriptor open. Other VMDK kinds are refused with
// the qemu-img convert hint; without `openExtent` every descriptor is refused
// once it has been read.
bool OpenVmdkFlat(ImageFile* file, bool openExtent, OpenedImage* out, HostError* error);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_HOST_VMDK_IMAGE_H_
