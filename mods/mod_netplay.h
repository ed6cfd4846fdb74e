// The title's trusted netplay profile and the identities a match agrees on.
// Every other part of the program asks these queries instead of reading the
// record; without a registered profile each answers as if nothing were
// restricted. Main thread only (registration happens before main).
#pragma once
#include <cstdint>

#include "mods/psx_mod_plugin.h"

const PSXModNetplayProfile* psx_mod_netplay_profile();
// The profile's version, or `fallback` without a profile.
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_rollback_supported();
// Forbidden only while the profile governs a match.
int psx_mod_netplay_savestates_supported();
// Switches on only with a registered profile.
void psx_mod_netplay_set_active(int on);
int psx_mod_netplay_is_active();
// `base` mixed with an FNV-1a hash of the version (and the aspect, when the
// profile allows aspects); `base` without a profile.
uint32_t psx_mod_netplay_session_id(uint32_t base);
// "" clears; otherwise 64 hexadecimal digits, stored lowercase, only for a
// profile that names a settings package.
int psx_mod_netplay_set_options_identity(const char* text);
// `base` is null, "" or 64 hexadecimal digits; `out` (at least 65 bytes)
// gets the base in lowercase without a profile, else the SHA-256 of the
// profile's terms. 1 written, 0 refused.
int psx_mod_netplay_content_identity(const char* base, char* out, unsigned long out_size);
// Aspect numbers: 0 4:3, 1 16:9, 2 21:9; only ones the profile allows.
int psx_mod_netplay_set_aspect(uint32_t aspect);
uint32_t psx_mod_netplay_aspect();
int psx_mod_netplay_has_state_digest();
uint32_t psx_mod_netplay_state_digest();
int psx_mod_netplay_requires_texture_banks();
// Renderer kind 1 is the OpenGL renderer, the only one that draws banks.
int psx_mod_netplay_renderer_allowed(int renderer_kind);

// Tests only: no profile, as at start.
void psx_mod_netplay_reset_for_tests();
