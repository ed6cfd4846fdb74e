// STAND-IN: the toolchain host is not built yet, so it is never configured
// and adds nothing to the game information (no setup run, no jobs, no disc
// writer). Weak, so its definition replaces this; delete the file then.
#include "launcher/launcher_neighbours.h"

extern "C" __attribute__((weak)) void psx_game_codegen_setup_apply(VantroCGameInfo*) {}
