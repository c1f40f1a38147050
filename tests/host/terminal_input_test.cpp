// The terminal's input as bursts, on a real pseudo-terminal: what one read
// brings stays typed input, what arrives after it is dropped by the
// emptying of the type-ahead.
#include "host/terminal/terminal_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace quelm {
namespace {

// A pseudo-terminal in raw mode, as the full screen sets it: the master is
// the user's side, the slave the program's terminal.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    ASSERT_TRUE(input_.Open(slave_));
  }
  void TearDown() override {
    input_.Close();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    // The line discipline hands the bytes on asynchronously: wait until the
    // slave sees them.
    pollfd ready{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Everything the decoder could read now.
  std::string Decoded() {
    std::string out;
    char buffer[256];
    for (pollfd p{input_.DecoderFd(), POLLIN, 0}; poll(&p, 1, 0) == 1;) {
      const ssize_t n = read(input_.DecoderFd(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  TerminalInput::Wait Wait(int completionMs = 25) {
    return input_.WaitForBurst(&stop_, completionMs);
  }

  int master_ = -1;
  int slave_ = -1;
  TerminalInput input_;
  volatile sig_atomic_t stop_ = 0;
};

TEST_F(Pty, OneReadIsOneBurstKeptWhole) {
  Type("200\r");
  EXPECT_EQ(Wait(), TerminalInput::Wait::kBurst);
  EXPECT_EQ(Decoded(), "200\r");
  Type("\x7f\x7f\x7f\x7f");
  EXPECT_EQ(Wait(), TerminalInput::Wait::kBurst);
  EXPECT_EQ(Decoded(), "\x7f\x7f\x7f\x7f");
}

// Keys that came while the program was busy are dropped; the rest of the
// burst already read stays for the decoder.
TEST_F(Pty, EmptyingDropsOnlyWhatCameAfterTheRead) {
  Type("12");
  EXPECT_EQ(Wait(), TerminalInput::Wait::kBurst);
  Type("xyz");
  input_.DropArrivedSinceLastRead();
  EXPECT_EQ(Decoded(), "12");
  Type("3");
  EXPECT_EQ(Wait(), TerminalInput::Wait::kBurst);
  EXPECT_EQ(Decoded(), "3");
}

// A cursor key whose bytes come in two parts is still one key; a lone Esc
// goes on after the delay.
TEST_F(Pty, AnEscapeSequenceSplitInTwoIsCompleted) {
  Type("\x1b[");
  std::thread rest([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)!write(master_, "A", 1);
  });
  EXPECT_EQ(Wait(1000), TerminalInput::Wait::kBurst);
  rest.join();
  EXPECT_EQ(Decoded(), "\x1b[A");
  Type("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Wait(30), TerminalInput::Wait::kBurst);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_EQ(Decoded(), "\x1b");
}

TEST_F(Pty, AStopAndAHangUpEndTheWait) {
  stop_ = SIGTERM;
  EXPECT_EQ(Wait(), TerminalInput::Wait::kStopped);
  stop_ = 0;
  close(master_);
  master_ = -1;
  EXPECT_EQ(Wait(), TerminalInput::Wait::kGone);
}

TEST(TerminalInputBursts, WhatEndsIncomplete) {
  struct Case {
    const char* bytes;
    bool incomplete;
  } const kCases[] = {
      {"200", false},      {"\x1b", true},     {"ab\x1b", true},        {"\x1b[", true},
      {"\x1b[1;5", true},  {"\x1b[A", false},  {"\x1b[15~", false},     {"\x1bO", true},
      {"\x1bOP", false},   {"\x1bx", false},   {"\x1b[Ax", false},      {"\xc3", true},
      {"\xc3\xa9", false}, {"\xe2\x82", true}, {"\xe2\x82\xac", false}, {"\xf0\x9f\x98", true},
      {"a\x80", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(EndsIncomplete(c.bytes), c.incomplete) << c.bytes;
}

}  // namespace
}  // namespace quelm
