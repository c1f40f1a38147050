// The host platform: disk images and a terminal standing in for the PC. DOS
// answers as version 7.0 with the United States country settings; the fixed
// disks and the DOS drives come from HostDisks and HostDosDrives, the screen
// and the keys from the host console, reached through the interfaces below.
#ifndef QUELM_HOST_MACHINE_HOST_PLATFORM_H_
#define QUELM_HOST_MACHINE_HOST_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/terminal/host_console.h"
#include "host/machine/host_disks.h"
#include "host/machine/host_dos_drives.h"
#include "host/base/host_types.h"
#include "platform/platform.h"

namespace quelm {

// The two console calls that are not VideoBios or DosKeyboard.
struct HostConsoleHooks {
  std::function<void(Presentation)> setPresentation;
  std::function<void(HostEnding)> finish;
  // The SIGTERM or SIGHUP not yet acted on, 0 for none.
  std::function<int()> pendingStopSignal;
  // After finish: a sentence for each console output that was lost.
  std::function<std::vector<std::string>()> outputProblems;
};

struct HostDosSettings {
  std::string commandTail;      // without the final CR
  uint8_t bootDriveNumber = 3;  // 1 = A:
  int stdoutFd = 1;             // where handles 1 and 2 write
  int stderrFd = 2;
  bool verbose = false;  // --verbose: Explain's sentences are shown at the end
};

class HostPlatform : public Platform {
 public:
  HostPlatform(HostDisks& disks, HostDosDrives& drives, VideoBios& video, DosKeyboard& keyboard,
               HostConsoleHooks hooks, HostDosSettings settings);

  // Every end of the process comes here: the console gives the terminal back,
  // every image written is flushed, written block devices get their
  // partition table re-read, then the process exits with `code`. A sector
  // that could not be read or written, a failed flush or output that could
  // not be written is named on standard error and turns the code into 74.
  [[noreturn]] void EndProcess(uint8_t code, HostEnding ending);

  // The console's quit handler. While an end is already under way (a stop
  // signal noticed as the console finishes) it only replaces the exit code
  // and returns, so that the images are still flushed; otherwise it ends the
  // process.
  void ConsoleQuit(uint8_t code, HostEnding ending);

  // Where the BIOS disk calls go: the disks themselves unless a layer (the
  // backup and dry-run safety net) stands between.
  void SetDiskLayer(FixedDiskBios& layer) { bios_ = &layer; }

  bool ctrlBreakIgnored() const { return ctrlBreakIgnored_; }
  const std::vector<uint16_t>& keyboardIntercepts() const { return keyboardIntercepts_; }

  // FixedDiskBios
  bool GetDriveParameters(uint8_t drive, DiskRegisters* out) override;
  bool ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) override;
  bool WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) override;
  bool VerifySectors(const DiskRegisters& at, uint8_t count) override;
  bool FlushDrive(uint8_t drive) override;
  void ExpectWrites(const std::vector<ExpectedWrite>& writes) override {
    bios_->ExpectWrites(writes);
  }

  // VideoBios
  VideoModeInfo GetVideoMode() override;
  void SetVideoMode(uint8_t mode) override;
  void SelectPage(uint8_t page) override;
  void SetCursor(uint8_t page, uint8_t row, uint8_t column) override;
  uint16_t ReadCharAndAttribute(uint8_t page) override;
  void WriteCharAndAttribute(uint8_t page, uint8_t character, uint8_t attribute,
                             uint16_t count) override;
  void ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                uint8_t right) override;
  void SoundTone(uint16_t divisor, uint16_t duration) override;

  // DosKeyboard
  uint8_t FlushAndReadKey() override;
  uint8_t ReadKeyNoEcho() override;
  uint8_t ConsoleInputNoEcho() override;

  // DosCountry
  bool GetCountryInfo(CountryInfo* out) override;
  bool GetLeadByteTable(std::vector<LeadByteRange>* out) override;
  bool GetUpperCaseTable(uint8_t infoId, std::vector<uint8_t>* out) override;
  uint8_t UpperCaseChar(uint8_t character) override;
  bool YesNoTest(uint8_t character, uint8_t* answer) override;

  // DosDrives
  bool GetMediaId(uint8_t driveNumber, MediaIdBlock* block) override;
  bool GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) override;
  bool IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) override;
  bool FindFirst(const std::string& path, uint8_t attribute, std::string* name) override;
  bool DiskReadFailed(uint8_t drive) override;

  // DosConsole
  bool WriteHandle(uint16_t handle, const uint8_t* data, uint16_t size, uint16_t* written) override;
  void WriteCharacter(uint8_t character) override;
  uint16_t GetExtendedError() override;
  bool GetDeviceInformation(uint16_t handle, uint16_t* info) override;
  bool SetDeviceInformation(uint16_t handle, uint16_t info) override;

  // DosSystem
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

  // BiosRestart
  void PokeBiosDataWord(uint16_t offset, uint16_t value) override;
  void PokeBiosDataByte(uint16_t offset, uint8_t value) override;
  void KeyboardIntercept(uint16_t ax) override;
  [[noreturn]] void JumpToReset() override;

  void SetPresentation(Presentation presentation) override;
  void RefuseChange(uint8_t disk, const char* reason) override;
  std::string ForeignContents(uint8_t drive) override;
  // With --verbose the sentences are kept and printed on standard error at
  // the end, after the terminal is given back, each after "quelm: ".
  void Explain(const std::string& sentence) override;

 private:
  void EndIfStoppedBeforeWriting();
  bool WriteTranslated(uint16_t handle, const uint8_t* data, size_t size);
  bool DriveAnswer(bool ok);
  void WritePendingCarriageReturns();
  int FdOf(uint16_t handle) const;

  HostDisks& disks_;
  FixedDiskBios* bios_;
  HostDosDrives& drives_;
  VideoBios& video_;
  DosKeyboard& keyboard_;
  HostConsoleHooks hooks_;
  HostDosSettings settings_;
  DosMessageTable parseErrorTable_;
  uint16_t lastError_ = 0;
  bool pendingCarriageReturn_[3] = {};
  std::map<uint16_t, uint16_t> deviceInformation_;
  bool ctrlBreakIgnored_ = false;
  bool ending_ = false;
  bool diskWritten_ = false;  // a sector write was asked for during the run
  std::string endSentence_;   // said on standard error once the terminal is back
  static constexpr unsigned kMaxWrittenDisks = 8;
  bool writtenDisks_[kMaxWrittenDisks] = {};  // a sector of that disk was written
  int outputError_[3] = {};   // the first failed write to handles 1 and 2
  int endCode_ = 0;
  std::vector<std::string> refusals_;
  std::set<uint8_t> refusedDisks_;
  // Disks the program was told hold something it leaves alone: named at the
  // end of a line-mode run that refused nothing on them.
  std::set<uint8_t> foreignDisks_;
  Presentation presentation_ = Presentation::kFullScreen;
  std::vector<std::string> explanations_;
  std::vector<uint16_t> keyboardIntercepts_;
};

}  // namespace quelm

#endif  // QUELM_HOST_MACHINE_HOST_PLATFORM_H_
