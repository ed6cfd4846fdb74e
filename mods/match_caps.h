// The match settings every player of a room shares (`PsxLobbyMatchCaps`)
// and the mod packages a match runs with (`PsxLobbyModPkg`, `PsxLobbyModOffer`):
// flat records copied by value, which the lobby fills (net/lobby/
// lobby_match_caps.h reads and writes their wire forms) and the mod runtime
// commits. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int PSX_LOBBY_MODS_MAX = 12;

struct PsxLobbyModPkg {
  char id[96];
  char ver[32];
  char name[64];
  char feats[384];
  int32_t builtin;
  uint32_t size;
};

struct PsxLobbyMatchCaps {
  int32_t valid;
  int32_t aspect_num;
  int32_t aspect_den;
  int32_t turbo_loads;
  int32_t bios_hle;
  int32_t fast_boot;
  int32_t auto_skip_fmv;
  int32_t input_delay;
  int32_t input_prediction;
  int32_t force_input_relay;
  int32_t relay_host;
  int32_t relay_via_ice;
  int32_t force_turn;
  int32_t rollback;
  int32_t multitap_analog;
  int32_t guest_memcard;
  int32_t guest_memcard_active;
  char language[16];
  char session_bios[16];
  uint32_t session_bios_crc;
  char mod_plan_fp[72];
  int32_t mod_count;
  PsxLobbyModPkg mods[PSX_LOBBY_MODS_MAX];
};

struct PsxLobbyModOffer {
  int32_t valid;
  int32_t count;
  PsxLobbyModPkg pkgs[PSX_LOBBY_MODS_MAX];
};
