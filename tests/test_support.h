// Shared fixtures for the tests: a fake machine with a fresh program state,
// sector builders and a temporary directory that cleans itself up.
#ifndef QUELM_TESTS_TEST_SUPPORT_H_
#define QUELM_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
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
