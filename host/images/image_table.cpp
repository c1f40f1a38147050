/*
 * Holds the list of image formats and picks the row that opens a given file. OpenImageBackend
 * reads the first and last 512 bytes once, lets each row's probe score them and hands the file to
 * the opener with the highest score. The same rows answer which geometry records exist and how a
 * new image is made, so the lookups need no lists of their own.
 */
#include "host/images/image_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/images/host_new_image.h"
#include "host/images/host_vhd_image.h"
#include "host/images/host_vmdk_image.h"
#include "host/images/image_format.h"

namespace quelm {

namespace {

// Rows share these records by address, and GeometryRecords tells duplicates by that address, so
// formats with the same record must point to the same object.
constexpr GeometryRecord kVhdFooter{"vhd-footer", "vhdFooter", "the VHD footer", "footer"};
constexpr GeometryRecord kVmdkDescriptor{"vmdk-descriptor", "vmdkDescriptor", "the VMDK descriptor",
                                         "descriptor"};

constexpr NewImageMaker kNewRaw{CreateFormat::kRaw, NewRawImageBytes, WriteNewRawImage};
constexpr NewImageMaker kNewFixedVhd{CreateFormat::kFixedVhd, NewFixedVhdBytes, WriteNewFixedVhd};
constexpr NewImageMaker kNewDynamicVhd{CreateFormat::kDynamicVhd, NewDynamicVhdBytes,
                                       WriteNewDynamicVhd};

// A new format is its file pair (a probe, an opener, a maker if `create`
// makes it) and a row here. The rows that refuse never open a disk: their
// kind and geometry are never shown.
const std::vector<ImageFormatRow> kImageFormats = {
    {{"fixed VHD", "vhd", &kVhdFooter}, ProbeFixedVhd, OpenFixedVhd, &kNewFixedVhd},
    {{"dynamic VHD", "vhd", &kVhdFooter}, ProbeDynamicVhd, OpenGrowingVhd, &kNewDynamicVhd},
    {{"differencing VHD", "vhd", &kVhdFooter}, ProbeDifferencingVhd, OpenGrowingVhd, nullptr},
    {{"damaged VHD", "vhd", &kVhdFooter}, ProbeOtherVhd, RefuseOtherVhd, nullptr},
    {{"foreign image", "foreign", nullptr}, ProbeForeignImage, RefuseForeignImage, nullptr},
    {{"VMDK monolithic flat", "vmdk", &kVmdkDescriptor}, ProbeVmdkFlat, OpenVmdkFlat, nullptr},
    {{"raw", "raw", nullptr}, ProbeRawImage, OpenRawImage, &kNewRaw},
};

}  // namespace

// The vector is filled during dynamic initialisation, so static initialisers in other source files
// must not rely on it.
const std::vector<ImageFormatRow>& ImageFormats() { return kImageFormats; }

std::vector<const GeometryRecord*> GeometryRecords() {
  std::vector<const GeometryRecord*> records;
  for (const ImageFormatRow& row : kImageFormats) {
    const GeometryRecord* r = row.format.geometry;
    // Four VHD rows share one record and two rows have none, so the present table yields two
    // records: VHD footer, then VMDK descriptor.
    if (r && std::find(records.begin(), records.end(), r) == records.end()) records.push_back(r);
  }
  return records;
}

const NewImageMaker& NewImageOf(CreateFormat format) {
  for (const ImageFormatRow& row : kImageFormats)
    if (row.create && row.create->format == format) return *row.create;
  // Reached when no row makes `format`; raw is the fallback.
  return kNewRaw;
}

bool OpenImageBackend(ImageFile* file, OpenedImage* out, HostError* error,
                      const ImageOpenOptions& options) {
  *out = OpenedImage();
  uint8_t head[kImageSignatureBytes] = {};
  uint8_t tail[kVhdFooterSize] = {};
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(file->bytes, sizeof head));
  // A file shorter than a footer gets a null tail in the probe, and the guard keeps the
  // subtraction below from wrapping.
  const bool hasTail = file->bytes >= sizeof tail;
  if ((hasTail && !PreadFully(file->fd, tail, sizeof tail, file->bytes - sizeof tail)) ||
      !PreadFully(file->fd, head, headBytes, 0)) {
    return RefuseImage(kExitIoError, file->path,
                       std::string("cannot be read: ") + std::strerror(errno) + ".", error);
  }
  const ImageProbe probe{*file, head, headBytes, hasTail ? tail : nullptr};
  const ImageFormatRow* best = nullptr;
  int bestScore = 0;
  for (const ImageFormatRow& row : kImageFormats) {
    const int score = row.probe(probe);
    // Strictly greater, so a tie goes to the earlier row and a score of 0 never wins. Scores of 10
    // from the VMDK row and 30 from the foreign row would pick the foreign one. `best` is used
    // unchecked afterwards, so some row must score above 0 for every file.
    if (score > bestScore) {
      best = &row;
      bestScore = score;
    }
  }
  // The raw row takes every file.
  out->format = &best->format;
  return best->open(file, probe, best->format, options, out, error);
}

}  // namespace quelm
