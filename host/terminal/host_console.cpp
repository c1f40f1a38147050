#include "host/terminal/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "host/terminal/host_terminal.h"
#include "host/terminal/key_script.h"
#include "host/terminal/screen_log.h"

namespace quelm {
namespace {

// The signal that asked the run to end, set by the handler only.
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signalNumber) { gStopSignal = signalNumber; }

// SA_RESTART keeps the disk and output calls of the rest of the program
// free of EINTR; the key waits use ppoll, which a signal always interrupts.
// SIGINT is one of them: Ctrl-C on the full screen is a key (the terminal is
// in raw mode), so a SIGINT comes from outside, or from a line-mode run's
// terminal, and asks the run to end as SIGTERM does.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kExitLeft = 128 + SIGINT;  // as a shell reports Ctrl-C
constexpr char kLeaveQuestion[] = "Leave without saving the changes? (Y/N)";
constexpr int kMessageRow = 23;  // the rows 22 and 23 hold the screens' messages
constexpr int kMessageColumn = 4;

// A line of at most `width` columns, broken at blanks when longer, so that
// no word (nor the final full stop) wraps onto a line of its own.
std::string InLines(const std::string& text, size_t width) {
  std::string out;
  size_t start = 0;
  while (text.size() - start > width) {
    size_t blank = text.rfind(' ', start + width);
    if (blank == std::string::npos || blank <= start) blank = text.find(' ', start + width);
    if (blank == std::string::npos) break;
    out += text.substr(start, blank - start) + "\n";
    start = blank + 1;
  }
  return out + text.substr(start) + "\n";
}

// Plain reads rather than streams: the iostreams would set up their locale
// machinery at every start, key script or not.
bool ReadAll(int fd, std::string* text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
  }
}

bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  text->clear();
  const bool fromStdin = path == "-";
  const int fd = fromStdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && ReadAll(fd, text);
  const int readErrno = errno;
  if (fd >= 0 && !fromStdin) ::close(fd);
  if (read) return true;
  *error = "cannot read the key script " + (fromStdin ? std::string("on standard input") : path) +
           ": " + std::strerror(readErrno);
  return false;
}

constexpr uint8_t kExitNoTerminal = 66;  // the keyboard, an input, is missing

// NO_COLOR, set and not empty, asks for no colours unless the command line
// asked for them itself.
ColourChoice HeedNoColour(ColourChoice choice) {
  const char* noColour = std::getenv("NO_COLOR");
  const bool set = noColour != nullptr && noColour[0] != '\0';
  return choice == ColourChoice::kAuto && set ? ColourChoice::kNever : choice;
}

}  // namespace

std::string StopSentence(int signalNumber, bool noTableWritten) {
  const char* name = signalNumber == SIGINT ? "SIGINT" : signalNumber == SIGTERM ? "SIGTERM" : "";
  if (name[0] == '\0') return "";
  if (noTableWritten)
    return std::string("stopped by ") + name + "; no partition table was written.";
  return std::string("stopped by ") + name + " at the end of the run.";
}

struct HostConsole::Impl {
  // Set-up
  bool headless = false;
  ColourChoice colour = ColourChoice::kAuto;
  std::vector<KeyStroke> script;
  size_t nextKey = 0;
  ScreenLog log;
  std::optional<Presentation> presentation;
  std::function<void(uint8_t, HostEnding)> quit;

  // Page 0 and the BIOS state around it
  ScreenGrid grid{};
  std::bitset<kScreenRows> rowsDrawn;
  uint8_t cursorRow = 0;
  uint8_t cursorColumn = 0;
  uint8_t videoMode = 3;
  bool videoModeKnown = false;
  uint8_t activePage = 0;

  // Keys
  std::optional<uint8_t> pendingScanCode;
  HostTerminal terminal;
  bool ctrlCAsksToLeave = false;
  // A field of the full screen is waiting: no table has been written yet,
  // since the screens write them only once the last answer is given.
  bool atField = false;
  bool finished = false;

  bool IsFullScreen() const { return presentation == Presentation::kFullScreen; }
  bool UsesTerminal() const { return IsFullScreen() && !headless; }
  bool ShowsColours() const;

  void ProbeVideoMode();
  void CheckTerminal();
  void TakeTerminal();
  void ClearGrid();
  uint8_t PlainAttribute() const { return videoMode == 7 ? 0x07 : 0x17; }
  uint8_t NextKey(bool flush, bool field);
  bool LeaveOnCtrlC(bool flush);
  KeyStroke ShowAndWait();
  KeyStroke WaitForKey();
  KeyStroke KeyFromStdin();
  [[noreturn]] void End(uint8_t code, HostEnding ending, const std::string& sentence = "");
  [[noreturn]] void EndForStopSignal();
  void PrintRows(HostEnding ending);
  void WriteRows(FILE* out, bool drawnOnly);
  int stdoutError = 0;  // the first failed print of the rows, per stream
  int stderrError = 0;
  HostConsole* self = nullptr;
};

HostConsole::HostConsole() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

HostConsole::~HostConsole() { impl_->terminal.Stop(); }

bool HostConsole::Open(const HostConsoleOptions& options, std::string* error) {
  Impl& m = *impl_;
  if (!options.keyScriptPath.empty()) {
    std::string text;
    if (!ReadWholeFile(options.keyScriptPath, &text, error)) return false;
    std::string where;
    if (!ParseKeyScript(text, &m.script, &where)) {
      const std::string name =
          options.keyScriptPath == "-" ? "on standard input" : options.keyScriptPath;
      *error = "key script " + name + ", " + where + ".";
      return false;
    }
    m.headless = true;
  }
  if (!options.screenLogPath.empty() && !m.log.Open(options.screenLogPath, error)) return false;
  m.colour = HeedNoColour(options.colour);
  m.ctrlCAsksToLeave = options.ctrlCAsksToLeave;
  gStopSignal = 0;
  InstallStopHandlers();
  return true;
}

void HostConsole::SetPresentation(Presentation presentation) {
  impl_->presentation = presentation;
  if (impl_->UsesTerminal()) impl_->CheckTerminal();
}

void HostConsole::SetQuitHandler(std::function<void(uint8_t, HostEnding)> quit) {
  impl_->quit = std::move(quit);
}

// --- Video ---------------------------------------------------------------

// A screen without colours is the monochrome adapter of this machine.
void HostConsole::Impl::ProbeVideoMode() {
  if (videoModeKnown) return;
  videoModeKnown = true;
  if (UsesTerminal() && !ShowsColours()) videoMode = 7;
}

bool HostConsole::Impl::ShowsColours() const {
  switch (colour) {
    case ColourChoice::kAlways: return true;
    case ColourChoice::kNever: return false;
    case ColourChoice::kAuto: break;
  }
  return HostTerminal::ProbeColours() != 0;
}

void HostConsole::Impl::ClearGrid() {
  grid.fill(ScreenCell{});
  rowsDrawn.reset();
}

// Before the disks are read and anything is drawn: a terminal that cannot
// show the screen would take keys blindly.
void HostConsole::Impl::CheckTerminal() {
  std::string sentence;
  std::string error;
  if (!HostTerminal::IsThere()) {
    sentence = "there is no terminal for the full screen; --keys runs without one.";
  } else if (!HostTerminal::LoadLibrary(&error)) {
    sentence = "the terminal library cannot be loaded: " + error + ".";
  } else {
    sentence = HostTerminal::TypeProblem();
  }
  if (sentence.empty()) return;
  std::fputs(InLines("quelm: " + sentence, kScreenColumns).c_str(), stderr);
  End(kExitNoTerminal, HostEnding::kSignal);
}

void HostConsole::Impl::TakeTerminal() {
  if (!UsesTerminal() || terminal.IsActive()) return;
  std::string error;
  if (!HostTerminal::LoadLibrary(&error)) {
    std::fprintf(stderr, "quelm: the terminal library cannot be loaded: %s.\n", error.c_str());
    End(kExitNoTerminal, HostEnding::kSignal);
  }
  if (terminal.Start(colour)) return;
  std::fputs("quelm: there is no terminal for the full screen; --keys runs without one.\n", stderr);
  End(kExitNoTerminal, HostEnding::kSignal);
}

VideoModeInfo HostConsole::GetVideoMode() {
  impl_->ProbeVideoMode();
  return VideoModeInfo{impl_->videoMode, kScreenColumns, impl_->activePage};
}

// Bit 7 of the mode asks the BIOS to keep the screen's contents.
void HostConsole::SetVideoMode(uint8_t mode) {
  Impl& m = *impl_;
  m.ProbeVideoMode();
  m.TakeTerminal();
  m.videoMode = mode & 0x7F;
  if (!(mode & 0x80)) m.ClearGrid();
  m.cursorRow = m.cursorColumn = 0;
  m.activePage = 0;
}

void HostConsole::SelectPage(uint8_t page) { impl_->activePage = page; }

// Only page 0 exists; the cursor may stand outside the grid, where nothing
// is written.
void HostConsole::SetCursor(uint8_t page, uint8_t row, uint8_t column) {
  if (page != 0) return;
  impl_->cursorRow = row;
  impl_->cursorColumn = column;
}

uint16_t HostConsole::ReadCharAndAttribute(uint8_t page) {
  const Impl& m = *impl_;
  if (page != 0 || m.cursorRow >= kScreenRows || m.cursorColumn >= kScreenColumns)
    return 0x0720;
  const ScreenCell cell = CellAt(m.grid, m.cursorRow, m.cursorColumn);
  return static_cast<uint16_t>(cell.attribute << 8 | cell.character);
}

// The copies run on along the page in memory order, across row ends, and
// stop at the end of the page.
void HostConsole::WriteCharAndAttribute(uint8_t page, uint8_t character, uint8_t attribute,
                                        uint16_t count) {
  Impl& m = *impl_;
  if (page != 0 || m.cursorRow >= kScreenRows || m.cursorColumn >= kScreenColumns) return;
  int offset = m.cursorRow * kScreenColumns + m.cursorColumn;
  for (uint16_t i = 0; i < count && offset < kScreenRows * kScreenColumns; ++i, ++offset) {
    m.grid[offset] = ScreenCell{character, attribute};
    m.rowsDrawn.set(offset / kScreenColumns);
  }
}

// A window as wide as the screen carries the rows' drawn marks along: a row
// it blanks holds nothing drawn any more. A narrower one leaves them, since
// the rest of each row keeps what was drawn there.
void HostConsole::ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                           uint8_t bottom, uint8_t right) {
  Impl& m = *impl_;
  const int lastRow = bottom < kScreenRows ? bottom : kScreenRows - 1;
  const int lastColumn = right < kScreenColumns ? right : kScreenColumns - 1;
  if (top > lastRow || left > lastColumn) return;
  const int height = lastRow - top + 1;
  const int shift = (lines == 0 || lines >= height) ? height : lines;
  const bool wholeRows = left == 0 && lastColumn == kScreenColumns - 1;
  for (int r = top; r <= lastRow; ++r) {
    const int from = r + shift;
    for (int c = left; c <= lastColumn; ++c) {
      CellAt(m.grid, r, c) = from <= lastRow ? CellAt(m.grid, from, c) : ScreenCell{' ', attribute};
    }
    if (wholeRows) m.rowsDrawn.set(r, from <= lastRow && m.rowsDrawn.test(from));
  }
}

// A beep never waits: the terminal bell rings while the program goes on.
void HostConsole::SoundTone(uint16_t divisor, uint16_t duration) {
  (void)divisor;
  (void)duration;
  Impl& m = *impl_;
  if (m.terminal.IsActive()) {
    m.terminal.Bell();
  } else if (!m.headless && isatty(2)) {
    const char bell = '\a';
    (void)!::write(2, &bell, 1);
  }
}

// --- Keys ----------------------------------------------------------------

// Ctrl-C is asked about only where the program reads a field; the restart
// wait (console input), which comes after the tables were written, takes
// it as any key.
uint8_t HostConsole::FlushAndReadKey() { return impl_->NextKey(true, true); }
uint8_t HostConsole::ReadKeyNoEcho() { return impl_->NextKey(false, true); }
uint8_t HostConsole::ConsoleInputNoEcho() { return impl_->NextKey(false, false); }

// An extended key is two reads: 0, then its scan code. Emptying the
// type-ahead drops a scan code not read yet, as it drops typed keys.
uint8_t HostConsole::Impl::NextKey(bool flush, bool field) {
  if (flush) {
    pendingScanCode.reset();
    terminal.DropTypeAhead();
  }
  if (pendingScanCode) {
    const uint8_t scan = *pendingScanCode;
    pendingScanCode.reset();
    return scan;
  }
  atField = field && IsFullScreen();
  for (;;) {
    const KeyStroke key = ShowAndWait();
    if (atField && ctrlCAsksToLeave && key == KeyStroke{kCtrlC, 0} && !LeaveOnCtrlC(flush))
      continue;
    atField = false;
    if (key.IsExtended()) pendingScanCode = key.scanCode;
    return key.character;
  }
}

KeyStroke HostConsole::Impl::ShowAndWait() {
  terminal.Show(grid, cursorRow, cursorColumn);
  log.Append(grid, cursorRow, cursorColumn);
  return WaitForKey();
}

// Asks on the message rows whether to leave without writing any table. Y
// ends the run; any other answer puts the screen back as it was, and the
// field goes on waiting for its key. The answer is read as a field reads:
// keys that came during the drawing are dropped, those sent together with
// the Ctrl-C are the answer.
bool HostConsole::Impl::LeaveOnCtrlC(bool flush) {
  const ScreenGrid savedGrid = grid;
  const std::bitset<kScreenRows> savedRows = rowsDrawn;
  const uint8_t savedRow = cursorRow;
  const uint8_t savedColumn = cursorColumn;
  const uint8_t attribute = PlainAttribute();
  for (int r = kMessageRow - 1; r <= kMessageRow; ++r)
    for (int c = 0; c < kScreenColumns; ++c) CellAt(grid, r, c) = ScreenCell{' ', attribute};
  const std::string question = kLeaveQuestion;
  for (size_t i = 0; i < question.size(); ++i)
    CellAt(grid, kMessageRow, kMessageColumn + static_cast<int>(i)) =
        ScreenCell{static_cast<uint8_t>(question[i]), attribute};
  rowsDrawn.set(kMessageRow - 1);
  rowsDrawn.set(kMessageRow);
  cursorRow = kMessageRow;
  cursorColumn = static_cast<uint8_t>(kMessageColumn + question.size() + 1);
  if (flush) terminal.DropTypeAhead();
  const KeyStroke answer = ShowAndWait();
  if (answer == KeyStroke{'Y', 0} || answer == KeyStroke{'y', 0})
    End(kExitLeft, HostEnding::kSignal,
        "left without saving the changes; no partition table was written.");
  grid = savedGrid;
  rowsDrawn = savedRows;
  cursorRow = savedRow;
  cursorColumn = savedColumn;
  return false;
}

KeyStroke HostConsole::Impl::WaitForKey() {
  if (gStopSignal) EndForStopSignal();
  if (headless) {
    if (nextKey >= script.size()) End(3, HostEnding::kKeysExhausted);
    return script[nextKey++];
  }
  if (!terminal.IsActive()) return KeyFromStdin();
  KeyStroke key;
  switch (terminal.ReadKey(&key, &gStopSignal)) {
    case HostTerminal::KeyResult::kKey:
      return key;
    case HostTerminal::KeyResult::kStopped:
      EndForStopSignal();
    case HostTerminal::KeyResult::kGone:
      break;
  }
  End(128 + SIGHUP, HostEnding::kSignal);
}

// A key wanted where no terminal was taken (a line-mode run): one byte of
// standard input, a line end as Enter; its end is the end of the keys.
KeyStroke HostConsole::Impl::KeyFromStdin() {
  for (;;) {
    if (gStopSignal) EndForStopSignal();
    unsigned char byte = 0;
    const ssize_t n = ::read(0, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) End(3, HostEnding::kKeysExhausted);
    if (byte == '\n' || byte == '\r') return KeyStroke{0x0D, 0};
    if (byte == 0x7F) return KeyStroke{0x08, 0};
    if (byte != 0) return KeyStroke{byte, 0};
  }
}

void HostConsole::Impl::End(uint8_t code, HostEnding ending, const std::string& sentence) {
  self->Finish(ending);
  if (!sentence.empty()) std::fprintf(stderr, "quelm: %s\n", sentence.c_str());
  if (quit) quit(code, ending);
  std::fflush(nullptr);
  std::_Exit(code);
}

// The shell's convention: a process ended by signal N exits with 128 + N.
void HostConsole::Impl::EndForStopSignal() {
  const int signalNumber = gStopSignal;
  End(static_cast<uint8_t>(128 + signalNumber), HostEnding::kSignal,
      StopSentence(signalNumber, atField));
}

// --- The end ---------------------------------------------------------------

int HostConsole::PendingStopSignal() { return gStopSignal; }

void HostConsole::Finish(HostEnding ending) {
  Impl& m = *impl_;
  if (m.finished) return;
  m.finished = true;
  // A stop signal seen while no key was awaited (the tables being written,
  // say) takes effect here: the ordinary end becomes the signal's.
  const int stopSignal = gStopSignal;
  const bool stopped = ending == HostEnding::kNormal && stopSignal != 0;
  if (stopped) ending = HostEnding::kSignal;
  m.terminal.Stop();
  m.log.Append(m.grid, m.cursorRow, m.cursorColumn);
  m.PrintRows(ending);
  if (!stopped) return;
  const std::string sentence = StopSentence(stopSignal, false);
  if (!sentence.empty()) std::fprintf(stderr, "quelm: %s\n", sentence.c_str());
  if (m.quit) m.quit(static_cast<uint8_t>(128 + stopSignal), HostEnding::kSignal);
}

// Line modes print what they drew (their whole output); a full-screen run
// prints only a message left on the grid, which is blank after the program
// gave the caller's screen back.
void HostConsole::Impl::PrintRows(HostEnding ending) {
  if (ending != HostEnding::kNormal) return;
  const Presentation shown = presentation.value_or(Presentation::kLineModeToStderr);
  if (shown == Presentation::kLineModeToStdout) return WriteRows(stdout, true);
  WriteRows(stderr, shown != Presentation::kFullScreen);
}

// Line modes print each row drawn on, and only those: a row drawn with
// blanks (an empty line of a table) is an empty line. A message left on the
// full screen is printed from its first to its last row with text, the rows
// in between kept so that its layout survives.
void HostConsole::Impl::WriteRows(FILE* out, bool drawnOnly) {
  std::string text;
  if (drawnOnly) {
    for (int r = 0; r < kScreenRows; ++r) {
      if (rowsDrawn.test(r)) text += TrimmedRowText(grid, r) + "\n";
    }
  } else {
    int first = 0;
    while (first < kScreenRows && IsBlankRow(grid, first)) ++first;
    int last = kScreenRows - 1;
    while (last >= first && IsBlankRow(grid, last)) --last;
    for (int r = first; r <= last; ++r) text += TrimmedRowText(grid, r) + "\n";
  }
  int& error = out == stdout ? stdoutError : stderrError;
  if ((std::fputs(text.c_str(), out) == EOF || std::fflush(out) != 0) && error == 0)
    error = errno != 0 ? errno : EIO;
}

std::vector<std::string> HostConsole::OutputProblems() const {
  const Impl& m = *impl_;
  std::vector<std::string> problems;
  if (m.stdoutError != 0)
    problems.push_back(std::string("standard output could not be written: ") +
                       std::strerror(m.stdoutError) + ".");
  if (m.stderrError != 0)
    problems.push_back(std::string("standard error could not be written: ") +
                       std::strerror(m.stderrError) + ".");
  const std::string log = m.log.Problem();
  if (!log.empty()) problems.push_back(log);
  return problems;
}

}  // namespace quelm
