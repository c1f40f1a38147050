// An in-memory machine for the tests: disks of any geometry with fault
// injection, an 80x25 grid, scripted keys, captured output and settable DOS
// answers. Every service call that matters is recorded so a test can check
// what the program asked of the machine.
#ifndef QUELM_FAKE_FAKE_PLATFORM_H_
#define QUELM_FAKE_FAKE_PLATFORM_H_

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/boot_record.h"
#include "platform/platform.h"

namespace quelm {

// Thrown by the fake where the real machine would end the process
// (termination, ordinary exit, restart, keys running out, or a kill that a
// test asked for).
struct FakeExit {
  enum class Kind { kTerminate, kExit, kReset, kKeysExhausted, kKilled };
  Kind kind;
  uint8_t code;
};

struct Chs {
  uint16_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 1;
  bool operator<(const Chs& o) const {
    if (cylinder != o.cylinder) return cylinder < o.cylinder;
    if (head != o.head) return head < o.head;
    return sector < o.sector;
  }
  bool operator==(const Chs& o) const {
    return cylinder == o.cylinder && head == o.head && sector == o.sector;
  }
};

struct FakeDisk {
  uint16_t cylinders = 615;
  uint16_t heads = 4;
  uint8_t sectorsPerTrack = 17;
  std::map<uint32_t, Sector> sectors;  // sparse: missing sectors are zero
  // What the host would have found on the whole disk besides a DOS table
  // ("a GPT partition table"); empty for nothing.
  std::string foreignContents;

  bool failParameters = false;  // service 08h fails for this drive
  std::set<Chs> failReads;      // service 02h fails here
  std::set<Chs> failWrites;     // service 03h fails here
  bool failAllWrites = false;
  bool failAllReads = false;
  bool failFlushes = false;  // the write barrier fails
  // Verify of the track starting at (cylinder, head, 1): how many attempts
  // still fail; -1 (or a very large number) fails for ever.
  std::map<Chs, int> failVerifies;

  uint32_t Lba(const Chs& at) const;
  bool Contains(const Chs& at) const;
  Sector Read(const Chs& at) const;
  void Write(const Chs& at, const Sector& data);
};

struct DiskCall {
  char service;  // 'P' parameters, 'R' read, 'W' write, 'V' verify, 'F' barrier
  DiskRegisters registers;
  uint8_t count;
  bool ok;
};

// A write that reached a fake disk, or a barrier on it, in the order they
// came: what a power cut can undo is read from it.
struct JournalEntry {
  int disk = 0;
  bool barrier = false;
  uint32_t lba = 0;  // writes only
  Sector data{};
};

// The journal's writes to `disk` (indices into `journal`) in the groups
// that the barriers on it separate. A power cut before the barrier that
// ends a group can leave any subset of that group on the disk, on top of
// every group before it.
std::vector<std::vector<size_t>> WritesBetweenBarriers(const std::vector<JournalEntry>& journal,
                                                       int disk);

// `before` with the journal writes `landed` (indices) applied in journal
// order.
FakeDisk ApplyWrites(const FakeDisk& before, const std::vector<JournalEntry>& journal,
                     const std::vector<size_t>& landed);

struct FakeDrive {
  bool accessible = true;
  bool hasMediaId = true;
  std::string fileSystemType = "FAT16   ";  // 8 characters
  std::string volumeName;  // as find-first returns it, e.g. "DATA1234.567"; empty: none
  bool remote = false;
};

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();

  // --- Set-up ------------------------------------------------------------
  std::vector<FakeDisk> disks;
  std::optional<uint8_t> reportedDiskCount;  // what DL of service 08h says
  std::deque<uint8_t> keys;
  DosVersion version;
  std::string commandTail = "\r";
  uint8_t bootDrive = 3;             // 1 = A:
  uint32_t interrupt15Vector = 0;
  uint8_t networkAl = 0;
  uint8_t networkBl = 0;
  bool countryFails = false;
  char thousandsSeparator = ',';
  uint16_t dateFormat = 0;
  std::vector<LeadByteRange> leadBytes;
  bool upperCaseTableFails = false;
  std::map<char, FakeDrive> drives;  // by letter
  bool provideParseErrorTable = true;
  std::map<uint8_t, DosMessageTable> extraMessageTables;  // by DL
  bool failStdoutWrites = false;
  uint16_t shortWriteBy = 0;         // every write writes this many bytes fewer
  uint16_t extendedError = 0;
  uint8_t initialVideoMode = 3;
  uint8_t initialAttribute = 0x07;
  // Sector writes are counted from 1 over all disks, test writes included.
  int killAtWrite = 0;                // that write never lands: the run ends there (kKilled)
  int failWritesFrom = 0;             // that write and every later one fail
  std::set<uint8_t> dosReadFailures;  // drives (80h + index) DiskReadFailed reports

  // Adds a disk of the given geometry and returns its index.
  int AddDisk(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack);
  void SetKeys(const std::string& keys);
  Sector ReadDiskSector(int disk, const Chs& at) const;
  void WriteDiskSector(int disk, const Chs& at, const Sector& data);

  // --- Observations ------------------------------------------------------
  std::vector<DiskCall> diskCalls;
  std::vector<JournalEntry> journal;  // writes that landed and barriers that held
  int writesSeen = 0;
  std::string stdoutText;
  std::string stderrText;
  std::string consoleText;           // function 02h output
  std::array<std::array<Cell, 80>, 25> grid{};
  uint8_t cursorRow = 0;
  uint8_t cursorColumn = 0;
  uint8_t videoMode = 3;
  uint8_t videoPage = 0;
  std::vector<uint8_t> modesSet;
  std::vector<std::pair<uint16_t, uint16_t>> tones;  // divisor, duration
  int keysRead = 0;
  int flushes = 0;
  bool ctrlBreakIgnored = false;
  std::vector<std::pair<uint16_t, uint16_t>> biosDataWords;
  std::vector<std::pair<uint16_t, uint8_t>> biosDataBytes;
  std::vector<uint16_t> keyboardIntercepts;
  std::optional<Presentation> presentation;
  struct Refusal {
    uint8_t disk;
    std::string reason;
  };
  std::vector<Refusal> refusals;  // changes the program did not write
  std::vector<std::string> explanations;  // what Explain was told, in order

  std::string Row(int row) const;    // 80 characters
  std::string ScreenText() const;    // 25 rows, trailing blanks removed, '\n'
  uint8_t AttributeAt(int row, int column) const;
  int CountCalls(char service) const;

  // --- Platform ------------------------------------------------------------
  bool GetDriveParameters(uint8_t drive, DiskRegisters* out) override;
  bool ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) override;
  bool WriteSectors(const DiskRegisters& at, uint8_t count,
                    const uint8_t* buffer) override;
  bool VerifySectors(const DiskRegisters& at, uint8_t count) override;
  bool FlushDrive(uint8_t drive) override;

  VideoModeInfo GetVideoMode() override;
  void SetVideoMode(uint8_t mode) override;
  void SelectPage(uint8_t page) override;
  void SetCursor(uint8_t page, uint8_t row, uint8_t column) override;
  uint16_t ReadCharAndAttribute(uint8_t page) override;
  void WriteCharAndAttribute(uint8_t page, uint8_t character, uint8_t attribute,
                             uint16_t count) override;
  void ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                uint8_t bottom, uint8_t right) override;
  void SoundTone(uint16_t divisor, uint16_t duration) override;

  uint8_t FlushAndReadKey() override;
  uint8_t ReadKeyNoEcho() override;
  uint8_t ConsoleInputNoEcho() override;

  bool GetCountryInfo(CountryInfo* out) override;
  bool GetLeadByteTable(std::vector<LeadByteRange>* out) override;
  bool GetUpperCaseTable(uint8_t infoId, std::vector<uint8_t>* out) override;
  uint8_t UpperCaseChar(uint8_t character) override;
  bool YesNoTest(uint8_t character, uint8_t* answer) override;

  bool GetMediaId(uint8_t driveNumber, MediaIdBlock* block) override;
  bool GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) override;
  bool IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) override;
  bool FindFirst(const std::string& path, uint8_t attribute,
                 std::string* name) override;
  bool DiskReadFailed(uint8_t drive) override;

  bool WriteHandle(uint16_t handle, const uint8_t* data, uint16_t size,
                   uint16_t* written) override;
  void WriteCharacter(uint8_t character) override;
  uint16_t GetExtendedError() override;
  bool GetDeviceInformation(uint16_t handle, uint16_t* info) override;
  bool SetDeviceInformation(uint16_t handle, uint16_t info) override;

  DosVersion GetVersion() override;
  std::string GetCommandTail() override;
  void IgnoreCtrlBreak() override;
  uint32_t GetInterruptVector(uint8_t number) override;
  uint8_t GetBootDriveNumber() override;
  void QueryNetwork(uint8_t* al, uint8_t* bl) override;
  const DosMessageTable* GetDosMessageTable(uint8_t dl) override;
  bool HasMessageFetchRoutine() override;
  bool FetchDosMessage(uint16_t number, std::string* text) override;
  bool HasCriticalErrorHandler() override;
  bool GetCriticalErrorText(uint16_t number, std::string* text) override;
  [[noreturn]] void Terminate(uint8_t code) override;
  [[noreturn]] void Exit(uint8_t code) override;

  void PokeBiosDataWord(uint16_t offset, uint16_t value) override;
  void PokeBiosDataByte(uint16_t offset, uint8_t value) override;
  void KeyboardIntercept(uint16_t ax) override;
  [[noreturn]] void JumpToReset() override;

  void SetPresentation(Presentation presentation) override;
  void RefuseChange(uint8_t disk, const char* reason) override;
  std::string ForeignContents(uint8_t drive) override;
  void Explain(const std::string& sentence) override { explanations.push_back(sentence); }

 private:
  FakeDisk* DiskFor(uint8_t drive);
  uint8_t NextKey();
  bool scanCodePending_ = false;  // the last key read was the 0 of an extended key
  DosMessageTable parseErrorTable_;
  std::map<uint16_t, uint16_t> deviceInfo_;
};

// Unpacks the registers of a disk call into cylinder, head and sector.
Chs ChsOf(const DiskRegisters& r);

}  // namespace quelm

#endif  // QUELM_FAKE_FAKE_PLATFORM_H_
