// The local player's BIOS offer: which session BIOS this machine can boot
// (the built-in open BIOS, a player's retail image with its CRC-32) and
// which it prefers. The same offer serves online and LAN rooms; a LAN JOIN
// carries it as lines. The host's path helpers arrive as a table from
// start-up; without one the offer knows only the built-in BIOS.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "net/lobby/lan_state.h"
#include "net/lobby/lobby_neighbours.h"
#include "runtime/core/psx_bios_backend.h"

const char* g_lnch_argv0 = nullptr;

static PsxLobbyBiosOffer s_offer = {};
static AeNpHostPaths s_paths = {};

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) { s_offer = offer ? *offer : PsxLobbyBiosOffer{}; }
PsxLobbyBiosOffer psx_lobby_bios_offer() { return s_offer; }

const AeNpHostPaths& ae_np_host_paths() { return s_paths; }

void ae_np_set_host_paths(const AeNpHostPaths* paths, const char* argv0) {
  s_paths = paths ? *paths : AeNpHostPaths{};
  g_lnch_argv0 = argv0;
}

// The CRC of a retail image at `path`: a file whose backend is not built
// into the program; 0 for anything else.
static uint32_t retail_crc_of(const std::string& path) {
  if (path.empty()) return 0;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  const PsxBiosBackend* b = bios_backend_for_file(path.c_str());
  return b && b->image && !b->image->bundled ? b->image->crc32 : 0;
}

void ae_np_refresh_bios_offer(const char* path) {
  const char* argv0 = g_lnch_argv0 ? g_lnch_argv0 : "";
  PsxLobbyBiosOffer o = {};
  o.valid = 1;
  const bool allowed = s_paths.openbios_allowed ? s_paths.openbios_allowed() : true;
  o.can_openbios = allowed && psx_bios_bundled() ? 1 : 0;
  const bool given = path && *path;
  const std::string resolved = given && s_paths.resolve_bios_path ? s_paths.resolve_bios_path(path, argv0)
                               : given                            ? std::string(path)
                                                                  : std::string();
  const std::string cached = s_paths.read_cached_path ? s_paths.read_cached_path(argv0, "bios.cfg") : std::string();
  uint32_t crc = retail_crc_of(resolved);
  if (!crc) crc = retail_crc_of(cached);
  if (!crc && s_paths.discover_retail_bios_near) crc = retail_crc_of(s_paths.discover_retail_bios_near(argv0));
  if (crc && psx_bios_has_selectable()) {
    o.can_scph1001 = 1;
    o.retail_crc = crc;
  }
  o.prefer_openbios = 1;
  if (retail_crc_of(given ? resolved : cached)) o.prefer_openbios = 0;
  if (!o.can_openbios && o.can_scph1001) o.prefer_openbios = 0;
  psx_lobby_set_bios_offer(&o);
}

// One piece written into what is left of the buffer (cut when it does not
// fit); the length moves by the piece's full length, as snprintf counts.
static void put(char* buf, size_t cap, size_t* len, const char* piece) {
  const size_t n = std::strlen(piece);
  if (*len < cap) std::snprintf(buf + *len, cap - *len, "%s", piece);
  *len += n;
}

void ae_np_append_lan_bios_join(char* buf, size_t cap, size_t* len) {
  ae_np_refresh_bios_offer(nullptr);
  const PsxLobbyBiosOffer o = psx_lobby_bios_offer();
  char t[64];
  std::snprintf(t, sizeof t, "%s\n%d\n%d\n", o.prefer_openbios ? "openbios" : "scph1001", o.can_openbios ? 1 : 0,
                o.can_scph1001 ? 1 : 0);
  put(buf, cap, len, t);
  if (*len == 0 || *len > cap - 1) return;
  std::snprintf(t, sizeof t, "%d\n%d\n", g_lnch_memcard_offer.has_card ? 1 : 0, g_lnch_memcard_offer.share ? 1 : 0);
  put(buf, cap, len, t);
  if (*len == 0 || *len > cap - 1) return;
  if (o.can_scph1001 && o.retail_crc)
    std::snprintf(t, sizeof t, "%08x\n", o.retail_crc);
  else
    std::snprintf(t, sizeof t, "\n");
  put(buf, cap, len, t);
}
