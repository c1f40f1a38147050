// Shared fixtures for the tests: a fake machine with a fresh program state,
// sector builders and a temporary directory that cleans itself up.
#ifndef QUELM_TESTS_TEST_SUPPORT_H_
#define QUELM_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "state/program.h"

namespace quelm {

// A fake machine and a Program bound to it.
struct FakeMachine {
  FakePlatform platform;
  std::unique_ptr<Program> program = std::make_unique<Program>(platform);
  Program& p() { return *program; }
  // Starts the program state afresh, keeping the machine.
  void ResetProgram() { program = std::make_unique<Program>(platform); }
};

// Describes one table entry for building sectors in tests.
struct EntrySpec {
  uint8_t boot = 0;
  uint8_t systemId = 0;
  uint16_t startCylinder = 0;
  uint8_t startHead = 0;
  uint8_t startSector = 1;
  uint16_t endCylinder = 0;
  uint8_t endHead = 0;
  uint8_t endSector = 1;
  uint32_t relativeSectors = 0;
  uint32_t sectorCount = 0;
};

// A sector with the given entries in slots 0.. and the 55h AAh signature.
Sector MakeBootSector(std::initializer_list<EntrySpec> entries, bool signature = true);
Sector MakeBootSector(const std::vector<EntrySpec>& entries, bool signature = true);

// An entry covering whole cylinders first..last on a geometry, as the
// program itself would make it (head 1 when it starts on cylinder 0).
EntrySpec WholeCylinders(uint8_t systemId, uint16_t first, uint16_t last, uint16_t heads,
                         uint8_t sectorsPerTrack, uint8_t boot = 0);

// The two entries of an extended boot record as the program lays them out:
// the logical drive on cylinders first..last, starting one track in (its
// relative sectors count from the record), and the link to the record on
// cylinder `first`, relative to the extended partition on `extendedFirst`.
EntrySpec LogicalDriveEntry(uint8_t systemId, uint16_t first, uint16_t last, uint16_t heads,
                            uint8_t sectorsPerTrack);
EntrySpec ExtendedLinkEntry(uint16_t first, uint16_t last, uint16_t extendedFirst, uint16_t heads,
                            uint8_t sectorsPerTrack);

// The shape of a disk's cylinders, and the entries a table holds on whole
// cylinders of it.
struct CylinderShape {
  uint16_t heads = 4;
  uint8_t sectorsPerTrack = 17;
  uint32_t SectorsPerCylinder() const { return uint32_t{heads} * sectorsPerTrack; }
  // A partition on cylinders first..last (WholeCylinders).
  EntrySpec Partition(uint8_t systemId, uint16_t first, uint16_t last, uint8_t boot = 0) const;
  // The drive and the link of an extended boot record (LogicalDriveEntry,
  // ExtendedLinkEntry).
  EntrySpec Drive(uint8_t systemId, uint16_t first, uint16_t last) const;
  EntrySpec Link(uint16_t first, uint16_t last, uint16_t extendedFirst) const;
};

// One logical drive of a chain: cylinders first..last, its system id.
struct DriveSpec {
  uint16_t first;
  uint16_t last;
  uint8_t systemId = 0x01;
};

// A boot record and the cylinder whose head 0, sector 1 holds it.
struct RecordOnCylinder {
  uint16_t cylinder;
  Sector sector;
};

// The chain of extended boot records of `drives` (in chain order) inside the
// extended partition that starts on cylinder `extendedFirst`, as the program
// lays it out: a record on each drive's first cylinder holding the drive and
// the link to the next record.
std::vector<RecordOnCylinder> ChainRecords(const CylinderShape& shape, uint16_t extendedFirst,
                                           const std::vector<DriveSpec>& drives);

// The 16 bytes of a table entry, encoded and decoded here independently of
// the program's codec; the 16 bytes of entry `slot` of a boot record; an
// empty entry.
std::string EntryBytes(const EntrySpec& entry);
EntrySpec EntryFromBytes(const std::string& bytes);
std::string EntryBytesAt(const Sector& sector, int slot);
inline const std::string kEmptyEntry(16, '\0');

// Little-endian numbers in bytes read from a disk.
uint16_t Le16(const std::string& bytes, size_t at);
uint32_t Le32(const std::string& bytes, size_t at);

// One disk call as text: "R0:100/1/1" is a read of disk 0 at cylinder 100,
// head 1, sector 1; a verify adds its sector count ("V0:40/2/1x17"), drive
// parameters and barriers name only the disk ("P0", "F0"); "!" marks a call
// that failed.
std::string DiskCallText(const DiskCall& call);
// The calls of the given services in order, blank-separated.
std::string DiskTrace(const FakePlatform& platform, const std::string& services = "PRWV");
// Where the calls of one service went, in order.
std::vector<Chs> DiskCallsAt(const FakePlatform& platform, char service);

// Reads every disk of `p` into its model as the program does at start: each
// disk taken as usable, the geometry, then the tables.
void ReadDisks(Program& p);

// A fake machine with disks built from table entries: master boot records,
// chains of extended boot records, the program's reading of them, and what
// the program then asked of the BIOS. Entries are built on `shape`, the
// geometry of the disks the rig adds unless told otherwise. A test fixture
// derives from it; a case of a table can hold one of its own.
class DiskRig {
 public:
  explicit DiskRig(CylinderShape diskShape = {}) : shape(diskShape) {}

  FakeMachine m;
  CylinderShape shape;

  Program& p() { return m.p(); }
  FakePlatform& fake() { return m.platform; }
  const FakePlatform& fake() const { return m.platform; }
  DiskModel& model() { return m.p().model; }

  EntrySpec Partition(uint8_t systemId, uint16_t first, uint16_t last, uint8_t boot = 0) const {
    return shape.Partition(systemId, first, last, boot);
  }
  EntrySpec Drive(uint8_t systemId, uint16_t first, uint16_t last) const {
    return shape.Drive(systemId, first, last);
  }
  EntrySpec Link(uint16_t first, uint16_t last, uint16_t extendedFirst = 100) const {
    return shape.Link(first, last, extendedFirst);
  }

  // A disk whose master boot record holds `mbr` in slots 0.. (none: a blank
  // disk, no table at all); its index.
  int AddDisk(const std::vector<EntrySpec>& mbr = {}, uint16_t cylinders = 615,
              bool signature = true);
  int AddDisk(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack,
              const std::vector<EntrySpec>& mbr = {}, bool signature = true);
  // A boot record with `entries` on head 0, sector 1 of `cylinder`.
  void PutRecord(int disk, uint16_t cylinder, const std::vector<EntrySpec>& entries,
                 bool signature = true);
  // ChainRecords on the disk's own geometry, written to it.
  void AddChain(int disk, uint16_t extendedFirst, const std::vector<DriveSpec>& drives);

  // Reads every disk into the model as the program does at start
  // (ReadDisks); ReadGeometry takes only the first step, the geometry.
  void Read();
  bool ReadGeometry();
  // The drive letters of a disk: its four slots ('0' for none), '|', then
  // the letters of its logical drives in record order.
  std::string Letters(int disk);

  std::string Trace(const std::string& services = "PRWV") const {
    return DiskTrace(m.platform, services);
  }
  std::vector<Chs> CallsAt(char service) const { return DiskCallsAt(m.platform, service); }
  // True when some row of the screen holds `text`.
  bool ScreenHas(const std::string& text) const;

  // A new machine and program state, for the next case of a table.
  void Fresh();

  // For tests that give the model its values directly instead of reading
  // the disks: disks 0..disk of the given geometry on the fake and in the
  // model, `disk` the current one.
  void ModelDisk(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack, uint8_t disk = 0);
  // Slot `slot` of the current disk on cylinders first..last, with the
  // sectors of whole cylinders (starting on head 1 on cylinder 0).
  PartitionRecord& SetSlot(int slot, uint8_t systemId, uint16_t first, uint16_t last);
  // Logical record `record` of the current disk on cylinders first..last.
  PartitionRecord& SetLogical(int record, uint8_t systemId, uint16_t first, uint16_t last);
  // Free-space record `index` on cylinders first..last.
  FreeSpaceRecord& SetFreeSpace(uint8_t index, uint16_t first, uint16_t last);
};

// A screen and keyboard for tests of the host platform that look at
// neither: the screen forgets what is written and reads back blanks, and
// every key is Enter.
class NoScreen : public VideoBios, public DosKeyboard {
 public:
  VideoModeInfo GetVideoMode() override { return {}; }
  void SetVideoMode(uint8_t) override {}
  void SelectPage(uint8_t) override {}
  void SetCursor(uint8_t, uint8_t, uint8_t) override {}
  uint16_t ReadCharAndAttribute(uint8_t) override { return 0x0720; }
  void WriteCharAndAttribute(uint8_t, uint8_t, uint8_t, uint16_t) override {}
  void ScrollUp(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override {}
  void SoundTone(uint16_t, uint16_t) override {}
  uint8_t FlushAndReadKey() override { return 0x0D; }
  uint8_t ReadKeyNoEcho() override { return 0x0D; }
  uint8_t ConsoleInputNoEcho() override { return 0x0D; }
};

// A temporary directory removed when it goes out of scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command, returning its exit status; output captured.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
CommandResult RunCommand(const std::string& command, const std::string& input = "");

// `text` in single quotes, one word for the shell (test paths hold none).
std::string ShellQuoted(const std::string& text);

// The shell command running the program under test with `arguments`.
std::string QuelmCommand(const std::string& arguments);

// Whether the program `name` is on the path.
bool HasProgram(const std::string& name);

// Image files of fake disks: all C x H x S sectors in LBA order, missing
// sectors as zeros. Loading keeps the disk's geometry and takes only the
// non-zero sectors of the file; both return false on an I/O error.
bool SaveImageFile(const FakeDisk& disk, const std::filesystem::path& path);
bool LoadImageFile(const std::filesystem::path& path, FakeDisk* disk);

// A blank image file of `bytes` bytes, sparse and all zero; a file already
// there is replaced.
void MakeBlankImage(const std::filesystem::path& path, uint64_t bytes);

// Writes `sector` over sector `lba` of an existing image file; false on an
// I/O error.
bool WriteImageSector(const std::filesystem::path& path, uint32_t lba, const Sector& sector);

// The geometry of an image file: its size in bytes, the sectors of a
// cylinder and the chs= value of its --disk option.
struct ImageGeometry {
  uint32_t cylinders, heads, sectors;
  uint64_t Bytes() const { return uint64_t{cylinders} * heads * sectors * kSectorSize; }
  uint32_t PerCylinder() const { return heads * sectors; }
  std::string Chs() const {
    return std::to_string(cylinders) + "/" + std::to_string(heads) + "/" + std::to_string(sectors);
  }
};

// Every sector of an image file that holds a non-zero byte, by number,
// found through the file's data extents so that images of several Gbytes
// stay cheap.
std::map<uint64_t, std::string> NonZeroSectors(const std::filesystem::path& path);

// Sector `lba` of an image file; zeros past its end.
Sector ReadImageSector(const std::filesystem::path& path, uint64_t lba);

// The whole file as bytes; empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& path);

// The 512 bytes of sector `lba` of an image file; zeros past its end.
std::string SectorOf(const std::filesystem::path& path, uint32_t lba);

// What a reader that follows the tables by relative sectors, as DOS and
// Linux do, finds on a disk of `diskSectors` sectors: one line per entry,
// "P<slot> <first>+<count> <id>" (with " *" when active) for the master boot
// record and "L <first>+<count> <id>" for each logical drive in chain order,
// first sectors absolute. A record that is not one (no signature, a link
// out of the extended partition or backwards, a drive outside its record's
// reach, a second drive or link in one record) ends the text with a line
// "broken: ...". `visited`, when given, receives every sector read.
using SectorReader = std::function<bool(uint64_t lba, Sector* sector)>;
std::string WalkLayout(const SectorReader& read, uint64_t diskSectors,
                       std::set<uint64_t>* visited = nullptr);
std::string WalkLayout(const FakeDisk& disk, std::set<uint64_t>* visited = nullptr);
std::string WalkImageLayout(const std::filesystem::path& image);

// The partitions `sfdisk --dump` lists for an image, one "start size type
// [bootable]" line each, or its complaint when it finds no table.
std::string SfdiskLayout(const std::filesystem::path& image);

// A program running in a detached tmux pane of 80x25 (tmux must be
// installed; Start returns false otherwise). The command starts only after
// remain-on-exit is set, so the pane can still be read after it ended; a
// shell around it records its exit status.
class TmuxSession {
 public:
  explicit TmuxSession(const std::filesystem::path& dir);
  ~TmuxSession();
  static bool IsAvailable();
  bool Start(const std::string& command);
  std::string Capture(bool colours = false);        // -e -N with colours
  std::string Format(const std::string& format);    // display-message -p
  void SendKeys(const std::string& keys);           // send-keys arguments
  void Run(const std::string& arguments);           // any tmux command
  bool WaitForText(const std::string& text);        // polls, 10 s at most
  bool WaitForExit();                               // the command has ended
  std::string ExitStatus();                         // as the shell gives $?
  std::string ProgramPid();                         // the command's process

 private:
  std::filesystem::path dir_;
  std::string tmux_;
  bool started_ = false;
};

// One cell of `capture-pane -e` output: its glyph and the SGR state.
struct StyledCell {
  std::string glyph;
  int foreground = -1;  // -1 default, 0-7, 8-15 bright
  int background = -1;
  bool bold = false;
  bool blink = false;
};
std::vector<std::vector<StyledCell>> ParseStyledCapture(const std::string& text);

// Row `row` (from 0) of a plain capture.
std::string CaptureLine(const std::string& capture, int row);

}  // namespace quelm

#endif  // QUELM_TESTS_TEST_SUPPORT_H_
