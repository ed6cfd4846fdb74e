// The game's codegen configuration and the start-up's entries into the
// codegen host (see codegen_game.cpp).
#pragma once
#include "codegen/codegen_host.h"
#include "launcher/api/vantro_c_api.h"

extern const KelvaneCodegenGameConfig kCodegenConfig;

// First thing of start-up: answers "--setup-selfcheck" and exits, or returns.
void psx_game_codegen_forward_if_built(int argc, const char* const* argv);
// After the host filled the game information, before the launcher window.
extern "C" void psx_game_codegen_setup_apply(VantroCGameInfo* info);
// The launcher closed asking for a relaunch after a rebuild or optimise
// job: records the disc and BIOS, starts the helper (or the program) and
// ends the process, 0 when something started, else 1.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc);
// Where the relaunch learns the program to start (the launcher's choice, 1
// when it named one); the host sets it at start-up. Without it the relaunch
// names none.
typedef int (*PsxRelaunchProgram)(char* buf, size_t size);
void psx_game_codegen_set_relaunch_program(PsxRelaunchProgram fn);
[[noreturn]] void kelvane_codegen_host_relaunch_or_exit(const char* disc);
