// Host-side netplay helpers (see np_host_helpers.h).
#include "net/lobby/np_host_helpers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "mods/mod_netplay.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lobby_match_caps.h"
#include "mods/mod_netplay_commit.h"
#include "net/session/netplay_tables.h"
#include "net/transport/rnet_account.h"
#include "platform/plat_paths.h"

namespace fs = std::filesystem;

// Holds what a match needs from the host program in globals and derives answers from it on
// request. The game's config fills the disc expectation, which is later copied and narrowed for
// one disc. The match's mods are committed along one of four routes, chosen from the mod profile,
// content negotiation and the room's caps. The settled BIOS token kept here is also what the
// launch code tests before it lets a LAN guest start. Identity saving and account setup work
// through files, the first only once a settings path is set.
KelvaneV4::NetplayDiscExpect g_netplay_disc_expect;
std::map<std::string, std::string> g_disc_netplay_fps;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
char g_lnch_session_bios[16] = "";
uint32_t g_lnch_session_bios_crc = 0;
std::string g_lnch_settings_path;
extern bool g_netplay_content_negotiation;

// Both storing and looking up go through this, so folder, extension and case do not matter:
// discs/Game1.cue and GAME1.bin both give GAME1. Discs with equal stems share one entry.
static std::string upper_stem(const std::string& path) {
  std::string s = fs::path(path).stem().string();
  // The cast is needed because toupper is undefined for negative values, which a plain char above
  // 127 can be.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void ae_np_set_disc_expect(const KelvaneV4::GameConfig& cfg) {
  KelvaneV4::NetplayDiscExpect e;
  e.require_full_cue = cfg.require_cue;
  e.tracks = cfg.required_tracks;
  e.check_leadout = cfg.has_required_leadout_lba;
  e.leadout_lba = uint32_t(cfg.required_leadout_lba);
  e.toc_fingerprint = cfg.required_disc_fp;
  g_netplay_disc_expect = e;
  // Cleared so that fingerprints from an earlier config cannot answer for this one.
  g_disc_netplay_fps.clear();
  // Stops at the shorter list: with 3 fingerprints and 2 discs the third has no stem to be filed
  // under.
  for (size_t i = 0; i < cfg.required_disc_fps.size() && i < cfg.discs.size(); ++i)
    if (!cfg.required_disc_fps[i].empty())
      g_disc_netplay_fps[upper_stem(cfg.discs[i].string())] = cfg.required_disc_fps[i];
}

KelvaneV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path) {
  KelvaneV4::NetplayDiscExpect e = g_netplay_disc_expect;
  if (!g_disc_netplay_fps.empty()) {
    auto it = g_disc_netplay_fps.find(upper_stem(disc_path));
    // Only the fingerprint is replaced; tracks and lead-out still come from the general
    // expectation. A disc not in the map keeps the general fingerprint as well.
    if (it != g_disc_netplay_fps.end()) e.toc_fingerprint = it->second;
  }
  return e;
}

bool netplay_commit_mods(const std::string& disc, std::string* error) {
  if (psx_mod_netplay_profile()) {
    const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
    // The room's aspect wins over this machine's, so that peers with different displays commit the
    // same one.
    const int code = c->valid ? ae_np_aspect_code(c->aspect_num, c->aspect_den)
                              : ae_np_aspect_code(g_video_aspect_num, g_video_aspect_den);
    // When the profile turns the code down, aspect 0 is set in its place and the commit goes
    // ahead.
    if (!psx_mod_netplay_set_aspect(uint32_t(code))) psx_mod_netplay_set_aspect(0);
    return KelvaneV4::mod_runtime_commit_netplay(disc, error);
  }
  // Tested before the caps: without content negotiation they are not consulted on this route, even
  // when valid.
  if (!g_netplay_content_negotiation) return KelvaneV4::mod_runtime_commit_netplay_view(disc, error);
  const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
  if (c->valid) return KelvaneV4::mod_runtime_commit_netplay_caps(c, disc, error);
  return KelvaneV4::mod_runtime_commit_for_direct_netplay(disc, error);
}

void ae_np_set_session_bios_token(const char* token, uint32_t crc) {
  // Cleared before the check, so an unknown token leaves no BIOS settled instead of the previous
  // one. The checksum is kept for scph1001 alone and stays 0 for openbios.
  g_lnch_session_bios[0] = 0;
  g_lnch_session_bios_crc = 0;
  if (!token || (std::strcmp(token, "openbios") != 0 && std::strcmp(token, "scph1001") != 0)) return;
  std::snprintf(g_lnch_session_bios, sizeof g_lnch_session_bios, "%s", token);
  if (std::strcmp(token, "scph1001") == 0) g_lnch_session_bios_crc = crc;
}

void ae_np_log_settled_bios(const char* who) {
  if (!who) who = "";
  if (std::strcmp(g_lnch_session_bios, "scph1001") == 0 && g_lnch_session_bios_crc) {
    char name[32];
    netplay_bios_describe_crc(g_lnch_session_bios_crc, name, sizeof name);
    std::fprintf(stderr, "kelvane: %s settled session BIOS = %s (retail %s, crc %08x)\n", who, g_lnch_session_bios,
                 name, g_lnch_session_bios_crc);
    return;
  }
  std::fprintf(stderr, "kelvane: %s settled session BIOS = %s\n", who,
               g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios");
}

int netplay_hostport_addr(const char* text, PlatInetAddr* out) {
  if (!text || !out) return -1;
  // The last colon splits the text, so whatever precedes it, further colons included, belongs to
  // the host part.
  const char* colon = std::strrchr(text, ':');
  if (!colon) return -1;
  const std::string host(text, size_t(colon - text));
  const char* port_text = colon + 1;
  if (host.size() > 127 || !*port_text) return -1;
  unsigned long port = 0;
  for (const char* p = port_text; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    port = port * 10 + unsigned(*p - '0');
    // Checked after each digit, so a long run of digits cannot overflow: the value reaches 655359
    // at most before it is refused.
    if (port > 65535) return -1;
  }
  // Filled aside and copied out at the end, so a failing text leaves the caller's address
  // untouched.
  PlatInetAddr a = {};
  a.family = PLAT_AF_INET;
  // Port 7000 is 0x1B58 and becomes 0x581B, which lies in memory as the bytes 1B 58.
  a.port = uint16_t((port >> 8 & 0xFF) | (port & 0xFF) << 8);  // network order on this little-endian target
  if (host.empty() || host == "0.0.0.0") {
    a.addr = 0;
  } else if (!plat_inet_parse4(host.c_str(), &a.addr)) {
    PlatInetAddr r = {};
    if (plat_net_lookup4(host.c_str(), uint16_t(port), &r) != 0 || r.family != PLAT_AF_INET) return -1;
    a.addr = r.addr;
  }
  *out = a;
  return 0;
}

void ae_np_save_identity(const char* name, const char* url) {
  if (g_lnch_settings_path.empty()) return;
  // The whole file is loaded and written back, so settings other than these two keep their values.
  // A null or empty argument leaves its setting as stored.
  KelvaneV4::UserSettings s = KelvaneV4::load_user_settings(g_lnch_settings_path);
  if (s.parse_failed) return;  // the player's file is never replaced by one read as defaults
  // A name with a line break could not travel in a LAN message.
  if (name && *name && ae_np_lan_text_enterable(name)) {
    s.player_name = name;
    s.player_name_set = true;
  }
  if (url && *url) {
    s.lobby_url = url;
    s.lobby_url_set = true;
  }
  KelvaneV4::save_user_settings(g_lnch_settings_path, s);
}

int ae_np_exe_dir_path(const char* name, char* out, size_t size) {
  if (!name || !out || !size) return 0;
  const std::string p = plat_config_path(name);
  // The terminator counts too: a path of 511 characters fits a 512-byte buffer, one of 512 does
  // not.
  if (p.size() + 1 > size) return 0;
  std::memcpy(out, p.c_str(), p.size() + 1);
  return 1;
}

void lobby_account_sync(const char* url) {
  static std::string last;
  if (!url || !*url || last == url) return;
  char path[512];
  if (ae_np_exe_dir_path("netplay_secret", path, sizeof path)) rnet_account_set_secret_path(path);
  last = url;
  // The account gets at most 255 characters, while the full text is kept for comparing with the
  // next call. The secret's path is set first, so it is in place when the account starts.
  rnet_account_init(last.substr(0, 255).c_str());
}
