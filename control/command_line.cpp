#include "control/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "control/parse_service.h"
#include "screen/console_messages.h"

namespace quelm {

namespace {

constexpr size_t kCommandLineCopySize = 129;  // 127 characters, CR and NUL
constexpr uint16_t kUsageMessages[] = {300, 301, 302};
constexpr uint8_t kMaxValueWidth = 80;

// The parse description of this program, built afresh for each parse.
struct CommandLineSyntax {
  ValueRange diskRange{1, 1, 8};
  ValueRange sizeRange{1, 1, 8064};
  ValueList diskValues{1, 1, &diskRange, 0, nullptr};
  ValueList sizeValues{1, 1, &sizeRange, 0, nullptr};
  ParseResult positionalResult;
  ParseResult switchResult;
  ParameterControl disk;
  ParameterControl sizes;
  ParameterControl quiet;
  ParameterControl status;
  ParameterControl help;
  ParameterControl bootCode;
  const ParameterControl* positionals[1] = {&disk};
  const ParameterControl* switches[5] = {&sizes, &quiet, &status, &help, &bootCode};
  ParameterLayout layout;
  ParseInput input;

  CommandLineSyntax() {
    disk = ParameterControl{kMatchUnsigned | kMatchOptional, 0, &positionalResult, &diskValues};
    sizes = ParameterControl{kMatchUnsigned, 0, &switchResult, &sizeValues};
    SetSynonyms(&sizes, {"/PRI", "/EXT", "/LOG"});
    quiet = ParameterControl{kMatchOptional, 0, &switchResult, nullptr};
    SetSynonyms(&quiet, {"/Q"});
    status = ParameterControl{kMatchOptional, 0, &switchResult, nullptr};
    SetSynonyms(&status, {"/STATUS"});
    help = ParameterControl{0, 0, &switchResult, nullptr};
    SetSynonyms(&help, {"/?"});
    bootCode = ParameterControl{kMatchOptional, 0, &switchResult, nullptr};
    SetSynonyms(&bootCode, {"/MBR"});
    layout = ParameterLayout{0, 1, positionals, 5, switches, 0, nullptr};
    input = ParseInput{&layout, 1, 1, ";", 0, nullptr};
  }
  CommandLineSyntax(const CommandLineSyntax&) = delete;
  CommandLineSyntax& operator=(const CommandLineSyntax&) = delete;
};

void ClearFlags(RunOptions& o) {
  o.createPrimary = 0;
  o.createExtended = 0;
  o.createLogical = 0;
  o.diskNumberGiven = 0;
  o.quietExit = 0;
  o.statusOnly = 0;
  o.rewriteBootCode = 0;
}

// The tail up to its first carriage return, then CR and NUL. A tail longer
// than DOS allows is cut so that the copy always fits.
void CopyCommandTail(Program& p, char* copy) {
  const std::string tail = p.platform.GetCommandTail();
  size_t n = tail.find('\r');
  if (n == std::string::npos) n = tail.size();
  if (n > kCommandLineCopySize - 2) n = kCommandLineCopySize - 2;
  std::memcpy(copy, tail.data(), n);
  copy[n] = '\r';
  copy[n + 1] = 0;
}

// An empty positional (a hard delimiter with nothing before it) carries no
// number: it is passed over and never becomes a disk number.
void ApplyDiskNumber(Program& p, const ParseResult& r) {
  if (r.type != kResultNumber) return;
  p.options.diskNumberGiven = 1;
  p.options.diskIndex = static_cast<int8_t>((r.value & 0xFF) - 1);
}

[[noreturn]] void ShowUsage(Program& p) {
  for (uint16_t number : kUsageMessages)
    DisplayConsoleMessage(p, number, kStandardOutput, 0, kUtilityClass, 0, nullptr);
  p.platform.Exit(0);
  std::abort();  // a platform whose Exit returned is broken
}

// A size switch given again replaces the one before: a run makes at most
// one of each, so the earlier one makes nothing.
void SetSize(Program& p, const std::string& name, uint16_t size, uint8_t* given, uint16_t* mbytes) {
  if (*given)
    p.platform.Explain(name + ":" + std::to_string(*mbytes) + " made nothing: " + name + ":" +
                       std::to_string(size) + " after it takes its place (one of each is made).");
  *given = 1;
  *mbytes = size;
}

void ApplySwitch(Program& p, const ParseResult& r) {
  const std::string name = r.synonym ? r.synonym : "";
  const auto size = static_cast<uint16_t>(r.value & 0xFFFF);
  RunOptions& o = p.options;
  if (name == "/PRI") {
    SetSize(p, name, size, &o.createPrimary, &o.primaryMbytes);
  } else if (name == "/EXT") {
    SetSize(p, name, size, &o.createExtended, &o.extendedMbytes);
  } else if (name == "/LOG") {
    SetSize(p, name, size, &o.createLogical, &o.logicalMbytes);
  } else if (name == "/Q") {
    o.quietExit = 1;
  } else if (name == "/STATUS") {
    o.statusOnly = 1;
  } else if (name == "/?") {
    ShowUsage(p);
  } else if (name == "/MBR") {
    o.rewriteBootCode = 1;
  }
}

// The failing text runs from where the failing call began to where it
// stopped: the item and the blanks after it.
void ShowParseError(Program& p, uint16_t code, char* itemStart, char* next) {
  *next = 0;
  SubstitutionRecord failing;
  failing.value = itemStart;
  failing.id = 0;
  failing.flags = kSubString;
  failing.maxWidth = kMaxValueWidth;
  failing.minWidth = 1;
  failing.padChar = ' ';
  DisplayConsoleMessage(p, code, kStandardError, 1, kParseErrorClass, 0, &failing);
}

}  // namespace

bool ParseCommandLine(Program& p) {
  ClearFlags(p.options);
  CommandLineSyntax syntax;
  char copy[kCommandLineCopySize];
  CopyCommandTail(p, copy);
  char* position = copy;
  uint8_t positionals = 0;
  for (;;) {
    char* itemStart = position;
    const ParseOutcome r = ParseNextItem(p, position, syntax.input, positionals);
    position = copy + (r.next - copy);
    positionals = r.positionalCount;
    if (r.returnCode == kParseEndOfLine) return true;
    if (r.returnCode != kParseOk) {
      ShowParseError(p, r.returnCode, itemStart, position);
      return false;
    }
    if (r.result == &syntax.positionalResult) ApplyDiskNumber(p, syntax.positionalResult);
    else if (r.result == &syntax.switchResult) ApplySwitch(p, syntax.switchResult);
  }
}

}  // namespace quelm
