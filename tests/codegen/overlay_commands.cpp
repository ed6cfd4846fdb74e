// The overlay family's rows of the debug server's table, registered for the
// tests that ask the loader through the server's command runner (the server
// is linked alone: its whole table would bring every family's layer along).
#include "tests/codegen/overlay_commands.h"

#include "diag/debug_registry.h"
#include "diag/debug_reply.h"
#include "diag/debug_server/debug_commands.h"
#include "diag/debug_server/debug_server.h"

void overlay_commands_register() {
  debug_commands_add(kDebugOverlayCommands, DEBUG_OVERLAY_COMMAND_COUNT);
  debug_reply_set_sink(debug_server_send_line);  // the replies go to the runner, as after attach
}
