// What the session's own units read of it: its kind-1 pack and the VRAM
// the hooks read. Outside textures/ only hd_textures.h is included.
#pragma once
#include <cstdint>

struct HdTexturePack;

// Null without a session or without a kind-1 pack.
HdTexturePack* hd_textures_session_kind1();
// Null while no VRAM is bound.
const uint16_t* hd_textures_bound_vram();
