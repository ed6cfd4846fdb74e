// Host pauses pushed by tools (the debug server's host_pause): each push
// holds the guest in the host frame's pause loop until it is popped. A
// match never holds its guest (the peers would stall on this one), so a
// push during netplay is refused.
#include <cstdio>

#include "host/host_pause_stack.h"
#include "net/session/netplay_bridge.h"

namespace {

constexpr int kMaxDepth = 8;
const char* s_reasons[kMaxDepth];  // static texts, newest last
int s_depth = 0;

}  // namespace

extern "C" int psx_host_pause_push(const char* reason) {
  if (s_depth >= kMaxDepth || psx_netplay_active()) return 0;
  s_reasons[s_depth++] = reason ? reason : "";
  return 1;
}

extern "C" void psx_host_pause_pop(void) {
  if (s_depth > 0) --s_depth;
}

extern "C" int psx_host_pause_depth(void) { return s_depth; }

// The diagnostic keys of a build with debug tools; this one has none.
extern "C" int psx_debug_toggle_key(char key, char* text, size_t size) {
  (void)key;
  if (text && size) std::snprintf(text, size, "unavailable (debug tools not built)");
  return 0;
}
