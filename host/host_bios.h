// What start-up prepares of the guest machine core's optional services: the
// BIOS module of a player's BIOS image (built at the first start, loaded
// from the cache after) and the vsync-query shortcut's configuration from
// game.toml.
#pragma once
#include <string>

#include "config/config_types.h"

struct PsxBiosBackend;

// The backend of the BIOS image at `bios` (its module built first when
// needed, progress on the terminal), or null, with the reason printed, when
// the image cannot be used and the built-in boot runs instead. `root` is
// the program's folder (the toolchain beside it, the cache under it).
// With `progress`, the steps go to it (fraction 0..1, a text) instead of
// the terminal, and a failure's reason into *why.
typedef void (*HostBiosProgressFn)(void* ctx, float fraction, const char* text);
const PsxBiosBackend* host_bios_prepare(const std::string& bios, const std::string& root,
                                        HostBiosProgressFn progress = nullptr, void* ctx = nullptr,
                                        std::string* why = nullptr);
// Whether `bios` can be a console BIOS image at all: a readable regular
// file of at least 512 KiB. False with the player's explanation in *why.
bool host_bios_check(const std::string& bios, std::string* why);
// The backend and ROM image every boot uses: the module prepared last, or
// the built-in boot (and no ROM image).
const PsxBiosBackend* host_bios_backend();
const char* host_bios_rom_path();

// [load_accel.vsync_query]: the polling sites always; the routine's five
// addresses and event_horizon_any when the game gives them.
void host_apply_load_accel(const KelvaneV4::GameConfig& cfg);
