// Mod texture banks: host-side 16-bit images a plugin defines once and the
// game's own Gouraud textured triangles draw from, selected by a bank id
// carried in the colour bytes the GPU ignores of a packet that lies in one
// of the plugin's texture-packet arenas. The GPU asks for every 9-word
// textured triangle it completes; the OpenGL renderer fetches the texels on
// first use. Main thread only, no locks.
#pragma once
#include <cstdint>

#include "mods/psx_mod_plugin.h"

// The bank id (1..65535) of a completed GP0 command at `address`, 0 when
// it is no bank packet.
int mod_texture_packet_bank(uint32_t address, const uint32_t* words, int word_count);
// 1 when the packet at `address` is followed by a valid precision block:
// three perspective values (0 < q <= 1) and x1, y1, x2, y2, x3, y3 relative
// to the drawing offset (-2048..2048). Values read before an invalid one
// stay written.
int mod_texture_packet_precision(uint32_t address, float* perspective, float* positions);
// The bank's texels (rows top to bottom, packed), defining it through the
// resolver when missing; null for an empty slot.
const uint16_t* mod_texture_bank_pixels(int id, uint32_t* width, uint32_t* height);
// semi_mode: -1 opaque, 0..3 semi-transparency modes.
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode);

// The packet arenas registered since the last boot are dropped and the
// GPU-DMA memory they came from freed (each boot's plugins allocate anew).
void mod_texture_banks_begin_boot();
// Bytes held by all banks (at most 256 MiB).
uint32_t mod_texture_bank_bytes();
// Tests only: every bank freed, no arena (as at a boot), no resolver,
// batching off.
void mod_texture_banks_reset_for_tests();
