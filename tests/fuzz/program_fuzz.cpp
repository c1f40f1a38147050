// The whole program on arbitrary disks: the status report, an unattended
// creation, /MBR, or the menus driven by arbitrary keys. Every run must end
// the way a run ends (exit, restart, or the keys running out), never in an
// internal error or a crash, and every transfer must stay inside the disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/program_control.h"
#include "fake/fake_platform.h"
#include "state/program.h"
#include "tests/fuzz/fuzz_disks.h"

namespace {

// At most this many keys per run keep every run short.
constexpr size_t kMaxKeys = 256;

std::string Tail(quelm::fuzz::Input& in, uint8_t mode) {
  switch (mode % 4) {
    case 0:
      return " /STATUS";
    case 1: {
      std::string tail = " " + std::to_string(1 + in.Byte() % 8);
      const uint8_t which = in.Byte();
      if (which & 1) tail += " /PRI:" + std::to_string(in.Word() % 4100);
      if (which & 2) tail += " /EXT:" + std::to_string(in.Word() % 4100);
      if (which & 4) tail += " /LOG:" + std::to_string(in.Word() % 4100);
      if (which & 8) tail += " /Q";
      return tail;
    }
    case 2:
      return " /MBR";
    default:
      return (mode & 4) ? " /Q" : "";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quelm::fuzz::Input in(data, size);
  quelm::FakePlatform platform;
  const uint8_t mode = in.Byte();
  quelm::fuzz::AddDisks(in, platform, in.Byte() % 32);
  platform.commandTail = Tail(in, mode) + "\r";
  // The rest are the keys; the menus take them, the other modes none.
  for (size_t i = 0; i < kMaxKeys && !in.Empty(); ++i) platform.keys.push_back(in.Byte());

  quelm::Program p(platform);
  try {
    quelm::RunProgram(p);
  } catch (const quelm::FakeExit& e) {
    // The only termination is the internal error (code 70): a disk or a
    // key that someone can really have must never reach it.
    if (e.kind == quelm::FakeExit::Kind::kTerminate) {
      if (getenv("QUELM_FUZZ_SHOW")) fprintf(stderr, "%s\n", platform.ScreenText().c_str());
      std::abort();
    }
  }
  quelm::fuzz::CheckDiskCalls(platform, &p);
  // The status report never writes.
  if (mode % 4 == 0 && platform.CountCalls('W') != 0) std::abort();
  return 0;
}
