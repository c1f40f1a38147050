// The DOS and BIOS services the program relies on, shaped for C++.
//
// Every service keeps the registers its callers pass and read; the carry flag
// of the real service becomes the bool result (true = carry clear = success).
// The core reaches the machine only through these interfaces. Two
// implementations exist: the host one (image files, a terminal) and the fake
// one used by the tests.
#ifndef QUELM_PLATFORM_PLATFORM_H_
#define QUELM_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quelm {

// Interrupt 13h. Cylinder, head, sector and drive travel packed as the BIOS
// wants them: CH = cylinder bits 0-7, CL = sector | (cylinder bits 8-9 << 6),
// DH = head, DL = drive (80h + disk index).
struct DiskRegisters {
  uint8_t ch = 0;
  uint8_t cl = 0;
  uint8_t dh = 0;
  uint8_t dl = 0;
};

class FixedDiskBios {
 public:
  virtual ~FixedDiskBios() = default;
  // Service 08h for drive `drive`. On success `out` holds CH, CL, DH (largest
  // cylinder, sectors, largest head) and DL (number of fixed disks).
  virtual bool GetDriveParameters(uint8_t drive, DiskRegisters* out) = 0;
  // Service 02h: `count` sectors into `buffer` (count * 512 bytes).
  virtual bool ReadSectors(const DiskRegisters& at, uint8_t count,
                           uint8_t* buffer) = 0;
  // Service 03h: `count` sectors from `buffer`.
  virtual bool WriteSectors(const DiskRegisters& at, uint8_t count,
                            const uint8_t* buffer) = 0;
  // Service 04h: verify `count` sectors starting at `at`; no buffer.
  virtual bool VerifySectors(const DiskRegisters& at, uint8_t count) = 0;
  // A write barrier: everything written to `drive` so far is on the disk's
  // stable storage before anything written after the call can be. False
  // when that cannot be made sure (the earlier writes may be lost).
  virtual bool FlushDrive(uint8_t drive) = 0;
};

// Interrupt 10h on an 80x25 text screen, and the speaker behind ports
// 42h/43h/61h reduced to the one tone the renderer plays.
struct VideoModeInfo {
  uint8_t mode = 3;     // AL of function 0Fh
  uint8_t columns = 80; // AH
  uint8_t page = 0;     // BH
};

class VideoBios {
 public:
  virtual ~VideoBios() = default;
  virtual VideoModeInfo GetVideoMode() = 0;                 // 0Fh
  virtual void SetVideoMode(uint8_t mode) = 0;              // 00h
  virtual void SelectPage(uint8_t page) = 0;                // 05h
  virtual void SetCursor(uint8_t page, uint8_t row, uint8_t column) = 0;  // 02h
  // 08h: AL = character, AH = attribute of the cell under the cursor.
  virtual uint16_t ReadCharAndAttribute(uint8_t page) = 0;
  // 09h: write `count` copies at the cursor; the cursor does not move.
  virtual void WriteCharAndAttribute(uint8_t page, uint8_t character,
                                     uint8_t attribute, uint16_t count) = 0;
  // 06h: scroll the window up by `lines` (0 blanks it), filling with blanks
  // in `attribute`.
  virtual void ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top,
                        uint8_t left, uint8_t bottom, uint8_t right) = 0;
  // Timer channel 2 programmed with `divisor` and the gate held open for
  // `duration` delay rounds.
  virtual void SoundTone(uint16_t divisor, uint16_t duration) = 0;
};

// The DOS keyboard functions.
class DosKeyboard {
 public:
  virtual ~DosKeyboard() = default;
  // 0Ch with AL = 07h: type-ahead emptied, then one key without echo.
  virtual uint8_t FlushAndReadKey() = 0;
  // 07h: one key without echo (the scan code after a 0).
  virtual uint8_t ReadKeyNoEcho() = 0;
  // 08h: one key without echo, as the restart screen waits for it.
  virtual uint8_t ConsoleInputNoEcho() = 0;
};

// Country-dependent services (38h, 63h, 65h).
struct CountryInfo {
  uint16_t dateFormat = 0;        // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char thousandsSeparator = ',';
};

struct LeadByteRange {
  uint8_t first = 0;
  uint8_t last = 0;
};

class DosCountry {
 public:
  virtual ~DosCountry() = default;
  virtual bool GetCountryInfo(CountryInfo* out) = 0;                  // 38h
  // 6300h: the pairs of the double-byte lead-byte table (without the zero
  // pair that ends it on DOS).
  virtual bool GetLeadByteTable(std::vector<LeadByteRange>* out) = 0;
  // 65h with id 02h (character) or 04h (file name): the upper-case forms of
  // bytes 80h to FFh, 128 entries.
  virtual bool GetUpperCaseTable(uint8_t infoId, std::vector<uint8_t>* out) = 0;
  virtual uint8_t UpperCaseChar(uint8_t character) = 0;               // 6520h
  // 6523h: 0 no, 1 yes, 2 neither; false when DOS reports an error.
  virtual bool YesNoTest(uint8_t character, uint8_t* answer) = 0;
};

// IOCTL and find-first services on DOS drives. `driveNumber` is the BL value:
// 1 = A:, 3 = C: and so on.
struct MediaIdBlock {
  uint16_t infoLevel = 0;
  uint32_t serialNumber = 0;
  char volumeLabel[11] = {};
  char fileSystemType[8] = {};
};

struct AccessFlagBlock {
  uint8_t specialFunctions = 0;
  uint8_t accessFlag = 0;
};

class DosDrives {
 public:
  virtual ~DosDrives() = default;
  virtual bool GetMediaId(uint8_t driveNumber, MediaIdBlock* block) = 0;       // 440Dh/0866h
  virtual bool GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) = 0; // 440Dh/0867h
  // 4409h: DX as returned (bit 12 set for a redirected drive).
  virtual bool IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) = 0;
  // 1Ah + 4Eh: find first with `attribute`; `name` receives the zero-ended
  // name that DOS puts at offset 1Eh of the find buffer.
  virtual bool FindFirst(const std::string& path, uint8_t attribute,
                         std::string* name) = 0;
  // Whether DOS failed to read a sector of fixed disk `drive` (80h + index)
  // while it gave out the drive letters or answered one of the requests
  // above, or found a partition of it running past the disk's end: what it
  // said about that disk's drives may then be incomplete.
  virtual bool DiskReadFailed(uint8_t drive) = 0;
};

// Handles, console output and the extended error.
class DosConsole {
 public:
  virtual ~DosConsole() = default;
  // 40h: `written` receives the number of bytes DOS wrote.
  virtual bool WriteHandle(uint16_t handle, const uint8_t* data, uint16_t size,
                           uint16_t* written) = 0;
  virtual void WriteCharacter(uint8_t character) = 0;                  // 02h
  virtual uint16_t GetExtendedError() = 0;                             // 59h
  virtual bool GetDeviceInformation(uint16_t handle, uint16_t* info) = 0;  // 4400h
  virtual bool SetDeviceInformation(uint16_t handle, uint16_t info) = 0;   // 4401h
};

// What DOS answers through the multiplex interrupt about its message tables
// (122Eh). A table is returned in DOS's own byte layout; nullptr stands for
// segment 0 (no table). Segment 1 (messages kept outside memory) is a table
// with `fetchThroughRoutine` set, answered by FetchDosMessage.
struct DosMessageTable {
  bool fetchThroughRoutine = false;
  std::vector<uint8_t> bytes;
};

struct DosVersion {
  uint8_t major = 7;
  uint8_t minor = 0;
};

class DosSystem {
 public:
  virtual ~DosSystem() = default;
  virtual DosVersion GetVersion() = 0;                                  // 30h
  // 62h: the command tail from offset 81h of the PSP, ended by a carriage
  // return (the CR is included).
  virtual std::string GetCommandTail() = 0;
  // 25h for vector 23h: Ctrl-C and Ctrl-Break run a routine that only returns.
  virtual void IgnoreCtrlBreak() = 0;
  // 35h for vector 15h: the far address (segment << 16 | offset).
  virtual uint32_t GetInterruptVector(uint8_t number) = 0;
  // 52h: the byte at offset 43h of the list of lists (1 = A:).
  virtual uint8_t GetBootDriveNumber() = 0;
  // 2Fh, AX = B800h: AL and BL as returned.
  virtual void QueryNetwork(uint8_t* al, uint8_t* bl) = 0;
  // 2Fh, AX = 122Eh, DL = 00h, 02h, 04h, 06h.
  virtual const DosMessageTable* GetDosMessageTable(uint8_t dl) = 0;
  // 2Fh, AX = 122Eh, DL = 08h: whether DOS has a fetch routine; the routine
  // itself, given a message number, returns its text.
  virtual bool HasMessageFetchRoutine() = 0;
  virtual bool FetchDosMessage(uint16_t number, std::string* text) = 0;
  // 2Fh, AX = 0500h (AL = FFh when installed) and AX = 0502h.
  virtual bool HasCriticalErrorHandler() = 0;
  virtual bool GetCriticalErrorText(uint16_t number, std::string* text) = 0;
  // 4Ch: ends the process at once with `code`.
  [[noreturn]] virtual void Terminate(uint8_t code) = 0;
  // The ordinary program exit: output flushed, then ended with `code`.
  [[noreturn]] virtual void Exit(uint8_t code) = 0;
};

// The BIOS pieces of the warm restart.
class BiosRestart {
 public:
  virtual ~BiosRestart() = default;
  virtual void PokeBiosDataWord(uint16_t offset, uint16_t value) = 0;  // 0040h:offset
  virtual void PokeBiosDataByte(uint16_t offset, uint8_t value) = 0;
  virtual void KeyboardIntercept(uint16_t ax) = 0;                      // int 15h
  [[noreturn]] virtual void JumpToReset() = 0;                          // FFFFh:0000h
};

// How the run presents its screen on a host. Interactive mode shows the
// grid as a full screen; the other modes only draw on the grid, which is
// printed as plain text at the end on the handle given.
enum class Presentation : uint8_t {
  kFullScreen,
  kLineModeToStdout,
  kLineModeToStderr,
};

class Platform : public FixedDiskBios,
                 public VideoBios,
                 public DosKeyboard,
                 public DosCountry,
                 public DosDrives,
                 public DosConsole,
                 public DosSystem,
                 public BiosRestart {
 public:
  // Told once, when the run mode is known.
  virtual void SetPresentation(Presentation presentation) = 0;
  // A change to disk index `disk` that was not written because it would
  // have touched what the user did not ask to change. The host names the
  // disk and the reason at the end, and the run ends with a data error.
  virtual void RefuseChange(uint8_t disk, const char* reason) = 0;
  // What fixed disk `drive` (80h + index) holds that is not a DOS partition
  // table, as the host found it on the whole disk: another kind of
  // partition table or a file system or other signature on the disk
  // itself, named as a noun phrase ("a GPT partition table", "a FAT16 file
  // system"). Empty when it holds a DOS table or nothing else, and when the
  // user said to replace what it holds (the host then shows it wiped).
  // Such a disk is shown and never written.
  virtual std::string ForeignContents(uint8_t drive) = 0;
  // One sentence on what the run changed, or why a switch changed nothing.
  // A host shows it only when asked (--verbose); by default it goes nowhere.
  virtual void Explain(const std::string& sentence) { (void)sentence; }
};

}  // namespace quelm

#endif  // QUELM_PLATFORM_PLATFORM_H_
