// Our drawing program (guest/programs/dctx/draw_scene.S) as a draw copy:
// its functions written by hand to the draw-copy contract, and a draw
// table whose rows and code ranges come from the program's symbol map.
// Also what a machine needs to run it in a context: the program loaded
// into main RAM with its text registered as the compiled image, the A0
// vector and dispatcher in low RAM, and a 512 KiB BIOS ROM image of ours
// holding the memcpy, memset and rand code at the table's handlers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/gte/psx_exec_ctx.h"

struct SceneSyms {
  uint32_t frame, frame_r[7], frame_loop, frame_send, frame_end;
  uint32_t clear_ot, clear_ot_end, tri, tri_cull, tri_done, tri_end, send, send_end;
  uint32_t verts, palette, colors, flags, random, ot, prims;
  uint32_t text_lo, text_hi;  // the program's code as loaded
};

// Where our ROM image keeps the three functions, and their code.
enum : uint32_t { SCENE_ROM_MEMCPY = 0xBFC01000u, SCENE_ROM_MEMSET = 0xBFC01100u, SCENE_ROM_RAND = 0xBFC01200u };
extern const uint32_t k_scene_rom_memcpy[11];
extern const uint32_t k_scene_rom_memset[9];
extern const uint32_t k_scene_rom_rand[11];

// Reads the symbols; false when the symbol file is missing or incomplete.
bool scene_syms_load(SceneSyms* out);
// The program's payload as the packer wrote it (load address, bytes).
bool scene_exe_payload(uint32_t* load, std::vector<uint8_t>* bytes);
// 512 KiB: zeros with the three functions at their addresses.
std::vector<uint8_t> scene_rom_image();
// The program already in a RAM array (loaded by the machine): its symbols
// and its text registered as the compiled image.
bool scene_note_program(const uint8_t* ram, uint32_t ram_mask, SceneSyms* syms);
// Into a RAM array (the main machine's, 2 MiB): the program, the A0
// vector at 0xA0, the dispatcher at 0x2A80 and the A0 table at 0x200
// pointing at the ROM's functions.
bool scene_load_ram(uint8_t* ram, uint32_t ram_mask, SceneSyms* syms);
// The draw table of the program (static storage), registered.
void scene_register_draw_table(const SceneSyms& syms);
const PsxDctxTable* scene_draw_table();
