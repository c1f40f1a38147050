/*
 * Recognises a small VMDK text descriptor and opens the one raw extent it names as the disk.
 * ProbeVmdkFlat scores the file; OpenVmdkFlat then reads and checks the text, has OpenExtent open
 * and lock the extent, and compares the extent's size with what the descriptor promises. On
 * success two descriptors change hands: the text file's moves into VmdkFlatImage, and the extent's
 * takes its place in the ImageFile. The read-only state starts from the file and the descriptor's
 * access word, and later steps can only turn it on.
 */
#include "host/images/host_vmdk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/images/vmdk.h"

namespace quelm {

namespace {

constexpr uint64_t kSector = 512;

std::string Errno() { return std::strerror(errno); }

// The extent's sectors; the descriptor stays open so that its lock holds.
class VmdkFlatImage : public ImageBackend {
 public:
  VmdkFlatImage(int descriptorFd, std::unique_ptr<ImageBackend> extent)
      : descriptor_(descriptorFd), extent_(std::move(extent)) {}
  uint64_t SectorCount() const override { return extent_->SectorCount(); }
  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
    return extent_->Read(lba, count, buffer);
  }
  bool Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
    return extent_->Write(lba, count, buffer);
  }
  bool ReadsAsZeros(uint64_t lba, uint32_t count) override {
    return extent_->ReadsAsZeros(lba, count);
  }

 private:
  // Members are destroyed in reverse order, so the extent's backend goes before the descriptor
  // that guards it.
  OwnedFd descriptor_;
  std::unique_ptr<ImageBackend> extent_;
};

bool RefuseVmdkType(const std::string& path, const VmdkDescriptor& d, HostError* error) {
  if (d.createType.empty()) return RefuseFormat(path, "VMDK without a createType", error);
  return RefuseFormat(path, "VMDK (" + d.createType + ")", error);
}

// The extent's file, opened and locked as the descriptor's disk.
bool OpenExtent(const std::string& descriptorPath, const std::string& extentPath, bool* readOnly,
                int* fd, HostError* error) {
  struct stat st {};
  if (stat(extentPath.c_str(), &st) != 0) {
    return RefuseImage(
        kExitNoInput, descriptorPath,
        "names the extent " + QuotedPath(extentPath) + ", which cannot be found: " + Errno() + ".",
        error);
  }
  // Checked before open(), because opening something like a FIFO could block.
  if (!S_ISREG(st.st_mode)) {
    return RefuseImage(
        kExitNoInput, descriptorPath,
        "names the extent " + QuotedPath(extentPath) + ", which is not a regular file.", error);
  }
  // `*readOnly` comes in with the caller's wish and is only ever raised to true here; the caller
  // passes the result on to the backend.
  if (!MayWriteFile(extentPath, st.st_mode)) *readOnly = true;
  *fd = open(extentPath.c_str(), (*readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  // The permission check above can still disagree with open(), for instance on a read-only mount,
  // so a refused write falls back to reading. Other errors are not retried.
  if (*fd < 0 && !*readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    *readOnly = true;
    *fd = open(extentPath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (*fd < 0)
    return RefuseImage(kExitNoInput, extentPath, "cannot be opened: " + Errno() + ".", error);
  bool inUse = false;
  // The lock kind follows the final `*readOnly`, so this must come after the fallback above.
  if (!LockWholeFile(*fd, *readOnly ? FileLock::kAlone : FileLock::kExclusive, &inUse)) {
    close(*fd);
    *fd = -1;
    if (inUse) {
      return RefuseImage(kExitInUse, extentPath,
                         "(the extent of " + QuotedPath(descriptorPath) +
                             ") is in use: another program (QEMU or another quelm) holds its lock, "
                             "or it is given as another disk.",
                         error);
    }
    return RefuseImage(kExitIoError, extentPath, "cannot be locked: " + Errno() + ".", error);
  }
  return true;
}

}  // namespace

int ProbeVmdkFlat(const ImageProbe& probe) {
  // The size limit also bounds the memory OpenVmdkFlat needs, since it loads the whole file into a
  // string.
  const bool small = !probe.file.blockDevice && probe.file.bytes <= kMaxVmdkDescriptorBytes;
  return small && IsVmdkDescriptor(probe.head, probe.headBytes) ? 10 : 0;
}

bool OpenVmdkFlat(ImageFile* file, const ImageProbe&, const ImageFormat&,
                  const ImageOpenOptions& options, OpenedImage* out, HostError* error) {
  const bool openExtent = options.followExtents;
  std::string text(file->bytes, '\0');
  if (!PreadFully(file->fd, reinterpret_cast<uint8_t*>(text.data()), text.size(), 0))
    return RefuseImage(kExitIoError, file->path, "cannot be read: " + Errno() + ".", error);
  VmdkDescriptor d;
  std::string problem;
  if (!ParseVmdkDescriptor(text, &d, &problem))
    return RefuseImage(kExitNoInput, file->path, "is a VMDK descriptor that " + problem, error);
  if (d.createType != "monolithicFlat") return RefuseVmdkType(file->path, d, error);
  if (!d.parentCid.empty() && d.parentCid != "ffffffff")
    return RefuseFormat(file->path, "VMDK snapshot (it has a parent disk)", error);
  // The size test comes first so that extents[0] is not touched in an empty list. An RDONLY extent
  // passes and makes the disk read-only below.
  if (d.extents.size() != 1 || d.extents[0].type != "FLAT" || d.extents[0].file.empty() ||
      d.extents[0].access == "NOACCESS") {
    return RefuseImage(
        kExitNoInput, file->path,
        "is a VMDK descriptor whose extents quelm cannot use: a monolithic flat disk "
        "has one RW FLAT extent.",
        error);
  }
  // Placed after the other checks, so that a snapshot or another VMDK kind gets its more specific
  // refusal even when extents are not followed.
  if (!openExtent) return RefuseImage(kExitNoInput, file->path, "is a VMDK descriptor.", error);
  const VmdkExtent& e = d.extents[0];
  // A relative extent name counts from the descriptor's folder, not from the working directory.
  const std::string extentPath = e.file[0] == '/' ? e.file : FolderOf(file->path) + "/" + e.file;
  bool readOnly = file->readOnly || e.access == "RDONLY";
  int fd = -1;
  if (!OpenExtent(file->path, extentPath, &readOnly, &fd, error)) return false;
  // Owns the extent until Release() below, so the early returns do not leak it.
  OwnedFd extent(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return RefuseImage(kExitIoError, extentPath, "cannot be examined: " + Errno() + ".", error);
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  // Compared in whole sectors and in two steps, so that neither a product nor a sum can wrap: the
  // subtraction runs only once the offset is known to fit. A file of 1049000 bytes holds 2048
  // whole sectors; with an offset of 63, up to 1985 sectors are accepted.
  if (e.offsetSectors > bytes / kSector || e.sectors > bytes / kSector - e.offsetSectors) {
    return RefuseImage(kExitNoInput, file->path,
                       "gives its disk " + std::to_string(e.sectors * kSector) +
                           " bytes, but its extent " + QuotedPath(extentPath) + " holds only " +
                           std::to_string(bytes) + " bytes.",
                       error);
  }
  out->geometryGiven = d.geometryGiven;
  // Clamped before narrowing: a plain cast would turn 65536 cylinders into 0.
  out->geometry.cylinders = static_cast<uint16_t>(std::min<uint32_t>(d.cylinders, 0xFFFF));
  out->geometry.heads = static_cast<uint16_t>(std::min<uint32_t>(d.heads, 0xFFFF));
  out->geometry.sectorsPerTrack = static_cast<uint8_t>(std::min<uint32_t>(d.sectorsPerTrack, 0xFF));
  // The backend must take the old `file->fd` before the assignment below replaces it, or the text
  // file's descriptor would be lost. The offset goes to the raw image here, which is why
  // VmdkFlatImage passes sector numbers on unchanged.
  out->backend = std::make_unique<VmdkFlatImage>(
      file->fd, MakeRawImage(fd, false, e.offsetSectors * kSector, e.sectors, true, readOnly));
  file->fd = extent.Release();
  file->readOnly = readOnly;
  return true;
}

}  // namespace quelm
