// Arbitrary layout files: the parser either names a line of the text and a
// reason, or gives steps that print back as lines it reads the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/layout/layout_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quelm::Layout layout;
  quelm::LayoutError error;
  if (!quelm::ParseLayout(text, &layout, &error)) {
    if (error.reason.empty() || error.line < 0) std::abort();
    return 0;
  }
  for (const quelm::LayoutStep& step : layout.steps) {
    quelm::Layout again;
    if (!quelm::ParseLayout("disk " + std::to_string(step.disk + 1) + "\n" +
                                quelm::LayoutStepText(step) + "\n",
                            &again, &error) ||
        again.steps.size() != 1 || quelm::LayoutStepText(again.steps[0]) != quelm::LayoutStepText(step))
      std::abort();
  }
  return 0;
}
