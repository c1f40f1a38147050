/*
 * Moves terminal input into a pipe in bursts, so that the decoder reading the pipe gets escape
 * sequences and UTF-8 characters whole when their rest arrives in time. After Open, WaitForBurst
 * sleeps until input or a signal comes, reads, extends a burst that ends incomplete and passes it
 * to Push. Bytes the full pipe refuses stay in unpushed_ and go first on the next call.
 */
#include "host/terminal/terminal_input.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace quelm {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr size_t kReadSize = 4096;
// A burst still growing past this is no escape sequence waiting for its end.
constexpr size_t kMaxBurst = 16 * kReadSize;

bool IsParameterOrIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x3F; }

// ESC alone, ESC O without its letter, or a control sequence (ESC [) whose
// final byte has not come yet.
bool EndsInsideEscape(std::string_view burst) {
  // Only the last ESC can still be open. "ESC [ 1 ; 5" is incomplete; a following "A" (41h) lies
  // outside 20h-3Fh and ends it.
  const size_t at = burst.rfind(static_cast<char>(kEsc));
  if (at == std::string_view::npos) return false;
  const std::string_view tail = burst.substr(at);
  if (tail.size() == 1) return true;
  if (tail[1] == 'O') return tail.size() == 2;
  if (tail[1] != '[') return false;
  for (size_t i = 2; i < tail.size(); ++i)
    if (!IsParameterOrIntermediate(static_cast<unsigned char>(tail[i]))) return false;
  return true;
}

bool EndsInsideCharacter(std::string_view burst) {
  if (burst.empty()) return false;
  // Steps back over at most three continuation bytes to the lead byte, which tells the full
  // length: after E2 82 two of three bytes are there, so the burst is incomplete.
  size_t start = burst.size() - 1;
  while (start > 0 && burst.size() - start < 4 &&
         (static_cast<unsigned char>(burst[start]) & 0xC0) == 0x80)
    --start;
  const unsigned char lead = static_cast<unsigned char>(burst[start]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return burst.size() - start < length;
}

}  // namespace

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

bool EndsIncomplete(std::string_view burst) {
  return EndsInsideEscape(burst) || EndsInsideCharacter(burst);
}

TerminalInput::~TerminalInput() { Close(); }

bool TerminalInput::Open(int terminalFd) {
  Close();
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return false;
  }
  // A burst larger than the pipe waits for the decoder instead of blocking.
  fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
  terminal_ = terminalFd;
  return true;
}

void TerminalInput::Close() {
  // Only the pipe is closed here; the terminal's descriptor remains the caller's to close.
  for (int& fd : pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  terminal_ = -1;
  unpushed_.clear();
}

TerminalInput::Wait TerminalInput::WaitForBurst(const volatile sig_atomic_t* stop,
                                                int completionMs) {
  // Left-over bytes go before any new read, which keeps the keys in order.
  if (!unpushed_.empty()) return Push() ? Wait::kBurst : Wait::kGone;
  const sigset_t held = StopSignals();
  sigset_t previous;
  // The stop signals are held from before the test of *stop until ppoll restores the old mask as
  // it goes to sleep. Otherwise one arriving between the two would set the flag unnoticed and the
  // wait would go on.
  sigprocmask(SIG_BLOCK, &held, &previous);
  pollfd input{terminal_, POLLIN, 0};
  int ready = 0;
  int waitErrno = 0;
  if (!*stop) {
    ready = ppoll(&input, 1, nullptr, &previous);
    // Saved at once, since the sigprocmask call below may change errno.
    waitErrno = errno;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (*stop) return Wait::kStopped;
  if (ready < 0) return waitErrno == EINTR ? Wait::kInterrupted : Wait::kGone;
  char buffer[kReadSize];
  const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Wait::kInterrupted;
  if (n <= 0) return Wait::kGone;  // end of file, or EIO: hung up
  unpushed_.assign(buffer, static_cast<size_t>(n));
  // Each further read starts the completion time anew. When it runs out, as after a lone Esc, the
  // burst is pushed as it stands.
  while (EndsIncomplete(unpushed_) && unpushed_.size() < kMaxBurst) {
    pollfd more{terminal_, POLLIN, 0};
    if (poll(&more, 1, completionMs) <= 0 || !(more.revents & POLLIN)) break;
    const ssize_t rest = ::read(terminal_, buffer, sizeof buffer);
    if (rest <= 0) break;
    unpushed_.append(buffer, static_cast<size_t>(rest));
  }
  return Push() ? Wait::kBurst : Wait::kGone;
}

bool TerminalInput::Push() {
  while (!unpushed_.empty()) {
    const ssize_t n = ::write(pipe_[1], unpushed_.data(), unpushed_.size());
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full; this still counts as success, and the rest stays in unpushed_.
    if (n < 0 && errno == EAGAIN) return true;  // the decoder takes the rest later
    if (n <= 0) return false;
    unpushed_.erase(0, static_cast<size_t>(n));
  }
  return true;
}

void TerminalInput::DropArrivedSinceLastRead() {
  if (terminal_ < 0) return;
  // Discards only what the terminal holds unread; bytes already in the pipe or in unpushed_ are
  // kept.
  if (tcflush(terminal_, TCIFLUSH) == 0) return;
  // Not a terminal (a pipe in a test, say): read away what is there.
  char buffer[kReadSize];
  // The zero timeout makes poll return at once, so the loop ends when nothing is waiting.
  for (pollfd input{terminal_, POLLIN, 0}; poll(&input, 1, 0) > 0 && (input.revents & POLLIN);) {
    if (::read(terminal_, buffer, sizeof buffer) <= 0) return;
  }
}

}  // namespace quelm
