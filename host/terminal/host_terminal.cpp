#include "host/terminal/host_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "host/terminal/cp437.h"
#include "host/terminal/host_colour_terminfo.h"
#include "host/terminal/host_curses.h"

namespace quelm {
namespace {

// PC colour numbers 0-7 (blue is 1, red is 4) in curses numbering.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

SCREEN* AsScreen(void* screen) { return static_cast<SCREEN*>(screen); }

struct TerminalFiles {
  FILE* in = nullptr;
  FILE* out = nullptr;
  FILE* owned = nullptr;
};

// Standard input and output when both are the terminal, else the process's
// controlling terminal, so a redirected output still leaves a usable screen.
bool OpenTerminalFiles(TerminalFiles* files) {
  if (isatty(0) && isatty(1)) {
    files->in = stdin, files->out = stdout;
    return true;
  }
  FILE* tty = std::fopen("/dev/tty", "r+e");
  if (tty == nullptr) return false;
  files->in = files->out = files->owned = tty;
  return true;
}

// TERM as one line can show it: control bytes and anything past ASCII as
// "?", a name longer than a line could hold cut short.
std::string Printable(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (out.size() == 40) return out + "...";
    out += (*c > 0x20 && *c < 0x7F) ? *c : '?';
  }
  return out;
}

KeyStroke Plain(uint8_t c) { return {c, 0}; }
KeyStroke Extended(uint8_t scan) { return {0, scan}; }

bool MapFunctionKey(unsigned code, KeyStroke* key) {
  switch (code) {
    case KEY_BACKSPACE: *key = Plain(0x08); return true;
    case KEY_ENTER: *key = Plain(0x0D); return true;
    case KEY_BREAK: *key = Plain(0x03); return true;
    case KEY_HOME: case KEY_A1: *key = Extended(kScanHome); return true;
    case KEY_UP: *key = Extended(kScanUp); return true;
    case KEY_PPAGE: case KEY_A3: *key = Extended(kScanPgUp); return true;
    case KEY_LEFT: *key = Extended(kScanLeft); return true;
    case KEY_RIGHT: *key = Extended(kScanRight); return true;
    case KEY_END: case KEY_C1: *key = Extended(kScanEnd); return true;
    case KEY_DOWN: *key = Extended(kScanDown); return true;
    case KEY_NPAGE: case KEY_C3: *key = Extended(kScanPgDn); return true;
    case KEY_IC: *key = Extended(kScanIns); return true;
    case KEY_DC: *key = Extended(kScanDel); return true;
    default: break;
  }
  if (code >= static_cast<unsigned>(KEY_F(1)) && code <= static_cast<unsigned>(KEY_F(10))) {
    *key = Extended(static_cast<uint8_t>(kScanF1 + (code - KEY_F(1))));
    return true;
  }
  return false;  // other keys have no PC form the program reads
}

std::optional<KeyStroke> CharacterKey(unsigned code) {
  if (code == 0x7F || code == 0x08) return Plain(0x08);
  if (code == '\r' || code == '\n') return Plain(0x0D);
  if (code == 0) return std::nullopt;  // a 0 byte would pose as an extended key
  if (code < 0x80) return Plain(static_cast<uint8_t>(code));
  const int byte = Cp437FromCodePoint(static_cast<char32_t>(code));
  if (byte < 0) return std::nullopt;
  return Plain(static_cast<uint8_t>(byte));
}

bool MapCharacter(unsigned code, KeyStroke* key) {
  const std::optional<KeyStroke> mapped = CharacterKey(code);
  if (mapped) *key = *mapped;
  return mapped.has_value();
}

std::string NoticeText() {
  return "The terminal is too small: QUELM needs 80 columns and 25 rows, this one has " +
         std::to_string(COLS) + " columns and " + std::to_string(LINES) +
         " rows. Enlarge it to go on. Until then only Esc is read.";
}

}  // namespace

HostTerminal::~HostTerminal() { Stop(); }

bool HostTerminal::LoadLibrary(std::string* error) { return LoadCurses(error); }

int HostTerminal::ProbeColours() {
  std::string unused;
  if (!LoadCurses(&unused)) return -1;
  int fd = isatty(1) ? 1 : -1;
  int owned = -1;
  if (fd < 0 || !isatty(0)) fd = owned = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  int status = 0;
  int colours = -1;
  if (setupterm(nullptr, fd, &status) == OK) {
    const int n = tigetnum("colors");
    colours = n > 0 ? n : 0;
    del_curterm(cur_term);
  }
  if (owned >= 0) ::close(owned);
  return colours;
}

bool HostTerminal::IsThere() {
  if (isatty(0) && isatty(1)) return true;
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string HostTerminal::TypeProblem() {
  const char* type = std::getenv("TERM");
  if (type == nullptr || type[0] == '\0')
    return "TERM is not set; set it to the terminal's type (xterm, say).";
  const std::string named = "TERM=" + Printable(type);
  int status = 0;
  // The descriptor is only asked for the window size.
  const int fd = isatty(1) ? 1 : 0;
  if (setupterm(type, fd, &status) != OK)
    return named + " is not in terminfo; set TERM to the terminal's type.";
  const char* moveCursor = tigetstr("cup");
  const bool placesCursor = moveCursor != nullptr && moveCursor != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  if (!placesCursor) return named + " cannot place the cursor; set TERM to the terminal's type.";
  return "";
}

bool HostTerminal::Start(ColourChoice colour) {
  if (screen_ != nullptr) return true;
  std::string unused;
  if (!LoadCurses(&unused)) return false;
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  TerminalFiles files;
  if (!OpenTerminalFiles(&files)) return false;
  // The terminal's input is read here, a burst at a time; ncurses decodes
  // the keys from the pipe the bursts go to.
  FILE* decoder = nullptr;
  if (input_.Open(fileno(files.in))) {
    const int fd = fcntl(input_.DecoderFd(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && (decoder = fdopen(fd, "r")) == nullptr) ::close(fd);
  }
  SCREEN* screen = nullptr;
  if (decoder != nullptr) {
    screen = colour == ColourChoice::kAlways ? NewTermWithColours(files.out, decoder)
                                             : newterm(nullptr, files.out, decoder);
  }
  if (screen == nullptr) {
    if (decoder != nullptr) std::fclose(decoder);
    input_.Close();
    if (files.owned != nullptr) std::fclose(files.owned);
    return false;
  }
  set_term(screen);
  screen_ = screen;
  tty_ = files.owned;
  decoderInput_ = decoder;
  raw();  // Ctrl-C, Ctrl-Z and Ctrl-\ arrive as keys, not signals
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  // A lone Esc is told from an escape sequence while the burst is read;
  // the pipe then holds whole sequences, and ncurses need not wait.
  const char* delay = std::getenv("ESCDELAY");
  escapeDelayMs_ = delay != nullptr ? std::clamp(std::atoi(delay), 0, 10000) : 25;
  set_escdelay(0);
  colours_ = 0;
  if (colour != ColourChoice::kNever && has_colors() && start_color() == OK) colours_ = COLORS;
  shownValid_ = false;
  return true;
}

void HostTerminal::Stop() {
  if (screen_ == nullptr) return;
  endwin();
  delscreen(AsScreen(screen_));
  screen_ = nullptr;
  std::fclose(decoderInput_);
  decoderInput_ = nullptr;
  input_.Close();
  if (tty_ != nullptr) std::fclose(tty_);
  tty_ = nullptr;
  pairs_.clear();
  nextPair_ = 1;
}

bool HostTerminal::TooSmall() const { return LINES < kScreenRows || COLS < kScreenColumns; }

void HostTerminal::Show(const ScreenGrid& grid, int cursorRow, int cursorColumn) {
  if (screen_ == nullptr) return;
  wanted_ = grid;
  cursorRow_ = cursorRow;
  cursorColumn_ = cursorColumn;
  if (TooSmall()) {
    DrawNotice();
    return;
  }
  if (noticeShown_) {
    noticeShown_ = false;
    werase(stdscr);
    shownValid_ = false;
  }
  DrawChangedCells();
  if (cursorRow_ >= 0 && cursorRow_ < kScreenRows && cursorColumn_ >= 0 &&
      cursorColumn_ < kScreenColumns)
    wmove(stdscr, cursorRow_, cursorColumn_);
  wnoutrefresh(stdscr);
  doupdate();
}

void HostTerminal::Redraw() {
  shownValid_ = false;
  werase(stdscr);
  clearok(curscr, TRUE);
  Show(wanted_, cursorRow_, cursorColumn_);
}

void HostTerminal::DrawNotice() {
  werase(stdscr);
  attrset(A_NORMAL);
  const std::string text = NoticeText();
  const int width = COLS > 1 ? COLS : 1;
  int row = 0;
  size_t pos = 0;
  while (pos < text.size() && row < LINES) {
    size_t end = pos + static_cast<size_t>(width);
    if (end < text.size()) {
      const size_t blank = text.rfind(' ', end);
      if (blank != std::string::npos && blank > pos) end = blank;
    } else {
      end = text.size();
    }
    mvaddnstr(row++, 0, text.c_str() + pos, static_cast<int>(end - pos));
    pos = end;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  wnoutrefresh(stdscr);
  doupdate();
  noticeShown_ = true;
  shownValid_ = false;
}

void HostTerminal::DrawChangedCells() {
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      const ScreenCell cell = CellAt(wanted_, r, c);
      if (shownValid_ && CellAt(shown_, r, c) == cell) continue;
      PutCell(r, c, cell);
    }
  }
  shown_ = wanted_;
  shownValid_ = true;
}

void HostTerminal::PutCell(int row, int column, ScreenCell cell) {
  char32_t glyph = Cp437CodePoint(cell.character);
  if (!utf8_ && glyph >= 0x80) glyph = '?';  // the terminal could not show it
  wchar_t text[2] = {static_cast<wchar_t>(glyph), 0};
  short pair = 0;
  const attr_t attributes = AttributesFor(cell.attribute, &pair);
  cchar_t styled;
  setcchar(&styled, text, attributes, pair, nullptr);
  mvwadd_wch(stdscr, row, column, &styled);
}

// Colour screens: bits 0-3 foreground, 4-6 background, 7 blink. Without
// colours the attribute is read as a monochrome adapter would: background 7
// is reverse video, foreground 1 underlined, bit 3 bright.
unsigned HostTerminal::AttributesFor(uint8_t attribute, short* pair) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  attr_t result = (attribute & 0x80) ? A_BLINK : A_NORMAL;
  if (colours_ < 8) {
    *pair = 0;
    if (background == 7) result |= A_REVERSE;
    else if ((foreground & 7) == 1) result |= A_UNDERLINE;
    if (foreground & 8) result |= A_BOLD;
    return result;
  }
  short cursesForeground = kPcToCurses[foreground & 7];
  if (foreground & 8) {
    if (colours_ >= 16) cursesForeground += 8;
    else result |= A_BOLD;
  }
  *pair = PairFor(cursesForeground, kPcToCurses[background]);
  return result;
}

// Pairs are made as the screen first uses them: the program needs only a
// few, and terminals with 8 colours often offer no more than 64.
short HostTerminal::PairFor(short foreground, short background) {
  const int key = foreground * 256 + background;
  const auto it = pairs_.find(key);
  if (it != pairs_.end()) return it->second;
  if (nextPair_ >= COLOR_PAIRS) return 0;
  const short pair = nextPair_++;
  init_pair(pair, foreground, background);
  pairs_.emplace(key, pair);
  return pair;
}

HostTerminal::KeyResult HostTerminal::ReadKey(KeyStroke* key,
                                              const volatile sig_atomic_t* stop) {
  for (;;) {
    if (*stop) return KeyResult::kStopped;
    wint_t code = 0;
    const int status = wget_wch(stdscr, &code);
    if (status == ERR) {
      // Every burst read so far is decoded: wait for the next one.
      const TerminalInput::Wait wait = input_.WaitForBurst(stop, escapeDelayMs_);
      if (wait == TerminalInput::Wait::kGone) return KeyResult::kGone;
      continue;
    }
    if (status == KEY_CODE_YES && code == KEY_RESIZE) {
      Redraw();
      continue;
    }
    KeyStroke k;
    const bool known = status == KEY_CODE_YES ? MapFunctionKey(code, &k) : MapCharacter(code, &k);
    if (!known) continue;
    // Keys typed while the notice hides the screen would act unseen; Esc
    // only ever goes back, so it stays the way out of a small terminal.
    if (noticeShown_ && !(k == KeyStroke{0x1B, 0})) continue;
    *key = k;
    return KeyResult::kKey;
  }
}

void HostTerminal::DropTypeAhead() {
  if (screen_ != nullptr) input_.DropArrivedSinceLastRead();
}

void HostTerminal::Bell() {
  if (screen_ != nullptr) beep();
}

}  // namespace quelm
