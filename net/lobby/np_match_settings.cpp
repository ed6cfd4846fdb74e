// The launcher's match settings and their publishing: the netplay table's
// getters and setters of input delay, prediction, transport policy,
// rollback and multitap analog; the host's caps built from them (with the
// title's aspect rule and the mod plan); the installed-mod offer; and the
// room's mod list as the launcher shows it. In a LAN room the words here
// are the truth; online, the room's caps are once they are valid.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/api/vantro_netplay_api.h"
#include "mods/mod_netplay.h"
#include "mods/mod_provider.h"
#include "net/lobby/lan_state.h"
#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/lobby_match_caps.h"
#include "mods/mod_netplay_commit.h"

// Keeps the launcher's choices in plain globals, turns them into a caps record and pushes that
// record to the room. A setter stores its word and calls publish, which lands in
// ae_np_push_match_caps; there the caps are built or copied, given the title's aspect and the mod
// plan, and handed to the LAN state or the lobby client. Outside LAN mode the getters prefer
// room_caps() to the globals, so a guest sees the room's values rather than its own. The mod plan,
// the offer and the mod check read the same launcher mod provider. A plan that fails stops the
// push before anything is sent.
int g_lnch_lobby_input_delay = 6;
int g_lnch_lobby_input_prediction = 10;
int g_lnch_relay_host = 1;
int g_lnch_relay_via_ice = 1;
int g_lnch_rollback = 1;
int g_lnch_multitap_analog = 1;
int g_lnch_guest_memcard = 1;
int g_lnch_force_turn = 0;
int g_lnch_force_input_relay = 0;
// Reason for the last plan failure. ae_np_fill_caps_mod_plan empties it on entry, so after a
// successful fill it is empty.
char g_lnch_mod_plan_error[256] = "";
// While this is false a LAN host publishes no caps at all, and an online push goes out without a
// mod plan or a refreshed offer.
bool g_netplay_content_negotiation = false;
// Overrides the multitap analog choice everywhere: the getter answers 0, the setter stores 0 and
// built caps carry 0.
bool g_force_digital_pads = false;
extern bool g_lobby_ice_built_in;

static bool lan_mode() { return g_lnch_hosting_lan || g_lnch_joined_lan; }
// Null until the caps are marked valid, so each caller must test the result before using it.
static const PsxLobbyMatchCaps* room_caps() {
  const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
  return c->valid ? c : nullptr;
}
static bool online_host() { return psx_lobby_in_lobby() && psx_lobby_is_host(); }
// Passes no settings, so the push takes multitap analog from the global and leaves the aspect to
// whatever the caps already hold.
static void publish() { ae_np_push_match_caps(nullptr); }

// ---- getters and setters ---------------------------------------------------------

extern "C" {
int ae_np_input_delay_get(void*) {
  // The room's value is held to the same range as the setter's: a room delay of 0 reads as 2, and
  // 25 reads as 20.
  if (!lan_mode() && room_caps()) return std::clamp(room_caps()->input_delay, 2, 20);
  return g_lnch_lobby_input_delay;
}
int ae_np_input_delay_set(void*, int frames) {
  // Out-of-range input is clamped without an error: 30 is stored as 20 and the call still returns
  // 0. The local word changes for a guest too, but the push then does nothing.
  g_lnch_lobby_input_delay = std::clamp(frames, 2, 20);
  publish();
  return 0;
}
int ae_np_input_prediction_get(void*) {
  if (!lan_mode() && room_caps()) return std::clamp(room_caps()->input_prediction, 2, 16);
  return g_lnch_lobby_input_prediction;
}
int ae_np_input_prediction_set(void*, int frames) {
  g_lnch_lobby_input_prediction = std::clamp(frames, 2, 16);
  publish();
  return 0;
}
int ae_np_force_turn_get(void*) {
  if (!lan_mode() && room_caps()) return room_caps()->force_turn ? 1 : 0;
  return g_lnch_force_turn;
}
int ae_np_force_turn_set(void*, int on) {
  if (lan_mode()) return 0;  // a LAN match never goes through a TURN relay
  g_lnch_force_turn = on ? 1 : 0;
  publish();
  return 0;
}
int ae_np_force_input_relay_get(void*) {
  if (!lan_mode() && room_caps()) return room_caps()->force_input_relay ? 1 : 0;
  return g_lnch_force_input_relay;
}
int ae_np_force_input_relay_set(void*, int on) {
  g_lnch_force_input_relay = on ? 1 : 0;
  publish();
  return 0;
}
int ae_np_rollback_get(void*) {
  // Tested before the room's caps, so a title without rollback support reads 0 even when the room
  // has it on.
  if (!psx_mod_netplay_rollback_supported()) return 0;
  if (!lan_mode() && room_caps()) return room_caps()->rollback ? 1 : 0;
  return g_lnch_rollback;
}
int ae_np_rollback_set(void*, int on) {
  // Asking for rollback on an unsupported title stores 0 and still returns success.
  g_lnch_rollback = on && psx_mod_netplay_rollback_supported() ? 1 : 0;
  publish();
  return 0;
}
int ae_np_multitap_analog_get(void*) {
  if (g_force_digital_pads) return 0;
  if (!lan_mode() && room_caps()) return room_caps()->multitap_analog ? 1 : 0;
  return g_lnch_multitap_analog;
}
int ae_np_multitap_analog_set(void*, int on) {
  g_lnch_multitap_analog = on && !g_force_digital_pads ? 1 : 0;
  publish();
  return 0;
}
int ae_np_relay_host_get(void*) {
  if (lan_mode()) return 0;
  // Unlike the delay and prediction getters, this one also needs the client to be in a lobby;
  // outside one the player's own preference is shown even if valid caps are around.
  if (psx_lobby_in_lobby() && room_caps()) return room_caps()->relay_host ? 1 : 0;
  return g_lnch_relay_host;
}
int ae_np_relay_host_set(void*, int on) {
  // Both words must stay equal, so they are written together. They are stored in LAN mode as well,
  // where the getter reads 0 and nothing is pushed.
  g_lnch_relay_host = g_relay_host_pref = on ? 1 : 0;
  if (!lan_mode()) publish();
  return 0;
}
int ae_np_relay_via_ice_get(void*) {
  if (lan_mode() || !g_lobby_ice_built_in) return 0;
  // Relaying through ICE counts only when the host relays: caps with relay_host 0 and
  // relay_via_ice 1 read as 0.
  if (psx_lobby_in_lobby() && room_caps()) return room_caps()->relay_host && room_caps()->relay_via_ice ? 1 : 0;
  return g_lnch_relay_via_ice;
}
int ae_np_relay_via_ice_set(void*, int on) {
  g_lnch_relay_via_ice = g_relay_via_ice_pref = on ? 1 : 0;
  if (!lan_mode()) publish();
  return 0;
}
int ae_np_host_can_spectate(void*) { return !lan_mode() && online_host() ? 1 : 0; }
void ae_np_push_match_caps_cb(void*) { publish(); }
}

// ---- building and publishing the host's caps -------------------------------------

static const int k_aspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};

// Builds a full record from cleared caps, the settings if given, and the globals. With null
// settings the aspect, turbo_loads and auto_skip_fmv keep their cleared values. The mod plan and
// the session BIOS are not filled here; callers add them.
PsxLobbyMatchCaps ae_np_caps_from_settings(const VantroCSettings* s) {
  PsxLobbyMatchCaps c = psx_lobby_caps_cleared();
  c.valid = 1;
  c.bios_hle = 1;
  if (s) {
    // Indexes k_aspects, so an aspect outside 0 to 2 falls back to 0, which is 4:3.
    const int a = s->aspect >= 0 && s->aspect <= 2 ? s->aspect : 0;
    c.aspect_num = k_aspects[a][0];
    c.aspect_den = k_aspects[a][1];
    c.turbo_loads = s->turbo_loads ? 1 : 0;
    c.auto_skip_fmv = s->skip_fmv ? 1 : 0;
    c.multitap_analog = s->multitap_analog && !g_force_digital_pads ? 1 : 0;
  }
  // Clamped again because the globals can be written without going through the setters.
  c.input_delay = std::clamp(g_lnch_lobby_input_delay, 2, 20);
  c.input_prediction = std::clamp(g_lnch_lobby_input_prediction, 2, 16);
  c.force_input_relay = g_lnch_force_input_relay ? 1 : 0;
  c.relay_host = g_lnch_relay_host ? 1 : 0;
  c.relay_via_ice = g_lnch_relay_via_ice ? 1 : 0;
  c.force_turn = g_lnch_force_turn ? 1 : 0;
  c.rollback = g_lnch_rollback && psx_mod_netplay_rollback_supported() ? 1 : 0;
  // The settings' multitap choice wins when there are settings; the global stands in only without
  // them.
  if (!s) c.multitap_analog = g_lnch_multitap_analog && !g_force_digital_pads ? 1 : 0;
  c.guest_memcard = g_lnch_guest_memcard ? 1 : 0;
  return c;
}

// Compares by cross-multiplying, so scaled ratios match without division. For 32:18 the first test
// gives 288 against 378 and fails, the second gives 288 against 288 and returns 1. 21:9 gives 189
// on both sides and returns 2. Anything else, including zero or negative terms, returns 0.
int ae_np_aspect_code(int num, int den) {
  if (num <= 0 || den <= 0) return 0;
  if (num * 9 == den * 21) return 2;
  if (den * 16 == num * 9) return 1;
  return 0;
}

// Replaces the aspect in the caps with one the title accepts. It also changes the mod runtime's
// current aspect, so it is not a pure conversion. Caps are left alone when there is no profile or
// the profile has no aspects.
void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps) {
  const PSXModNetplayProfile* p = psx_mod_netplay_profile();
  if (!caps || !p || !p->aspects) return;
  if (!psx_mod_netplay_set_aspect(uint32_t(ae_np_aspect_code(caps->aspect_num, caps->aspect_den))))
    psx_mod_netplay_set_aspect(0);
  // Read back instead of reusing the requested code, since the request may have been refused and
  // replaced by 0. The caps then get the table's own pair, so an accepted 32:18 leaves as 16:9.
  const uint32_t code = psx_mod_netplay_aspect();
  const int a = code == 2 ? 2 : code == 1 ? 1 : 0;
  caps->aspect_num = k_aspects[a][0];
  caps->aspect_den = k_aspects[a][1];
}

// Two separate routes: a LAN host with content negotiation writes encoded caps into the LAN state,
// and an online host hands the record to the lobby client. Guests, and LAN hosts without
// negotiation, return without effect.
void ae_np_push_match_caps(const VantroCSettings* s) {
  if (g_lnch_hosting_lan && g_netplay_content_negotiation) {
    PsxLobbyMatchCaps c = ae_np_caps_from_settings(s);
    title_netplay_fix_caps_view(&c);
    // The plan must be complete before encoding, because the text carries the caps as they are at
    // that moment. On failure the LAN state stays untouched.
    if (!ae_np_fill_caps_mod_plan(&c) || g_lnch_mod_plan_error[0]) {
      std::fprintf(stderr, "kelvane: cannot publish lobby mod plan: %s\n", g_lnch_mod_plan_error);
      return;
    }
    static char text[8192];
    if (!psx_lobby_encode_match_caps(text, sizeof text, &c)) return;
    const bool ok = ae_np_lan_modify([&](AeLanLobbyState& st) {
      st.match_caps_text = text;
      return true;
    });
    psx_lobby_set_local_match_caps(&c);
    // Sent after the state holds the new text, and only when the change was reported as made.
    if (ok) ae_np_lan_send_update_all();
    return;
  }
  if (lan_mode() || !online_host()) return;
  // Starting from the room's caps keeps fields this route does not write, such as turbo_loads and
  // auto_skip_fmv, when a setter pushes without settings.
  PsxLobbyMatchCaps c = room_caps() ? *room_caps() : ae_np_caps_from_settings(s);
  c.valid = 1;
  c.input_delay = g_lnch_lobby_input_delay;
  title_netplay_fix_caps_view(&c);
  c.input_delay = std::clamp(c.input_delay, 2, 20);
  c.input_prediction = std::clamp(g_lnch_lobby_input_prediction, 2, 16);
  c.force_input_relay = g_lnch_force_input_relay ? 1 : 0;
  c.relay_host = g_lnch_relay_host ? 1 : 0;
  c.force_turn = g_lnch_force_turn ? 1 : 0;
  c.rollback = g_lnch_rollback && psx_mod_netplay_rollback_supported() ? 1 : 0;
  c.multitap_analog = (s ? s->multitap_analog : g_lnch_multitap_analog) && !g_force_digital_pads ? 1 : 0;
  // Copied room caps could carry this flag from before. Whether the guest's card is really used is
  // decided in answer_settle, so a push always clears it.
  c.guest_memcard_active = 0;
  c.guest_memcard = g_lnch_guest_memcard ? 1 : 0;
  if (g_netplay_content_negotiation && !ae_np_fill_caps_mod_plan(&c)) {
    std::fprintf(stderr, "kelvane: cannot publish lobby mod plan: %s\n", g_lnch_mod_plan_error);
    return;
  }
  // The offer is renewed before the caps go out, and not at all when the plan has failed.
  ae_np_refresh_mod_offer();
  psx_lobby_set_match_caps(&c);
}

// ---- the mod plan and the offer ----------------------------------------------------

static bool plan_fail(const char* why) {
  std::snprintf(g_lnch_mod_plan_error, sizeof g_lnch_mod_plan_error, "%s", why);
  return false;
}

// Use `out` only after true: on false it may hold the last package looked at. A true result also
// proves that the provider and its package calls exist, which mod_problem relies on.
static bool find_package(VantroCModProvider* p, const char* id, VantroCModPackage* out) {
  if (!p || !p->package_count || !p->package_get) return false;
  for (int i = 0, n = p->package_count(p->user_data); i < n; ++i) {
    *out = VantroCModPackage{};
    if (p->package_get(p->user_data, i, out) && std::strcmp(out->id, id) == 0) return true;
  }
  return false;
}

// "feature=option~value+option~value", or the bare id when the options do
// not fit 384 characters.
static std::string feature_text(VantroCModProvider* p, const VantroCModFeature& f) {
  std::string t = f.id;
  if (!p->feature_option_get) return t;
  std::string opts;
  VantroCModOption o;
  // The option is reset before each fetch, so no id or value is left over from the one before; the
  // loop ends when the provider has no option at that index.
  for (int i = 0; o = VantroCModOption{}, p->feature_option_get(p->user_data, f.package_id, f.id, i, &o); ++i) {
    if (!o.id[0]) continue;
    opts += opts.empty() ? "=" : "+";
    opts += std::string(o.id) + "~" + o.value;
    // Gives up on all options rather than cutting the list inside one. Feature hd with scale 2 and
    // aa on becomes hd=scale~2+aa~on, 16 characters; past 383 only hd is returned.
    if (t.size() + opts.size() > 383) return t;
  }
  return t + opts;
}

// Wipes the row first, so the feature text must be written after this call. Callers that want
// `builtin` to depend on removability alone overwrite it afterwards.
static void pkg_from(PsxLobbyModPkg& m, const VantroCModPackage& pk) {
  m = PsxLobbyModPkg{};
  VANTRO_TEXT_SET(m.id, pk.id);
  VANTRO_TEXT_SET(m.ver, pk.version);
  VANTRO_TEXT_SET(m.name, pk.name);
  m.builtin = !pk.removable || pk.feature_enabled ? 1 : 0;
}

// Fills the mod rows and the plan fingerprint. A title with a netplay profile lists at most its
// one settings package; otherwise the enabled mods are listed. On false the rows may be half
// filled, so the caller must drop the caps.
bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* c) {
  g_lnch_mod_plan_error[0] = 0;
  c->mod_plan_fp[0] = 0;
  c->mod_count = 0;
  std::memset(c->mods, 0, sizeof c->mods);
  VantroCModProvider* p = KelvaneV4::mod_runtime_launcher_provider();
  std::string err;
  if (const PSXModNetplayProfile* prof = psx_mod_netplay_profile()) {
    // A profile without a settings package means an empty plan, and that counts as success.
    if (!prof->settings_package) return true;
    VantroCModPackage pk;
    if (!p || !p->feature_count || !p->feature_get || !find_package(p, prof->settings_package, &pk))
      return plan_fail("Title netplay settings package is unavailable");
    for (int i = 0, n = p->feature_count(p->user_data); i < n; ++i) {
      VantroCModFeature f = {};
      if (!p->feature_get(p->user_data, i, &f) || std::strcmp(f.package_id, prof->settings_package) != 0 ||
          std::strcmp(f.id, prof->settings_feature) != 0)
        continue;
      pkg_from(c->mods[0], pk);
      c->mods[0].builtin = !pk.removable ? 1 : 0;
      std::snprintf(c->mods[0].feats, sizeof c->mods[0].feats, "%s", feature_text(p, f).c_str());
      c->mod_count = 1;
      std::string fp;
      // Computed from the caps themselves, so the row and its feature text have to be in place
      // first.
      if (!KelvaneV4::mod_runtime_netplay_settings_fingerprint(*c, fp, &err) || fp.empty())
        return plan_fail(err.empty() ? "Title netplay settings fingerprint failed" : err.c_str());
      std::snprintf(c->mod_plan_fp, sizeof c->mod_plan_fp, "%s", fp.c_str());
      return true;
    }
    return plan_fail("Title netplay settings feature is unavailable");
  }
  // Resources are prepared before the enabled mods are listed and fingerprinted.
  if (!KelvaneV4::mod_runtime_prepare_netplay_resources(&err)) return plan_fail(err.c_str());
  if (!p || !p->package_count || !p->package_get) return true;
  if (p->feature_count && p->feature_get && p->feature_count(p->user_data) > 0) {
    for (int i = 0, n = p->feature_count(p->user_data); i < n; ++i) {
      VantroCModFeature f = {};
      if (!p->feature_get(p->user_data, i, &f) || !f.enabled) continue;
      int at = -1;
      // Groups features by package: enabled features A/x, B/y, A/z give row A with x,z and row B
      // with y. The row limit therefore counts packages, not features.
      for (int k = 0; k < c->mod_count; ++k)
        if (std::strcmp(c->mods[k].id, f.package_id) == 0) at = k;
      if (at < 0) {
        if (c->mod_count == PSX_LOBBY_MODS_MAX) return plan_fail("too many enabled mods for lobby caps");
        VantroCModPackage pk;
        if (!find_package(p, f.package_id, &pk)) continue;
        at = c->mod_count++;
        pkg_from(c->mods[at], pk);
      }
      PsxLobbyModPkg& m = c->mods[at];
      const std::string t = feature_text(p, f);
      const size_t have = std::strlen(m.feats);
      if (!t.empty() && have <= 382) {
        std::string joined = have ? std::string(m.feats) + "," + t : t;
        std::snprintf(m.feats, sizeof m.feats, "%s", joined.c_str());
      }
    }
  } else {
    // Used only when the provider reports no features at all. Having features with none enabled
    // gives an empty plan instead of coming here.
    for (int i = 0, n = p->package_count(p->user_data); i < n && c->mod_count < PSX_LOBBY_MODS_MAX; ++i) {
      VantroCModPackage pk = {};
      if (p->package_get(p->user_data, i, &pk) && pk.feature_enabled) pkg_from(c->mods[c->mod_count++], pk);
    }
  }
  // An empty plan keeps an empty fingerprint. Once a mod is listed, a missing fingerprint is an
  // error.
  if (c->mod_count > 0) {
    const std::string fp = KelvaneV4::mod_runtime_plan_fingerprint_portable();
    if (fp.empty()) return plan_fail("enabled mods did not produce a portable netplay fingerprint");
    std::snprintf(c->mod_plan_fp, sizeof c->mod_plan_fp, "%s", fp.c_str());
  }
  return true;
}

void ae_np_refresh_mod_offer() {
  if (!g_netplay_content_negotiation) return;
  VantroCModProvider* p = KelvaneV4::mod_runtime_launcher_provider();
  if (!p || !p->package_count || !p->package_get) {
    // A provider that cannot list packages withdraws the offer instead of leaving an older one
    // standing.
    psx_lobby_set_mod_offer(nullptr);
    return;
  }
  static PsxLobbyModOffer o;
  // The static record is reset whole, so a shorter list leaves no rows from the last refresh.
  o = PsxLobbyModOffer{};
  o.valid = 1;
  for (int i = 0, n = p->package_count(p->user_data); i < n && o.count < PSX_LOBBY_MODS_MAX; ++i) {
    VantroCModPackage pk = {};
    if (!p->package_get(p->user_data, i, &pk) || !pk.id[0]) continue;
    const int versions = p->version_count && p->version_get ? p->version_count(p->user_data, pk.id) : 0;
    if (versions <= 0) {
      pkg_from(o.pkgs[o.count], pk);
      o.pkgs[o.count++].builtin = !pk.removable ? 1 : 0;
      continue;
    }
    // One row per installed version: a package with 1.0 and 1.1 takes two rows, and the row limit
    // counts both. `builtin` then follows the version's own removable flag.
    for (int v = 0; v < versions && o.count < PSX_LOBBY_MODS_MAX; ++v) {
      VantroCModVersion ver = {};
      if (!p->version_get(p->user_data, pk.id, v, &ver) || !ver.version[0]) continue;
      PsxLobbyModPkg& m = o.pkgs[o.count++];
      pkg_from(m, pk);
      std::snprintf(m.ver, sizeof m.ver, "%s", ver.version);
      m.builtin = !ver.removable ? 1 : 0;
    }
  }
  psx_lobby_set_mod_offer(&o);
}

// ---- the room's mods as the launcher shows them -------------------------------------

// The mod check: why a package of the room cannot be used here ("" when it
// can). A package made for another game image carries the provider's
// warning notice; that text is the reason when the row can hold it.
static const char* mod_problem(const PsxLobbyModPkg& m) {
  // Shared by all calls, so the returned text must be copied before the next check. Its size
  // equals the row's detail field, so a notice that fits here fits there.
  static char image_text[sizeof(VantroCNetplayLobbyMod::detail)];
  VantroCModProvider* p = KelvaneV4::mod_runtime_launcher_provider();
  VantroCModPackage pk;
  if (!find_package(p, m.id, &pk)) return "not installed";
  // The provider's current version may differ as long as the wanted one is among those installed.
  // A room row without a version accepts any.
  if (m.ver[0] && std::strcmp(pk.version, m.ver) != 0) {
    const int versions = p->version_count && p->version_get ? p->version_count(p->user_data, m.id) : 0;
    bool found = false;
    for (int v = 0; v < versions && !found; ++v) {
      VantroCModVersion ver = {};
      found = p->version_get(p->user_data, m.id, v, &ver) && std::strcmp(ver.version, m.ver) == 0;
    }
    if (!found) return "version mismatch";
  }
  if (pk.notice[0] && !pk.notice_ok) {
    if (std::strlen(pk.notice) >= sizeof image_text) return "does not match your game image";
    std::snprintf(image_text, sizeof image_text, "%s", pk.notice);
    return image_text;
  }
  return "";
}

extern "C" {
int ae_np_lobby_mods_count(void*) { return room_caps() ? room_caps()->mod_count : 0; }
int ae_np_lobby_mods_get(void*, int index, VantroCNetplayLobbyMod* out) {
  const PsxLobbyMatchCaps* c = room_caps();
  if (!c || !out || index < 0 || index >= c->mod_count) return 0;
  const PsxLobbyModPkg& m = c->mods[index];
  VANTRO_TEXT_SET(out->id, m.id);
  VANTRO_TEXT_SET(out->version, m.ver);
  VANTRO_TEXT_SET(out->name, m.name);
  out->builtin = m.builtin;
  out->size = m.size;
  std::snprintf(out->features, 192, "%s", m.feats);
  const char* why = mod_problem(m);
  // An empty reason means usable, so `installed` is 0 for a version mismatch or an image notice
  // too, not just for an absent package.
  out->installed = *why ? 0 : 1;
  VANTRO_TEXT_SET(out->detail, why);
  return 1;
}
int ae_np_lobby_mods_missing(void*) {
  const PsxLobbyMatchCaps* c = room_caps();
  int n = 0;
  // Counts every unusable package, by the same check that fills the rows.
  for (int i = 0; c && i < c->mod_count; ++i) n += *mod_problem(c->mods[i]) != 0;
  return n;
}
int ae_np_need_mods_count(void*) { return psx_lobby_need_mods_count(); }
int ae_np_need_mods_get(void*, int index, VantroCNetplayNeedMod* out) {
  PsxLobbyModPkg m;
  if (!out || !psx_lobby_need_mods_get(index, &m)) return 0;
  VANTRO_TEXT_SET(out->id, m.id);
  VANTRO_TEXT_SET(out->version, m.ver);
  VANTRO_TEXT_SET(out->name, m.name);
  out->builtin = m.builtin;
  out->size = m.size;
  return 1;
}
// Mod transfer between players is not offered.
int ae_np_need_mods_can_transfer(void*) { return 0; }
int ae_np_lobby_mods_can_download(void*) { return 0; }
int ae_np_mod_xfer_start(void*) { return -1; }
int ae_np_lobby_mods_download(void*) { return -1; }
int ae_np_mod_xfer_progress(void*) { return -1; }
int ae_np_mod_xfer_failed(void*, char* text, size_t size) {
  // Empties the caller's buffer so that no old text is shown as a failure.
  if (text && size) text[0] = 0;
  return 0;
}
void ae_np_mod_xfer_cancel(void*) {}
}
