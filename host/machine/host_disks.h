// The fixed disks of the host: disk images (raw, VHD, VMDK; see
// host/images/host_image.h) and block devices, each locked for the whole run,
// seen through the BIOS fixed-disk service with a CHS geometry of at most
// 1024 cylinders.
#ifndef QUELM_HOST_MACHINE_HOST_DISKS_H_
#define QUELM_HOST_MACHINE_HOST_DISKS_H_

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/base/host_types.h"
#include "host/images/disk_contents.h"
#include "host/images/ata_identify.h"
#include "host/images/host_image.h"
#include "host/images/host_loop_devices.h"
#include "platform/platform.h"

namespace quelm {

// Where a disk's geometry came from, in the order the rules are tried.
enum class GeometrySource : uint8_t {
  kOption,       // chs=
  kAta,          // chs=ata: the device's answer to ATA IDENTIFY DEVICE
  kImageRecord,  // the geometry the image records (its format's GeometryRecord)
  kPartitionTable,
  kTranslation,  // the BIOS translation of the size
};

struct GeometryFacts {
  uint64_t diskSectors = 0;  // 512-byte sectors that make up the disk
  bool optionGiven = false;
  DiskGeometry option;
  bool vhdGiven = false;                 // the image records a geometry (VHD, VMDK)
  DiskGeometry vhd;                      // cylinders as stored (may exceed 1024)
  const uint8_t* firstSector = nullptr;  // 512 bytes, or nullptr
  bool ataWanted = false;                // chs=ata
  bool ataGiven = false;                 // the device answered IDENTIFY DEVICE
  DiskGeometry ata;                      // its default geometry, cylinders as given
};

// Picks the geometry by the first rule that applies. False when it does not
// fit the disk (exit 64 for chs=, 66 for a VHD footer) or the disk is
// smaller than one cylinder (exit 66);
// `error->message` then names the sizes but not the file.
bool ChooseGeometry(const GeometryFacts& facts, DiskGeometry* geometry, GeometrySource* source,
                    HostError* error);

// Heads and sectors per track from the end CHS values of the valid entries
// of a master boot record; false when it has no signature or no valid entry.
bool GeometryFromTable(const uint8_t* sector, uint16_t* heads, uint8_t* sectorsPerTrack);

// Heads for a disk of `diskSectors` under the BIOS size translation (63
// sectors per track).
uint16_t TranslatedHeads(uint64_t diskSectors);
// True when 1024 cylinders of a table's geometry reach as much of the disk
// as the size translation does: only then is it a geometry a BIOS could give.
bool TableGeometryReachesEnough(uint16_t heads, uint8_t sectorsPerTrack, uint64_t diskSectors);

// 512-byte sectors by absolute sector number, over the whole disk (not only
// the part the BIOS geometry reaches). What the host DOS reads.
class LbaReader {
 public:
  virtual ~LbaReader() = default;
  virtual int DiskCount() const = 0;
  virtual uint64_t SectorCount(int disk) const = 0;
  virtual bool ReadLba(int disk, uint64_t lba, uint8_t* sector) = 0;
  // Told of a table entry whose sectors run on to `lastSector`, past the
  // end of the disk: an image shorter than its table says.
  virtual void NoteEntryPastEnd(int disk, uint64_t lastSector) {
    (void)disk;
    (void)lastSector;
  }
};

// A read that failed, kept to be named at the end of the run.
struct ReadFailure {
  enum class Kind : uint8_t {
    kError,           // the transfer failed; `error` says why
    kPastDisk,        // a CHS address beyond the last cylinder
    kPastImage,       // an absolute sector beyond the end of the image
    kNotInGeometry,   // a head or sector number the geometry does not have
    kEntryPastImage,  // no read: a table entry runs on past the image's end
    kProbe,           // a read failed while the disk was probed for what it holds
  };
  Kind kind = Kind::kError;
  uint64_t lba = 0;
  uint16_t cylinder = 0;  // the CHS address asked for, for BIOS reads
  uint8_t head = 0;
  uint8_t sector = 0;
  std::string error;
};

struct HostDisk {
  std::string path;
  // The file that holds the disk's sectors: the image itself, or the extent
  // of a VMDK descriptor. `image` keeps any other file it needs (the
  // descriptor, a differencing VHD's parents) open and locked.
  int fd = -1;
  std::unique_ptr<ImageBackend> image;  // the sectors, through the image's format
  bool readOnly = false;
  bool blockDevice = false;
  bool created = false;
  DiskGeometry geometry;
  GeometrySource geometrySource = GeometrySource::kTranslation;
  const ImageFormat* format = nullptr;  // its row of the table of image formats
  // Where the image records a geometry (nullptr: it records none), and that
  // geometry, cylinders as stored.
  const GeometryRecord* geometryRecord = nullptr;
  DiskGeometry recordedGeometry;
  // A block device's answer to ATA IDENTIFY DEVICE: its default geometry
  // (cylinders as the drive gives them), or why there is none.
  bool ataGiven = false;
  DiskGeometry ataGeometry;
  std::string ataModel;
  std::string ataMissing;  // "it is not a block device", "it takes no SCSI commands", ...
  uint64_t diskSectors = 0;  // the sectors of the disk the image holds
  std::string damage;        // why the image, opened read-only, is unfit for changes
  bool written = false;
  bool unflushed = false;  // written since the last barrier
  // Sectors whose last write failed, with the reason; a later write that
  // succeeds (a retry) takes the sector off the list.
  std::map<uint64_t, std::string> failedWrites;
  std::string flushError;  // a barrier or the final flush failed
  std::vector<ReadFailure> failedReads;
  // The file that holds the disk's sectors: the image itself, or the file
  // behind a loop device (then held open in `backingFd` and locked for the
  // run, as the image would be). For an image, the loop devices over it are
  // held open exclusively in `loopFds`, so that nothing mounts or claims
  // them while the run lasts.
  bool fileKnown = false;
  dev_t fileDevice = 0;
  ino_t fileInode = 0;
  std::string backingPath;
  int backingFd = -1;
  std::vector<int> loopFds;
  // Sectors already read or written in this run. The image is locked for the
  // run, so nobody else changes them; the reader and the DOS drive answers
  // ask for the same boot records more than once.
  std::map<uint64_t, std::array<uint8_t, 512>> sectorCache;
  std::set<uint64_t> verifiedTracks;  // first sectors of tracks verified in this run
  // What libblkid finds on the whole disk, probed when first asked (before
  // anything of the run is written).
  bool contentsProbed = false;
  DiskContents contents;
};

// The disks as the layers between the program and the images see them:
// the BIOS service, sectors by number, and a write by number for what lies
// outside the BIOS geometry (a signature at the disk's very end, say).
class DiskLayer : public FixedDiskBios, public LbaReader {
 public:
  virtual bool WriteLba(int disk, uint64_t lba, const uint8_t* sector) = 0;
};

class HostDisks : public DiskLayer {
 public:
  HostDisks() = default;
  ~HostDisks() override;
  HostDisks(const HostDisks&) = delete;
  HostDisks& operator=(const HostDisks&) = delete;

  // Opens and locks every disk in order. On failure nothing stays open, a
  // file made by `create` is removed again, and `error` says why.
  bool Open(const std::vector<DiskSpec>& specs, HostError* error);

  const std::vector<HostDisk>& disks() const { return disks_; }

  // What disk `disk` (from 0) holds, probed on the first call.
  const DiskContents& Contents(int disk);
  // With --wipe the user means to replace whatever a disk holds: a disk
  // that holds something else than a DOS table is then read as if its
  // signatures were wiped (WipingDisks does it) and is not protected.
  void SetWipe(bool wipe) { wipe_ = wipe; }
  bool wipe() const { return wipe_; }
  // What keeps disk `disk` from being changed, as a noun phrase ("a GPT
  // partition table"); empty when nothing does.
  std::string ForeignContents(int disk);
  // How block devices are asked for their IDENTIFY data (AskAtaIdentify
  // unless a test says otherwise). Set before Open.
  void SetAtaIdentifyAsker(AtaIdentifyAsker asker) { askAta_ = std::move(asker); }

  // Flushes every image written to stable storage and has the kernel re-read
  // the partition table of every written block device. One sentence per
  // problem in `problems`, naming the image and the sectors: reads and
  // writes that failed, addresses past the end that a table pointed at, a
  // flush that failed. False when any of these happened; a failed re-read
  // alone is only reported.
  bool FlushWritten(std::vector<std::string>* problems);

  // At the end of a run that failed: when no sector reached any disk, the
  // images `create` made for it are removed, as if the run had not started.
  // Nothing is removed once a disk was written.
  void RemoveCreatedIfNothingWritten();

  // FixedDiskBios
  bool GetDriveParameters(uint8_t drive, DiskRegisters* out) override;
  bool ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) override;
  bool WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) override;
  bool VerifySectors(const DiskRegisters& at, uint8_t count) override;
  bool FlushDrive(uint8_t drive) override;

  // LbaReader
  int DiskCount() const override { return static_cast<int>(disks_.size()); }
  uint64_t SectorCount(int disk) const override;
  bool ReadLba(int disk, uint64_t lba, uint8_t* sector) override;
  void NoteEntryPastEnd(int disk, uint64_t lastSector) override;
  bool WriteLba(int disk, uint64_t lba, const uint8_t* sector) override;
  // `count` sectors from `lba` in one transfer, past the sector cache: for
  // reads too large to keep (the allocation tables of a file system).
  bool ReadLbaRun(int disk, uint64_t lba, uint32_t count, uint8_t* buffer);
  // Whether sectors [lba, lba + count) of disk `disk` are known to read as
  // zeros without a transfer: a hole of a sparse image, a block a dynamic
  // VHD never allocated, none of them read or written in this run. False
  // when that is not known.
  bool ReadsAsZeros(int disk, uint64_t lba, uint32_t count);

 private:
  bool OpenOne(const DiskSpec& spec, HostError* error);
  HostDisk* Addressed(const DiskRegisters& at, uint8_t count, uint64_t* lba);
  HostDisk* Drive(uint8_t drive);
  void NoteUnaddressable(const DiskRegisters& at, bool write);
  void CloseAll(bool removeCreated);

  std::vector<HostDisk> disks_;
  bool wipe_ = false;
  AtaIdentifyAsker askAta_ = AskAtaIdentify;
  bool loopsKnown_ = false;          // loops_ was read in this Open
  std::vector<AttachedLoop> loops_;  // the loop devices attached when Open began
};

// One sentence for each disk whose geometry the ATA IDENTIFY data could
// not give: every block device that did not answer, and every disk whose
// chs=ata fell back to the other rules. What --verbose prints.
std::vector<std::string> AtaGeometryNotes(const HostDisks& disks,
                                          const std::vector<DiskSpec>& specs);

}  // namespace quelm

#endif  // QUELM_HOST_MACHINE_HOST_DISKS_H_
