// Placeholder entry until the host platform lands.
#include <cstdio>

int main() {
  std::puts("quelm " QUELM_VERSION);
  return 0;
}
