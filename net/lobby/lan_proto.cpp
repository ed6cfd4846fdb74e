// Builders and parsers of the LAN room's messages (see lan_proto.h).
// Builders format into the caller's buffer and return the text's length
// (cut at the buffer's end, as the seat limits keep an UPDATE whole).
// Parsers never write anything but their out record.
#include "net/lobby/lan_proto.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_neighbours.h"
#include "net/lobby/lobby_match_caps.h"
#include "net/session/netplay_tables.h"

// Turns lobby messages into text datagrams and back. A message is a head line with version and
// kind, then one field per line in a fixed order; open_msg matches the head and leaves a Lines
// cursor from which the parser pulls the fields. Builders write through fmt or add, which keep the
// length inside the buffer. BIOS and memory card entries live in shared seat tables:
// ae_np_lan_apply_join_tables and ae_np_lan_guest_apply_update fill them, and
// ae_np_lan_build_update sends them. This flag holds the permission from the last version 5 UPDATE
// applied.
bool g_lnch_lan_guest_memcard_allowed = true;

// ---- reading lines ---------------------------------------------------------

namespace {
// A cursor over bytes it does not own, so the datagram must outlive it; no terminator is needed,
// since the search stops at end. An empty line counts as a line. The text "a\nb" yields "a" with
// lf true, then "b" with lf false, then no more.
struct Lines {
  const char* p;
  const char* end;
  // The next line; false when no text is left. *lf says whether it ended
  // with a line feed (else it ran to the end of the text).
  bool next(std::string& out, bool* lf = nullptr) {
    if (p >= end) return false;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    out.assign(p, nl ? nl : end);
    if (lf) *lf = nl != nullptr;
    p = nl ? nl + 1 : end;
    return true;
  }
  // The rest of the text, as it stands.
  std::string rest() {
    std::string s(p, end);
    p = end;
    return s;
  }
};

// The lines after the first, of at most AE_LAN_RECV_MAX bytes, when the
// datagram starts with `head` (its first line including LF).
bool open_msg(const char* data, size_t len, const char* head, Lines& l, size_t max = AE_LAN_RECV_MAX) {
  if (!ae_np_lan_is(data, len, head)) return false;
  // An overlong datagram is cut, not refused. A field crossing the cut then looks like a last line
  // without LF, which the parsers that check lf reject.
  len = std::min(len, max);
  l.p = data + std::strlen(head);
  l.end = data + len;
  return true;
}

// A whole line of a decimal integer with an optional sign.
bool parse_int(const std::string& s, long* v) {
  if (s.empty()) return false;
  char* e = nullptr;
  long x = std::strtol(s.c_str(), &e, 10);
  // Refuses text without digits and text after the number: "12" passes, "12a" does not.
  if (e == s.c_str() || *e) return false;
  *v = x;
  return true;
}
// The lenient reader: "12a" gives 12 and "abc" gives 0, so a caller's clamp turns junk into a
// value within its range.
long to_int(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }
// A value beyond 32 bits becomes 0 instead of being truncated: 4294967296 gives 0, which the
// beacon and UPDATE parsers then replace with session 1.
uint32_t to_u32(const std::string& s) {
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  return v > 0xFFFFFFFFull ? 0 : uint32_t(v);
}
// Compares as long before narrowing, so a huge number lands on hi instead of wrapping.
int clampi(long v, int lo, int hi) { return int(v < lo ? lo : v > hi ? hi : v); }
std::string name_of(const std::string& s) { return ae_np_lan_clean_text(s.c_str(), AE_LAN_NAME_MAX); }
std::string id_of(const std::string& s) { return ae_np_lan_clean_text(s.c_str(), AE_LAN_ID_MAX); }

size_t fmt(char* out, size_t cap, const char* f, ...) __attribute__((format(printf, 3, 4)));
size_t fmt(char* out, size_t cap, const char* f, ...) {
  if (!out || !cap) return 0;
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(out, cap, f, ap);
  va_end(ap);
  if (n < 0) return 0;
  // vsnprintf returns the length it wanted, not what it wrote: 900 characters into a 768-byte
  // buffer count as 767.
  return std::min(size_t(n), cap - 1);
}

// Appends to a message being built; `*len` stays within cap - 1.
void add(char* out, size_t cap, size_t* len, const char* f, ...) __attribute__((format(printf, 4, 5)));
// After a cut the length sits at cap - 1 and later calls add nothing. With cap 10 and length 6, an
// 8-character text writes 3 characters and leaves the length at 9.
void add(char* out, size_t cap, size_t* len, const char* f, ...) {
  if (*len + 1 >= cap) return;
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(out + *len, cap - *len, f, ap);
  va_end(ap);
  if (n > 0) *len = std::min(*len + size_t(n), cap - 1);
}

// A seat counts as taken by its name; the id is not looked at.
int occupied(const AeLanLobbyState& st) {
  int n = 0;
  for (int i = 0; i < std::min<int>(st.slot_count, AE_LAN_MAX_SEATS); ++i) n += !st.slot_names[i].empty();
  return n;
}
}  // namespace

// Compares a prefix only, so it needs no terminator in data; null or too short data is no match.
bool ae_np_lan_is(const char* data, size_t len, const char* head) {
  const size_t n = std::strlen(head);
  return data && len >= n && std::memcmp(data, head, n) == 0;
}
// These three heads carry no line feed, so a bare head and one followed by more text both match.
bool ae_np_lan_is_ping(const char* d, size_t n) { return ae_np_lan_is(d, n, "VRAX1 PING"); }
bool ae_np_lan_is_browse(const char* d, size_t n) { return ae_np_lan_is(d, n, "VRAX1 BROWSE"); }
bool ae_np_lan_is_pong(const char* d, size_t n) { return ae_np_lan_is(d, n, "VRAX1 PONG"); }

// ---- BEACON -------------------------------------------------------------

size_t ae_np_lan_build_beacon(const AeLanLobbyState& st, char* out, size_t cap) {
  return fmt(out, std::min<size_t>(cap, 768), "VRAX1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
             st.room_name.empty() ? "LAN Lobby" : st.room_name.c_str(),
             st.game_name.empty() ? "PSX" : st.game_name.c_str(), st.host_endpoint.c_str(), occupied(st),
             std::max(2, int(st.slot_count)), st.password.empty() ? 0 : 1, st.session_id ? st.session_id : 1u,
             clampi(g_lnch_lobby_input_delay, 2, 20), clampi(g_lnch_lobby_input_prediction, 2, 16),
             g_lnch_rollback ? 1 : 0);
}

// The first six lines must each end with LF, so a beacon cut inside them is refused. The last four
// may be missing, and then the defaults of AeLanBeacon stay.
bool ae_np_lan_parse_beacon(const char* data, size_t len, AeLanBeacon& out) {
  Lines l;
  if (!open_msg(data, len, "VRAX1 BEACON\n", l, AE_LAN_BEACON_RECV_MAX)) return false;
  std::string v[10];
  bool lf = false;
  for (int i = 0; i < 6; ++i)
    if (!l.next(v[i], &lf) || !lf) return false;
  AeLanBeacon b;
  b.room_name = name_of(v[0]);
  b.game_name = name_of(v[1]);
  b.endpoint = ae_np_lan_clean_text(v[2].c_str(), 63);
  b.players = clampi(to_int(v[3]), 0, AE_LAN_MAX_SEATS);
  b.seats = clampi(to_int(v[4]), 2, AE_LAN_MAX_SEATS);
  b.password = to_int(v[5]) != 0;
  if (l.next(v[6])) b.session = to_u32(v[6]) ? to_u32(v[6]) : 1;
  if (l.next(v[7])) b.delay = clampi(to_int(v[7]), 2, 20);
  if (l.next(v[8])) b.prediction = clampi(to_int(v[8]), 2, 16);
  if (l.next(v[9])) b.rollback = to_int(v[9]) != 0;
  out = b;
  return true;
}

// ---- JOIN, ERR ----------------------------------------------------------

size_t ae_np_lan_build_join(const char* id, const char* name, const char* password, char* out, size_t cap) {
  if (!out || !cap) return 0;
  cap = std::min(cap, AE_LAN_JOIN_CAP);
  size_t n = fmt(out, cap, "VRAX3 JOIN\n%s\n%s\n%s\n", id ? id : "", name && *name ? name : "Player",
                 password ? password : "");
  // Continues behind the password line and advances n; these are the lines ae_np_lan_parse_join
  // reads as BIOS and card entries.
  ae_np_append_lan_bios_join(out, cap, &n);
  return std::min(n, cap - 1);
}

// Version 1 holds only a name and a password. Version 3 starts with the player's id and may go on
// after the password with three BIOS lines, two card lines and a CRC. Missing trailing lines are
// no error; they leave the stored flags unset.
bool ae_np_lan_parse_join(const char* data, size_t len, uint32_t from_addr, uint16_t from_port, AeLanJoin& out) {
  Lines l;
  AeLanJoin j;
  std::string v;
  bool lf = false;
  if (open_msg(data, len, "VRAX1 JOIN\n", l)) {
    j.version = 1;
    if (!l.next(v)) return false;
    j.name = name_of(v);
    if (l.next(v)) j.password = v;
    char id[32];
    // Version 1 sends no id, so one is made from the sender: address 0x7f000001 and port 7777 give
    // "vrax1-7f000001-1e61". The same player from another port therefore gets another id.
    std::snprintf(id, sizeof id, "vrax1-%08x-%04x", from_addr, unsigned(from_port));
    j.id = id;
    out = j;
    return true;
  }
  if (!open_msg(data, len, "VRAX3 JOIN\n", l)) return false;
  if (!l.next(v, &lf) || !lf) return false;
  j.id = v;
  if (!l.next(v, &lf) || !lf) return false;
  j.name = name_of(v);
  if (!l.next(v, &lf)) return false;
  j.password = v;
  if (!lf) {  // nothing follows the password: both entries cleared
    out = j;
    return true;
  }
  std::string token, can_open, can_retail, card, share, crc;
  // Each flag includes the one before, so has6 means all three lines were read, and a miss stops
  // further reading. Here lf tells whether card lines can follow.
  const bool has4 = l.next(token), has5 = has4 && l.next(can_open), has6 = has5 && l.next(can_retail, &lf);
  // An unknown token leaves the BIOS entry unset, but its lines are already consumed, so the card
  // lines are still read from the right place.
  if (has6 && (token == "openbios" || token == "scph1001")) {
    j.bios_stored = true;
    j.prefer_openbios = token == "openbios";
    j.can_openbios = to_int(can_open) != 0;
    j.can_scph1001 = to_int(can_retail) != 0;
  }
  long c = 0, s = 0;
  bool card_lf = false;
  // The card entry is stored only if both lines are whole integers; "1x" in either drops the entry
  // and the CRC behind it.
  if (has6 && lf && l.next(card) && l.next(share, &card_lf) && parse_int(card, &c) && parse_int(share, &s)) {
    // The share line must end with LF or with the text.
    j.memcard_stored = true;
    j.has_card = c != 0;
    j.share = s != 0;
    if (card_lf && l.next(crc)) j.retail_crc = netplay_bios_parse_crc(crc.substr(0, 15).c_str());
  }
  // The CRC arrives after the card lines but belongs to the BIOS entry, so it is kept only when
  // that entry is stored and claims scph1001.
  if (j.bios_stored) {
    j.retail_crc = j.can_scph1001 ? j.retail_crc : 0;
  } else {
    j.retail_crc = 0;
  }
  out = j;
  return true;
}

// An entry the JOIN did not carry is cleared, not skipped; otherwise the new player would inherit
// what the seat's last occupant left in the tables. A seat out of range changes nothing.
void ae_np_lan_apply_join_tables(const AeLanJoin& j, int seat) {
  if (seat < 0 || seat >= AE_LAN_MAX_SEATS) return;
  if (j.bios_stored)
    ae_np_lan_store_slot_bios(seat, j.prefer_openbios, j.can_openbios, j.can_scph1001, j.retail_crc);
  else
    g_lnch_lan_slot_bios[seat] = AE_LAN_BIOS_CLEARED;
  if (j.memcard_stored)
    g_lnch_lan_slot_memcard[seat] = {1, j.has_card, j.share};
  else
    g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{};
}

size_t ae_np_lan_build_err(const char* reason, char* out, size_t cap) {
  return fmt(out, cap, "VRAX1 ERR\n%s\n", reason ? reason : "");
}

// ---- UPDATE ---------------------------------------------------------------

size_t ae_np_lan_build_update(int version, const AeLanLobbyState& st, char* out, size_t cap) {
  // Versions 1 and 2 can be parsed but not built; 0 tells the caller there is nothing to send.
  if (version < 3 || version > 5 || !out || !cap) return 0;
  // Both tables are indexed by version - 3. The limit is checked before each seat, so with a
  // full-size buffer a seat is begun only while at least 129, 161 or 177 bytes remain. A longer
  // seat record needs a lower limit or a larger cap.
  static const size_t k_cap[] = {1536, 2048, 2304}, k_limit[] = {1407, 1887, 2127};
  cap = std::min(cap, k_cap[version - 3]);
  const size_t limit = k_limit[version - 3];
  const int seats = clampi(st.slot_count, 2, AE_LAN_MAX_SEATS);
  // A local seat outside the room is sent as seat 0, the same fallback the parser uses for a bad
  // host seat.
  const int host = st.local_slot >= 0 && st.local_slot < seats ? st.local_slot : 0;
  const uint32_t session = st.session_id ? st.session_id : 1;
  size_t n = 0;
  add(out, cap, &n, "VRAX%d UPDATE\n%d\n%d\n%d\n%u\n", version, seats, host, st.started ? 1 : 0, session);
  // Fifth header line, in version 5 only; the parser's header count of 5 or 4 depends on it.
  if (version == 5) add(out, cap, &n, "%d\n", g_lnch_guest_memcard ? 1 : 0);
  for (int i = 0; i < seats; ++i) {
    if (n < 1 || n > limit) break;
    add(out, cap, &n, "%s\n%s\n", st.slot_ids[i].c_str(), st.slot_names[i].c_str());
    // Version 4 adds four BIOS lines to each seat and version 5 three card lines after them. The
    // parser reads exactly these counts, so both sides must change together. The retail CRC is not
    // sent.
    if (version >= 4) {
      const AeLanSlotBios& b = g_lnch_lan_slot_bios[i];
      add(out, cap, &n, "%d\n%d\n%d\n%d\n", b.valid ? 1 : 0, b.prefer_openbios ? 1 : 0, b.can_openbios ? 1 : 0,
          b.can_scph1001 ? 1 : 0);
    }
    if (version == 5) {
      const AeLanSlotMemcard& m = g_lnch_lan_slot_memcard[i];
      add(out, cap, &n, "%d\n%d\n%d\n", m.valid ? 1 : 0, m.has_card ? 1 : 0, m.share ? 1 : 0);
    }
  }
  return n;
}

// Reads all five versions, though they differ in strictness: 1 and 2 accept lines without LF,
// while from 3 on a message cut in the header or in a seat is refused.
bool ae_np_lan_parse_update(const char* data, size_t len, AeLanUpdate& out) {
  Lines l;
  int version = 0;
  static const char* const k_heads[] = {"VRAX1 UPDATE\n", "VRAX2 UPDATE\n", "VRAX3 UPDATE\n", "VRAX4 UPDATE\n",
                                        "VRAX5 UPDATE\n"};
  for (int v = 1; v <= 5 && !version; ++v)
    if (open_msg(data, len, k_heads[v - 1], l)) version = v;
  if (!version) return false;
  // Parsed into a fresh record: a cut message changes nothing at all.
  AeLanUpdate u;
  u.version = version;
  // Seats beyond slot_count, and seats whose valid line is 0, keep these cleared entries.
  for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
    u.bios[i] = AE_LAN_BIOS_CLEARED;
    u.memcard[i] = AeLanSlotMemcard{};
  }
  std::string v;
  bool lf = false;
  // The two-seat form: host name, guest name, host seat, started. With "A", "B", "1", "0" the host
  // A sits in seat 1 and B in seat 0. Any seat text other than "1" means seat 0.
  if (version == 1) {
    std::string host_name, guest_name, seat, started;
    if (!l.next(host_name) || !l.next(guest_name) || !l.next(seat) || !l.next(started)) return false;
    u.slot_count = 2;
    u.host_slot = seat == "1" ? 1 : 0;
    u.names[u.host_slot] = name_of(host_name);
    u.names[1 - u.host_slot] = name_of(guest_name);
    u.started = to_int(started) != 0;
    out = u;
    return true;
  }
  std::string h[5];
  const int header = version == 5 ? 5 : 4;
  for (int i = 0; i < header; ++i)
    if (!l.next(h[i], &lf) || !lf) return false;
  // Clamped before the seat loop, which uses it to index arrays of AE_LAN_MAX_SEATS entries: a
  // claimed 200 cannot run past them.
  u.slot_count = clampi(to_int(h[0]), 2, AE_LAN_MAX_SEATS);
  const long host = to_int(h[1]);
  u.host_slot = host >= 0 && host < u.slot_count ? int32_t(host) : 0;
  u.started = to_int(h[2]) != 0;
  u.session_id = to_u32(h[3]) ? to_u32(h[3]) : 1;
  if (version == 5) u.guest_memcard = to_int(h[4]) != 0;
  for (int i = 0; i < u.slot_count; ++i) {
    // Version 2 has one name per seat and no ids; missing names leave their seats empty.
    if (version == 2) {
      if (l.next(v)) u.names[i] = name_of(v);
      continue;
    }
    if (!l.next(v, &lf) || !lf) return false;
    u.ids[i] = id_of(v);
    // In version 3 the last seat's name ends the message, so it alone may lack its LF. In versions
    // 4 and 5 more lines follow the name, so a missing LF there means a cut message.
    const bool last_v3 = version == 3 && i == u.slot_count - 1;
    if (!l.next(v, &lf) || (!lf && !last_v3)) return false;
    u.names[i] = name_of(v);
    if (version >= 4) {
      std::string b[4];
      for (std::string& x : b)
        if (!l.next(x, &lf) || !lf) return false;
      if (to_int(b[0]) != 0) {
        AeLanSlotBios& e = u.bios[i];
        e.valid = 1;
        e.prefer_openbios = to_int(b[1]) != 0;
        e.can_scph1001 = to_int(b[3]) != 0;
        // A valid entry always has at least one usable BIOS: when both flags are 0, can_openbios
        // becomes 1. can_scph1001 must be set first, as this line reads it.
        e.can_openbios = to_int(b[2]) != 0 || !e.can_scph1001;
        e.retail_crc = 0;
      }
    }
    if (version == 5) {
      std::string m[3];
      for (std::string& x : m)
        if (!l.next(x, &lf) || !lf) return false;
      // The first line is the valid flag; the other two count only when it is not 0.
      if (to_int(m[0]) != 0) u.memcard[i] = {1, to_int(m[1]) != 0, to_int(m[2]) != 0};
    }
  }
  out = u;
  return true;
}

// Replaces the guest's in-memory copy of the room with a parsed UPDATE. Seats beyond the new count
// are emptied, so players of a larger room do not linger after it shrinks.
void ae_np_lan_guest_apply_update(const AeLanUpdate& u) {
  AeLanLobbyState& st = g_lnch_remote_lan_state;
  st.slot_count = u.slot_count;
  st.started = u.started;
  st.session_id = u.session_id;
  for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
    st.slot_names[i] = i < u.slot_count ? u.names[i] : std::string();
    st.slot_ids[i] = i < u.slot_count ? u.ids[i] : std::string();
  }
  // The lookup needs the ids copied just above; before the loop it would search the old seating.
  const int mine = ae_np_lan_find_slot_by_id(st, ae_np_lan_local_player_id().c_str());
  g_lnch_lan_my_slot = mine;
  // local_slot falls back to 0 when the player has no seat, so only g_lnch_lan_my_slot, which
  // stays negative, tells the two cases apart.
  st.local_slot = mine >= 0 ? mine : 0;
  if (mine < 0) st.local_name.clear();
  ae_np_lan_sync_legacy_names(st);
  // Older versions carry no seat tables, and their cleared records must not wipe the entries
  // already held. Card entries and the permission need version 5 for the same reason.
  if (u.version >= 4)
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) g_lnch_lan_slot_bios[i] = u.bios[i];
  if (u.version == 5) {
    for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) g_lnch_lan_slot_memcard[i] = u.memcard[i];
    g_lnch_lan_guest_memcard_allowed = u.guest_memcard;
  }
}

// ---- MODS, LEAVE, KICK -----------------------------------------------------

size_t ae_np_lan_build_mods(const AeLanLobbyState& st, char* out, size_t cap) {
  // Without caps text there is no message, and 0 is returned. The text goes last and gets no LF of
  // its own, because the receiver takes the remainder unchanged.
  if (st.match_caps_text.empty()) return 0;
  return fmt(out, cap, "VRAX6 MODS\n%u\n%s", st.session_id ? st.session_id : 1u, st.match_caps_text.c_str());
}

bool ae_np_lan_parse_mods(const char* data, size_t len, uint32_t* session, std::string* caps) {
  Lines l;
  std::string v;
  bool lf = false;
  if (!open_msg(data, len, "VRAX6 MODS\n", l) || !l.next(v, &lf) || !lf) return false;
  // Takes everything behind the session line, line feeds included, so the caps text may span
  // several lines.
  std::string text = l.rest();
  if (text.empty()) return false;
  if (session) *session = to_u32(v);
  if (caps) *caps = text;
  return true;
}

size_t ae_np_lan_build_leave(const char* id, char* out, size_t cap) {
  return fmt(out, cap, "VRAX3 LEAVE\n%s\n", id ? id : "");
}

// The meaning of *who depends on *version: an id for 3, a name for 1. Version 3 refuses a missing
// or empty id, while version 1 accepts a missing name and returns it empty.
bool ae_np_lan_parse_leave(const char* data, size_t len, int* version, std::string* who) {
  Lines l;
  std::string v;
  if (open_msg(data, len, "VRAX3 LEAVE\n", l)) {
    if (!l.next(v) || v.empty()) return false;
    *version = 3;
    *who = id_of(v);
    return true;
  }
  if (!open_msg(data, len, "VRAX1 LEAVE\n", l)) return false;
  *version = 1;
  *who = l.next(v) ? name_of(v) : std::string();
  return true;
}

size_t ae_np_lan_build_kick(char* out, size_t cap) { return fmt(out, cap, "VRAX1 KICK\n"); }

// ---- START ----------------------------------------------------------------

size_t ae_np_lan_build_start(int version, const AeLanStart& s, char* out, size_t cap) {
  char crc[16];
  // Any BIOS other than scph1001 is sent with CRC 0, whatever the record holds.
  netplay_bios_format_crc(s.bios == "scph1001" ? s.bios_crc : 0, crc, sizeof crc);
  // Version 6 ends with the caps text and has no CRC line; its parser takes the CRC from the
  // decoded caps. Every other version value builds the version 1 form with the CRC as seventh
  // line.
  if (version == 6)
    return fmt(out, cap, "VRAX6 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s", s.session, s.delay, s.prediction,
               s.rollback ? 1 : 0, s.bios.c_str(), s.guest_memcard_active ? 1 : 0, s.caps_text.c_str());
  return fmt(out, cap, "VRAX1 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s\n", s.session, s.delay, s.prediction,
             s.rollback ? 1 : 0, s.bios.c_str(), s.guest_memcard_active ? 1 : 0, crc);
}

bool ae_np_lan_parse_start(const char* data, size_t len, bool negotiation, AeLanStart& out) {
  Lines l;
  AeLanStart s;
  PsxLobbyMatchCaps caps = {};
  bool v6 = false;
  if (open_msg(data, len, "VRAX6 START\n", l)) {
    // Without negotiation a version 6 START is refused outright, not read as version 1.
    if (!negotiation) return false;
    v6 = true;
  } else if (!open_msg(data, len, "VRAX1 START\n", l)) {
    return false;
  }
  std::string v[7];
  bool present[7] = {};
  // Missing lines are no error here. An absent or empty line leaves the field's default, and the
  // has_ flags tell the caller which settings really came.
  for (int i = 0; i < 6; ++i) present[i] = l.next(v[i]);
  if (v6) {
    s.caps_text = l.rest();
    // Caps that cannot be decoded refuse the whole START, so no match setting is taken from it.
    if (!psx_lobby_decode_match_caps(s.caps_text.c_str(), &caps)) return false;
  } else {
    present[6] = l.next(v[6]);
  }
  if (present[0] && !v[0].empty()) s.session = to_u32(v[0]);
  if (present[1] && !v[1].empty()) s.has_delay = true, s.delay = clampi(to_int(v[1]), 2, 20);
  if (present[2] && !v[2].empty()) s.has_prediction = true, s.prediction = clampi(to_int(v[2]), 2, 16);
  if (present[3] && !v[3].empty()) s.has_rollback = true, s.rollback = to_int(v[3]) != 0;
  // Any other non-empty text becomes "openbios". This must run before the CRC line is read, since
  // that test looks at s.bios.
  if (present[4] && !v[4].empty()) s.bios = v[4] == "scph1001" ? "scph1001" : "openbios";
  if (present[5] && !v[5].empty()) s.has_memcard = true, s.guest_memcard_active = to_int(v[5]) != 0;
  if (present[6] && !v[6].empty() && s.bios == "scph1001") s.bios_crc = netplay_bios_parse_crc(v[6].c_str());
  // A BIOS named in the caps overrides the one from the fifth line, together with its CRC.
  if (v6 && caps.session_bios[0]) {
    s.bios = caps.session_bios;
    s.bios_crc = caps.session_bios_crc;
  }
  // Holds the CRC rule for both versions: caps that name another BIOS but carry a CRC end with 0.
  if (s.bios != "scph1001") s.bios_crc = 0;
  out = s;
  return true;
}

// ---- CHAT, MEMCARD ---------------------------------------------------------

size_t ae_np_lan_build_chatreq(const char* id, const char* text, char* out, size_t cap) {
  return fmt(out, cap, "VRAX5 CHATREQ\n%s\n%s\n", id ? id : "", text ? text : "");
}

// The id must end with LF, but the text may run to the end of the datagram.
bool ae_np_lan_parse_chatreq(const char* data, size_t len, std::string* id, std::string* text) {
  Lines l;
  std::string a, b;
  bool lf = false;
  if (!open_msg(data, len, "VRAX5 CHATREQ\n", l) || !l.next(a, &lf) || !lf || !l.next(b)) return false;
  *id = id_of(a);
  // A line break typed inside a chat line reads as a blank, not as nothing.
  std::replace(b.begin(), b.end(), '\r', ' ');
  *text = ae_np_lan_clean_text(b.c_str(), 255);
  // Both outputs are written by now, so on empty text they have changed although the result is
  // false.
  return !text->empty();
}

// Unlike CHATREQ it carries the speaker's name too, so a receiver can show the line without
// looking up the id.
size_t ae_np_lan_build_chat(const char* id, const char* name, const char* text, char* out, size_t cap) {
  return fmt(out, cap, "VRAX5 CHAT\n%s\n%s\n%s\n", id ? id : "", name ? name : "", text ? text : "");
}

bool ae_np_lan_parse_chat(const char* data, size_t len, std::string* id, std::string* name, std::string* text) {
  Lines l;
  std::string a, b, c;
  bool lf1 = false, lf2 = false;
  if (!open_msg(data, len, "VRAX5 CHAT\n", l) || !l.next(a, &lf1) || !lf1 || !l.next(b, &lf2) || !lf2 ||
      !l.next(c))
    return false;
  *id = id_of(a);
  *name = name_of(b);
  *text = ae_np_lan_clean_text(c.c_str(), 255);
  return !text->empty();
}

size_t ae_np_lan_build_memcard(const char* id, int has_card, int share, char* out, size_t cap) {
  return fmt(out, cap, "VRAX5 MEMCARD\n%s\n%d\n%d\n", id ? id : "", has_card ? 1 : 0, share ? 1 : 0);
}

bool ae_np_lan_parse_memcard(const char* data, size_t len, std::string* id, int* has_card, int* share) {
  Lines l;
  std::string a, b, c;
  bool lf1 = false, lf2 = false;
  if (!open_msg(data, len, "VRAX5 MEMCARD\n", l) || !l.next(a, &lf1) || !lf1 || !l.next(b, &lf2) || !lf2 ||
      !l.next(c))
    return false;
  *id = id_of(a);
  *has_card = to_int(b) != 0;
  *share = to_int(c) != 0;
  // An id that is empty after cleaning is refused, as the card flags would belong to nobody.
  return !id->empty();
}

// ---- seats ------------------------------------------------------------------

size_t ae_np_lan_build_seatmove(const char* id, int seat, char* out, size_t cap) {
  return fmt(out, cap, "VRAX5 SEATMOVE\n%s\n%d\n", id ? id : "", seat);
}

// The seat must be a whole integer: "2x" is refused, not read as 2. The clamp to -1..1000 only
// bounds the number, so 5000 gives 1000; the caller must still check it against the room's seats.
bool ae_np_lan_parse_seatmove(const char* data, size_t len, std::string* id, int* seat) {
  Lines l;
  std::string a, b;
  bool lf = false;
  long s = 0;
  if (!open_msg(data, len, "VRAX5 SEATMOVE\n", l) || !l.next(a, &lf) || !lf || !l.next(b) || !parse_int(b, &s))
    return false;
  *id = id_of(a);
  *seat = clampi(s, -1, 1000);
  return !id->empty();
}

size_t ae_np_lan_build_swapask(const char* id, const char* name, int seat, char* out, size_t cap) {
  return fmt(out, cap, "VRAX5 SWAPASK\n%s\n%s\n%d\n", id ? id : "", name ? name : "", seat);
}

// Reads the seat leniently, so "2x" gives 2 and text without digits gives seat 0. An empty id is
// accepted, unlike in SEATMOVE.
bool ae_np_lan_parse_swapask(const char* data, size_t len, std::string* id, std::string* name, int* seat) {
  Lines l;
  std::string a, b, c;
  bool lf1 = false, lf2 = false;
  if (!open_msg(data, len, "VRAX5 SWAPASK\n", l) || !l.next(a, &lf1) || !lf1 || !l.next(b, &lf2) || !lf2 ||
      !l.next(c))
    return false;
  *id = id_of(a);
  *name = name_of(b);
  *seat = clampi(to_int(c), -1, 1000);
  return true;
}

size_t ae_np_lan_build_swapans(const char* responder, const char* asker, int accept, char* out, size_t cap) {
  return fmt(out, cap, "VRAX5 SWAPANS\n%s\n%s\n%d\n", responder ? responder : "", asker ? asker : "",
             accept ? 1 : 0);
}

// Both ids have the same form, so only their order tells them apart: the answering player first,
// the asking one second.
bool ae_np_lan_parse_swapans(const char* data, size_t len, std::string* responder, std::string* asker,
                             int* accept) {
  Lines l;
  std::string a, b, c;
  bool lf1 = false, lf2 = false;
  if (!open_msg(data, len, "VRAX5 SWAPANS\n", l) || !l.next(a, &lf1) || !lf1 || !l.next(b, &lf2) || !lf2 ||
      !l.next(c))
    return false;
  *responder = id_of(a);
  *asker = id_of(b);
  *accept = to_int(c) != 0;
  return true;
}

// Carries the result alone, with no id or seat, so the receiver must know which request it belongs
// to.
size_t ae_np_lan_build_swapres(int made, char* out, size_t cap) {
  return fmt(out, cap, "VRAX5 SWAPRES\n%d\n", made ? 1 : 0);
}

bool ae_np_lan_parse_swapres(const char* data, size_t len, int* made) {
  Lines l;
  std::string a;
  if (!open_msg(data, len, "VRAX5 SWAPRES\n", l) || !l.next(a)) return false;
  *made = to_int(a) != 0;
  return true;
}
