// The debug server's command table: every command's name, the family it
// belongs to (one unit of diag/debug_server/ per family) and its handler.
// Handlers run on the emulation thread inside debug_server_poll with the
// request's "id" and its whole text, read their keys with json_get_int and
// json_get_str, and answer with debug_server_send_fmt / _send_line.
//
// A family whose unit is not built yet has its commands answer
// {"id":N,"ok":false,"error":"not implemented"}; building the family means
// replacing handle_not_implemented in its rows.
#pragma once

#include "diag/debug_server/debug_server.h"

struct DebugCommand {
  const char* name;
  const char* family;
  DebugCommandFn handler;
};

enum : int { DEBUG_COMMAND_COUNT = 371 };
// DEBUG_COMMAND_COUNT entries, then one whose name is null.
extern const DebugCommand s_commands[DEBUG_COMMAND_COUNT + 1];

// Exact, case-sensitive lookup; null when no command has the name.
const DebugCommand* debug_command_find(const char* name);

void handle_not_implemented(int id, const char* request);

// Execution control, frame history, snapshots and savestates.
void handle_ping(int id, const char* request);
void handle_frame(int id, const char* request);

// Presentation rings and frame performance.
void handle_nclip_stats(int id, const char* request);

// Render passes, renderer switches and dynamic resolution.
void handle_render_thread(int id, const char* request);

// Precision tracking and draw contexts.
void handle_ctx_draw(int id, const char* request);

// Mods, netplay, translation and game options.
void handle_game_options(int id, const char* request);

// Phase sampler.
void handle_phase_profile(int id, const char* request);
void handle_phase_hot(int id, const char* request);
void handle_idle_skip(int id, const char* request);
