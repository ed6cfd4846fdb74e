// The LAN room's record and its state file (see lan_state.h): reading,
// writing and normalising, the lock around read-change-write, the player
// id, unique names and seating, the room password's stored form.
#include "net/lobby/lan_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/lobby/lobby_neighbours.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "platform/plat_random.h"

bool g_lnch_hosting_lan = false;
bool g_lnch_joined_lan = false;
bool g_lnch_remote_lan = false;
AeLanLobbyState g_lnch_remote_lan_state;
int32_t g_lnch_lan_my_slot = -1;
std::string g_lnch_lan_player_id;
AeLanSlotBios g_lnch_lan_slot_bios[AE_LAN_MAX_SEATS] = {AE_LAN_BIOS_CLEARED, AE_LAN_BIOS_CLEARED,
                                                        AE_LAN_BIOS_CLEARED, AE_LAN_BIOS_CLEARED,
                                                        AE_LAN_BIOS_CLEARED, AE_LAN_BIOS_CLEARED,
                                                        AE_LAN_BIOS_CLEARED, AE_LAN_BIOS_CLEARED};
AeLanSlotMemcard g_lnch_lan_slot_memcard[AE_LAN_MAX_SEATS] = {};
AeLanSlotMemcard g_lnch_memcard_offer = {};

static const char* const k_file_name = "netplay_lan_lobby.txt";
// A room file is a few hundred bytes; anything far larger is not ours.
static const size_t k_file_max = 64 * 1024;
// Lines longer than this are cut (names and ids are far shorter; the
// capabilities line may carry a full mod plan).
static const size_t k_line_max = 1024;
static const size_t k_caps_line_max = 8192;

static int s_lock_fd = -1;
static int s_lock_depth = 0;

// ---- normalisation ---------------------------------------------------------

static void clamp_seats(AeLanLobbyState& st) {
  if (st.slot_count < 2) st.slot_count = 2;
  if (st.slot_count > AE_LAN_MAX_SEATS) st.slot_count = AE_LAN_MAX_SEATS;
  if (st.local_slot < 0 || st.local_slot >= st.slot_count) st.local_slot = 0;
}

void ae_np_lan_sync_legacy_names(AeLanLobbyState& st) {
  clamp_seats(st);
  std::string& local = st.slot_names[st.local_slot];
  if (!local.empty())
    st.local_name = local;
  else if (!st.local_name.empty())
    local = st.local_name;
  st.peer_name.clear();
  for (int i = 0; i < st.slot_count; ++i)
    if (i != st.local_slot && !st.slot_names[i].empty()) {
      st.peer_name = st.slot_names[i];
      break;
    }
}

// ---- the file --------------------------------------------------------------

std::string ae_np_lan_file() {
  const char* dir = plat_config_dir();
  if (!dir || !*dir) return k_file_name;  // the working folder
  return plat_config_path(k_file_name);
}

std::string ae_np_lan_state_text(const AeLanLobbyState& st) {
  std::string t;
  auto line = [&](const std::string& v) {
    t += v;
    t += '\n';
  };
  line(st.room_name);
  line(st.game_name);
  line(st.host_endpoint);
  line(st.local_name);
  line(st.peer_name);
  line(st.started ? "1" : "0");
  line(std::to_string(st.local_slot));
  line(st.password);
  line(std::to_string(st.session_id ? st.session_id : 1));
  line(std::to_string(st.slot_count));
  for (int i = 0; i < st.slot_count; ++i) line(st.slot_names[i]);
  for (int i = 0; i < st.slot_count; ++i) line(st.slot_ids[i]);
  if (!st.match_caps_text.empty()) line(st.match_caps_text);
  return t;
}

// The next line of [p, end): false at the end; a trailing CR is kept as
// text (the file is written with LF only). Cut to `max` bytes.
static bool next_line(const char*& p, const char* end, std::string& out, size_t max = k_line_max) {
  if (p >= end) return false;
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
  const char* stop = nl ? nl : end;
  out.assign(p, std::min(size_t(stop - p), max));
  p = nl ? nl + 1 : end;
  return true;
}

static long leading_int(const std::string& s) {
  return std::strtol(s.c_str(), nullptr, 10);  // 0 when there is none
}

bool ae_np_lan_state_parse(const char* text, size_t len, AeLanLobbyState& st) {
  const char* p = text;
  const char* end = text + len;
  std::string l;
  std::string* first[] = {&st.room_name, &st.game_name, &st.host_endpoint, &st.local_name, &st.peer_name};
  for (std::string* m : first)
    if (next_line(p, end, l)) *m = l;
  if (next_line(p, end, l)) st.started = l == "1";
  if (next_line(p, end, l)) {
    long v = leading_int(l);
    st.local_slot = v < 0 || v > 1000 ? 0 : int32_t(v);
  }
  if (next_line(p, end, l)) st.password = l;
  if (next_line(p, end, l)) {
    unsigned long long v = std::strtoull(l.c_str(), nullptr, 10);
    st.session_id = v == 0 || v > 0xFFFFFFFFull ? 1 : uint32_t(v);
  }
  st.slot_count = 2;
  for (int i = 0; i < AE_LAN_MAX_SEATS; ++i) {
    st.slot_names[i].clear();
    st.slot_ids[i].clear();
  }
  if (!next_line(p, end, l)) {
    // The older two-seat layout: the names of lines 4 and 5 are the seats.
    const int local = st.local_slot == 1 ? 1 : 0;
    st.slot_names[local] = st.local_name;
    st.slot_names[1 - local] = st.peer_name;
  } else {
    long n = leading_int(l);
    if (n >= 2 && n <= AE_LAN_MAX_SEATS) st.slot_count = int32_t(n);
    for (int i = 0; i < st.slot_count; ++i)
      if (next_line(p, end, l)) st.slot_names[i] = l;
    for (int i = 0; i < st.slot_count; ++i)
      if (next_line(p, end, l)) st.slot_ids[i] = l;
  }
  ae_np_lan_sync_legacy_names(st);
  if (next_line(p, end, l, k_caps_line_max)) st.match_caps_text = l;
  return !st.host_endpoint.empty();
}

bool ae_np_read_lan_state(AeLanLobbyState& st) {
  if (g_lnch_remote_lan) {
    st = g_lnch_remote_lan_state;
    ae_np_lan_sync_legacy_names(st);
    return !st.host_endpoint.empty();
  }
  const std::string path = ae_np_lan_file();
  void* data = nullptr;
  size_t len = 0;
  char err[512];
  if (plat_file_read_all(path.c_str(), &data, &len, k_file_max, err, sizeof err) != 0) return false;
  AeLanLobbyState got = st;
  bool ok = ae_np_lan_state_parse(static_cast<const char*>(data), len, got);
  plat_file_free(data);
  st = got;
  return ok;
}

bool ae_np_write_lan_state(const AeLanLobbyState& in) {
  AeLanLobbyState st = in;
  ae_np_lan_sync_legacy_names(st);
  if (g_lnch_remote_lan) {
    g_lnch_remote_lan_state = st;
    return true;
  }
  const std::string text = ae_np_lan_state_text(st);
  const std::string path = ae_np_lan_file();
  // Written whole through a temporary file and a rename: a reader in another
  // process (or after a crash) sees the old room or the new one, never half.
  char err[512];
  if (!ae_np_lan_lock()) return false;
  int r = plat_file_replace_atomic(path.c_str(), text.data(), text.size(), err, sizeof err);
  ae_np_lan_unlock();
  if (r != 0) {
    std::fprintf(stderr, "kelvane: LAN room not stored: %s\n", err);
    return false;
  }
  return true;
}

bool ae_np_lan_lock() {
  if (g_lnch_remote_lan) return true;
  if (s_lock_depth++ > 0) return true;
  const std::string path = ae_np_lan_file() + ".lock";
  char err[512];
  s_lock_fd = plat_file_lock(path.c_str(), err, sizeof err);
  if (s_lock_fd < 0) {
    s_lock_depth = 0;
    std::fprintf(stderr, "kelvane: LAN room file cannot be locked: %s\n", err);
    return false;
  }
  return true;
}

void ae_np_lan_unlock() {
  if (s_lock_depth <= 0) return;  // also a remote-mode lock, which took nothing
  if (--s_lock_depth == 0) {
    plat_file_unlock(s_lock_fd);
    s_lock_fd = -1;
  }
}

void ae_np_lan_atexit_cleanup() {
  if (!g_lnch_hosting_lan) return;
  std::remove(ae_np_lan_file().c_str());
  g_lnch_hosting_lan = false;
}

// ---- identity --------------------------------------------------------------

const std::string& ae_np_lan_local_player_id() {
  if (!g_lnch_lan_player_id.empty()) return g_lnch_lan_player_id;
  const char* lobby = psx_lobby_player_id();
  if (lobby && *lobby) {
    g_lnch_lan_player_id = lobby;
    return g_lnch_lan_player_id;
  }
  // Ids address seats (a guest joining again is given its seat back), so
  // they come from the kernel's generator rather than a clock-seeded one.
  uint8_t b[16] = {};
  if (!plat_random_bytes(b, sizeof b)) {
    // No entropy at all: still unique within this machine's processes.
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(&g_lnch_lan_player_id)) ^ uint64_t(std::rand());
    for (uint8_t& v : b) v = uint8_t((x = x * 6364136223846793005ull + 1) >> 56);
  }
  char t[40];
  std::snprintf(t, sizeof t, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  g_lnch_lan_player_id = t;
  return g_lnch_lan_player_id;
}

bool ae_np_lan_valid_id(const char* id) {
  if (!id || !*id) return false;
  size_t n = 0;
  for (const char* p = id; *p; ++p, ++n) {
    const char c = *p;
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                    c == '_' || c == '.' || c == ':';
    if (!ok || n >= AE_LAN_ID_MAX) return false;
  }
  return true;
}

std::string ae_np_lan_clean_text(const char* text, size_t max) {
  std::string out;
  if (!text) return out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p >= 0x20 && *p != 0x7f) out += char(*p);
  if (out.size() > max) {
    size_t cut = max;
    // Back off continuation bytes so no UTF-8 sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool ae_np_lan_text_enterable(const char* text) {
  if (!text) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return false;
  return true;
}

int ae_np_lan_find_slot_by_id(const AeLanLobbyState& st, const char* id) {
  if (!id || !*id) return -1;
  const int n = std::min<int>(st.slot_count, AE_LAN_MAX_SEATS);
  for (int i = 0; i < n; ++i)
    if (st.slot_ids[i] == id) return i;
  return -1;
}

std::string ae_np_lan_unique_display_name(const AeLanLobbyState& st, const char* name, int ignore) {
  const std::string base = name && *name ? name : "Player";
  if (st.slot_count <= 0) return base;
  const int n = std::min<int>(st.slot_count, AE_LAN_MAX_SEATS);
  auto taken = [&](const std::string& c) {
    for (int i = 0; i < n; ++i)
      if (i != ignore && st.slot_names[i] == c) return true;
    return false;
  };
  if (!taken(base)) return base;
  for (int k = 2; k <= 64; ++k) {
    char t[96];
    std::snprintf(t, sizeof t, "%s (%d)", base.c_str(), k);
    if (!taken(t)) return t;
  }
  return base + " (" + ae_np_lan_local_player_id().substr(0, 8) + ")";
}

int ae_np_lan_seat_guest(AeLanLobbyState& st, const char* id, const char* name) {
  // An id addresses a seat in every later message, so one that could not
  // travel back whole (too long, a line break) is refused here.
  if (!ae_np_lan_valid_id(id) || st.slot_count <= 0) return -1;
  const std::string clean = ae_np_lan_clean_text(name, AE_LAN_NAME_MAX);
  const int seats = std::min<int>(st.slot_count, AE_LAN_MAX_SEATS);
  const int have = ae_np_lan_find_slot_by_id(st, id);
  if (have >= 0) {
    if (have == st.local_slot) return -1;
    st.slot_names[have] = ae_np_lan_unique_display_name(st, clean.c_str(), have);
    return have;
  }
  for (int i = 0; i < seats; ++i)
    if (i != st.local_slot && st.slot_names[i].empty()) {
      st.slot_ids[i] = id;
      st.slot_names[i] = ae_np_lan_unique_display_name(st, clean.c_str(), -1);
      return i;
    }
  return -1;
}

// ---- the room password -----------------------------------------------------

// A JOIN arrives every 400 ms from each guest; this many rounds keep one
// check near a millisecond while still costing a guessing attacker.
static const int k_pbkdf2_rounds = 20000;

static std::string hex(const uint8_t* b, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

static std::string digest(const char* password, const std::string& salt_hex, int rounds) {
  uint8_t out[32];
  if (PKCS5_PBKDF2_HMAC(password, int(std::strlen(password)), reinterpret_cast<const unsigned char*>(salt_hex.data()),
                        int(salt_hex.size()), rounds, EVP_sha256(), sizeof out, out) != 1)
    return {};
  return hex(out, sizeof out);
}

std::string ae_np_lan_password_protect(const char* password) {
  if (!password || !*password) return {};
  uint8_t salt[16];
  if (!plat_random_bytes(salt, sizeof salt)) return {};
  const std::string s = hex(salt, sizeof salt);
  const std::string d = digest(password, s, k_pbkdf2_rounds);
  if (d.empty()) return {};
  return "pbkdf2-sha256$" + std::to_string(k_pbkdf2_rounds) + "$" + s + "$" + d;
}

bool ae_np_lan_password_matches(const std::string& stored, const char* given) {
  if (!given) given = "";
  if (stored.empty()) return *given == 0;
  if (!*given) return false;
  // One remembered answer: the same guest repeats the same JOIN.
  static std::string last_stored, last_given;
  static bool last_ok = false;
  if (stored == last_stored && last_given == given) return last_ok;
  const char* tag = "pbkdf2-sha256$";
  bool ok = false;
  if (stored.compare(0, std::strlen(tag), tag) == 0) {
    const size_t a = std::strlen(tag);
    const size_t b = stored.find('$', a);
    const size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c != std::string::npos) {
      const long rounds = std::strtol(stored.substr(a, b - a).c_str(), nullptr, 10);
      const std::string want = stored.substr(c + 1);
      if (rounds >= 1000 && rounds <= 10000000) {
        const std::string got = digest(given, stored.substr(b + 1, c - b - 1), int(rounds));
        ok = !got.empty() && got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), got.size()) == 0;
      }
    }
  }
  last_stored = stored;
  last_given = given;
  last_ok = ok;
  return ok;
}

// ---- per-seat tables -------------------------------------------------------

void ae_np_lan_clear_slot_bios(int seat) {
  if (seat < 0 || seat >= AE_LAN_MAX_SEATS) return;
  g_lnch_lan_slot_bios[seat] = AE_LAN_BIOS_CLEARED;
  g_lnch_lan_slot_memcard[seat] = AeLanSlotMemcard{};
}

void ae_np_lan_store_slot_bios(int seat, int prefer_openbios, int can_openbios, int can_scph1001, uint32_t crc) {
  if (seat < 0 || seat >= AE_LAN_MAX_SEATS) return;
  AeLanSlotBios& b = g_lnch_lan_slot_bios[seat];
  b.valid = 1;
  b.prefer_openbios = prefer_openbios ? 1 : 0;
  b.can_scph1001 = can_scph1001 ? 1 : 0;
  // A seat that offers no BIOS at all is taken to run the open one.
  b.can_openbios = can_openbios || !b.can_scph1001 ? 1 : 0;
  b.retail_crc = b.can_scph1001 ? crc : 0;
}

void ae_np_lan_reset_slot_tables() {
  for (AeLanSlotBios& b : g_lnch_lan_slot_bios) b = AE_LAN_BIOS_CLEARED;
}

// The local seat: the host's own seat from its file, a guest's from its
// host's last UPDATE; -1 when unknown.
static int local_seat() {
  if (g_lnch_hosting_lan && !g_lnch_remote_lan) {
    AeLanLobbyState st;
    return ae_np_read_lan_state(st) ? st.local_slot : -1;
  }
  return g_lnch_lan_my_slot;
}

void ae_np_lan_sync_local_slot_bios() {
  ae_np_refresh_bios_offer(nullptr);
  const PsxLobbyBiosOffer o = psx_lobby_bios_offer();
  const int seat = local_seat();
  if (seat < 0 || seat >= AE_LAN_MAX_SEATS) return;
  ae_np_lan_store_slot_bios(seat, o.prefer_openbios, o.can_openbios, o.can_scph1001, o.retail_crc);
}

void ae_np_lan_sync_local_slot_memcard() {
  const int seat = local_seat();
  if (seat < 0 || seat >= AE_LAN_MAX_SEATS || !g_lnch_memcard_offer.valid) return;
  g_lnch_lan_slot_memcard[seat] = {1, g_lnch_memcard_offer.has_card ? 1 : 0, g_lnch_memcard_offer.share ? 1 : 0};
}

void ae_np_lan_reset_for_tests() {
  g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
  g_lnch_remote_lan_state = AeLanLobbyState{};
  g_lnch_lan_my_slot = -1;
  g_lnch_lan_player_id.clear();
  ae_np_lan_reset_slot_tables();
  for (AeLanSlotMemcard& m : g_lnch_lan_slot_memcard) m = {};
  g_lnch_memcard_offer = {};
  while (s_lock_depth > 0) ae_np_lan_unlock();
}
