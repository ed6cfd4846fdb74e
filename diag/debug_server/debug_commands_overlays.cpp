// The overlay family's rows: the loader's status, switches and dumps, the
// native modules and the background compiler. A table of its own, so a test
// that links the server alone can register this family without the others'
// layers.
#include "diag/debug_server/debug_commands.h"

// Binds each command name to its handler under the "overlays" group, with an optional fourth value
// that marks the row DEBUG_CMD_SAFE_POINT. A row that omits the value gets that member's default,
// so a new command which needs the flag must spell it out. The name does not decide it:
// overlay_dump goes without the flag while overlay_capture_dump carries it, as autocompile_run
// does and autocompile_status does not. The array bound is a constant kept apart from the rows, 23
// at present: a row beyond the bound fails to compile, but a bound left too high compiles and
// leaves default-filled rows at the end.
const DebugCommand kDebugOverlayCommands[DEBUG_OVERLAY_COMMAND_COUNT] = {
    {"data_shards", "overlays", handle_data_shards, DEBUG_CMD_SAFE_POINT},
    {"overlay_dump", "overlays", handle_overlay_dump},
    {"overlay_loader_status", "overlays", handle_overlay_loader_status},
    {"overlay_candidates", "overlays", handle_overlay_candidates},
    {"overlay_static_entries", "overlays", handle_overlay_static_entries},
    {"overlay_native_ring", "overlays", handle_overlay_native_ring},
    {"overlay_irq_suppress_on", "overlays", handle_overlay_irq_suppress_on, DEBUG_CMD_SAFE_POINT},
    {"overlay_irq_suppress_off", "overlays", handle_overlay_irq_suppress_off, DEBUG_CMD_SAFE_POINT},
    {"overlay_irq_ratelimit", "overlays", handle_overlay_irq_ratelimit, DEBUG_CMD_SAFE_POINT},
    {"overlay_native_event_granularity", "overlays", handle_overlay_native_event_granularity, DEBUG_CMD_SAFE_POINT},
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
