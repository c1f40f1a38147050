// A platform that passes every service on to another one: the base of an
// overlay, which overrides only the services it changes. The platform's
// ends never return; an inner one that did would be broken, so they abort.
#ifndef QUELM_PLATFORM_FORWARDING_PLATFORM_H_
#define QUELM_PLATFORM_FORWARDING_PLATFORM_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quelm {

// Adds no checks and keeps no state beyond the reference, so results, failures and output
// parameters are those of the wrapped platform. That platform is not owned and has to outlive the
// overlay. An overlay is itself a Platform and can be wrapped again. Calls the wrapped platform
// makes to its own methods do not come back through the overlay, so a service has to be overridden
// under each name the program calls it by.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

  bool GetDriveParameters(uint8_t drive, DiskRegisters* out) override {
    return inner_.GetDriveParameters(drive, out);
  }
  // An overlay that keeps sectors of its own has to override reading, writing and verifying
  // together; otherwise a write it holds back would be missing from a later read.
  bool ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) override {
    return inner_.ReadSectors(at, count, buffer);
  }
  bool WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) override {
    return inner_.WriteSectors(at, count, buffer);
  }
  bool VerifySectors(const DiskRegisters& at, uint8_t count) override {
    return inner_.VerifySectors(at, count);
  }
  bool FlushDrive(uint8_t drive) override { return inner_.FlushDrive(drive); }
  void Explain(const std::string& sentence) override { inner_.Explain(sentence); }
  void RefuseChange(uint8_t disk, const char* reason) override {
    inner_.RefuseChange(disk, reason);
  }
  std::string ForeignContents(uint8_t drive) override { return inner_.ForeignContents(drive); }
  VideoModeInfo GetVideoMode() override { return inner_.GetVideoMode(); }
  void SetVideoMode(uint8_t mode) override { inner_.SetVideoMode(mode); }
  void SelectPage(uint8_t page) override { inner_.SelectPage(page); }
  void SetCursor(uint8_t page, uint8_t row, uint8_t column) override {
    inner_.SetCursor(page, row, column);
  }
  uint16_t ReadCharAndAttribute(uint8_t page) override { return inner_.ReadCharAndAttribute(page); }
  void WriteCharAndAttribute(uint8_t page, uint8_t character, uint8_t attribute,
                             uint16_t count) override {
    inner_.WriteCharAndAttribute(page, character, attribute, count);
  }
  // Six values of one type: the order has to match the declaration, as the compiler would accept a
  // swapped pair.
  void ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                uint8_t right) override {
    inner_.ScrollUp(lines, attribute, top, left, bottom, right);
  }
  void SoundTone(uint16_t divisor, uint16_t duration) override {
    inner_.SoundTone(divisor, duration);
  }
  // The three key services are passed on separately, so an overlay that supplies its own keys has
  // to override each of them.
  uint8_t FlushAndReadKey() override { return inner_.FlushAndReadKey(); }
  uint8_t ReadKeyNoEcho() override { return inner_.ReadKeyNoEcho(); }
  uint8_t ConsoleInputNoEcho() override { return inner_.ConsoleInputNoEcho(); }
  bool GetCountryInfo(CountryInfo* out) override { return inner_.GetCountryInfo(out); }
  bool GetLeadByteTable(std::vector<LeadByteRange>* out) override {
    return inner_.GetLeadByteTable(out);
  }
  bool GetUpperCaseTable(uint8_t infoId, std::vector<uint8_t>* out) override {
    return inner_.GetUpperCaseTable(infoId, out);
  }
  uint8_t UpperCaseChar(uint8_t character) override { return inner_.UpperCaseChar(character); }
  bool YesNoTest(uint8_t character, uint8_t* answer) override {
    return inner_.YesNoTest(character, answer);
  }
  bool GetMediaId(uint8_t driveNumber, MediaIdBlock* block) override {
    return inner_.GetMediaId(driveNumber, block);
  }
  bool GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) override {
    return inner_.GetAccessFlag(driveNumber, block);
  }
  bool DiskReadFailed(uint8_t drive) override { return inner_.DiskReadFailed(drive); }
  bool IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) override {
    return inner_.IsBlockDeviceRemote(driveNumber, dx);
  }
  bool FindFirst(const std::string& path, uint8_t attribute, std::string* name) override {
    return inner_.FindFirst(path, attribute, name);
  }
  // Output by handle and output by character are separate paths; an overlay that captures text has
  // to cover both.
  bool WriteHandle(uint16_t handle, const uint8_t* data, uint16_t size,
                   uint16_t* written) override {
    return inner_.WriteHandle(handle, data, size, written);
  }
  void WriteCharacter(uint8_t character) override { inner_.WriteCharacter(character); }
  uint16_t GetExtendedError() override { return inner_.GetExtendedError(); }
  bool GetDeviceInformation(uint16_t handle, uint16_t* info) override {
    return inner_.GetDeviceInformation(handle, info);
  }
  bool SetDeviceInformation(uint16_t handle, uint16_t info) override {
    return inner_.SetDeviceInformation(handle, info);
  }
  DosVersion GetVersion() override { return inner_.GetVersion(); }
  std::string GetCommandTail() override { return inner_.GetCommandTail(); }
  void IgnoreCtrlBreak() override { inner_.IgnoreCtrlBreak(); }
  uint32_t GetInterruptVector(uint8_t number) override { return inner_.GetInterruptVector(number); }
  uint8_t GetBootDriveNumber() override { return inner_.GetBootDriveNumber(); }
  // Both registers go by pointer, so what the wrapped platform stores lands in the caller's own
  // variables.
  void QueryNetwork(uint8_t* al, uint8_t* bl) override { inner_.QueryNetwork(al, bl); }
  // The table stays where the wrapped platform keeps it; the caller gets the same pointer, with
  // the lifetime that platform gives it.
  const DosMessageTable* GetDosMessageTable(uint8_t dl) override {
    return inner_.GetDosMessageTable(dl);
  }
  // Presence and fetch are two services; an overlay that changes one has to keep the other in step
  // with it.
  bool HasMessageFetchRoutine() override { return inner_.HasMessageFetchRoutine(); }
  bool FetchDosMessage(uint16_t number, std::string* text) override {
    return inner_.FetchDosMessage(number, text);
  }
  bool HasCriticalErrorHandler() override { return inner_.HasCriticalErrorHandler(); }
  bool GetCriticalErrorText(uint16_t number, std::string* text) override {
    return inner_.GetCriticalErrorText(number, text);
  }
  // Returning from a noreturn function is undefined behaviour, so the abort closes that path; an
  // override in an overlay must not return either. The same holds for Exit and JumpToReset.
  [[noreturn]] void Terminate(uint8_t code) override {
    inner_.Terminate(code);
    std::abort();
  }
  [[noreturn]] void Exit(uint8_t code) override {
    inner_.Exit(code);
    std::abort();
  }
  // Words and bytes are passed on separately: an overlay watching the byte at offset 5 has to look
  // at word writes to offsets 4 and 5 as well.
  void PokeBiosDataWord(uint16_t offset, uint16_t value) override {
    inner_.PokeBiosDataWord(offset, value);
  }
  void PokeBiosDataByte(uint16_t offset, uint8_t value) override {
    inner_.PokeBiosDataByte(offset, value);
  }
  void KeyboardIntercept(uint16_t ax) override { inner_.KeyboardIntercept(ax); }
  [[noreturn]] void JumpToReset() override {
    inner_.JumpToReset();
    std::abort();
  }
  void SetPresentation(Presentation presentation) override { inner_.SetPresentation(presentation); }

 protected:
  // Lets an override add to a service and still call the wrapped platform for the rest.
  Platform& inner() { return inner_; }

 private:
  Platform& inner_;
};

}  // namespace quelm

#endif  // QUELM_PLATFORM_FORWARDING_PLATFORM_H_
