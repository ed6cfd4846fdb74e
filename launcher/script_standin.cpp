// STAND-IN: the UI automation runner is not built yet. No script file
// loads, so a driver that is given one drops it and runs without it. Weak,
// so the runner's own definitions replace these; delete this file then.
#include "launcher/kxl_script.h"

namespace kxl {

__attribute__((weak)) bool Script::load(const std::string&) { return false; }

__attribute__((weak)) void Script::step(App&, Platform&) {}

}  // namespace kxl
