// The Netplay screen: the player's name and connection, hosting and joining
// a room, the room browser, and in a room the seats, swaps, ready and start,
// the host's tuning and the room chat; a started match is handed to the
// host as the settings' launch record. Every operation is a call into the
// host's netplay table; the screen keeps only its text fields and a few
// flags, and every empty slot hides the control that would call it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/kxl_app.h"
#include "launcher/kxl_netplay.h"
#include "launcher/kxl_overlay.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"
#include "launcher/api/vantro_netplay_api.h"
#include "runtime/core/psx_env.h"

namespace kxl {

namespace {

struct Why {
  const char* code;
  const char* text;
};
const Why kWhy[] = {
    {"login_required", "This server only accepts signed-in players (Discord). Sign in to host, join or see rooms"},
    {"need_account", "Sign in to use this"},
    {"relay_unavailable",
     "The server could not start the match: it cannot relay a room with spectators seated, or a guest could not "
     "reach the host"},
    {"need_players", "Waiting for another player"},
    {"missing_endpoints", "The players could not reach each other"},
    {"ice_not_connected", "The players could not reach each other"},
    {"not_host", "Only the host can start"},
    {"bad_password", "Wrong password"},
    {"lobby_full", "That room is full"},
};
const char* const kScope[] = {"All", "LAN", "Online"};
const char* const kSeats[] = {"2 players", "3 players", "4 players"};

// An entry answering a flag: false when the slot is empty.
template <class F>
bool ask(const VantroCNetplayCallbacks* np, F slot) {
  return slot && slot(np->ctx) != 0;
}

}  // namespace

std::string lobby_error_text(const char* code) {
  for (const Why& w : kWhy)
    if (std::strcmp(w.code, code) == 0) return tr(w.text);
  return code;
}

// The bind text of a host or join: "0.0.0.0:<port>" from KXL_HOST_PORT when
// it names a port, else empty (the host picks). Anything else in the
// variable is refused rather than pasted into the address.
std::string netplay_bind_text() {
  const char* v = std::getenv("KXL_HOST_PORT");
  if (!v) return "";
  long port = 0;
  bool ok = *v != 0 && std::strlen(v) <= 5;
  for (const char* p = v; ok && *p; ++p) ok = *p >= '0' && *p <= '9';
  if (ok) port = std::strtol(v, nullptr, 10);
  if (!ok || port < 1 || port > 65535) {
    std::fprintf(stderr, "kxl: KXL_HOST_PORT is not a port (1..65535); the host picks one\n");
    return "";
  }
  return "0.0.0.0:" + std::to_string(port);
}

void App::draw_netplay() {
  screen_title(tr("Netplay"));
  const VantroCNetplayCallbacks* np = game && game->netplay_available ? game->netplay : nullptr;
  if (!np) {
    ImGui::TextDisabled("%s", "Netplay is not available in this build.");
    return;
  }
  const Theme& th = *theme();
  // The room and quick match carry the picked disc's identity: name it each
  // frame, so a disc changed on another screen is what the next request sends.
  if (np->session_disc_set) {
    char fp[sizeof discs[0].verify.fingerprint] = "";
    if (!discs.empty() && discs[0].verified && discs[0].verify.level != 3)
      std::snprintf(fp, sizeof fp, "%.*s", int(sizeof fp - 1), discs[0].verify.fingerprint);
    np->session_disc_set(np->ctx, primary_disc().c_str(), fp);
  }
  static bool once = false;
  static int last_frame = -2, auto_frames = 0;
  if (!once) {
    once = true;
    netplay_load_blocks(*this);
  }
  const int now_frame = ImGui::GetFrameCount();
  const bool check = now_frame - last_frame > 1 ? (auto_frames = 599, true) : auto_frames > 0 ? (--auto_frames, true) : false;
  last_frame = now_frame;
  if (check) {
    if (ask(np, np->connected) || ask(np, np->connecting)) {
      auto_frames = 0;
    } else if (np->account_state && np->account_state(np->ctx) == 2 && np->connect) {
      if (np->set_player_name) np->set_player_name(np->ctx, settings->netplay_name);
      np->connect(np->ctx);
      auto_frames = 0;
    }
  }
  netplay_draw_modals(*this);

  auto report_failure = [&](const char* message) {
    const char* code = np->last_error ? np->last_error(np->ctx) : nullptr;
    if (code && *code) {
      if (std::strcmp(code, "login_required") == 0) np_login_required = true;
      np_status = std::string(message) + ": " + lobby_error_text(code);
      if (np->clear_last_error) np->clear_last_error(np->ctx);
    } else {
      np_status = message;
    }
    // In the log too: a script or a player's report then shows why a
    // press did nothing.
    std::printf("kelvane: netplay: %s\n", np_status.c_str());
    std::fflush(stdout);  // beside the script's lines, not at exit
  };
  if (const char* code = np->last_error ? np->last_error(np->ctx) : nullptr; code && *code) {
    if (std::strcmp(code, "login_required") == 0) np_login_required = true;
    np_status = lobby_error_text(code);
    if (np->clear_last_error) np->clear_last_error(np->ctx);
  }

  // ---- you ----
  section("You");
  // Narrower in a small window, so the state and Connect beside it stay on screen.
  ImGui::SetNextItemWidth(std::min(320.0f, ImGui::GetContentRegionAvail().x * 0.45f));
  if (ImGui::InputTextWithHint("##name", "Racer", settings->netplay_name, sizeof settings->netplay_name)) {
    // One value with the System page's player name; the callback keeps it.
    std::memcpy(settings->player_name, settings->netplay_name, sizeof settings->player_name);
    if (np->set_player_name) np->set_player_name(np->ctx, settings->netplay_name);
  }
  script_mark(tr("Player name"));
  ImGui::SameLine(0, 24);
  const bool online = ask(np, np->connected);
  if (online) {
    chip("Online", th.ok);
  } else if (ask(np, np->connecting)) {
    chip("Connecting...", th.warn);
  } else {
    chip("Offline", th.text_dim);
    ImGui::SameLine();
    if (button("Connect") && np->connect) {
      if (np->set_player_name) np->set_player_name(np->ctx, settings->netplay_name);
      if (np->connect(np->ctx) >= 0)
        np_status.clear();
      else
        report_failure("Connect failed");
    }
  }
  if (np->account_state && np->account_login_begin) {
    const int s = np->account_state(np->ctx);
    if (s == 2) {
      if (np_login_required) {
        np_login_required = false;
        np_status.clear();
        if (!ask(np, np->connected) && np->connect) np->connect(np->ctx);
      }
    } else if (np_login_required) {
      if (s == 1) {
        ImGui::TextColored(th.warn, "%s", tr("Finish signing in in your browser..."));
      } else {
        if (big_button(tr("Sign in with Discord"), ImVec2(260, 44))) np->account_login_begin(np->ctx);
        script_mark("signin");
        if (s == 3 && np->account_error) ImGui::TextColored(th.bad, "%s", np->account_error(np->ctx));
      }
    } else if (!shown("netplay.account") && s == 1) {
      ImGui::TextColored(th.warn, "%s", tr("Finish signing in in your browser..."));
    }
  }
  if (!np_status.empty()) {
    ImGui::TextColored(th.warn, "%s", np_status.c_str());
    script_mark(np_status.c_str());
  }

  if (ask(np, np->in_lobby))
    draw_netplay_lobby(report_failure);
  else
    draw_netplay_outside(online, report_failure);
}

void App::draw_netplay_lobby(const std::function<void(const char*)>& report_failure) {
  const VantroCNetplayCallbacks* np = game->netplay;
  const Theme& th = *theme();
  const bool host = ask(np, np->is_host);
  const int n = np->lobby_max_slots ? std::max(2, np->lobby_max_slots(np->ctx)) : std::clamp(game->players, 2, 4);
  section(host ? "Your lobby" : "Lobby");
  VantroCNetplayMember seats[9] = {};
  bool taken[9] = {};
  const int count = np->member_count && np->member_get ? np->member_count(np->ctx) : 0;
  for (int i = 0; i < count; ++i) {
    VantroCNetplayMember m = {};
    if (np->member_get(np->ctx, i, &m) && m.seat >= 0 && m.seat <= 8 && !m.spectator) {
      seats[m.seat] = m;
      taken[m.seat] = true;
    }
  }
  const int tiles = std::min(n, 9);
  const float w = (ImGui::GetContentRegionAvail().x - (10.0f * tiles - 10)) / tiles;
  // Children of this UI library do not grow to their content: the tiles
  // get the height of their tallest form (number, name, chip and two
  // buttons; the latency shares the chip's line height).
  const float tile_h = 1.3f * th.font_px + 4 * ImGui::GetFrameHeightWithSpacing() + 2 * ImGui::GetStyle().WindowPadding.y;
  int occupied = 0, ready = 0;
  for (int s = 0; s < tiles; ++s) {
    if (s) ImGui::SameLine(0, 10);
    ImGui::PushID(s);
    ImGui::BeginChild("##seat", ImVec2(w, tile_h), true);
    if (th.heading_font) ImGui::PushFont(th.heading_font);
    ImGui::SetWindowFontScale(1.3f * th.font_px / ImGui::GetFontSize() * ImGui::GetIO().FontGlobalScale);
    ImGui::TextColored(th.accent, "P%d", s + 1);
    ImGui::SetWindowFontScale(1.0f);
    if (th.heading_font) ImGui::PopFont();
    if (taken[s]) {
      const VantroCNetplayMember& m = seats[s];
      ++occupied;
      ready += m.ready != 0;
      if (m.country[0])
        ImGui::Text("%s [%.4s]", m.name, m.country);
      else
        ImGui::TextUnformatted(m.name);
      script_mark(("seat:" + std::string(m.name)).c_str());
      // Which tile a player sits in, for scripts that follow a seat change.
      script_mark(("P" + std::to_string(s + 1) + ":" + m.name).c_str());
      netplay_player_menu(*this, m.name, m.account);
      if (m.mod_report && (m.mod_missing || m.mod_conflict))
        ImGui::TextColored(th.warn, "%s", m.mod_note[0] ? m.mod_note : tr("missing mods"));
      if (m.is_host)
        chip("Host", th.accent2);
      else if (m.ready)
        chip("Ready", th.ok);
      else
        chip("Not ready", th.text_dim);
      if (m.ping_ms > 0) ImGui::TextDisabled("%d ms", m.ping_ms);
      if (host && !m.is_self && np->kick_member && small_button("Kick")) np->kick_member(np->ctx, s);
      if (host && np->move_member && s + 1 < n && s + 1 < 9 && !taken[s + 1] && small_button(tr("Move down")))
        np->move_member(np->ctx, s, s + 1);
      if (!m.is_self && np->seat_swap_request && shown("netplay.seat_swap")) {
        if (!host) ImGui::SameLine();
        if (small_button("Swap seats") && np->seat_swap_request(np->ctx, s) < 0) report_failure("Swap not possible");
      }
    } else {
      ImGui::TextDisabled("%s", "Open seat");
      if (np->seat_move_self && small_button("Sit here")) np->seat_move_self(np->ctx, s);
    }
    ImGui::EndChild();
    ImGui::PopID();
  }
  if (np->seat_swap_incoming) {
    char name[64] = "";
    int from = -1;
    const bool asked = np->seat_swap_incoming(np->ctx, name, sizeof name, &from) != 0;
    // A question that has just come is scrolled into view once: the player
    // may be down at the chat, where the prompt by the seats cannot be seen.
    if (asked && !np_swap_question_shown) ImGui::SetScrollHereY(0.25f);
    np_swap_question_shown = asked;
    if (asked) {
      ImGui::TextColored(th.accent, "%s wants to swap with you (P%d)", name[0] ? name : "A player", from + 1);
      ImGui::SameLine();
      if (small_button("Accept") && np->seat_swap_respond) np->seat_swap_respond(np->ctx, 1);
      ImGui::SameLine();
      if (small_button("Decline") && np->seat_swap_respond) np->seat_swap_respond(np->ctx, 0);
    } else if (const int out = np->seat_swap_outgoing ? np->seat_swap_outgoing(np->ctx) : 0; out != 0) {
      // A pending request shows until its answer comes; the answer shows
      // until the player has read it (OK), so an accepted swap does not
      // read as still waiting.
      const char* text = out == 2    ? "The seats were swapped."
                         : out == -1 ? "The swap was declined."
                                     : "Swap requested, waiting for an answer...";
      ImGui::TextDisabled("%s", text);
      script_mark(text);
      ImGui::SameLine();
      if (small_button(out == 1 ? "Cancel" : "OK") && np->seat_swap_clear) np->seat_swap_clear(np->ctx);
    }
  }
  ImGui::Dummy(ImVec2(0, 8));

  if (host && np->request_start) {
    // Start needs the media (in the menu: the running game's) and either
    // the host's word that all are ready or two seated players who all are.
    const bool can = (mode != 0 || media_ready()) && (ask(np, np->all_ready) || (occupied >= 2 && ready == occupied));
    // Scripts wait for this before they press Start: a guest back from a
    // match is seated before its ready word arrives.
    if (can) script_mark("start:enabled");
    ImGui::BeginDisabled(!can);
    if (big_button("Start race", ImVec2(200, 52), true) && np->request_start(np->ctx, settings) < 0)
      report_failure("Start failed");
    ImGui::EndDisabled();
    ImGui::SameLine();
  } else if (!host && np->set_ready) {
    const bool r = ask(np, np->local_ready);
    if (big_button(r ? "Ready!" : "Ready up", ImVec2(200, 52), r)) np->set_ready(np->ctx, r ? 0 : 1);
    ImGui::SameLine();
  }
  if (button("Leave", ImVec2(120, 52)) && np->leave) np->leave(np->ctx);
  if (!np_status.empty()) ImGui::TextColored(th.warn, "%s", np_status.c_str());
  if (host && np->input_delay_get && np->input_delay_set) {
    int d = np->input_delay_get(np->ctx);
    if (row_slider("Input delay", &d, 0, 8, "%d frames")) np->input_delay_set(np->ctx, d);
  }
  if (host && np->rollback_get && np->rollback_set) {
    int r = np->rollback_get(np->ctx);
    if (row_toggle("Rollback", &r)) np->rollback_set(np->ctx, r);
  }
  netplay_draw_lobby_extras(*this, host);

  if (shown("netplay.chat") && np->chat_count && np->chat_get) {
    section("Chat");
    ImGui::BeginChild("##chat", ImVec2(0, 140), true);
    const int lines = np->chat_count(np->ctx);
    for (int i = std::max(0, lines - 50); i < lines; ++i) {
      VantroCNetplayChatMessage c = {};
      if (!np->chat_get(np->ctx, i, &c)) continue;
      if (c.from_account[0] &&
          std::find(np_blocked.begin(), np_blocked.end(), std::string(c.from_account)) != np_blocked.end())
        continue;
      ImGui::PushID(i);
      if (c.system)
        ImGui::TextDisabled("%s", c.text);
      else
        ImGui::TextWrapped("%s: %s", c.from, c.text);
      script_mark(("chat:" + std::string(c.text)).c_str());
      netplay_player_menu(*this, c.from, c.from_account);
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 90);
    if (ImGui::InputText("##say", np_chat_input, sizeof np_chat_input, ImGuiInputTextFlags_EnterReturnsTrue) &&
        np_chat_input[0]) {
      // A line the room did not take stays in the box to send again.
      if (np->chat_send && np->chat_send(np->ctx, np_chat_input) < 0)
        np_status = "The message could not be sent";
      else
        np_chat_input[0] = 0;
    }
    script_mark("chat:say");
    // Room to scroll the chat line up from the bottom edge of the page.
    ImGui::Dummy(ImVec2(0, ImGui::GetIO().DisplaySize.y * 0.2f));
  }

  // ---- the launch hand-off ----
  if (!ask(np, np->launch_pending)) return;
  if (mode == 1) {
    if (!relaunch_requested && menu_host && menu_host->request_exit) {
      relaunch_requested = true;
      std::string ignored;
      persist_media(&ignored);
      commit_files(&ignored);
      np_status = "Starting the match...";
      menu_host->request_exit(menu_host->ctx, 1);
    }
    return;
  }
  if (!np->fill_launch) return;
  VantroCNetplayLaunch rec;
  std::memset(&rec, 0, sizeof rec);
  if (np->fill_launch(np->ctx, &rec) && rec.enabled) {
    settings->netplay_launch = rec;
    std::string ignored;
    persist_media(&ignored);
    commit_files(&ignored);
    result = 1;
  }
  if (np->clear_launch_pending) np->clear_launch_pending(np->ctx);
}

void App::draw_netplay_outside(bool online, const std::function<void(const char*)>& report_failure) {
  const VantroCNetplayCallbacks* np = game->netplay;
  const Theme& th = *theme();
  const bool H = shown("netplay.host"), J = shown("netplay.join");
  const float col = H && J ? (ImGui::GetContentRegionAvail().x - 16) * 0.5f : 0;
  // The taller of the two columns: heading, five rows and the Host button.
  const float column_h = 1.2f * th.font_px + 6 * ImGui::GetFrameHeightWithSpacing() + 56;
  auto heading = [&](const char* text) {
    if (th.heading_font) ImGui::PushFont(th.heading_font);
    ImGui::SetWindowFontScale(1.2f * th.font_px / ImGui::GetFontSize() * ImGui::GetIO().FontGlobalScale);
    ImGui::TextUnformatted(text);
    ImGui::SetWindowFontScale(1.0f);
    if (th.heading_font) ImGui::PopFont();
  };
  auto bind_buffer = [](char* bind, size_t size) { std::snprintf(bind, size, "%s", netplay_bind_text().c_str()); };
  if (H) {
    ImGui::BeginChild("##host", ImVec2(col, column_h), false);
    heading("Host a race");
    ImGui::InputTextWithHint("##ln", "Lobby name", np_lobby_name, sizeof np_lobby_name);
    script_mark("field:lobby_name");
    ImGui::InputTextWithHint("##pw", "Password (optional)", np_password, sizeof np_password,
                             ImGuiInputTextFlags_Password);
    script_mark("field:password");
    int players = std::clamp(game->players, 2, 4);
    if (np->seats_limit) players = std::min(players, std::max(2, np->seats_limit(np->ctx, np_lan_only ? 1 : 0)));
    const int k = players - 1 > 2 ? 3 : players - 1 == 2 ? 2 : 1;
    int seat_choice = std::clamp(np_seats - 2, 0, k - 1);
    if (row_combo(tr("Seats"), &seat_choice, kSeats, k)) np_seats = seat_choice + 2;
    np_seats = seat_choice + 2;
    int lan = np_lan_only;
    if (row_toggle("LAN only", &lan)) np_lan_only = lan != 0;
    if (!np_lan_only && shown("netplay.spectators") && np->allow_spectators_get && np->allow_spectators_set) {
      int on = np->allow_spectators_get(np->ctx);
      if (row_toggle(tr("Allow spectators"), &on)) np->allow_spectators_set(np->ctx, on);
    }
    // The launcher hosts only with a disc to launch; in the menu the
    // running game's disc is the match's.
    ImGui::BeginDisabled(mode == 0 && !media_ready());
    if (big_button("Host", ImVec2(-1, 48), true) && np->create) {
      char bind[96];
      bind_buffer(bind, sizeof bind);
      if (np->set_player_name) np->set_player_name(np->ctx, settings->netplay_name);
      const int r = np->create(np->ctx, np_lobby_name, bind, np_password, settings, np_lan_only ? 1 : 0, np_seats);
      if (r >= 0) np_status.clear();  // an old failure no longer holds once in a room
      if (r < 0)
        report_failure(r == -4 ? "Port is busy" : "Could not host");
      else if (np->rollback_default_for_seats && np->rollback_set)
        np->rollback_set(np->ctx, np->rollback_default_for_seats(np->ctx, np_seats));
    }
    ImGui::EndDisabled();
    ImGui::EndChild();
    if (J) ImGui::SameLine(0, 16);
  }
  if (J) {
    ImGui::BeginChild("##join", ImVec2(col, column_h), false);
    heading("Join a race");
    ImGui::SetNextItemWidth(width_beside("Lobby code", "Join##code", 110));
    ImGui::InputTextWithHint("##code", "Lobby code", np_code, sizeof np_code);
    script_mark("field:code");
    ImGui::SameLine();
    const bool by_code = button("Join##code");
    script_mark("join:code");
    if (by_code && np->join && np_code[0]) {
      char bind[96];
      bind_buffer(bind, sizeof bind);
      if (np->join(np->ctx, np_code, np_password, bind) < 0) report_failure("Join failed");
    }
    ImGui::SetNextItemWidth(width_beside("Address (host:port)", "Join##addr", 110));
    ImGui::InputTextWithHint("##addr", "Address (host:port)", np_address, sizeof np_address);
    script_mark("field:address");
    ImGui::SameLine();
    const bool by_addr = button("Join##addr");
    script_mark("join:address");
    if (by_addr && np->join && np_address[0]) {
      char bind[96];
      bind_buffer(bind, sizeof bind);
      const std::string target = std::string("lan:") + np_address;
      const int r = np->join(np->ctx, target.c_str(), np_password, bind);
      if (r >= 0) np_status.clear();
      if (r == -3)
        report_failure("No host answered at that address");
      else if (r == -2)
        report_failure("Wrong password");
      else if (r < 0)
        report_failure("Join failed");
    }
    if (np->local_address_get) {
      ImGui::TextDisabled("%s", "Your addresses:");
      for (int i = 0; i < 4; ++i) {
        VantroCNetplayLocalAddress a = {};
        if (!np->local_address_get(np->ctx, i, &a)) break;
        ImGui::TextDisabled("  %s  %s", a.address, a.adapter);
      }
    }
    ImGui::EndChild();
  }
  netplay_draw_outside(*this);

  // Rooms on this network are found without a lobby server, so the browser
  // shows while online or whenever it has rooms of the LAN to list.
  const int rooms = np->list_count ? np->list_count(np->ctx) : 0;
  if (!shown("netplay.browse") || !np->list_count || !np->list_get || (!online && rooms == 0 && np_list_scope == 2))
    return;
  section(tr("Open lobbies"));
  if (np->list_scope_set) {
    for (int i = 0; i < 3; ++i) {
      if (i) ImGui::SameLine();
      if (radio_button(tr(kScope[i]), np_list_scope == i)) {
        np_list_scope = i;
        np->list_scope_set(np->ctx, i);
        if (np->request_list) np->request_list(np->ctx);
      }
    }
    ImGui::SameLine(0, 20);
  }
  if (button(tr("Refresh")) && np->request_list) np->request_list(np->ctx);
  if (rooms == 0) {
    ImGui::TextDisabled("%s", "No lobbies right now. Host one!");
    return;
  }
  for (int i = 0; i < rooms; ++i) {
    VantroCNetplayLobby l = {};
    if (!np->list_get(np->ctx, i, &l)) continue;
    char row[200];
    if (l.rtt_ms >= 0)
      std::snprintf(row, sizeof row, "%s   %d/%d   %s%s%d ms", l.name, l.player_count, l.max_slots,
                    l.has_password ? "locked  " : "", l.rtt_estimated ? "~" : "", l.rtt_ms);
    else
      std::snprintf(row, sizeof row, "%s   %d/%d   %s", l.name, l.player_count, l.max_slots,
                    l.has_password ? "locked" : "");
    // The row's text carries its latency, which may change between a
    // click's press and release: its id comes from the room alone.
    ImGui::PushID(l.id);
    std::strncat(row, "###room", sizeof row - std::strlen(row) - 1);
    const bool picked = selectable(row, false, 0, ImVec2(0, th.row_height));
    script_mark(("lobby:" + std::string(l.name)).c_str());
    ImGui::PopID();
    if (!picked || !np->join) continue;
    if (l.has_password) {
      np_pending_lobby = l.id;
      np_open_password = true;
    } else {
      char bind[96];
      bind_buffer(bind, sizeof bind);
      if (psx_env_verbose()) std::fprintf(stderr, "kxl: joining lobby %s\n", l.id);
      if (np->join(np->ctx, l.id, np_password, bind) < 0) report_failure("Join failed");
    }
  }
  // Room to scroll the last rooms up from the bottom edge of the page.
  ImGui::Dummy(ImVec2(0, ImGui::GetIO().DisplaySize.y * 0.2f));
}

}  // namespace kxl
