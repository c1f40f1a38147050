// The host platform: disk images and a terminal standing in for the PC.
#include "host/machine/host_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_message_table.h"
#include "platform/upper_case_437.h"

namespace quelm {

namespace {

constexpr uint16_t kErrorInvalidHandle = 0x06;
constexpr uint16_t kErrorWriteFault = 0x1D;
constexpr uint16_t kErrorInvalidFunction = 0x01;
constexpr uint8_t kParseErrorClass = 0x02;
constexpr uint8_t kParseErrorTableRequest = 0x02;
constexpr int kLastFailureCode = 78;  // the end of the sysexits codes

// The device-information word DOS reports for a handle: a character device
// that is the console, or a file.
uint16_t DeviceInformationOf(int fd, uint16_t handle) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0x0000;
  if (!isatty(fd)) return 0x80C0;
  return static_cast<uint16_t>(0x80C0 | (handle == 0 ? 0x01 : 0x02));
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HostPlatform::HostPlatform(HostDisks& disks, HostDosDrives& drives, VideoBios& video,
                           DosKeyboard& keyboard, HostConsoleHooks hooks, HostDosSettings settings)
    : disks_(disks),
      bios_(&disks),
      drives_(drives),
      video_(video),
      keyboard_(keyboard),
      hooks_(std::move(hooks)),
      settings_(std::move(settings)) {
  parseErrorTable_.bytes = BuildMessageTable(kParseErrorClass, DosParseErrorTexts());
}

// ---------------------------------------------------------------------------
// The end of the process

void HostPlatform::EndProcess(uint8_t code, HostEnding ending) {
  if (ending_) _exit(code);
  ending_ = true;
  endCode_ = code;
  WritePendingCarriageReturns();
  if (hooks_.finish) hooks_.finish(ending);
  if (!endSentence_.empty()) WriteAll(settings_.stderrFd, "quelm: " + endSentence_ + "\n");
  bool stderrLost = false;
  if (ending == HostEnding::kKeysExhausted) {
    stderrLost = !WriteAll(settings_.stderrFd, "quelm: key script ended\n");
  }
  for (const std::string& e : explanations_) WriteAll(settings_.stderrFd, "quelm: " + e + "\n");
  for (const std::string& r : refusals_) WriteAll(settings_.stderrFd, "quelm: " + r + "\n");
  if (presentation_ != Presentation::kFullScreen) {
    for (uint8_t disk : foreignDisks_) {
      if (refusedDisks_.count(disk) != 0) continue;
      WriteAll(settings_.stderrFd, "quelm: disk " + std::to_string(disk + 1) + " (" +
                                       disks_.disks()[disk].path + ") holds " +
                                       disks_.ForeignContents(disk) +
                                       ", which QUELM shows but does not change (--wipe "
                                       "replaces it).\n");
    }
  }
  if (!refusals_.empty() && endCode_ < kExitUsage) endCode_ = kExitDataError;
  std::vector<std::string> problems;
  if (!disks_.FlushWritten(&problems)) endCode_ = kExitIoError;
  // Output that did not reach its file is lost as surely as a sector: the
  // caller of a report sent to a full disk must not take it for a success.
  std::vector<std::string> lost =
      hooks_.outputProblems ? hooks_.outputProblems() : std::vector<std::string>();
  if (std::fflush(stdout) != 0 && outputError_[1] == 0) outputError_[1] = errno;
  const char* const kHandleNames[3] = {"", "standard output", "standard error"};
  for (int handle = 1; handle <= 2; ++handle) {
    if (outputError_[handle] == 0) continue;
    const std::string sentence = std::string(kHandleNames[handle]) +
                                 " could not be written: " + std::strerror(outputError_[handle]) +
                                 ".";
    // The console may have found the same stream full when it printed.
    if (std::find(lost.begin(), lost.end(), sentence) == lost.end()) lost.push_back(sentence);
  }
  if (!lost.empty() || stderrLost) endCode_ = kExitIoError;
  problems.insert(problems.end(), lost.begin(), lost.end());
  for (const std::string& p : problems) WriteAll(settings_.stderrFd, "quelm: " + p + "\n");
  // A run that failed (a refused command line, a layout that cannot be
  // made, an internal error) leaves no new empty image behind.
  if (endCode_ >= kExitUsage && endCode_ <= kLastFailureCode)
    disks_.RemoveCreatedIfNothingWritten();
  std::fflush(nullptr);
  _exit(endCode_);
}

void HostPlatform::ConsoleQuit(uint8_t code, HostEnding ending) {
  if (ending_) {
    endCode_ = code;
    return;
  }
  EndProcess(code, ending);
}

std::string HostPlatform::ForeignContents(uint8_t drive) {
  const int disk = drive - 0x80;
  if (drive < 0x80 || disk >= disks_.DiskCount()) return "";
  std::string contents = disks_.ForeignContents(disk);
  if (!contents.empty()) foreignDisks_.insert(static_cast<uint8_t>(disk));
  return contents;
}

// A refused change writes no table; the free-space test may have written
// its sectors before (outside every partition), and the sentence says so
// rather than that the disk was not changed.
void HostPlatform::RefuseChange(uint8_t disk, const char* reason) {
  refusedDisks_.insert(disk);
  const std::string name =
      "disk " + std::to_string(disk + 1) + " (" +
      (disk < disks_.disks().size() ? disks_.disks()[disk].path : std::string("?")) + ")";
  const bool tested = disk < kMaxWrittenDisks && writtenDisks_[disk];
  refusals_.push_back(name +
                      (tested ? ": the change was not written; only free-space test "
                                "sectors were. "
                              : " was not changed. ") +
                      reason);
}

void HostPlatform::Explain(const std::string& sentence) {
  if (settings_.verbose) explanations_.push_back(sentence);
}

void HostPlatform::Terminate(uint8_t code) { EndProcess(code, HostEnding::kNormal); }
void HostPlatform::Exit(uint8_t code) { EndProcess(code, HostEnding::kNormal); }
void HostPlatform::JumpToReset() { EndProcess(0, HostEnding::kReset); }

// ---------------------------------------------------------------------------
// Fixed disks, screen and keys: handed on

// A stop signal ends the run without writing. Until the first write the
// disks are as they were, so a signal noticed at a disk call ends the run
// there (a line-mode run waits for no key where it could be noticed); from
// the first write on, the pass is left to finish and the signal is acted on
// at the next key wait or at the end.
void HostPlatform::EndIfStoppedBeforeWriting() {
  if (diskWritten_ || !hooks_.pendingStopSignal) return;
  const int signalNumber = hooks_.pendingStopSignal();
  if (signalNumber == 0) return;
  endSentence_ = StopSentence(signalNumber, true);
  EndProcess(static_cast<uint8_t>(128 + signalNumber), HostEnding::kSignal);
}

bool HostPlatform::GetDriveParameters(uint8_t drive, DiskRegisters* out) {
  return bios_->GetDriveParameters(drive, out);
}
bool HostPlatform::ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) {
  EndIfStoppedBeforeWriting();
  return bios_->ReadSectors(at, count, buffer);
}
bool HostPlatform::WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) {
  EndIfStoppedBeforeWriting();
  diskWritten_ = true;
  const bool ok = bios_->WriteSectors(at, count, buffer);
  const unsigned disk = static_cast<unsigned>(at.dl) - 0x80;
  if (ok && at.dl >= 0x80 && disk < kMaxWrittenDisks) writtenDisks_[disk] = true;
  return ok;
}
bool HostPlatform::VerifySectors(const DiskRegisters& at, uint8_t count) {
  EndIfStoppedBeforeWriting();
  return bios_->VerifySectors(at, count);
}
bool HostPlatform::FlushDrive(uint8_t drive) { return bios_->FlushDrive(drive); }

VideoModeInfo HostPlatform::GetVideoMode() { return video_.GetVideoMode(); }
void HostPlatform::SetVideoMode(uint8_t mode) { video_.SetVideoMode(mode); }
void HostPlatform::SelectPage(uint8_t page) { video_.SelectPage(page); }
void HostPlatform::SetCursor(uint8_t page, uint8_t row, uint8_t column) {
  video_.SetCursor(page, row, column);
}
uint16_t HostPlatform::ReadCharAndAttribute(uint8_t page) {
  return video_.ReadCharAndAttribute(page);
}
void HostPlatform::WriteCharAndAttribute(uint8_t page, uint8_t character, uint8_t attribute,
                                         uint16_t count) {
  video_.WriteCharAndAttribute(page, character, attribute, count);
}
void HostPlatform::ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                            uint8_t bottom, uint8_t right) {
  video_.ScrollUp(lines, attribute, top, left, bottom, right);
}
void HostPlatform::SoundTone(uint16_t divisor, uint16_t duration) {
  video_.SoundTone(divisor, duration);
}

uint8_t HostPlatform::FlushAndReadKey() { return keyboard_.FlushAndReadKey(); }
uint8_t HostPlatform::ReadKeyNoEcho() { return keyboard_.ReadKeyNoEcho(); }
uint8_t HostPlatform::ConsoleInputNoEcho() { return keyboard_.ConsoleInputNoEcho(); }

void HostPlatform::SetPresentation(Presentation presentation) {
  presentation_ = presentation;
  if (hooks_.setPresentation) hooks_.setPresentation(presentation);
}

// ---------------------------------------------------------------------------
// Country: the United States, code page 437

bool HostPlatform::GetCountryInfo(CountryInfo* out) {
  out->dateFormat = 0;  // month-day-year
  out->thousandsSeparator = ',';
  return true;
}

bool HostPlatform::GetLeadByteTable(std::vector<LeadByteRange>* out) {
  out->clear();  // no double-byte characters
  return true;
}

bool HostPlatform::GetUpperCaseTable(uint8_t infoId, std::vector<uint8_t>* out) {
  if (infoId != 0x02 && infoId != 0x04) {
    lastError_ = kErrorInvalidFunction;
    return false;
  }
  *out = UpperCaseTable437();
  return true;
}

uint8_t HostPlatform::UpperCaseChar(uint8_t character) { return UpperCase437(character); }

bool HostPlatform::YesNoTest(uint8_t character, uint8_t* answer) {
  const uint8_t upper = UpperCase437(character);
  *answer = upper == 'Y' ? 1 : upper == 'N' ? 0 : 2;
  return true;
}

// ---------------------------------------------------------------------------
// Drives

bool HostPlatform::DriveAnswer(bool ok) {
  if (!ok) lastError_ = drives_.lastError();
  return ok;
}

bool HostPlatform::GetMediaId(uint8_t driveNumber, MediaIdBlock* block) {
  return DriveAnswer(drives_.GetMediaId(driveNumber, block));
}
bool HostPlatform::GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) {
  return DriveAnswer(drives_.GetAccessFlag(driveNumber, block));
}
bool HostPlatform::IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) {
  return DriveAnswer(drives_.IsBlockDeviceRemote(driveNumber, dx));
}
bool HostPlatform::FindFirst(const std::string& path, uint8_t attribute, std::string* name) {
  return DriveAnswer(drives_.FindFirst(path, attribute, name));
}
bool HostPlatform::DiskReadFailed(uint8_t drive) { return drives_.DiskReadFailed(drive); }

// ---------------------------------------------------------------------------
// Handles

int HostPlatform::FdOf(uint16_t handle) const {
  switch (handle) {
    case 0:
      return 0;
    case 1:
      return settings_.stdoutFd;
    case 2:
      return settings_.stderrFd;
    default:
      return -1;
  }
}

// DOS ends lines with CR LF; the host with LF alone. A CR is held back until
// the next byte on the handle shows whether it starts a line end.
bool HostPlatform::WriteTranslated(uint16_t handle, const uint8_t* data, size_t size) {
  std::string out;
  bool& pending = pendingCarriageReturn_[handle];
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (pending && c != '\n') out += '\r';
    pending = c == '\r';
    if (!pending) out += c;
  }
  if (WriteAll(FdOf(handle), out)) return true;
  if (outputError_[handle] == 0) outputError_[handle] = errno;
  lastError_ = errno == EBADF ? kErrorInvalidHandle : kErrorWriteFault;
  return false;
}

void HostPlatform::WritePendingCarriageReturns() {
  for (uint16_t handle = 1; handle <= 2; ++handle) {
    if (!pendingCarriageReturn_[handle]) continue;
    pendingCarriageReturn_[handle] = false;
    WriteAll(FdOf(handle), "\r");
  }
}

bool HostPlatform::WriteHandle(uint16_t handle, const uint8_t* data, uint16_t size,
                               uint16_t* written) {
  *written = 0;
  if (handle != 1 && handle != 2) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  if (!WriteTranslated(handle, data, size)) return false;
  *written = size;
  return true;
}

void HostPlatform::WriteCharacter(uint8_t character) { WriteTranslated(1, &character, 1); }

uint16_t HostPlatform::GetExtendedError() { return lastError_; }

bool HostPlatform::GetDeviceInformation(uint16_t handle, uint16_t* info) {
  if (FdOf(handle) < 0) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  const auto known = deviceInformation_.find(handle);
  *info =
      known != deviceInformation_.end() ? known->second : DeviceInformationOf(FdOf(handle), handle);
  return true;
}

bool HostPlatform::SetDeviceInformation(uint16_t handle, uint16_t info) {
  if (FdOf(handle) < 0) {
    lastError_ = kErrorInvalidHandle;
    return false;
  }
  deviceInformation_[handle] = info;
  return true;
}

// ---------------------------------------------------------------------------
// DOS itself

DosVersion HostPlatform::GetVersion() { return DosVersion{7, 0}; }

std::string HostPlatform::GetCommandTail() { return settings_.commandTail + "\r"; }

// Ctrl-C and Ctrl-Break are plain keys on the terminal in raw mode. A
// SIGINT (from elsewhere, or from the shell of a line-mode run) is a stop
// signal where the console takes it: the run ends as with SIGTERM, never in
// the middle of a pass of table writes. Where nothing takes it, it is
// ignored, so that it cannot cut such a pass short either.
void HostPlatform::IgnoreCtrlBreak() {
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  if (now.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
  }
  ctrlBreakIgnored_ = true;
}

// No resident program hooks any interrupt, the keyboard intercept included.
uint32_t HostPlatform::GetInterruptVector(uint8_t) { return 0; }

uint8_t HostPlatform::GetBootDriveNumber() { return settings_.bootDriveNumber; }

void HostPlatform::QueryNetwork(uint8_t* al, uint8_t* bl) {
  *al = 0;  // no network installed
  *bl = 0;
}

const DosMessageTable* HostPlatform::GetDosMessageTable(uint8_t dl) {
  return dl == kParseErrorTableRequest ? &parseErrorTable_ : nullptr;
}

bool HostPlatform::HasMessageFetchRoutine() { return false; }
bool HostPlatform::FetchDosMessage(uint16_t, std::string*) { return false; }
bool HostPlatform::HasCriticalErrorHandler() { return false; }
bool HostPlatform::GetCriticalErrorText(uint16_t, std::string*) { return false; }

// ---------------------------------------------------------------------------
// The BIOS pieces of the restart: there is no BIOS data area to prepare and
// no resident program to tell; the restart itself ends the process.

void HostPlatform::PokeBiosDataWord(uint16_t, uint16_t) {}
void HostPlatform::PokeBiosDataByte(uint16_t, uint8_t) {}
void HostPlatform::KeyboardIntercept(uint16_t ax) { keyboardIntercepts_.push_back(ax); }

}  // namespace quelm
