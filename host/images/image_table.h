// The table of image formats: each row names a format, says how sure it is
// that a file is its own, whether it records a geometry, how it opens one
// and how it makes a new one. A file is opened by the row that is surest;
// raw, which takes every file, is the last.
#ifndef QUELM_HOST_IMAGES_IMAGE_TABLE_H_
#define QUELM_HOST_IMAGES_IMAGE_TABLE_H_

#include <cstdint>
#include <vector>

#include "host/base/host_types.h"
#include "host/images/host_image.h"

namespace quelm {

// How `create` makes a new image of a format: its size for `geometry`, and
// its making in the empty file `fd` (false with errno set).
struct NewImageMaker {
  CreateFormat format;
  uint64_t (*bytes)(const DiskGeometry& geometry);
  bool (*write)(int fd, const DiskGeometry& geometry);
};

struct ImageFormatRow {
  ImageFormat format;
  ImageScore probe;
  ImageOpener open;
  const NewImageMaker* create;  // nullptr: `create` does not make it
};

const std::vector<ImageFormatRow>& ImageFormats();

// The geometry records of the formats, each once, in table order.
std::vector<const GeometryRecord*> GeometryRecords();

// The maker of `format`, from its row.
const NewImageMaker& NewImageOf(CreateFormat format);

// Tells the format of `file` by its first and last sectors and builds the
// backend that reads and writes its sectors through the row that is surest.
// For a VMDK descriptor, `file->fd` becomes the extent's descriptor and
// `file->readOnly` the extent's: the file that holds the sectors is the one
// to flush; the backend keeps the descriptor open and locked. False with
// `error` set (the message naming the file) for a format quelm refuses or a
// damaged image.
bool OpenImageBackend(ImageFile* file, OpenedImage* out, HostError* error,
                      const ImageOpenOptions& options = {});

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_IMAGE_TABLE_H_
