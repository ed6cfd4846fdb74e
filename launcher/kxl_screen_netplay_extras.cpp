// The Netplay screen's panels besides its core: outside a room the lobby
// server, the account, quick match and the players online with the server
// chat; in a room the match settings, session variant, spectators, memory
// cards, lobby mods and link battle; the lobby-password and report dialogs;
// the menu on every player name (report, block, unblock) and the block list
// in moderation.ini. Every host entry may be missing and is tested first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_ini.h"
#include "launcher/kxl_netplay.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"
#include "launcher/api/vantro_netplay_api.h"
#include "runtime/core/psx_env.h"

namespace kxl {

namespace {

// The same strings are the translation keys for the report dialog's combo and the reason handed to
// chat_report, which gets them untranslated. The player's choice is stored as an index into this
// array, so the combo and the report must keep the same order.
const char* const kReasons[] = {"harassment", "hate_speech", "sexual_content", "spam", "threats", "cheating_claim",
                                "other"};
// Sizes the label array and bounds the clamp in the report dialog, so a reason added to the array
// needs no other change there.
constexpr int kReasonCount = int(sizeof kReasons / sizeof kReasons[0]);

// The gate for this file's use of the host table: null without a game, or when the game reports
// netplay unavailable. The draw functions return at once on null, while saving the block list
// merely skips the server call.
const VantroCNetplayCallbacks* table_of(const App& app) {
  return app.game && app.game->netplay_available ? app.game->netplay : nullptr;
}

// Asks the host a yes/no question through an optional entry. A missing entry counts as no, so a
// panel gated by it stays hidden instead of calling through null.
template <class F>
bool ask(const VantroCNetplayCallbacks* np, F slot) {
  return slot && slot(np->ctx) != 0;
}

// Builds the comma-separated form used both in moderation.ini and for the server: {"a1", "b2"}
// gives "a1,b2", and an empty list gives empty text. An id must not hold a comma itself, because
// netplay_load_blocks splits at each one.
std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

// A null or empty id is never blocked, so a chat line that carries no account id still shows. The
// match is exact, including case.
bool blocked(const App& app, const char* id) {
  return id && *id && std::find(app.np_blocked.begin(), app.np_blocked.end(), std::string(id)) != app.np_blocked.end();
}

// A toggle of an int getter and setter; true when the setter took it.
template <class G, class S>
bool setting_toggle(const VantroCNetplayCallbacks* np, const char* label, G get, S set, bool* took) {
  // Without both halves of the pair the row is not drawn. The return value says that the player
  // changed the row; whether the host accepted it is in *took, which both early returns leave
  // untouched, so callers read it only after a true return.
  if (!get || !set) return false;
  int v = get(np->ctx);
  if (!row_toggle(label, &v)) return false;
  *took = set(np->ctx, v) >= 0;
  // A negative setter result means refused. The value is read from the getter again at each draw,
  // so the row follows the host and keeps no copy of its own.
  return true;
}

}  // namespace

// Turns "JP" into "[JP]". A null or empty code gives empty text, so callers can append the result
// without a test.
std::string flag_text(const char* code) {
  if (!code || !*code) return "";
  return std::string("[") + code + "]";
}

// Places the file beside the config file. Load and save both take the path from here, which keeps
// them on the same file.
std::string moderation_path(const Session& s) { return sibling_path(s.config_ini_path(), "moderation.ini"); }

// Replaces the list in memory with the one on disk. It is cleared before the load is tried, so a
// missing or unreadable file leaves nobody blocked. The host is not told here; netplay_save_blocks
// does that.
void netplay_load_blocks(App& app) {
  app.np_blocked.clear();
  IniDoc doc;
  if (!doc.load(moderation_path(app))) return;
  const std::string v = doc.get("blocked", "accounts", "");
  size_t start = 0;
  // The test is <= because a trailing comma moves start to exactly v.size(), which substr still
  // accepts. For "a1, b2," the pieces are "a1", "b2" after trimming, and an empty one that is
  // dropped; the last search then finds no comma and ends the loop.
  while (start <= v.size()) {
    const size_t comma = v.find(',', start);
    const std::string piece = trim(std::string_view(v).substr(start, comma == std::string::npos ? v.npos : comma - start));
    if (!piece.empty()) app.np_blocked.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Loads the file before setting its one key, so the save starts from what is already there and not
// from a blank document. The return value speaks only of the disk write; a failure also reaches
// the player through np_status, so the menu can ignore the result.
bool netplay_save_blocks(App& app) {
  const std::string path = moderation_path(app);
  IniDoc doc;
  doc.load(path);  // a missing file starts an empty document
  const std::string list = joined(app.np_blocked);
  doc.set("blocked", "accounts", list);
  std::string error;
  const bool saved = doc.save(path, &error);
  if (!saved) {
    std::fprintf(stderr, "kxl: %s\n", error.c_str());
    app.np_status = tr("Could not save the block list");
  }
  // The server hears of the list either way: the block holds for this run.
  const VantroCNetplayCallbacks* np = table_of(app);
  // The whole list goes over each time, not the one change, so after the last unblock the server
  // is sent empty text.
  if (np && np->set_blocks) np->set_blocks(np->ctx, list.c_str());
  return saved;
}

// Attaches the menu to the item drawn just before the call, so callers invoke it right after the
// player's name or chat line. Without an account id there is nothing to block or report, and no
// menu opens.
void netplay_player_menu(App& app, const char* name, const char* id) {
  if (!app.shown("netplay.moderation") || !id || !*id) return;
  // The id is passed explicitly because plain text items, such as the chat lines, have no ImGui ID
  // of their own for a popup to hang on.
  if (!ImGui::BeginPopupContextItem(id)) return;
  ImGui::TextDisabled("%s", name ? name : "");
  if (ImGui::MenuItem(tr("Report..."))) {
    app.np_report_target = id;
    // Only raises a flag. A popup opened here would belong to this menu's ID scope, and the
    // BeginPopupModal call in netplay_draw_modals would not find it, so that function opens the
    // dialog itself.
    app.np_open_report = true;
  }
  if (blocked(app, id)) {
    if (ImGui::MenuItem(tr("Unblock"))) {
      const std::string who = id;
      // std::remove drops every match, so an account listed twice in the file is unblocked in one
      // step.
      app.np_blocked.erase(std::remove(app.np_blocked.begin(), app.np_blocked.end(), who), app.np_blocked.end());
      netplay_save_blocks(app);
    }
  } else if (ImGui::MenuItem(tr("Block"))) {
    app.np_blocked.push_back(id);
    netplay_save_blocks(app);
  }
  ImGui::EndPopup();
}

// Draws the panels shown before joining a room. Account, queue and player data are asked of the
// host at each draw; App holds just the text being typed and a few flags, so there is no cached
// state here to go stale.
void netplay_draw_outside(App& app) {
  const VantroCNetplayCallbacks* np = table_of(app);
  if (!np) return;
  const Theme& th = *theme();

  if (app.shown("netplay.lobby_server") && np->set_lobby_url) {
    section(tr("Lobby server"));
    // Runs whenever the field is empty, not just the first time, so a cleared field gets the
    // host's default written back.
    if (!app.np_server_url[0] && np->default_url) {
      const char* d = np->default_url(np->ctx);
      std::snprintf(app.np_server_url, sizeof app.np_server_url, "%s", d ? d : "");
    }
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 110);
    ImGui::InputText("##url", app.np_server_url, sizeof app.np_server_url);
    script_mark("field:lobby_url");
    ImGui::SameLine();
    // Typing changes nothing at the host; the address is handed over only on this click. The width
    // of -1 stretches the button over the space the field left free.
    if (button(tr("Use"), ImVec2(-1, 0))) np->set_lobby_url(np->ctx, app.np_server_url);
    char buf[96] = "";
    if (np->external_ip && np->external_ip(np->ctx, buf, sizeof buf))
      ImGui::TextDisabled("%s %s", tr("Internet address:"), buf);
    if (np->local_ip && np->local_ip(np->ctx, buf, sizeof buf)) ImGui::TextDisabled("%s %s", tr("Local address:"), buf);
  }

  if (app.shown("netplay.account") && ask(np, np->account_available)) {
    section(tr("Account"));
    // State 2 is signed in, 1 is waiting for the browser, 3 is a failed sign-in with an error
    // text; the rest is treated as signed out, which is also the fallback when the entry is
    // missing.
    const int s = np->account_state ? np->account_state(np->ctx) : 0;
    if (s == 2) {
      const char* user = np->account_username ? np->account_username(np->ctx) : nullptr;
      ImGui::Text("%s %s", tr("Signed in as"), user ? user : "");
      if (np->account_handle) {
        const char* h = np->account_handle(np->ctx);
        ImGui::TextDisabled("@%s", h ? h : "");
      }
      ImGui::SetNextItemWidth(200);
      ImGui::InputTextWithHint("##handle", tr("New handle"), app.np_handle, sizeof app.np_handle);
      ImGui::SameLine();
      // The button stands left of the && so that it is drawn even if the host lacks the entry; the
      // click then does nothing. Swapping the operands would make the button vanish and shift the
      // row.
      if (button(tr("Change handle")) && np->account_set_handle) np->account_set_handle(np->ctx, app.np_handle);
      ImGui::SameLine();
      if (button(tr("Sign out")) && np->account_sign_out) np->account_sign_out(np->ctx);
    } else if (s == 1) {
      ImGui::TextDisabled("%s", tr("Finish signing in in your browser..."));
    } else {
      if (s == 3 && np->account_error) {
        const char* e = np->account_error(np->ctx);
        ImGui::TextColored(th.bad, "%s", e ? e : "");
      }
      if (button(tr("Sign in")) && np->account_login_begin) np->account_login_begin(np->ctx);
      ImGui::SameLine();
      // Only the hint changes here. Sign-in is offered either way, and this panel does not stop a
      // guest from going on.
      if (app.np_login_required)
        ImGui::TextColored(th.warn, "%s", tr("This server only accepts signed-in players."));
      else
        ImGui::TextDisabled("%s", tr("Optional on most servers: guests can host and join."));
    }
  }

  if (app.shown("netplay.automatch") && ask(np, np->automatch_available)) {
    section(tr("Quick match"));
    // State 1 is queued, 2 is a match waiting for an answer, 4 is an error, and another nonzero
    // value means waiting for the opponent. States 0 and 4 share the last branch, so after an
    // error the rulesets are offered again.
    const int q = np->automatch_state ? np->automatch_state(np->ctx) : 0;
    if (q == 1) {
      ImGui::Text("%s %ds  (%d %s)", tr("Searching"), np->automatch_queued_secs ? np->automatch_queued_secs(np->ctx) : 0,
                  np->automatch_pool ? np->automatch_pool(np->ctx) : 0, tr("waiting"));
      script_mark("automatch:searching");
      if (button(tr("Cancel")) && np->automatch_cancel) np->automatch_cancel(np->ctx);
    } else if (q == 2) {
      VantroCNetplayFound f;
      // Cleared first because the getter may be missing and its result is not tested; the line
      // below must not print leftover stack memory.
      std::memset(&f, 0, sizeof f);
      if (np->automatch_found_get) np->automatch_found_get(np->ctx, &f);
      ImGui::Text("%s %s %s \xc2\xb7 %s \xc2\xb7 %d ms \xc2\xb7 %ds", tr("Found"), f.handle, flag_text(f.country).c_str(),
                  f.ruleset_label, f.est_rtt_ms, f.accept_secs);
      script_mark("automatch:found");
      // Accept and Decline go through one entry, with 1 for yes and 0 for no.
      if (big_button(tr("Accept"), ImVec2(160, 44), true) && np->automatch_accept) np->automatch_accept(np->ctx, 1);
      ImGui::SameLine();
      if (button(tr("Decline"), ImVec2(120, 44)) && np->automatch_accept) np->automatch_accept(np->ctx, 0);
    } else if (q != 0 && q != 4) {
      ImGui::TextDisabled("%s", tr("Waiting for the other player..."));
      script_mark("automatch:waiting");
    } else {
      if (q == 4 && np->automatch_error) {
        const char* e = np->automatch_error(np->ctx);
        ImGui::TextColored(th.bad, "%s", e ? e : "");
        script_mark("automatch:error");
      }
      const int n = np->automatch_ruleset_count ? np->automatch_ruleset_count(np->ctx) : 0;
      for (int i = 0; i < n && np->automatch_ruleset_get; ++i) {
        VantroCNetplayRuleset r;
        std::memset(&r, 0, sizeof r);
        if (!np->automatch_ruleset_get(np->ctx, i, &r)) continue;
        // Buttons are identified by their label in ImGui, so the index keeps two rulesets with the
        // same label apart. The queue call gets r.id, not this index.
        ImGui::PushID(i);
        if (button(r.label, ImVec2(220, 0)) && np->automatch_queue) np->automatch_queue(np->ctx, r.id);
        script_mark(("ruleset:" + std::string(r.label)).c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("%s", r.caps_summary);
        ImGui::PopID();
      }
    }
  }

  if (app.shown("netplay.online") && np->online_count && np->online_get) {
    section(tr("Players online"));
    // Caps the list at 50 rows; a zero or negative count draws none.
    const int n = std::min(np->online_count(np->ctx), 50);
    for (int i = 0; i < n; ++i) {
      VantroCNetplayOnlinePlayer p;
      std::memset(&p, 0, sizeof p);
      if (!np->online_get(np->ctx, i, &p)) continue;
      std::string line = std::string(p.name) + " " + flag_text(p.country);
      if (p.hosting) line += std::string(" \xc2\xb7 ") + tr("hosting ") + p.lobby_name;
      else if (p.in_lobby) line += std::string(" \xc2\xb7 ") + tr("in a lobby");
      ImGui::PushID(i + 3000);
      selectable(line.c_str());
      script_mark(("online:" + std::string(p.name)).c_str());
      netplay_player_menu(app, p.name, p.account);
      ImGui::PopID();
    }
    if (np->server_chat_count && np->server_chat_get) {
      ImGui::BeginChild("##schat", ImVec2(0, 120), true);
      const int lines = np->server_chat_count(np->ctx);
      // Shows the newest 40 lines: with 100 in the log it starts at index 60, and with 12 the
      // max() holds it at 0. Lines from blocked players are dropped after this window is chosen,
      // so fewer than 40 may show.
      for (int i = std::max(0, lines - 40); i < lines; ++i) {
        VantroCNetplayChatMessage c;
        std::memset(&c, 0, sizeof c);
        if (!np->server_chat_get(np->ctx, i, &c) || blocked(app, c.from_account)) continue;
        ImGui::PushID(i + 5000);
        if (c.system) ImGui::TextDisabled("%s", c.text);
        else ImGui::TextWrapped("%s: %s", c.from, c.text);
        script_mark(("schat:" + std::string(c.text)).c_str());
        netplay_player_menu(app, c.from, c.from_account);
        ImGui::PopID();
      }
      ImGui::EndChild();
      ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 90);
      // The field returns true only on Enter. Empty text is not sent, and the field is cleared
      // only after a send, so without a send entry the typed text stays.
      if (ImGui::InputText("##ssay", app.np_server_chat_input, sizeof app.np_server_chat_input,
                           ImGuiInputTextFlags_EnterReturnsTrue) &&
          app.np_server_chat_input[0] && np->server_chat_send) {
        np->server_chat_send(np->ctx, app.np_server_chat_input);
        app.np_server_chat_input[0] = 0;
      }
      script_mark("chat:server");
    }
  }
}

// Draws the in-room panels for host and guests alike. Accepted changes to the match settings
// gather in one flag, so the host's capabilities are pushed once at the end, after the setters
// have run, and not once per row.
void netplay_draw_lobby_extras(App& app, bool host) {
  const VantroCNetplayCallbacks* np = table_of(app);
  if (!np) return;
  const Theme& th = *theme();
  bool changed = false;

  if (app.shown("netplay.tuning")) {
    section(tr("Match settings"));
    // Guests see the same rows greyed out. BeginDisabled must meet its EndDisabled on every path,
    // so nothing may return in between.
    ImGui::BeginDisabled(!host);
    if (np->input_prediction_get && np->input_prediction_set) {
      int v = np->input_prediction_get(np->ctx);
      if (row_slider(tr("Input prediction"), &v, 0, 8, "%d frames")) changed = np->input_prediction_set(np->ctx, v) >= 0;
    }
    bool took = false;
    if (setting_toggle(np, tr("Relay input through the server"), np->force_input_relay_get, np->force_input_relay_set,
                       &took))
      changed = changed || took;
    if (setting_toggle(np, tr("Force TURN relay"), np->force_turn_get, np->force_turn_set, &took))
      changed = changed || took;
    if (setting_toggle(np, tr("Analog on multitap"), np->multitap_analog_get, np->multitap_analog_set, &took))
      changed = changed || took;
    setting_toggle(np, tr("Host through relay"), np->relay_host_get, np->relay_host_set, &took);
    if (setting_toggle(np, tr("Relay over ICE (no port forwarding)"), np->relay_via_ice_get, np->relay_via_ice_set,
                       &took))
      changed = changed || took;
    ImGui::EndDisabled();
    if (np->relay_status) {
      // The line shrinks as peers come up (a hint of three lines becomes
      // one) and would move the chat below it under a player's tap: while
      // it shows it keeps the tallest height it has had.
      char buf[160] = "";
      if (np->relay_status(np->ctx, buf, sizeof buf) && buf[0]) {
        const float top = ImGui::GetCursorPosY();
        ImGui::TextDisabled("%s", buf);
        script_mark(("relay:" + std::string(buf)).c_str());
        // Both heights include the spacing ImGui adds after an item, and the filler adds its own.
        // With a held height of 60, a line now 20 high and a spacing of 4, pad is 40: a filler of
        // 36 plus 4 brings the total back to 60. A gap no larger than the spacing is left alone,
        // since a filler could not be that small.
        const float h = ImGui::GetCursorPosY() - top, pad = app.np_relay_status_height - h;
        if (pad > ImGui::GetStyle().ItemSpacing.y)
          ImGui::Dummy(ImVec2(0, pad - ImGui::GetStyle().ItemSpacing.y));
        else
          app.np_relay_status_height = std::max(app.np_relay_status_height, h);
      } else {
        // Once the status is empty the held height is forgotten, so the next message starts from
        // its own size.
        app.np_relay_status_height = 0;
      }
    }
  }

  if (app.shown("netplay.variant") && np->variant_count && np->variant_get) {
    const int n = np->variant_count(np->ctx);
    if (n > 0) {
      std::vector<std::string> labels;
      std::vector<int> ids;
      for (int i = 0; i < n; ++i) {
        int id = 0;
        const char* l = np->variant_get(np->ctx, i, &id);
        labels.emplace_back(l ? l : "");
        ids.push_back(id);
      }
      const int cur = np->variant_current ? np->variant_current(np->ctx) : 0;
      // The combo works with positions, the host with ids. With ids {0, 3, 7} and 3 current, the
      // selection is 1; a current id that is not in the list falls back to the first entry.
      int sel = 0;
      for (int i = 0; i < n; ++i)
        if (ids[size_t(i)] == cur) {
          sel = i;
          break;
        }
      // The pointers are taken only once labels is complete, because a growing vector moves its
      // strings and would leave earlier pointers dangling.
      std::vector<const char*> items;
      for (const std::string& l : labels) items.push_back(l.c_str());
      ImGui::BeginDisabled(!host);
      if (row_combo(tr("Mode"), &sel, items.data(), n) && np->variant_set) {
        np->variant_set(np->ctx, ids[size_t(sel)]);
        changed = true;
      }
      ImGui::EndDisabled();
    }
  }

  if (app.shown("netplay.spectators")) {
    section(tr("Spectators"));
    bool took = false;
    // Only the host gets the switch; the watcher count below is shown to everyone once the lobby
    // allows spectators.
    if (host && setting_toggle(np, tr("Allow spectators"), np->allow_spectators_get, np->allow_spectators_set, &took))
      changed = changed || took;
    if (ask(np, np->lobby_allow_spectators))
      ImGui::TextDisabled("%d / %d %s", np->lobby_spectator_count ? np->lobby_spectator_count(np->ctx) : 0,
                          np->lobby_max_spectators ? np->lobby_max_spectators(np->ctx) : 0, tr("watching"));
    if (ask(np, np->local_is_spectator)) chip(tr("You are watching"), th.accent2);
    if (host && ask(np, np->host_can_spectate)) ImGui::TextDisabled("%s", tr("You may watch instead of racing."));
    if (np->lobby_spectator_count && np->spectator_slot) {
      const int count = np->lobby_spectator_count(np->ctx);
      // Lists at most four watchers, and the first negative seat ends the list even if the count
      // is higher.
      for (int i = 0; i < count && i < 4; ++i) {
        const int seat = np->spectator_slot(np->ctx, i);
        if (seat < 0) break;
        // Each row has the same button labels, so the seat number tells their clicks apart.
        ImGui::PushID(seat + 9000);
        ImGui::TextDisabled("  %s %d", tr("Spectator seat"), seat);
        char mark[16];
        std::snprintf(mark, sizeof mark, "spectator:%d", i);
        script_mark(mark);
        if (host && np->move_member) {
          const int max = np->lobby_max_slots ? np->lobby_max_slots(np->ctx) : 2;
          // Marks the seats held by players, to offer the lowest free one. With four slots and
          // players in seats 0, 1 and 3, free_seat becomes 2; when all are taken it stays -1 and
          // the button is left out.
          std::vector<bool> taken(size_t(std::max(max, 0)), false);
          const int members = np->member_count && np->member_get ? np->member_count(np->ctx) : 0;
          for (int k = 0; k < members; ++k) {
            VantroCNetplayMember m;
            std::memset(&m, 0, sizeof m);
            // Spectators hold no player seat and are skipped. The range test matters because the
            // seat indexes taken directly, and the host's slot count and member list are separate
            // answers.
            if (np->member_get(np->ctx, k, &m) && !m.spectator && m.seat >= 0 && m.seat < max) taken[size_t(m.seat)] = true;
          }
          int free_seat = -1;
          for (int s = 0; s < max && free_seat < 0; ++s)
            if (!taken[size_t(s)]) free_seat = s;
          if (free_seat >= 0) {
            ImGui::SameLine();
            if (small_button(tr("Seat as player"))) np->move_member(np->ctx, seat, free_seat);
          }
        }
        if (host && np->kick_member) {
          ImGui::SameLine();
          if (small_button(tr("Remove"))) np->kick_member(np->ctx, seat);
        }
        ImGui::PopID();
      }
    }
  }

  if (app.shown("netplay.memcard")) {
    // Statics, so the choice lasts for the whole run and from one room to the next. The host hears
    // of it only when a row changes, and then gets both values in one call.
    static int offer = 1, share = 0;
    section(tr("Memory cards"));
    const bool a = row_toggle(tr("I have a memory card"), &offer);
    const bool b = row_toggle(tr("Share my card"), &share);
    if ((a || b) && np->memcard_offer_set) np->memcard_offer_set(np->ctx, offer, share);
    if (host && np->guest_memcard_get && np->guest_memcard_set) {
      int g = np->guest_memcard_get(np->ctx);
      if (row_toggle(tr("Use a guest's card"), &g)) np->guest_memcard_set(np->ctx, g);
    }
  }

  if (app.shown("netplay.mod_transfer")) {
    const int n = np->lobby_mods_count ? np->lobby_mods_count(np->ctx) : 0;
    const int m = np->need_mods_count ? np->need_mods_count(np->ctx) : 0;
    if (n > 0 || m > 0) section(tr("Lobby mods"));
    for (int i = 0; i < n && np->lobby_mods_get; ++i) {
      VantroCNetplayLobbyMod mod;
      std::memset(&mod, 0, sizeof mod);
      if (!np->lobby_mods_get(np->ctx, i, &mod)) continue;
      ImGui::PushID(i + 7000);
      ImGui::Text("%s %s", mod.name, mod.version);
      ImGui::SameLine();
      if (mod.installed) {
        chip(tr("Installed"), th.ok);
      } else {
        chip(mod.detail[0] ? mod.detail : tr("Missing"), th.warn);
        // 100 or more means that no download is running, and so does a missing entry: the Download
        // button then takes the bar's place. A value of 40 draws the bar at 0.4.
        const unsigned progress = np->lobby_mod_progress ? unsigned(np->lobby_mod_progress(np->ctx, i)) : 100u;
        if (progress < 100u) {
          ImGui::SameLine();
          ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(120, 0));
        } else if (np->lobby_mod_download_one) {
          ImGui::SameLine();
          if (small_button(tr("Download"))) np->lobby_mod_download_one(np->ctx, i);
        }
      }
      ImGui::PopID();
    }
    // Here the host is asked before the button, so it appears only while something is missing and
    // can be downloaded.
    if (ask(np, np->lobby_mods_missing) && ask(np, np->lobby_mods_can_download) && np->lobby_mods_download &&
        button(tr("Download all")))
      np->lobby_mods_download(np->ctx);
    if (m > 0) {
      for (int i = 0; i < m && np->need_mods_get; ++i) {
        VantroCNetplayNeedMod need;
        std::memset(&need, 0, sizeof need);
        if (!np->need_mods_get(np->ctx, i, &need)) continue;
        // Whole kilobytes, rounded down: 1500 bytes shows as 1 KB, and anything under 1024 as 0
        // KB.
        ImGui::TextDisabled("%s %s (%u KB)%s", need.name, need.version, unsigned(need.size / 1024),
                            need.builtin ? " \xc2\xb7 built-in" : "");
        char mark[160];
        std::snprintf(mark, sizeof mark, "need:%s %u KB", need.name, unsigned(need.size / 1024));
        script_mark(mark);
      }
      if (ask(np, np->need_mods_can_transfer)) {
        char failed[160] = "";
        if (np->mod_xfer_failed && np->mod_xfer_failed(np->ctx, failed, sizeof failed))
          ImGui::TextColored(th.bad, "%s", failed);
        // Same rule as for single mods: below 100 a transfer is running and can be stopped,
        // otherwise one can be started.
        const unsigned progress = np->mod_xfer_progress ? unsigned(np->mod_xfer_progress(np->ctx)) : 100u;
        if (progress < 100u) {
          ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(240, 0));
          ImGui::SameLine();
          if (small_button(tr("Stop")) && np->mod_xfer_cancel) np->mod_xfer_cancel(np->ctx);
        } else if (np->mod_xfer_start && button(tr("Get mods from the host"))) {
          np->mod_xfer_start(np->ctx);
        }
      }
    }
  }

  // Hidden from guests altogether, unlike the match settings, which they see greyed out.
  if (host && ask(np, np->link_battle_available) && np->link_battle_get && np->link_battle_set) {
    bool took = false;
    if (setting_toggle(np, tr("Link battle (one view per player)"), np->link_battle_get, np->link_battle_set, &took))
      changed = changed || took;
  }
  if (changed && host && np->push_match_caps_cb) np->push_match_caps_cb(np->ctx);
  // Sent at every draw and by guests too, so the host code always has the current answer without
  // asking for it.
  if (np->media_ready_notify) np->media_ready_notify(np->ctx, app.media_ready() ? 1 : 0);
}

// Draws the two dialogs that other code requests through flags in App. It has to run while a
// request is pending, and outside any other popup or pushed ID, so that the dialogs do not depend
// on where the request came from.
void netplay_draw_modals(App& app) {
  const VantroCNetplayCallbacks* np = table_of(app);
  if (!np) return;
  if (app.np_open_password) {
    ImGui::OpenPopup("lobby_password");
    // Cleared at once so that one request opens the dialog once; left set, it would reopen the
    // dialog after every Join or Cancel.
    app.np_open_password = false;
  }
  if (ImGui::BeginPopupModal("lobby_password", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(tr("This lobby has a password."));
    ImGui::SetNextItemWidth(260);
    ImGui::InputText("##pw2", app.np_password, sizeof app.np_password, ImGuiInputTextFlags_Password);
    script_mark("field:join_password");
    // The click is kept in a variable so that script_mark follows the button directly, before the
    // join is carried out.
    const bool join = button(tr("Join"));
    script_mark("join:password");
    if (join) {
      if (np->join) {
        if (psx_env_verbose()) std::fprintf(stderr, "kxl: joining lobby %s\n", app.np_pending_lobby.c_str());
        char bind[96];
        // Copied into a local buffer because the returned text is a temporary that would be gone
        // after this statement. Text over 95 characters is cut.
        std::snprintf(bind, sizeof bind, "%s", netplay_bind_text().c_str());
        if (np->join(np->ctx, app.np_pending_lobby.c_str(), app.np_password, bind) < 0)
          app.np_status = tr("Join failed");
      }
      // Closes whether or not the join went through; a refusal shows up in np_status instead.
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button(tr("Cancel"))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  if (app.np_open_report) {
    ImGui::OpenPopup("report");
    app.np_open_report = false;
  }
  if (ImGui::BeginPopupModal("report", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(tr("Report this player's recent chat"));
    const char* shown[kReasonCount];
    for (int i = 0; i < kReasonCount; ++i) shown[i] = tr(kReasons[i]);
    // The index is used on kReasons when the report is sent, so it is brought into range before
    // the combo can use it.
    app.np_report_reason = std::clamp(app.np_report_reason, 0, kReasonCount - 1);
    row_combo(tr("Reason"), &app.np_report_reason, shown, kReasonCount);
    ImGui::InputTextMultiline("##note", app.np_report_note, sizeof app.np_report_note, ImVec2(360, 80));
    const bool send = button(tr("Send report"));
    script_mark("report:send");
    if (send) {
      if (np->chat_report) {
        std::vector<std::string> ids;
        // Gathers the ids of the target's messages from one chat log. It is run on the room chat
        // and then on the server chat, each in full and not just the 40 lines on screen; messages
        // without an id are left out since a report could not refer to them.
        auto collect = [&](int (*count)(void*), int (*get)(void*, int, VantroCNetplayChatMessage*)) {
          if (!count || !get) return;
          const int n = count(np->ctx);
          for (int i = 0; i < n; ++i) {
            VantroCNetplayChatMessage c;
            std::memset(&c, 0, sizeof c);
            if (get(np->ctx, i, &c) && app.np_report_target == c.from_account && c.mid[0]) ids.emplace_back(c.mid);
          }
        };
        collect(np->chat_count, np->chat_get);
        collect(np->server_chat_count, np->server_chat_get);
        // Built after both logs are collected, as adding to ids could move the strings these
        // pointers refer to. The list may be empty, and the report is then still sent with its
        // reason and note.
        std::vector<const char*> ptrs;
        for (const std::string& id : ids) ptrs.push_back(id.c_str());
        np->chat_report(np->ctx, ptrs.data(), int(ptrs.size()), kReasons[app.np_report_reason], app.np_report_note);
        app.np_status = tr("Report sent. Thank you.");
      }
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button(tr("Cancel"))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace kxl
