// The host's screen and keyboard: page 0 kept as an 80x25 grid of cells,
// shown on the terminal with ncurses in full-screen mode or printed as plain
// text at the end in line mode; keys from the terminal in raw mode or from a
// key script; the optional screen log.
#ifndef QUELM_HOST_TERMINAL_HOST_CONSOLE_H_
#define QUELM_HOST_TERMINAL_HOST_CONSOLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/base/host_types.h"
#include "platform/platform.h"

namespace quelm {

struct HostConsoleOptions {
  std::string keyScriptPath;   // empty: keys from the terminal; "-": standard input
  std::string screenLogPath;   // empty: no screen log
  ColourChoice colour = ColourChoice::kAuto;  // kAuto also heeds NO_COLOR
  // Ctrl-C at a field of the full screen asks whether to leave without
  // saving; without this it is a key like any other.
  bool ctrlCAsksToLeave = false;
};

// How the run ends, which decides what the console prints on the way out.
enum class HostEnding : uint8_t {
  kNormal,         // ordinary exit or termination: print what must stay visible
  kReset,          // the restart: print nothing
  kKeysExhausted,  // the key script ran out: print nothing
  kSignal,         // a stop signal, or leaving with Ctrl-C: print nothing
};

// The sentence (without "quelm: ") that a run ended by a stop signal leaves
// on standard error; empty for SIGHUP, whose terminal is gone.
// `noTableWritten`: the run stopped before any partition table was written.
std::string StopSentence(int signalNumber, bool noTableWritten);

class HostConsole : public VideoBios, public DosKeyboard {
 public:
  HostConsole();
  ~HostConsole() override;

  // Opens the key script and the screen log. False, with one clear sentence
  // in `error`, when a file cannot be opened or the script holds an unknown
  // token (the sentence names its line and column).
  bool Open(const HostConsoleOptions& options, std::string* error);

  // Called once when the run mode is known. Full screen takes the terminal
  // over when the program first sets a video mode (headless runs never do);
  // a terminal it cannot use (none, or a TERM that cannot place the cursor)
  // ends the run here, with one sentence and code 66, before anything is
  // drawn.
  void SetPresentation(Presentation presentation);

  // Called when the keys run out (code 3), a stop signal was seen while
  // waiting for a key, or the user left with Ctrl-C (130); it must end the
  // process (after Finish) and never return.
  void SetQuitHandler(std::function<void(uint8_t code, HostEnding ending)> quit);

  // The stop signal (SIGINT, SIGTERM, SIGHUP) that arrived and was not acted
  // on yet, 0 for none.
  static int PendingStopSignal();

  // Gives the terminal back, appends the last screen to the screen log and
  // prints the rows the ending calls for. Safe to call more than once.
  void Finish(HostEnding ending);

  // One sentence for each output that could not be written in full: the
  // rows printed at the end, the screen log.
  std::vector<std::string> OutputProblems() const;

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelm

#endif  // QUELM_HOST_TERMINAL_HOST_CONSOLE_H_
