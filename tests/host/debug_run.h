// The debug server beside an in-process run of the program's machine (the
// whole-archive tests): the server started with its token file in the
// test's folder, request lines carrying its token, and a disc booted
// headless with the test's own vblank callback until the run ends.
#pragma once
#include <filesystem>
#include <string>

struct CPUState;

// Starts the server on a free port (XDG_RUNTIME_DIR inside dir); the port,
// 0 when it did not start.
int debug_run_server(const std::filesystem::path& dir);
// A request line (with its line feed) for `json`, an object without a token.
std::string debug_run_line(const std::string& json);
// Boots `disc` into cpu, headless, with on_vblank as the GPU's vblank
// callback (it calls sdl_vblank_present and, to end the run, sets the
// host frame's exit), and runs the scheduler until the run ends. "" or
// what failed.
std::string debug_run_disc(CPUState* cpu, const std::string& disc, void (*on_vblank)());
