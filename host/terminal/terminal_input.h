// The terminal's input as bursts. Each wait for a key ends with one read of
// all the terminal holds; what that read brought is typed input, kept in
// order, and is handed to the curses library through a pipe for it to
// decode. Emptying the type-ahead drops only what the terminal received
// after that read, while the program was busy (a track test, a redraw): a
// pasted "200" stays 200, four Backspaces sent at once delete four
// characters, and keys typed during a long task are dropped as a PC drops
// them.
#ifndef QUELM_HOST_TERMINAL_TERMINAL_INPUT_H_
#define QUELM_HOST_TERMINAL_TERMINAL_INPUT_H_

#include <csignal>
#include <string>
#include <string_view>

namespace quelm {

// The signals that end a run: SIGINT, SIGTERM and SIGHUP.
sigset_t StopSignals();

// Whether `burst` ends inside an escape sequence (a lone Esc included) or a
// UTF-8 character, so that the rest may still be on its way.
bool EndsIncomplete(std::string_view burst);

class TerminalInput {
 public:
  TerminalInput() = default;
  ~TerminalInput();
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  // `terminalFd` is the terminal's input (not owned). False when the pipe
  // to the decoder cannot be made.
  bool Open(int terminalFd);
  void Close();

  // The end of the pipe the decoder reads; owned by this object.
  int DecoderFd() const { return pipe_[0]; }

  enum class Wait {
    kBurst,        // a burst is in the pipe
    kInterrupted,  // a signal ended the wait (a resize, say): look again
    kStopped,      // `*stop` is set
    kGone,         // the terminal hung up
  };
  // Blocks until the terminal has input or a stop signal arrives, then moves
  // one read of it into the pipe. A burst that ends inside an escape
  // sequence or a character waits up to `completionMs` for its rest, so
  // that a lone Esc is told from a cursor key sent in two parts. The stop
  // signals are held back between the test of `*stop` and the wait, so that
  // one arriving in between still ends it.
  Wait WaitForBurst(const volatile sig_atomic_t* stop, int completionMs);

  // Drops what the terminal received after the last burst was read; the
  // bursts already read stay.
  void DropArrivedSinceLastRead();

 private:
  bool Push();
  int terminal_ = -1;
  int pipe_[2] = {-1, -1};
  std::string unpushed_;  // read, not yet in the pipe (it was full)
};

}  // namespace quelm

#endif  // QUELM_HOST_TERMINAL_TERMINAL_INPUT_H_
