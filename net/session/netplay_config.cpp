// Netplay request layers: defaults, the environment and the command-line
// options. Ranges are not applied here: the start clamps every field, so
// each layer stores what it was given.
#include "net/session/netplay_config.h"

#include <cstdlib>
#include <cstring>

#include "net/session/session_neighbours.h"

namespace {

// Builds the request in layers: the defaults overwrite the whole record, then the environment and
// each option replace only the fields they name, so whichever layer is applied last wins. env_set
// treats an empty variable like an unset one, which keeps the earlier value. Number text is not
// checked: strtol and strtoul give 0 for text without leading digits, and that 0 is stored. The
// option table decides both which names belong to netplay and whether a value must come with them.
const char* env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// strncpy leaves a full buffer without a terminator, so the last byte is set by hand: a
// 70-character address keeps its first 63 in a 64-byte field. size must be at least 1.
void copy_text(char* dst, size_t size, const char* src) {
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = 0;
}

int32_t parse_int(const char* s) { return int32_t(std::strtol(s, nullptr, 10)); }
uint32_t parse_uint(const char* s) { return uint32_t(std::strtoul(s, nullptr, 10)); }

struct NetOption {
  const char* name;
  bool takes_value;
};

const NetOption kOptions[] = {
    {"--netplay", false},  {"--net-slot", true},  {"--net-input-player", true}, {"--net-bind", true},
    {"--net-peer", true},  {"--net-delay", true}, {"--net-session-id", true},
};

}  // namespace

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  // Also settles the fields not named below: slot 0, no peer, automatic transport and delay-sync.
  std::memset(cfg, 0, sizeof *cfg);
  cfg->slot_count = 2;
  cfg->input_player = -1;
  cfg->input_delay = 2;
  cfg->prediction = 4;
  cfg->session_id = 1;
  copy_text(cfg->bind, sizeof cfg->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  const char* v;
  // Tests the first character only, so "no" enables too. "0" leaves the field as it was rather
  // than clearing it.
  if ((v = env_set("PSX_NETPLAY")) && v[0] != '0') cfg->enabled = 1;
  if ((v = env_set("PSX_NET_SLOT"))) cfg->local_slot = parse_int(v);
  if ((v = env_set("PSX_NET_SLOTS"))) cfg->slot_count = parse_int(v);
  if ((v = env_set("PSX_NET_INPUT_PLAYER"))) cfg->input_player = parse_int(v);
  if ((v = env_set("PSX_NET_DELAY"))) cfg->input_delay = parse_int(v);
  if ((v = env_set("PSX_NET_PREDICTION"))) cfg->prediction = parse_int(v);
  if ((v = env_set("PSX_NET_SESSION_ID"))) cfg->session_id = parse_uint(v);
  if ((v = env_set("PSX_NET_BIND"))) copy_text(cfg->bind, sizeof cfg->bind, v);
  if ((v = env_set("PSX_NET_PEER"))) copy_text(cfg->peer, sizeof cfg->peer, v);
  // Matches all-lower or all-upper spellings; any other text keeps the transport already in the
  // record.
  if ((v = env_set("PSX_NET_TRANSPORT"))) {
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = PSX_NET_TRANSPORT_ICE;
    if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = PSX_NET_TRANSPORT_LAN;
  }
  if ((v = env_set("PSX_NET_FORCE_TURN")) && v[0] != '0') cfg->force_turn = 1;
  if ((v = env_set("PSX_NET_MODE"))) {
    if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->rollback = 1;
    if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->rollback = 0;
  }
  if ((v = env_set("PSX_NET_GUEST_MEMCARD"))) cfg->guest_memcard = v[0] != '0';
  if ((v = env_set("PSX_NET_HOST_SPECTATES"))) cfg->host_spectates = v[0] != '0';
  // Must stay last, so that it also overrides a rollback request just read from PSX_NET_MODE.
  if (!psx_mod_netplay_rollback_supported()) cfg->rollback = 0;
}

int psx_netplay_option_takes_value(const char* name, int* takes_value) {
  if (!name) return 0;
  for (const NetOption& o : kOptions) {
    if (std::strcmp(name, o.name)) continue;
    if (takes_value) *takes_value = o.takes_value;
    return 1;
  }
  return 0;
}

int psx_netplay_apply_option(PsxNetplayConfig* cfg, const char* name, const char* value) {
  int takes_value = 0;
  if (!cfg || !psx_netplay_option_takes_value(name, &takes_value)) return 0;
  // Returns before enabled is set, so an option without its value is recognised yet changes
  // nothing.
  if (takes_value && !value) return 1;
  // Any complete netplay option implies the session; "--netplay" itself matches no branch below
  // and does just this.
  cfg->enabled = 1;
  if (!std::strcmp(name, "--net-slot")) cfg->local_slot = parse_int(value);
  else if (!std::strcmp(name, "--net-input-player")) cfg->input_player = parse_int(value);
  else if (!std::strcmp(name, "--net-bind")) copy_text(cfg->bind, sizeof cfg->bind, value);
  else if (!std::strcmp(name, "--net-peer")) copy_text(cfg->peer, sizeof cfg->peer, value);
  else if (!std::strcmp(name, "--net-delay")) cfg->input_delay = parse_int(value);
  else if (!std::strcmp(name, "--net-session-id")) cfg->session_id = parse_uint(value);
  return 1;
}
