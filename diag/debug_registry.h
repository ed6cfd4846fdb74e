// The debug server's command registry: every command's name, the family it
// belongs to, its handler and its flags, in the order the families were
// registered. The families stand on many layers (the server's own, the
// overlay loader's, the host's), so none of them is named here: the server
// adds its table, whose rows for commands the host serves come without a
// handler, and the host binds those once at start-up. A row without its
// handler answers {"id":N,"ok":false,"error":"not implemented"}.
//
// Handlers run on the emulation thread inside a poll of the debug server
// with the request's "id" and its whole text (see debug_json.h,
// debug_reply.h). A command that changes machine, device, renderer or host
// state, or runs guest code, carries DEBUG_CMD_SAFE_POINT: it waits, posted,
// for the next poll made between guest instructions with guest time folded.
//
// Registration happens at start-up, before the server answers anything;
// lookups are read-only afterwards.
#pragma once

typedef void (*DebugCommandFn)(int id, const char* request);

enum : unsigned {
  DEBUG_CMD_SAFE_POINT = 1u << 0,
};

struct DebugCommand {
  const char* name;
  const char* family;
  DebugCommandFn handler;  // null when added: the row waits for its binding
  unsigned flags = 0;      // DEBUG_CMD_*
};

enum : int { DEBUG_COMMANDS_MAX = 512 };
// The registered rows in their order, then one whose name is null.
extern DebugCommand s_commands[DEBUG_COMMANDS_MAX + 1];

// Appends the rows (a name already registered keeps its first row); a row
// without a handler gets handle_not_implemented until it is bound. Returns
// the rows added.
int debug_commands_add(const DebugCommand* rows, int count);
// Gives each named row its handler; returns the rows bound (a name that is
// not registered is left out).
int debug_commands_bind(const DebugCommand* rows, int count);
int debug_command_count();
// Exact, case-sensitive lookup; null when no command has the name.
const DebugCommand* debug_command_find(const char* name);

void handle_not_implemented(int id, const char* request);
