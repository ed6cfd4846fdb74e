// The process-wide ImGui lock (see plat_imgui_lock.h).
#include "platform/plat_imgui_lock.h"

#include <mutex>

namespace {
// Never destroyed: spans may run from threads that outlive static teardown.
std::recursive_mutex& imgui_mutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}
}  // namespace

void plat_imgui_lock() { imgui_mutex().lock(); }
void plat_imgui_unlock() { imgui_mutex().unlock(); }
