// Start-up's part of the lobby (see host_lobby.h).
#include "host/host_lobby.h"

#include <filesystem>

#include "host/host_launcher.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_commit.h"
#include "net/lobby/match_caps.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/np_host_helpers.h"
#include "platform/plat_paths.h"

extern bool g_netplay_content_negotiation;

std::string resolve_bios_path(const char* configured, const char*) {
  if (!configured || !*configured) return {};
  const std::filesystem::path p(configured);
  if (p.is_absolute()) return p.string();
  const char* dir = plat_config_dir();
  return dir && *dir ? (std::filesystem::path(dir) / p).string() : p.string();
}

std::string discover_retail_bios_near(const char*) { return {}; }

static std::string cached_path(const char*, const char* name) { return read_cached_path(name); }

// game.toml's [runtime] openbios: the game runs on the built-in open BIOS.
static bool s_openbios_allowed = true;
static bool openbios_allowed() { return s_openbios_allowed; }

void host_lobby_configure(const KelvaneV4::GameConfig& cfg, const char* argv0) {
  static const AeNpHostPaths paths = {resolve_bios_path, cached_path, discover_retail_bios_near, openbios_allowed};
  s_openbios_allowed = cfg.runtime.openbios;
  ae_np_set_host_paths(&paths, argv0);
  g_netplay_content_negotiation = cfg.content_negotiation;
  // A title whose profile shares settings always negotiates them.
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  KelvaneV4::mod_runtime_set_netplay_content_negotiation(cfg.content_negotiation ||
                                                         (profile && profile->settings_package));
  KelvaneV4::mod_runtime_set_match_caps_source(psx_lobby_match_caps);
  ae_np_set_disc_expect(cfg);
  g_lnch_settings_path = plat_config_path("settings.toml");
}

void host_lobby_after_match() {
  ae_np_lan_modify([](AeLanLobbyState& st) {
    st.started = false;
    return true;
  });
}
