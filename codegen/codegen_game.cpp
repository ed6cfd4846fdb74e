// The game's own codegen configuration and the three entries through which
// the program's start-up reaches the codegen host: the set-up self-check
// (before anything else of start-up), the fill of the launcher's game
// information (each launcher pass), and the relaunch once the launcher
// closed asking for one (never returns).
#include "codegen/codegen_game.h"

#include <cstdio>
#include <cstdlib>

#include "codegen/codegen_host_setup.h"

const KelvaneCodegenGameConfig kCodegenConfig = {
    "Zephrun",
    "ZEPHRUNPORT_PROJECT_ROOT",
    "ZEPHRUNPORT_BUILD_DIR",
    "ZEPHRUNPORT_FORCE_SETUP",
    "kelvane/kelvane_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS_099.99_dispatch.c",
    "build-release",
    "psx-runtime",
    "kx-runtime",
    "Uses your legal disc with the local kelvane SDK to generate BIOS + game C, then cmake --build. The product lives "
    "under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local kelvane SDK to generate BIOS + game C, then quits and rebuilds via a helper. "
    "Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local kelvane SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

void psx_game_codegen_forward_if_built(int argc, const char* const* argv) {
  kelvane_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

extern "C" void psx_game_codegen_setup_apply(VantroCGameInfo* info) { kelvane_codegen_host_apply(info, &kCodegenConfig); }

static PsxRelaunchProgram s_relaunch_program = nullptr;

void psx_game_codegen_set_relaunch_program(PsxRelaunchProgram fn) { s_relaunch_program = fn; }

void kelvane_codegen_host_relaunch_or_exit(const char* disc) {
  char program[512] = "";
  if (s_relaunch_program) s_relaunch_program(program, sizeof program);
  const int code = kelvane_codegen_host_relaunch(disc, program, nullptr);
  std::fflush(nullptr);
  std::exit(code);
}

void psx_game_codegen_relaunch_or_exit(const char* disc) { kelvane_codegen_host_relaunch_or_exit(disc); }
