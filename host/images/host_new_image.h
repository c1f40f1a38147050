// New disk images for `create`: raw, fixed VHD, dynamic VHD.
#ifndef QUELM_HOST_IMAGES_HOST_NEW_IMAGE_H_
#define QUELM_HOST_IMAGES_HOST_NEW_IMAGE_H_

#include <cstdint>

#include "host/base/host_types.h"

namespace quelm {

// The size of a new image for `geometry`, and its making in the empty file
// `fd`, for the rows of the table of image formats that `create` makes: raw
// images are sparse files of exactly C x H x S sectors; fixed VHDs add their
// footer; dynamic VHDs start with no block allocated. A VHD's footer holds
// `geometry` and a size of C x H x S sectors. False with errno set when the
// file cannot be written.
uint64_t NewRawImageBytes(const DiskGeometry& geometry);
bool WriteNewRawImage(int fd, const DiskGeometry& geometry);
uint64_t NewFixedVhdBytes(const DiskGeometry& geometry);
bool WriteNewFixedVhd(int fd, const DiskGeometry& geometry);
uint64_t NewDynamicVhdBytes(const DiskGeometry& geometry);
bool WriteNewDynamicVhd(int fd, const DiskGeometry& geometry);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_HOST_NEW_IMAGE_H_
