// Codegen host, launcher wiring: the set-up self-check a start-up answers
// before anything else, the fill of the launcher's game information with
// the set-up, job and toolchain members, the BIOS and disc choice the
// launcher hands back, and the relaunch into the deferred helper (or the
// program) once the launcher has closed. Main thread, except the persist
// callbacks, which run on the launcher's thread that calls them.
#pragma once
#include <cstddef>
#include <string>

#include "codegen/codegen_host.h"
#include "launcher/api/vantro_c_api.h"

extern "C" {
// The launcher's disc writers: 1 once every file is stored, 0 when a write
// failed. A null BIOS leaves the BIOS choice as it is; an empty one means
// none. An empty disc changes nothing.
int host_persist_setup(void* ctx, const char* disc, const char* bios);
int host_persist_setup_discs(void* ctx, const char* const* discs, int count, const char* bios);
}

// "--setup-selfcheck" anywhere after the program name: prints the JSON
// object and ends the process (0 complete, 2 sources missing, 1 either
// error); otherwise returns.
void host_selfcheck_or_return(const KelvaneCodegenGameConfig* cfg, int argc, const char* const* argv);
void kelvane_codegen_host_forward_if_built(const KelvaneCodegenGameConfig* cfg, int argc, const char* const* argv);
// The object itself and the exit code it carries (for tests).
std::string host_selfcheck_json(const KelvaneCodegenGameConfig* cfg, int* exit_code);
// A JSON string literal: backslash, quote and every control byte escaped.
std::string host_json_string(const std::string& s);
// True when "overlay_cache = true" is the last overlay_cache line of the
// configuration text.
bool host_overlay_cache_configured(const std::string& text);

// Fills the launcher's record for one pass; nothing without a record or a
// configuration naming a build target and an executable.
void kelvane_codegen_host_apply(VantroCGameInfo* info, const KelvaneCodegenGameConfig* cfg);

// Records the disc and BIOS beside the programs and starts the helper the
// last job wrote (or `program` with "--launcher"), detached, in the
// project root. 0 once it runs (pid in *pid when given); 1 after a log line
// when nothing could be started.
int kelvane_codegen_host_relaunch(const char* disc, const char* program, int* pid);
