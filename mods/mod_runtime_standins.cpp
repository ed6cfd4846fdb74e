// STAND-IN: what the mod runtime asks of its parts not built yet (the
// match's agreed plan).
// Each has nothing to reset or check until its owner lands; weak, so the
// owner's definition replaces it, and its line goes then.
#include "mods/mod_runtime.h"

#define WEAK __attribute__((weak))

WEAK int KelvaneV4::mod_runtime_verify_session_plan_fp(std::string* error) {
  // No match agrees on a plan until the netplay side lands.
  if (mod_runtime_session_plan_fp().empty()) return 1;
  if (error) *error = "this machine resolves the session's mods differently from the host";
  return 0;
}
// No own-view plan is committed until the netplay side lands.
WEAK bool KelvaneV4::mod_runtime_netplay_input_active() { return false; }
