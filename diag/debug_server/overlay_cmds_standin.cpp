// STAND-INS for the overlay commands, for programs linked without the
// overlay loader (the diagnostics' own tests): they answer as a family not
// built answers. The loader's definitions (codegen/overlay_debug.cpp)
// replace them in the program.
#include "diag/debug_server/debug_commands.h"

// Answers each overlay and autocompile command by passing its id and request unchanged to
// handle_not_implemented, so a caller gets a reply through the usual path instead of the link
// failing. The handlers keep no state and can be called in any order. Weak linkage lets an
// ordinary definition of the same function win at link time without a duplicate-symbol error. The
// match is by mangled C++ name, which includes the parameter types, so a signature changed on one
// side only leaves two unrelated functions.
#define OVERLAY_CMD_STANDIN __attribute__((weak))

OVERLAY_CMD_STANDIN void handle_overlay_loader_status(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_candidates(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_native_ring(int id, const char* request) { handle_not_implemented(id, request); }
// Nothing is remembered between the on and off forms: both give the same answer, whichever comes
// first.
OVERLAY_CMD_STANDIN void handle_overlay_irq_suppress_on(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_irq_suppress_off(int id, const char* request) { handle_not_implemented(id, request); }
// The request is not parsed here, so arguments in it have no effect on this handler's path.
OVERLAY_CMD_STANDIN void handle_overlay_irq_ratelimit(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_diff_on(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_diff_off(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_shadow_dump(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_shadow_detail(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_fp_dump(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_native_on(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_native_off(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_native_block(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_cps_probe(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_rescan(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_overlay_capture_dump(int id, const char* request) { handle_not_implemented(id, request); }
// The autocompile pair needs weak definitions too, although its names lack the overlay prefix.
OVERLAY_CMD_STANDIN void handle_autocompile_status(int id, const char* request) { handle_not_implemented(id, request); }
OVERLAY_CMD_STANDIN void handle_autocompile_run(int id, const char* request) { handle_not_implemented(id, request); }
