// The command registry (see debug_registry.h).
#include "diag/debug_registry.h"

#include <cstring>

#include "diag/debug_reply.h"

// Constant-initialized: rows registered from a static constructor (a test
// linking the server alone) must not be reset by this unit's own start-up.
constinit DebugCommand s_commands[DEBUG_COMMANDS_MAX + 1] = {};
static int s_count = 0;

void handle_not_implemented(int id, const char*) { debug_reply_error(id, "not implemented"); }

int debug_commands_add(const DebugCommand* rows, int count) {
  int added = 0;
  for (int i = 0; rows && i < count && rows[i].name && s_count < DEBUG_COMMANDS_MAX; ++i) {
    if (debug_command_find(rows[i].name)) continue;
    DebugCommand& c = s_commands[s_count++];
    c = rows[i];
    if (!c.handler) c.handler = handle_not_implemented;
    ++added;
  }
  return added;
}

int debug_commands_bind(const DebugCommand* rows, int count) {
  int bound = 0;
  for (int i = 0; rows && i < count && rows[i].name; ++i) {
    DebugCommand* c = const_cast<DebugCommand*>(debug_command_find(rows[i].name));
    if (!c || !rows[i].handler) continue;
    c->handler = rows[i].handler;
    ++bound;
  }
  return bound;
}

int debug_command_count() { return s_count; }

const DebugCommand* debug_command_find(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < s_count; ++i)
    if (std::strcmp(s_commands[i].name, name) == 0) return &s_commands[i];
  return nullptr;
}
