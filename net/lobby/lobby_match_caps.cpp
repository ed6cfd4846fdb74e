// The match caps record in its JSON and text forms, the room's current
// caps, the installed-mod offer and the need-mods list (see lobby_match_caps.h).
// The JSON here is the small subset the lobby protocol uses: the parser
// looks each key up in the object's text rather than building a tree, so a
// malformed member falls back to its default and never fails the record.
#include "net/lobby/lobby_match_caps.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/session/netplay_tables.h"

// ICE agents are not built into this program; the relay-over-ICE member is
// then never written. A test seam may turn it on.
bool g_lobby_ice_built_in = false;

// Both preferences start switched on. g_relay_via_ice_pref is one of the conditions caps_object
// checks before it writes relay_via.
int g_relay_host_pref = 1;
int g_relay_via_ice_pref = 1;

static PsxLobbyMatchCaps s_room_caps = psx_lobby_caps_cleared();
static PsxLobbyModOffer s_offer = {};
// Only the first s_need_count entries are meaningful; older ones may remain behind them.
static PsxLobbyModPkg s_need[PSX_LOBBY_MODS_MAX];
static int s_need_count = 0;

// The baseline for a reset and for parsing, where a member absent from the text keeps the value
// set here. valid stays 0, so psx_lobby_encode_match_caps refuses such a record until something
// marks it valid.
PsxLobbyMatchCaps psx_lobby_caps_cleared() {
  PsxLobbyMatchCaps c = {};
  c.aspect_num = 4;
  c.aspect_den = 3;
  c.input_delay = 6;
  c.input_prediction = 10;
  c.guest_memcard = 1;
  return c;
}

// ---- character sets --------------------------------------------------------

static bool in_set(const char* s, const char* extra) {
  // An empty string passes, so a caller that needs text must test for it, as valid_id does. The
  // cast matters because isalnum is undefined for negative values.
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (!std::isalnum(c) && !std::strchr(extra, c)) return false;
  }
  return true;
}
static bool valid_id(const char* s) { return *s && in_set(s, "-./:_"); }
// Unlike an id, a version may be empty, and so may the feature list below.
static bool valid_ver(const char* s) { return in_set(s, "-./:_"); }
static bool valid_feats(const char* s) { return in_set(s, "+,-./:=_~"); }
// Also true for an empty string, which is why caps_object tests fp[0] before it relies on this.
static bool all_hex(const char* s) {
  for (; *s; ++s)
    if (!std::isxdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// ---- writing -----------------------------------------------------------------

namespace {
// Builds JSON by appending to s. The caller writes the brackets itself, and key() works out from
// the last character whether a comma is due.
struct Out {
  std::string s;
  void str(const char* v) {
    s += '"';
    // Reads the bytes as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as
    // signed values they would fall under the control-character test below.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v); *p; ++p) {
      switch (*p) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        default:
          if (*p < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", *p);
            s += u;
          } else {
            s += char(*p);
          }
      }
    }
    s += '"';
  }
  void key(const char* k) {
    // No comma after an opening bracket, one after anything else. A string value that ends in a
    // brace cannot confuse this, because its closing quote comes last.
    if (!s.empty() && s.back() != '{' && s.back() != '[') s += ',';
    str(k);
    s += ':';
  }
  void kint(const char* k, long long v) {
    key(k);
    s += std::to_string(v);
  }
  void kbool(const char* k, int v) {
    key(k);
    s += v ? "true" : "false";
  }
  void kstr(const char* k, const char* v) {
    key(k);
    str(v);
  }
};

// The package array within a 4,096-byte budget; false when it does not fit.
bool mod_array(const PsxLobbyModPkg* mods, int count, std::string& out) {
  // Built in a local so that out stays untouched when the budget is exceeded.
  Out o;
  o.s = "[";
  bool first = true;
  for (int i = 0; i < std::min(count, PSX_LOBBY_MODS_MAX); ++i) {
    const PsxLobbyModPkg& m = mods[i];
    // A package with a disallowed character or an empty id is left out, and the rest of the list
    // is still written.
    if (!valid_id(m.id) || !valid_ver(m.ver) || !valid_feats(m.feats)) continue;
    // Tracked by a flag and not by i == 0, since the first packages may have been skipped.
    if (!first) o.s += ',';
    first = false;
    o.s += '{';
    o.kstr("id", m.id);
    o.kstr("ver", m.ver);
    o.kstr("name", m.name);
    o.kstr("feats", m.feats);
    o.kbool("builtin", m.builtin);
    o.kint("size", m.size);
    o.s += '}';
    // Stops early once no room is left for the closing bracket. The finished array has at most
    // 4,095 characters, which is also the limit psx_lobby_parse_mod_array accepts.
    if (o.s.size() + 1 >= 4096) return false;
  }
  o.s += ']';
  if (o.s.size() + 1 > 4096) return false;
  out = o.s;
  return true;
}
}  // namespace

// Returns the record as one JSON object. *ok turns true only at the end, so a mod list over its
// budget yields an empty string and false, not a record with the mods cut off.
static std::string caps_object(const PsxLobbyMatchCaps& c, bool* ok) {
  *ok = false;
  char lang[16] = {};
  size_t n = 0;
  // Keeps letters, digits, hyphen and underscore, up to 15 characters: "pt BR" becomes "ptBR". If
  // nothing is left, "en" is used.
  for (const char* p = c.language; *p && n < 15 && p < c.language + sizeof c.language; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_') lang[n++] = *p;
  if (!n) std::strcpy(lang, "en");
  std::string mods;
  if (!mod_array(c.mods, c.mod_count, mods)) return {};
  const bool retail = std::strcmp(c.session_bios, "scph1001") == 0;
  // Only the two tokens the parser accepts are written; any other text goes out as an empty
  // string.
  const char* token = retail || std::strcmp(c.session_bios, "openbios") == 0 ? c.session_bios : "";
  char crc[16] = "";
  // The checksum goes out only with scph1001 and only when nonzero, padded to eight digits: 0xab12
  // becomes 0000ab12.
  if (retail && c.session_bios_crc) std::snprintf(crc, sizeof crc, "%08x", c.session_bios_crc);
  Out o;
  o.s = "{";
  o.kint("v", 1);
  o.kint("aspect_num", c.aspect_num);
  o.kint("aspect_den", c.aspect_den);
  o.kbool("turbo_loads", c.turbo_loads);
  o.kbool("bios_hle", c.bios_hle);
  o.kbool("fast_boot", c.fast_boot);
  o.kbool("auto_skip_fmv", c.auto_skip_fmv);
  o.kint("input_delay", c.input_delay);
  o.kint("input_prediction", c.input_prediction);
  // The relay members are written only when they apply. The parser takes their absence as off.
  if (c.relay_host) {
    o.kstr("relay", "host");
    if (g_relay_via_ice_pref && g_lobby_ice_built_in) o.kstr("relay_via", "ice");
  }
  o.kbool("force_input_relay", c.force_input_relay);
  o.kbool("force_turn", c.force_turn);
  o.kbool("rollback", c.rollback);
  o.kbool("multitap_analog", c.multitap_analog);
  o.kbool("guest_memcard", c.guest_memcard);
  o.kbool("guest_memcard_active", c.guest_memcard_active);
  o.kstr("language", lang);
  o.kstr("session_bios", token);
  o.kstr("session_bios_crc", crc);
  char fp[72];
  // The copy is cut to 71 characters, the same limit the parser applies to this member.
  std::snprintf(fp, sizeof fp, "%s", c.mod_plan_fp);
  // With a usable fingerprint the mods array is written even when empty. With mods but no usable
  // fingerprint, the empty string goes out beside them, and psx_lobby_decode_match_caps refuses
  // that combination. With neither, both members are omitted.
  if (fp[0] && all_hex(fp)) {
    o.kstr("mod_plan_fp", fp);
    o.key("mods");
    o.s += mods;
  } else if (c.mod_count > 0) {
    o.kstr("mod_plan_fp", "");
    o.key("mods");
    o.s += mods;
  }
  o.s += '}';
  *ok = true;
  return o.s;
}

// Appends to out, which must already hold terminated text of an open object with at least one
// member, since the addition begins with a comma. Returns the number of characters added, or 0
// with out unchanged.
size_t psx_lobby_caps_member_json(const PsxLobbyMatchCaps* caps, char* out, size_t cap) {
  if (!caps || !out || !cap) return 0;
  bool ok = false;
  const std::string obj = caps_object(*caps, &ok);
  if (!ok) return 0;
  const std::string m = ",\"match_caps\":" + obj;
  const size_t have = std::strlen(out);
  // The extra 1 is the terminator, which the memcpy below copies along with the text.
  if (have + m.size() + 1 > cap) return 0;
  std::memcpy(out + have, m.c_str(), m.size() + 1);
  return m.size();
}

// ---- reading -----------------------------------------------------------------

// The value after the first `"key"` and its colon (blanks skipped), or null.
static const char* value_of(const char* obj, const char* key) {
  // The quotes are part of the search text, so looking for relay does not stop at relay_via.
  const std::string q = std::string("\"") + key + "\"";
  const char* k = std::strstr(obj, q.c_str());
  if (!k) return nullptr;
  const char* c = std::strchr(k + q.size(), ':');
  if (!c) return nullptr;
  ++c;
  while (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') ++c;
  return c;
}

// *out is written only when a literal true or false is found, so the caller's default survives a
// missing or mistyped member.
static bool read_bool(const char* obj, const char* key, int* out) {
  const char* v = value_of(obj, key);
  if (v && std::strncmp(v, "true", 4) == 0) return *out = 1, true;
  if (v && std::strncmp(v, "false", 5) == 0) return *out = 0, true;
  return false;
}

static bool read_int(const char* obj, const char* key, long long* out) {
  const char* v = value_of(obj, key);
  if (!v) return false;
  char* e = nullptr;
  long long x = std::strtoll(v, &e, 10);
  // strtoll leaves e at v when it finds no number, which separates a real 0 from text such as
  // "abc".
  if (e == v) return false;
  *out = x;
  return true;
}

// A string value unescaped into out (at most `limit` characters).
static bool read_str(const char* obj, const char* key, char* out, size_t limit) {
  // out needs limit + 1 bytes. It is emptied first, so a missing or non-string member leaves an
  // empty string and not the buffer's earlier content.
  out[0] = 0;
  const char* v = value_of(obj, key);
  if (!v || *v != '"') return false;
  size_t n = 0;
  for (const char* p = v + 1; *p && *p != '"' && n < limit; ++p) {
    char c = *p;
    // The p[1] test keeps a backslash at the very end of the text from moving p onto the
    // terminator, which the loop would then step past.
    if (c == '\\' && p[1]) {
      ++p;
      c = *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p == 't' ? '\t' : *p;
    }
    out[n++] = c;
  }
  out[n] = 0;
  return true;
}

// A balanced span from `open` ('{' or '[') copied into out (at most
// `limit` characters); false when it does not close within the limit.
static bool balanced(const char* p, char open, char close, std::string& out, size_t limit) {
  if (*p != open) return false;
  int depth = 0;
  bool in_str = false;
  // Counts only the bracket kind it was given and ignores brackets inside strings, so {"a":"}"}
  // ends at its last brace.
  for (const char* q = p; *q; ++q) {
    if (size_t(q - p) >= limit) return false;
    if (in_str) {
      // Skips the escaped character, so an escaped quote does not end the string state.
      if (*q == '\\' && q[1]) ++q;
      else if (*q == '"') in_str = false;
      continue;
    }
    if (*q == '"') in_str = true;
    else if (*q == open) ++depth;
    else if (*q == close && --depth == 0) {
      out.assign(p, size_t(q - p + 1));
      return true;
    }
  }
  return false;
}

int psx_lobby_parse_mod_array(const char* json, const char* key, PsxLobbyModPkg* out, int max) {
  if (!json || !key || !out) return 0;
  const char* v = value_of(json, key);
  std::string arr;
  // A size of 2 is the empty array [], which needs no further work.
  if (!v || !balanced(v, '[', ']', arr, 4095) || arr.size() <= 2) return 0;
  int n = 0;
  for (const char* p = arr.c_str() + 1; *p && n < std::min(max, PSX_LOBBY_MODS_MAX);) {
    const char* o = std::strchr(p, '{');
    if (!o) break;
    std::string obj;
    // An object that does not close within its limit ends the walk; the packages read before it
    // are kept.
    if (!balanced(o, '{', '}', obj, 767)) break;
    // Must come before the continue below: a package rejected for its id would otherwise be found
    // again forever.
    p = o + obj.size();
    PsxLobbyModPkg m = {};
    read_str(obj.c_str(), "id", m.id, 95);
    read_str(obj.c_str(), "ver", m.ver, 31);
    read_str(obj.c_str(), "name", m.name, 63);
    read_str(obj.c_str(), "feats", m.feats, 383);
    int b = 0;
    if (read_bool(obj.c_str(), "builtin", &b)) m.builtin = b;
    long long size = 0;
    if (read_int(obj.c_str(), "size", &size)) m.size = uint32_t(size);
    // The id is essential, so a bad one drops the package. A bad version or feature list is merely
    // blanked.
    if (!valid_id(m.id)) continue;
    if (!valid_ver(m.ver)) m.ver[0] = 0;
    if (!valid_feats(m.feats)) m.feats[0] = 0;
    out[n++] = m;
  }
  return n;
}

// Eight hex digits of either case, blanks (line breaks too) around them.
static uint32_t crc_text(const char* t) {
  while (*t && std::strchr(" \t\r\n", *t)) ++t;
  return netplay_bios_parse_crc(t);
}

// Works on a local copy and assigns it at the end. obj must not be null, because the lookups
// search it directly.
void psx_lobby_caps_parse_object(const char* obj, PsxLobbyMatchCaps* out) {
  PsxLobbyMatchCaps c = psx_lobby_caps_cleared();
  // Differs from the cleared record on purpose of the format: text without bios_hle reads as on,
  // and only an explicit false turns it off.
  c.bios_hle = 1;
  long long v = 0;
  if (read_int(obj, "aspect_num", &v)) c.aspect_num = int32_t(v);
  if (read_int(obj, "aspect_den", &v)) c.aspect_den = int32_t(v);
  struct {
    const char* key;
    int32_t* field;
  } const flags[] = {{"turbo_loads", &c.turbo_loads},
                     {"bios_hle", &c.bios_hle},
                     {"fast_boot", &c.fast_boot},
                     {"auto_skip_fmv", &c.auto_skip_fmv},
                     {"force_input_relay", &c.force_input_relay},
                     {"force_turn", &c.force_turn},
                     {"rollback", &c.rollback},
                     {"multitap_analog", &c.multitap_analog},
                     {"guest_memcard", &c.guest_memcard},
                     {"guest_memcard_active", &c.guest_memcard_active}};
  // The table points at fields of the local c, so a new flag needs one entry here and a matching
  // kbool call in caps_object.
  for (const auto& f : flags) {
    int b = 0;
    if (read_bool(obj, f.key, &b)) *f.field = b;
  }
  // Clamped before narrowing, so a huge number ends at the limit and does not wrap: 4294967301
  // becomes 20, not 5. The prediction below is held to 2 through 16, so 1 becomes 2.
  if (read_int(obj, "input_delay", &v)) c.input_delay = int32_t(std::clamp<long long>(v, 0, 20));
  if (read_int(obj, "input_prediction", &v)) c.input_prediction = int32_t(std::clamp<long long>(v, 2, 16));
  char t[16];
  // t is reused for several members. That works because read_str empties it first, so a missing
  // relay compares as not host.
  read_str(obj, "relay", t, 11);
  c.relay_host = std::strcmp(t, "host") == 0;
  read_str(obj, "relay_via", t, 11);
  c.relay_via_ice = std::strcmp(t, "ice") == 0;
  read_str(obj, "language", c.language, 15);
  read_str(obj, "mod_plan_fp", c.mod_plan_fp, 71);
  // One non-hex character discards the whole fingerprint, since part of it would identify nothing.
  if (!all_hex(c.mod_plan_fp)) c.mod_plan_fp[0] = 0;
  c.mod_count = psx_lobby_parse_mod_array(obj, "mods", c.mods, PSX_LOBBY_MODS_MAX);
  read_str(obj, "session_bios", c.session_bios, 15);
  if (std::strcmp(c.session_bios, "openbios") != 0 && std::strcmp(c.session_bios, "scph1001") != 0)
    c.session_bios[0] = 0;
  // The checksum is read only for scph1001; otherwise it keeps the 0 from the cleared record.
  if (std::strcmp(c.session_bios, "scph1001") == 0) {
    read_str(obj, "session_bios_crc", t, 15);
    c.session_bios_crc = crc_text(t);
  }
  // Set whatever was found, so an empty object also yields a valid record made of defaults.
  c.valid = 1;
  *out = c;
}

// ---- the text form -----------------------------------------------------------

int psx_lobby_encode_match_caps(char* out, size_t size, const PsxLobbyMatchCaps* caps) {
  // The minimum size leaves room for the opening text written below.
  if (!out || size < 16) return 0;
  out[0] = 0;
  if (!caps || !caps->valid) return 0;
  // Opens the outer object with one member, which the comma-led addition needs. The result has the
  // form {"v":1,"match_caps":{...}}.
  std::snprintf(out, size, "{\"v\":1");
  // One byte is held back from the limit so that the closing brace added by strcat still fits.
  if (psx_lobby_caps_member_json(caps, out, size - 1) == 0) {
    out[0] = 0;
    return 0;
  }
  std::strcat(out, "}");
  return 1;
}

// *out is written only on success, so a refused text leaves the caller's record as it was.
int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* out) {
  if (!text || !out) return 0;
  const char* v = value_of(text, "match_caps");
  std::string obj;
  if (!v || !balanced(v, '{', '}', obj, 4095)) return 0;
  PsxLobbyMatchCaps c;
  psx_lobby_caps_parse_object(obj.c_str(), &c);
  // A mod list counts only with a full 64-digit fingerprint. parse_object has already blanked a
  // non-hex one, so its length here is 0 and the record is refused.
  if (c.mod_count > 0 && std::strlen(c.mod_plan_fp) != 64) return 0;
  *out = c;
  return 1;
}

// ---- the room's caps, the offer, the need-mods list -------------------------------

const PsxLobbyMatchCaps* psx_lobby_match_caps() { return &s_room_caps; }
// Null restores the cleared record, whose valid is 0.
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps) {
  s_room_caps = caps ? *caps : psx_lobby_caps_cleared();
}

void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer) {
  if (!offer) {
    s_offer = {};
    return;
  }
  s_offer = *offer;
  // The stored count is clamped so that readers of the offer can use it as a loop bound: -1
  // becomes 0.
  s_offer.count = std::clamp(s_offer.count, 0, PSX_LOBBY_MODS_MAX);
}
const PsxLobbyModOffer* psx_lobby_mod_offer() { return &s_offer; }

int psx_lobby_need_mods_count() { return s_need_count; }
int psx_lobby_need_mods_get(int i, PsxLobbyModPkg* out) {
  // Returns 0 and leaves *out alone for an index outside the current list.
  if (i < 0 || i >= s_need_count || !out) return 0;
  *out = s_need[i];
  return 1;
}
void psx_lobby_set_need_mods(const PsxLobbyModPkg* pkgs, int count) {
  // Clamped before the copy, so the loop cannot run past s_need. Null pkgs empties the list
  // whatever count says.
  s_need_count = pkgs ? std::clamp(count, 0, PSX_LOBBY_MODS_MAX) : 0;
  for (int i = 0; i < s_need_count; ++i) s_need[i] = pkgs[i];
}

void ae_np_match_caps_reset_for_tests() {
  s_room_caps = psx_lobby_caps_cleared();
  s_offer = {};
  // Setting the count to 0 is enough, because psx_lobby_need_mods_get refuses every index from
  // then on.
  s_need_count = 0;
  g_relay_host_pref = g_relay_via_ice_pref = 1;
  g_lobby_ice_built_in = false;
  // 6 and 10 repeat the delay and prediction defaults in psx_lobby_caps_cleared; change them
  // together.
  g_lnch_lobby_input_delay = 6;
  g_lnch_lobby_input_prediction = 10;
  g_lnch_relay_host = g_lnch_relay_via_ice = g_lnch_rollback = g_lnch_multitap_analog = g_lnch_guest_memcard = 1;
  g_lnch_force_turn = g_lnch_force_input_relay = 0;
  g_lnch_mod_plan_error[0] = 0;
}
