// Widescreen decisions for interpreted code: the run-time code classifiers
// behind the executor's widescreen site substitutions (stub_interpreter.cpp).
//
// Translated code has its widescreen sites compiled in; code that runs in
// the interpreter (overlays, modified RAM) is recognised here instead: the
// backdrop-scroll computation (a multiply by the reciprocal of 10 applied to
// the camera halfword, whose quotient is added into two registers) and the
// screen-cull functions, each classification cached per instruction
// address, code generation and instruction word. The predicates and the
// substituted values are the GPU widescreen machinery's (gpu_ws.h).
//
// Only main RAM is classified: an instruction outside it (scratchpad, BIOS
// ROM, a mod arena) is never a site, and every window is clamped to RAM.
// Main thread only; the caches and the window are single static arrays.
#pragma once
#include <cstdint>

struct CPUState;

// Backdrop kind (0 none, 1, 2) of the instruction at physical `target`
// within the n words of RAM at physical `start` (n at most 264); *param
// gets its parameter. Leaves the words as the current window.
int psx_ws_backdrop_kind_at(uint32_t n, uint32_t start, uint32_t target, int32_t* param);
// Over the current window: the constant of `reg` just before word `index`,
// tracing back no further than word `lower` (1 with *value, 0 unproven),
// and whether `reg` there derives from the camera halfword.
int psx_ws_bd_constant(uint32_t index, uint32_t lower, uint32_t reg, int budget, uint32_t* value);
int psx_ws_bd_camera(uint32_t index, uint32_t lower, uint32_t reg, int steps);

// Cached classifications of the code around the instruction at guest `pc`.
int ws_cull_site(uint32_t pc);            // the function holds the screen-cull pattern
int ws_bltz_auto_cull_site(uint32_t pc);  // the BLTZ at pc is that pattern's cull test
// Backdrop kind of the instruction at pc (cached), *param its parameter.
int ws_backdrop_kind(uint32_t pc, int32_t* param);

// The backdrop rewrite of ADDI, ADDIU, ADDU and OR while the widescreen
// backdrop preload is on: 1 when pc is a backdrop site and the instruction
// was completed here, 0 to execute it normally.
int interp_ws_backdrop_rewrite(CPUState* cpu, uint32_t pc, uint32_t word);

// Whether the instruction at pc (its word `word`) is a widescreen site the
// executor must run: listed in a site table, or found by a classifier that
// is on (screen-cull tests, backdrop additions). 0 while widescreen has no
// work at interpreted instructions.
int interp_ws_site_at(uint32_t pc, uint32_t word);
// Whether a classifier that reads the code around an instruction is on:
// its answers then also change with the code generation.
int interp_ws_window_classifiers_on();
// Which site tables list a set-on-less-than word (membership only; the
// predicates still give the value).
enum : unsigned {
  INTERP_WS_SLT_SCALE = 1u,     // a scaled bound
  INTERP_WS_SLT_CONE = 2u,      // an aspect cone
  INTERP_WS_SLT_KEEP = 4u,      // a kept result
  INTERP_WS_SLT_SCREEN_X = 8u,  // a screen-x band
};
// interp_ws_site_at, remembered per instruction address, word and the
// generations the answer depends on: the executor asks it once per
// instruction while widescreen is on, and asks the predicates only where it
// says yes. *slt_kinds gets the INTERP_WS_SLT_* bits of the word, remembered
// with it, so a set-on-less-than site searches no table as it runs.
int interp_ws_site_cached(uint32_t pc, uint32_t word, unsigned* slt_kinds);
