// The terminal as the PC's screen and keyboard, through ncurses: shows the
// 80x25 grid with code page 437 glyphs and PC colours, writing only the cells
// that changed, and reads keys in raw mode as DOS would deliver them.
#ifndef QUELM_HOST_TERMINAL_HOST_TERMINAL_H_
#define QUELM_HOST_TERMINAL_HOST_TERMINAL_H_

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "host/base/host_types.h"
#include "host/terminal/key_script.h"
#include "host/terminal/screen_log.h"
#include "host/terminal/terminal_input.h"

namespace quelm {

class HostTerminal {
 public:
  HostTerminal() = default;
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  // Maps the terminal library into the process (once); false, with the
  // loader's message, when it cannot be. Only the full screen needs it.
  static bool LoadLibrary(std::string* error);

  // The number of colours of the user's terminal without taking it over:
  // 0 for a terminal without colours, -1 when there is no usable terminal.
  static int ProbeColours();

  // Whether there is a terminal to take over: standard input and output, or
  // the process's controlling terminal.
  static bool IsThere();

  // Why the full screen cannot be drawn on the terminal that TERM names:
  // one sentence that names TERM and what to set (unset, unknown to
  // terminfo, or a type that cannot place the cursor, such as "dumb"), or
  // empty when it can. Needs the library loaded.
  static std::string TypeProblem();

  // Takes the terminal over (raw mode, keypad), with colours as its
  // description says (kAuto), forced (kAlways) or none (kNever). False when
  // there is no terminal or its type is unknown.
  bool Start(ColourChoice colour);
  bool IsActive() const { return screen_ != nullptr; }
  bool HasColours() const { return colours_ > 0; }

  // Brings the terminal up to date with `grid` and puts the cursor at the
  // given cell: only cells that differ from what is shown are written.
  void Show(const ScreenGrid& grid, int cursorRow, int cursorColumn);

  // Waits for one key. While the wait blocks, the stop signals interrupt
  // it: kStopped as soon as `*stop` (set by their handler) is non-zero;
  // kGone when the terminal has hung up.
  enum class KeyResult { kKey, kStopped, kGone };
  KeyResult ReadKey(KeyStroke* key, const volatile sig_atomic_t* stop);

  // Throws away keys the terminal received after the last read: those typed
  // while the program was busy. The keys of that read stay.
  void DropTypeAhead();

  void Bell();

  // Gives the terminal back as it was. Safe to call more than once.
  void Stop();

 private:
  bool TooSmall() const;
  void Redraw();
  void DrawNotice();
  void DrawChangedCells();
  void PutCell(int row, int column, ScreenCell cell);
  unsigned AttributesFor(uint8_t attribute, short* pair);
  short PairFor(short foreground, short background);
  bool MapKey(int status, unsigned code, KeyStroke* key);

  void* screen_ = nullptr;  // the ncurses SCREEN
  FILE* tty_ = nullptr;     // /dev/tty when standard input or output is not one
  TerminalInput input_;
  FILE* decoderInput_ = nullptr;  // what ncurses reads: the bursts
  int escapeDelayMs_ = 25;
  int colours_ = 0;
  bool utf8_ = false;
  bool noticeShown_ = false;
  std::map<int, short> pairs_;
  short nextPair_ = 1;
  ScreenGrid wanted_{};
  ScreenGrid shown_{};
  bool shownValid_ = false;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
};

}  // namespace quelm

#endif  // QUELM_HOST_TERMINAL_HOST_TERMINAL_H_
