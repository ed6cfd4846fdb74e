// What save states call in subsystems that land separately: the mod arenas'
// snapshot (the guest machine core's mod memory) and the host's follow-up
// after a load. Until an owner lands, its weak stand-in answers (see the
// *_standin.cpp files here); the owner's strong definition replaces it.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- mod memory -------------------------------------------------------------------
// 0 when neither mod arena is in use, else 16 plus the used bytes of both.
uint32_t psx_mod_memory_snapshot_bytes();
// A 16-byte header {1, 0x800000, mod-memory used, GPU-DMA used} and both
// arenas' used bytes.
void psx_mod_memory_snapshot_write(uint8_t* buffer);
// Non-zero when the header matches the current used sizes and len is 16
// plus their sum.
int psx_mod_memory_snapshot_validate(const uint8_t* buffer, size_t len);
int psx_mod_memory_snapshot_read(const uint8_t* buffer, size_t len);
// 0 without mod arenas, else a value that changes with either used size.
uint32_t psx_mod_memory_layout_cookie();

// ---- host -------------------------------------------------------------------------------
// After any state load, before the guest resumes: presentation and pacing
// start over from the restored machine.
void psx_frontend_on_savestate_loaded();
