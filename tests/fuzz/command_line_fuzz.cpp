// Arbitrary command tails of up to 127 characters, as DOS hands them over:
// the parser must accept the line or refuse it with a message on standard
// error, never crash, loop or stop the program any other way than the
// usage's exit 0. What it accepts must be a set of options the run modes can
// act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/command_line.h"
#include "fake/fake_platform.h"
#include "screen/console_messages.h"
#include "state/program.h"

namespace {

// The longest tail DOS keeps, the leading blank included.
constexpr size_t kMaxTail = 127;

void CheckAccepted(const quelm::RunOptions& o) {
  if (!o.createPrimary && o.primaryMbytes != 0) std::abort();
  if (!o.createExtended && o.extendedMbytes != 0) std::abort();
  if (!o.createLogical && o.logicalMbytes != 0) std::abort();
  if (o.diskIndex < 0 || o.diskIndex > 7) std::abort();
  if (!o.diskNumberGiven && o.diskIndex != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxTail) size = kMaxTail;
  quelm::FakePlatform platform;
  platform.commandTail.assign(reinterpret_cast<const char*>(data), size);
  platform.commandTail += '\r';
  quelm::Program p(platform);
  quelm::ConsoleMessageCall failure;
  if (!quelm::LoadConsoleMessages(p, &failure)) std::abort();
  try {
    if (quelm::ParseCommandLine(p)) {
      CheckAccepted(p.options);
    } else if (platform.stderrText.empty()) {
      std::abort();  // a refusal the user never sees
    }
  } catch (const quelm::FakeExit& e) {
    // Only /? ends the run here: usage on standard output, exit 0.
    if (e.kind != quelm::FakeExit::Kind::kExit || e.code != 0) std::abort();
    if (platform.stdoutText.empty()) std::abort();
  }
  return 0;
}
