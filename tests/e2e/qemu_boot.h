// One headless QEMU run (SeaBIOS, an IDE disk of a forced geometry) on a
// disk image, for the boot tests: what the boot sectors report on the debug
// console port and what the BIOS teletype shows on the serial console.
#ifndef QUELM_TESTS_E2E_QEMU_BOOT_H_
#define QUELM_TESTS_E2E_QEMU_BOOT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

extern char** environ;

namespace quelm {

namespace qemu_boot {
namespace fs = std::filesystem;
using std::chrono::milliseconds;
constexpr milliseconds kBootLimit{10000};
inline bool HaveQemu() { return HasProgram("qemu-system-i386"); }

// One QEMU run on an image; killed by its process id when it goes.
class QemuBoot {
 public:
  // `device` is the IDE disk's geometry as QEMU's ide-hd properties.
  QemuBoot(const fs::path& image, const ScopedTempDir& dir, const std::string& format = "raw",
           const std::string& device = "cyls=615,heads=4,secs=17")
      : debugConsole_(dir / "debugcon.txt"), serial_(dir / "serial.txt") {
    const fs::path sercon = dir / "sercon.bin";
    std::ofstream(sercon, std::ios::binary) << "\xf8\x03";  // COM1 at 3F8h
    const fs::path log = dir / "qemu.log";
    std::vector<std::string> args = {
        "qemu-system-i386", "-drive",
        "file=" + image.string() + ",format=" + format + ",if=none,id=d0",
        // Forced geometry, so the BIOS reads the CHS values the table holds.
        "-device", "ide-hd,drive=d0," + device, "-display", "none", "-nic", "none", "-no-reboot",
        "-debugcon", "file:" + debugConsole_.string(), "-fw_cfg",
        "name=etc/sercon-port,file=" + sercon.string(), "-serial", "file:" + serial_.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_GT(pid_, 0) << "could not start qemu-system-i386";
  }
  ~QemuBoot() {
    if (pid_ <= 0) return;
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string DebugConsole() const { return FileBytes(debugConsole_); }
  std::string Screen() const { return FileBytes(serial_); }

  // Polls `read` until it holds `text`, QEMU has ended, or the limit passed.
  bool WaitFor(std::string (QemuBoot::*read)() const, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kBootLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((this->*read)().find(text) != std::string::npos) return true;
      if (HasExited()) return (this->*read)().find(text) != std::string::npos;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  bool HasExited() {
    if (exited_ || pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

 private:
  fs::path debugConsole_, serial_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace qemu_boot

using qemu_boot::HaveQemu;
using qemu_boot::QemuBoot;

}  // namespace quelm

#endif  // QUELM_TESTS_E2E_QEMU_BOOT_H_
