// Start-up's part of the lobby (see host_lobby.h).
#include "host/host_lobby.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/host_launcher.h"
#include "host/host_netplay.h"
#include "launcher/launcher_neighbours.h"
#include "mods/mod_netplay.h"
#include "mods/mod_netplay_commit.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lan_transport.h"
#include "config/user_settings.h"
#include "net/lobby/lobby_client.h"
#include "net/transport/rnet_account.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/np_host_helpers.h"
#include "net/lobby/lobby_steps.h"
#include "net/lobby/np_connectivity.h"
#include "net/lobby/np_launch.h"
#include "net/lobby/np_room_ops.h"
#include "net/session/session_neighbours.h"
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
  static const AeNpHostPaths paths = {resolve_bios_path, cached_path, discover_retail_bios_near, openbios_allowed,
                                      ae_disc_verify};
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
  // The player's name and lobby server; PSX_NET_LOBBY_URL still wins over
  // the server.
  const KelvaneV4::UserSettings us = KelvaneV4::load_user_settings(g_lnch_settings_path);
  if (!us.parse_failed)
    ae_np_start_identity(us.player_name_set ? us.player_name.c_str() : "",
                         us.lobby_url_set ? us.lobby_url.c_str() : "");
  // A lobby with its own certificate authority: the account's HTTPS trusts
  // it as the wss:// connection does.
  if (const char* ca = std::getenv("PSX_NET_LOBBY_CA_FILE"); ca && *ca) rnet_account_set_ca_file(ca);
  g_lobby_ice_built_in = psx_lobby_ice_available() != 0;
  np_set_address_echo(!us.parse_failed && us.address_echo_set ? us.address_echo.c_str() : "");
}

void host_lobby_match_started() {
  // The start is taken: the launcher must not take it a second time.
  psx_lobby_clear_launch_pending();
}

void host_lobby_after_match() {
  if (const char* why = host_netplay_exit_text(); why && *why) {
    psx_lobby_set_last_error(why);
    ae_np_set_last_error(why);
  }
  host_netplay_clear_exit_text();
  psx_lobby_clear_launch_pending();
  psx_lobby_resume_waiting_room_rtt();
  if (psx_lobby_room_from_automatch()) {
    std::fprintf(stderr, "kelvane: leaving the automatch room (no host to rematch with)\n");
    psx_lobby_leave();
  }
  // A start held from before the match is spent.
  ae_np_forget_held_launch();
  ae_np_lan_modify([](AeLanLobbyState& st) {
    st.started = false;
    return true;
  });
  if (!g_lnch_hosting_lan && !g_lnch_joined_lan) return;
  if (g_lnch_joined_lan) {
    // The next start is the host's START again, not this match's token.
    ae_np_set_session_bios_token("", 0);
    return;
  }
  AeLanLobbyState st;
  if (!ae_np_read_lan_state(st) || st.host_endpoint.empty()) return;
  if (!ae_np_lan_udp_ensure(true, ae_np_lan_endpoint_port(st.host_endpoint.c_str()))) {
    std::fprintf(stderr, "kelvane: the LAN room's port %d cannot be opened again\n",
                 ae_np_lan_endpoint_port(st.host_endpoint.c_str()));
    return;
  }
  if (ae_np_read_lan_state(st)) ae_np_lan_send_update_to_peers(st);
}
