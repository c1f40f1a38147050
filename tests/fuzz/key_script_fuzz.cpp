// Arbitrary key scripts: the parser must either refuse with a line and
// column or give keys, never crash or read past the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<quelm::KeyStroke> keys;
  std::string error;
  const bool ok = quelm::ParseKeyScript(text, &keys, &error);
  if (!ok && error.find("line ") == std::string::npos) std::abort();
  // Every character of the text gives at most one key.
  if (ok && keys.size() > size) std::abort();
  return 0;
}
