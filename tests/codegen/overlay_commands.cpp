// The overlay family's rows of the debug server's table, registered for the
// tests that ask the loader through the server's command runner (the server
// is linked alone: its own table would bring every family's layer along).
#include "tests/codegen/overlay_commands.h"

#include "codegen/overlay_debug.h"
#include "diag/debug_registry.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_server.h"

void overlay_commands_register() {
  static const DebugCommand kRows[] = {
      {"overlay_loader_status", "overlays", handle_overlay_loader_status},
      {"overlay_candidates", "overlays", handle_overlay_candidates},
      {"overlay_native_ring", "overlays", handle_overlay_native_ring},
      {"overlay_irq_suppress_on", "overlays", handle_overlay_irq_suppress_on, DEBUG_CMD_SAFE_POINT},
      {"overlay_irq_suppress_off", "overlays", handle_overlay_irq_suppress_off, DEBUG_CMD_SAFE_POINT},
      {"overlay_irq_ratelimit", "overlays", handle_overlay_irq_ratelimit, DEBUG_CMD_SAFE_POINT},
      {"overlay_diff_on", "overlays", handle_overlay_diff_on, DEBUG_CMD_SAFE_POINT},
      {"overlay_diff_off", "overlays", handle_overlay_diff_off, DEBUG_CMD_SAFE_POINT},
      {"overlay_shadow_dump", "overlays", handle_overlay_shadow_dump},
      {"overlay_shadow_detail", "overlays", handle_overlay_shadow_detail},
      {"overlay_fp_dump", "overlays", handle_overlay_fp_dump},
      {"overlay_native_on", "overlays", handle_overlay_native_on, DEBUG_CMD_SAFE_POINT},
      {"overlay_native_off", "overlays", handle_overlay_native_off, DEBUG_CMD_SAFE_POINT},
      {"overlay_native_block", "overlays", handle_overlay_native_block, DEBUG_CMD_SAFE_POINT},
      {"overlay_cps_probe", "overlays", handle_overlay_cps_probe, DEBUG_CMD_SAFE_POINT},
      {"overlay_capture_dump", "overlays", handle_overlay_capture_dump, DEBUG_CMD_SAFE_POINT},
      {"autocompile_status", "overlays", handle_autocompile_status},
      {"autocompile_run", "overlays", handle_autocompile_run, DEBUG_CMD_SAFE_POINT},
      {"overlay_rescan", "overlays", handle_overlay_rescan, DEBUG_CMD_SAFE_POINT},
  };
  debug_commands_add(kRows, int(sizeof kRows / sizeof kRows[0]));
  debug_reply_set_sink(debug_server_send_line);  // the replies go to the runner, as after attach
}
