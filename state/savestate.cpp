// Save slots: configuration and scope, slot files and thumbnails, the
// requests and their checks, status and events, and the one-time move of
// older unscoped state files into the BIOS folders (see savestate.h). The
// safe-point worker that carries requests out is savestate_poll.cpp.
//
// Files are only ever replaced whole (write to a temporary file, rename):
// a failed write leaves the slot as it was. Main thread only.
#include "state/savestate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_time.h"
#include "runtime/core/psx_bios_threads.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display_colour.h"
#include "state/boot_state.h"
#include "state/savestate_internal.h"
#include "state/state_mods.h"
#include "state/savestate_menu.h"
#include "runtime/core/psx_match.h"
#include "state/state_frontend.h"

SavestateModule g_ss;

namespace {

double (*s_clock)() = nullptr;

const char k_marker_name[] = ".pst_bios_isolated";

// Copies at most cap - 1 characters; 1 when all of src fit.
int copy_text(char* dst, size_t cap, const char* src) {
  const size_t n = std::strlen(src);
  const size_t k = n < cap ? n : cap - 1;
  std::memcpy(dst, src, k);
  dst[k] = '\0';
  return k == n;
}

void strip_trailing_separators(char* path) {
  size_t n = std::strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = '\0';
}

bool slot_ok(int slot) { return slot >= 0 && slot < SAVESTATE_SLOTS; }

// ---- legacy files ---------------------------------------------------------------------

// "state_" + 1..8 hex digits + "_slot" + 2 digits + ".pst", nothing else.
bool legacy_name(const char* name) {
  if (std::strncmp(name, "state_", 6) != 0) return false;
  const char* p = name + 6;
  int hex = 0;
  while (hex < 9 && ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) {
    ++p;
    ++hex;
  }
  if (hex < 1 || hex > 8 || std::strncmp(p, "_slot", 5) != 0) return false;
  p += 5;
  if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return false;
  return std::strcmp(p + 2, ".pst") == 0;
}

bool regular_file(const char* path) { return plat_file_info_followed(path).regular; }

// A state this build's open BIOS wrote: the right magic, a version the
// loader reads and the open BIOS's checksum.
bool made_by_openbios(const char* path, uint32_t wordsum) {
  if (!wordsum) return false;
  char why[256];
  std::FILE* f = plat_file_open_regular(path, why, sizeof why);
  if (!f) return false;
  uint8_t h[12];
  const bool got = std::fread(h, 1, sizeof h, f) == sizeof h;
  std::fclose(f);
  if (!got) return false;
  auto word = [&](int i) { return uint32_t(h[i]) | uint32_t(h[i + 1]) << 8 | uint32_t(h[i + 2]) << 16 | uint32_t(h[i + 3]) << 24; };
  const uint32_t version = word(4);
  return word(0) == BOOT_STATE_MAGIC && version >= 7 && version <= 9 && word(8) == wordsum;
}

// Moves the root's unscoped state files into the BIOS folders, once per
// root: a marker file says it was done. A file whose name is taken in its
// folder stays where it is (skipped), even when it appears while we move.
void migrate_legacy(const char* root, uint32_t openbios_wordsum) {
  char marker[600];
  if (std::snprintf(marker, sizeof marker, "%s/%s", root, k_marker_name) >= int(sizeof marker)) return;
  if (plat_file_info_followed(marker).exists) return;
  ss_make_dir(root);
  int moved = 0, skipped = 0;
  std::vector<std::string> names;
  if (plat_dir_list(root, &names)) {
    for (const std::string& name : names) {
      if (!legacy_name(name.c_str())) continue;
      char from[600], folder[600], to[900];
      if (std::snprintf(from, sizeof from, "%s/%s", root, name.c_str()) >= int(sizeof from) || !regular_file(from))
        continue;
      const char* token = made_by_openbios(from, openbios_wordsum) ? "openbios" : "scph1001";
      std::snprintf(folder, sizeof folder, "%s/%s", root, token);
      std::snprintf(to, sizeof to, "%s/%s", folder, name.c_str());
      if (!ss_make_dir(folder)) continue;
      char err[512] = "";
      const int rc = plat_file_move_noreplace(from, to, err, sizeof err);
      if (rc == 0) {
        ++moved;
      } else if (rc == 1) {
        ++skipped;
      } else {
        std::fprintf(stderr, "savestate: %s\n", err);
      }
    }
  }
  char text[128];
  const int n = std::snprintf(text, sizeof text, "kelvane-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
  char err[512] = "";
  if (plat_file_replace_atomic(marker, text, size_t(n), err, sizeof err) != 0)
    std::fprintf(stderr, "savestate: %s\n", err);
  if (moved || skipped)
    std::printf("kelvane: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                root);
}

// States in the slot folder named before disc tokens existed: nothing in
// them says which disc they belong to, so they are not offered.
void report_legacy_disc_files() {
  int count = 0;
  std::vector<std::string> names;
  if (plat_dir_list(g_ss.dir, &names)) {
    for (const std::string& name : names) {
      const char* n = name.c_str();
      if (name.compare(0, 6, "state_") != 0 || name.size() < 10 || std::strcmp(n + name.size() - 4, ".pst") != 0)
        continue;
      if (std::strstr(n, "_disc")) continue;
      ++count;
    }
  }
  if (count)
    std::printf("kelvane: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says which "
                "disc they were taken on, so rename with the disc token to use one.\n",
                count, g_ss.dir);
}

// Slot files named before the disc identity was part of the name. When the
// caller can tell they are this disc's, each moves to its scoped name (never
// over one already there); else they stay as they are, unlisted, and are
// counted once so the player knows they were not lost.
void adopt_unscoped_files() {
  if (!g_ss.identity_token[0] || !g_ss.dir[0]) return;
  int moved = 0, left = 0;
  for (int slot = 0; slot < SAVESTATE_SLOTS; ++slot) {
    for (const char* ext : {"pst", "thumb", "hdres"}) {
      char from[SAVESTATE_PATH_MAX + 64], to[SAVESTATE_PATH_MAX];
      std::snprintf(from, sizeof from, "%s/state_%08X%s%s_slot%02d.%s", g_ss.dir, g_ss.entry_pc, g_ss.disc_token,
                    g_ss.content_token, slot, ext);
      if (!regular_file(from) || !ss_slot_file(slot, ext, to, sizeof to)) continue;
      const bool state = std::strcmp(ext, "pst") == 0;
      if (!g_ss.identity_migrate) {
        left += state;
        continue;
      }
      char err[512] = "";
      const int rc = plat_file_move_noreplace(from, to, err, sizeof err);
      if (rc == 0) {
        moved += state;
      } else {
        left += state;
        if (rc < 0) std::fprintf(stderr, "savestate: %s\n", err);
      }
    }
  }
  if (moved) std::printf("kelvane: %d savestate(s) in %s now carry this disc's identity\n", moved, g_ss.dir);
  if (left)
    std::printf("kelvane: %d savestate(s) in %s were saved before states named their disc and are not listed; "
                "nothing tells which disc they belong to\n",
                left, g_ss.dir);
}

// ---- requests -----------------------------------------------------------------------------

void free_blob() {
  std::free(g_ss.load_blob);
  g_ss.load_blob = nullptr;
  g_ss.load_blob_len = 0;
}

void cancel_requests() {
  if (g_ss.save_pending >= 0 || g_ss.save_defer_slot >= 0) g_ss.save_failed = 1;
  if (g_ss.load_pending >= 0) g_ss.load_failed = 1;
  g_ss.save_pending = g_ss.load_pending = g_ss.save_defer_slot = -1;
  g_ss.last_save_pc = 0;
  g_ss.status_pending = 0;
  free_blob();
}

void refuse(int is_load, int slot, const char* message) {
  std::fprintf(stderr, "savestate: %s\n", message);
  state_front_refused(is_load, slot, message);
}

// The checks every request passes, in order; 1 when it may be queued.
// `netplay_checked`: the hotkey and menu path (the protocol path is the
// netplay session's own).
int request_allowed(int is_load, int slot, bool netplay_checked) {
  if (netplay_checked && psx_match_active()) {
    std::fprintf(stderr, psx_match_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                               : "savestate: netplay guest cannot save/load (host-only)\n");
    return 0;
  }
  if (!g_ss.content_scope_valid) {
    refuse(is_load, slot, "Save states require a verified content plan");
    return 0;
  }
  if (g_ss.title_blocked) {
    refuse(is_load, slot, "Save states are unavailable in this game mode");
    return 0;
  }
  if (!g_state_mods.savestates_supported()) {
    refuse(is_load, slot, "Save states are unavailable in this netplay mode");
    return 0;
  }
  if (!g_ss.configured) {
    std::fprintf(stderr, "savestate: not configured\n");
    refuse(is_load, slot, "Save states are not available yet");
    return 0;
  }
  if (!slot_ok(slot)) return 0;
  if (is_load && !psx_hle_scheduler_enabled()) {
    std::fprintf(stderr,
                 "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    refuse(is_load, slot, "Cannot load: this run uses the legacy thread scheduler");
    return 0;
  }
  return 1;
}

int queue_save(int slot, bool netplay_checked) {
  if (!request_allowed(0, slot, netplay_checked)) return 0;
  g_ss.save_pending = g_ss.status_last_slot = slot;
  g_ss.save_failed = 0;
  g_ss.last_save_pc = 0;
  g_ss.save_defer_slot = -1;
  g_ss.status_pending = 1;
  g_ss.status_last_load = 0;
  return 1;
}

int queue_load(int slot, bool netplay_checked) {
  if (!request_allowed(1, slot, netplay_checked)) return 0;
  if (!netplay_checked) free_blob();  // the synchronised load replaces any state a peer handed over
  g_ss.load_pending = g_ss.status_last_slot = slot;
  g_ss.load_failed = g_ss.load_completed = 0;
  g_ss.status_pending = 1;
  g_ss.status_last_load = 1;
  return 1;
}

}  // namespace

// ---- shared helpers ------------------------------------------------------------------------

double ss_now_ms() { return s_clock ? s_clock() : double(plat_mono_ns()) / 1e6; }

int ss_make_dir(const char* path) {
  if (!path || !*path) return 0;
  char err[700] = "";
  if (plat_make_folders(path, err, sizeof err) == 0) return 1;
  std::fprintf(stderr, "savestate: %s\n", err);
  return 0;
}

void ss_remove_file(const char* path) {
  char err[700] = "";
  if (path && *path && plat_file_remove(path, err, sizeof err) != 0) std::fprintf(stderr, "savestate: %s\n", err);
}

void ss_complete(int ok) {
  g_ss.status_generation++;
  g_ss.status_pending = 0;
  g_ss.status_last_ok = ok ? 1 : 0;
}

void ss_slots_changed() { psx_savestate_menu_note_slots_changed(); }

int ss_slot_file(int slot, const char* ext, char* buffer, size_t size) {
  if (buffer && size) buffer[0] = '\0';
  if (!g_ss.configured || !g_ss.content_scope_valid || !slot_ok(slot) || !buffer) return 0;
  char name[SAVESTATE_PATH_MAX + 64];
  const int n = std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s%s_slot%02d.%s", g_ss.dir, g_ss.dir[0] ? "/" : "",
                              g_ss.entry_pc, g_ss.identity_token, g_ss.disc_token, g_ss.content_token, slot, ext);
  if (n < 0 || n >= SAVESTATE_PATH_MAX || size_t(n) >= size) return 0;
  std::memcpy(buffer, name, size_t(n) + 1);
  return 1;
}

// What killed runs left while writing any file of the save-state folders:
// the root (its marker) and every folder in it (each BIOS's slots of every
// disc, whichever this run uses). Only our writers write there.
static void remove_stale_temps_everywhere() {
  plat_file_remove_stale_temps_in(g_ss.root, 1);
  // A folder outside the root (a root too long for its BIOS folder).
  if (std::strcmp(g_ss.dir, g_ss.root) != 0) plat_file_remove_stale_temps_in(g_ss.dir, 0);
}

// ---- set-up and scope ------------------------------------------------------------------------

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
  g_ss.configured = 0;
  g_ss.dir[0] = g_ss.root[0] = g_ss.bios_token[0] = '\0';
  if (root && std::strlen(root) >= sizeof g_ss.root) {
    // A cut root would put the player's states in some other folder.
    std::fprintf(stderr, "savestate: the save-state folder %s is too long (%zu characters, at most %zu); save states are off\n",
                 root, std::strlen(root), sizeof g_ss.root - 1);
    return;
  }
  g_ss.configured = 1;
  g_ss.bios_checksum = bios_checksum;
  g_ss.entry_pc = entry_pc;
  g_ss.openbios_wordsum = openbios_wordsum;
  if (!root || !*root) return;
  copy_text(g_ss.root, sizeof g_ss.root, root);
  strip_trailing_separators(g_ss.root);
  if (bios_token && *bios_token) {
    copy_text(g_ss.bios_token, sizeof g_ss.bios_token, bios_token);
    migrate_legacy(g_ss.root, openbios_wordsum);
    char dir[sizeof g_ss.dir + 40];
    const int n = std::snprintf(dir, sizeof dir, "%s/%s", g_ss.root, g_ss.bios_token);
    copy_text(g_ss.dir, sizeof g_ss.dir, size_t(n) < sizeof g_ss.dir ? dir : g_ss.root);
    ss_make_dir(g_ss.dir);
    if (g_ss.disc_token[0]) report_legacy_disc_files();
  } else {
    copy_text(g_ss.dir, sizeof g_ss.dir, g_ss.root);
    ss_make_dir(g_ss.dir);
  }
  adopt_unscoped_files();
  remove_stale_temps_everywhere();
  ss_slots_changed();
}

void ss_remove_stale_temps(int only) {
  // What a killed run left while writing a slot's files; a temporary of a
  // run still going is left alone.
  for (int slot = only < 0 ? 0 : only; slot < (only < 0 ? SAVESTATE_SLOTS : only + 1); ++slot)
    for (const char* ext : {"pst", "thumb", "hdres"}) {
      char path[SAVESTATE_PATH_MAX];
      if (ss_slot_file(slot, ext, path, sizeof path)) plat_file_remove_stale_temps(path);
    }
}

void savestate_set_disc_scope(int disc) {
  char token[sizeof g_ss.disc_token] = "";
  if (disc > 0) std::snprintf(token, sizeof token, "_disc%d", disc);
  if (std::strcmp(token, g_ss.disc_token) == 0) return;
  std::memcpy(g_ss.disc_token, token, sizeof token);
  ss_slots_changed();
}

void savestate_set_disc_identity(const char* identity, int unscoped_are_this_discs) {
  char token[sizeof g_ss.identity_token] = "";
  if (identity && *identity) {
    size_t n = std::snprintf(token, sizeof token, "_id_");
    for (const char* p = identity; *p && n + 1 < sizeof token; ++p)
      if ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == '-')
        token[n++] = *p;
    token[n] = '\0';
    if (n == 4) token[0] = '\0';  // nothing of it could be kept
  }
  g_ss.identity_migrate = unscoped_are_this_discs ? 1 : 0;
  if (std::strcmp(token, g_ss.identity_token) == 0) return;
  cancel_requests();  // a request made for the other disc's slots
  std::memcpy(g_ss.identity_token, token, sizeof token);
  ss_slots_changed();
}

int savestate_set_content_scope(const char* fingerprint) {
  int valid = 1;
  char token[sizeof g_ss.content_token] = "";
  if (fingerprint && *fingerprint) {
    valid = std::strlen(fingerprint) == 64;
    for (const char* p = fingerprint; valid && *p; ++p) valid = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
    if (valid) std::snprintf(token, sizeof token, "_mods_%s", fingerprint);
  }
  if (valid != g_ss.content_scope_valid || std::strcmp(token, g_ss.content_token) != 0) {
    cancel_requests();
    g_ss.content_scope_valid = valid;
    std::memcpy(g_ss.content_token, token, sizeof token);
    ss_slots_changed();
  }
  return valid;
}

void savestate_set_title_blocked(int blocked) {
  g_ss.title_blocked = blocked ? 1 : 0;
  if (blocked) cancel_requests();
}

int savestate_title_blocked() { return g_ss.title_blocked; }
const char* savestate_dir() { return g_ss.dir; }
const char* savestate_root_dir() { return g_ss.root; }
const char* savestate_bios_token() { return g_ss.bios_token; }
uint32_t savestate_openbios_wordsum() { return g_ss.openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
  if (bios_checksum) *bios_checksum = g_ss.bios_checksum;
  if (entry_pc) *entry_pc = g_ss.entry_pc;
}

uint32_t savestate_last_save_pc() { return g_ss.last_save_pc; }
int savestate_pending() { return g_ss.save_pending >= 0 || g_ss.load_pending >= 0 ? 1 : 0; }

// ---- slot files -------------------------------------------------------------------------------

int savestate_slot_path(int slot, char* buffer, size_t size) { return ss_slot_file(slot, "pst", buffer, size); }

int savestate_slot_exists(int slot) {
  int64_t t;
  return savestate_slot_mtime(slot, &t);
}

int savestate_slot_mtime(int slot, int64_t* seconds) {
  char path[SAVESTATE_PATH_MAX];
  if (!savestate_slot_path(slot, path, sizeof path)) return 0;
  const PlatFileInfo fi = plat_file_info_followed(path);
  if (!fi.regular || fi.size == 0) return 0;
  if (seconds) *seconds = int64_t(fi.mtime_ns / 1000000000ull);
  return 1;
}

int savestate_read_slot(int slot, uint8_t** data, size_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  char path[SAVESTATE_PATH_MAX];
  if (!data || !size || !savestate_slot_path(slot, path, sizeof path)) return 0;
  void* bytes = nullptr;
  size_t len = 0;
  char err[700];
  if (plat_file_read_all(path, &bytes, &len, SAVESTATE_SLOT_MAX_BYTES, err, sizeof err) != 0) return 0;
  if (len == 0) {
    plat_file_free(bytes);
    return 0;
  }
  *data = static_cast<uint8_t*>(bytes);
  *size = len;
  return 1;
}

int savestate_write_slot(int slot, const uint8_t* data, size_t len) {
  char path[SAVESTATE_PATH_MAX];
  if (!savestate_slot_path(slot, path, sizeof path)) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                 g_ss.dir, g_ss.configured);
    return 0;
  }
  // Only what this module can read back as a state: a peer's bytes are
  // checked like any state before they take a slot.
  char reasons[192];
  if (!data || len == 0 || len > SAVESTATE_SLOT_MAX_BYTES ||
      !boot_state_check_buffer(data, len, g_ss.bios_checksum, g_ss.entry_pc, reasons, sizeof reasons)) {
    std::fprintf(stderr, "savestate: write_slot=%d refused %zu bytes: %s\n", slot, len,
                 !data || len == 0 ? "no data" : len > SAVESTATE_SLOT_MAX_BYTES ? "larger than 16 MiB" : reasons);
    return 0;
  }
  ss_make_dir(g_ss.dir);
  char err[700] = "";
  if (plat_file_replace_atomic(path, data, len, err, sizeof err) != 0) {
    std::fprintf(stderr, "savestate: write_slot %s\n", err);
    return 0;
  }
  // The slot's picture and residency belonged to the state it replaced.
  char other[SAVESTATE_PATH_MAX];
  if (ss_slot_file(slot, "thumb", other, sizeof other)) ss_remove_file(other);
  if (ss_slot_file(slot, "hdres", other, sizeof other)) ss_remove_file(other);
  ss_slots_changed();
  return 1;
}

int savestate_slot_compatible(int slot, char* reasons, size_t size) {
  if (reasons && size) reasons[0] = '\0';
  auto say = [&](const char* why) {
    if (reasons && size) std::snprintf(reasons, size, "%s", why);
    return 0;
  };
  if (!g_ss.configured) return say("not_configured");
  uint8_t* data = nullptr;
  size_t len = 0;
  if (!savestate_read_slot(slot, &data, &len)) return say("missing");
  const int ok = boot_state_check_buffer(data, len, g_ss.bios_checksum, g_ss.entry_pc, reasons, size);
  std::free(data);
  return ok;
}

void savestate_thumb_from_display(uint32_t* pixels, uint32_t blank) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const uint32_t w = info.width ? info.width : 320, h = info.visible ? info.visible : 240;
  uint32_t* px = pixels;
  for (int y = 0; y < SAVESTATE_THUMB_H; ++y)
    for (int x = 0; x < SAVESTATE_THUMB_W; ++x)
      *px++ = info.disabled ? blank
                            : 0xFF000000u | gpu_display_pixel_argb(&info, int((uint32_t(x) * w) >> 7),
                                                                   int((uint32_t(y) * h) / SAVESTATE_THUMB_H));
}

// The slot state's identity as its thumbnail records it: the file's size
// and modification time (a rename keeps both, and so does a copy that keeps
// times). 0 when there is no state.
static int state_identity(int slot, uint32_t out[4]) {
  char path[SAVESTATE_PATH_MAX];
  if (!savestate_slot_path(slot, path, sizeof path)) return 0;
  const PlatFileInfo fi = plat_file_info_followed(path);
  if (!fi.regular) return 0;
  const uint64_t size = fi.size;
  const uint64_t mtime = fi.mtime_ns;
  out[0] = uint32_t(size), out[1] = uint32_t(size >> 32), out[2] = uint32_t(mtime), out[3] = uint32_t(mtime >> 32);
  return 1;
}

namespace {
constexpr size_t kThumbPixels = size_t(SAVESTATE_THUMB_W) * SAVESTATE_THUMB_H;
constexpr size_t kThumbBytes = 4u * (3 + kThumbPixels);  // without the state's identity
}  // namespace

int savestate_capture_thumb(int slot) {
  char path[SAVESTATE_PATH_MAX];
  if (!ss_slot_file(slot, "thumb", path, sizeof path)) return 0;
  // The picture names the state it shows, so that a run killed between
  // the state's rename and the picture's never pairs a state with the
  // picture of the one it replaced.
  static uint32_t file[3 + kThumbPixels + 4];
  if (!state_identity(slot, file + 3 + kThumbPixels)) return 0;
  file[0] = SAVESTATE_THUMB_MAGIC;
  file[1] = SAVESTATE_THUMB_W;
  file[2] = SAVESTATE_THUMB_H;
  savestate_thumb_from_display(file + 3, 0xFF000000u);
  char err[700] = "";
  if (plat_file_replace_atomic(path, file, sizeof file, err, sizeof err) != 0) {
    std::fprintf(stderr, "savestate: thumbnail %s\n", err);
    return 0;
  }
  return 1;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
  if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H) return 0;
  char path[SAVESTATE_PATH_MAX];
  if (!ss_slot_file(slot, "thumb", path, sizeof path)) return 0;
  const size_t want = kThumbBytes;
  void* bytes = nullptr;
  size_t len = 0;
  char err[700];
  if (plat_file_read_all(path, &bytes, &len, want + 16, err, sizeof err) != 0) return 0;
  uint32_t head[3] = {0, 0, 0};
  if (len == want || len == want + 16) std::memcpy(head, bytes, sizeof head);
  int ok = head[0] == SAVESTATE_THUMB_MAGIC && head[1] == SAVESTATE_THUMB_W && head[2] == SAVESTATE_THUMB_H;
  // A picture that names a state shows only that state (one without a
  // name comes from an older build and is taken as it is).
  uint32_t id[4];
  if (ok && len == want + 16)
    ok = state_identity(slot, id) && std::memcmp(id, static_cast<const uint8_t*>(bytes) + want, sizeof id) == 0;
  if (ok) std::memcpy(pixels, static_cast<const uint8_t*>(bytes) + sizeof head, want - sizeof head);
  plat_file_free(bytes);
  return ok;
}

// ---- requests ------------------------------------------------------------------------------------

int savestate_request_save(int slot) { return queue_save(slot, true); }
int savestate_request_load(int slot) { return queue_load(slot, true); }
int savestate_request_save_protocol(int slot) { return queue_save(slot, false); }

int savestate_request_load_protocol(int slot) { return queue_load(slot, false); }

int savestate_request_load_blob_protocol(const uint8_t* data, size_t len) {
  if (!g_ss.content_scope_valid) {
    refuse(1, -1, "Save states require a verified content plan");
    return 0;
  }
  if (g_ss.title_blocked) {
    refuse(1, -1, "Save states are unavailable in this game mode");
    return 0;
  }
  if (!g_state_mods.savestates_supported()) {
    refuse(1, -1, "Save states are unavailable in this netplay mode");
    return 0;
  }
  if (!g_ss.configured) {
    std::fprintf(stderr, "savestate: load_blob — not configured\n");
    return 0;
  }
  if (!data || len == 0 || len > SAVESTATE_BLOB_MAX_BYTES) return 0;
  if (!psx_hle_scheduler_enabled()) {
    std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    return 0;
  }
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
  if (!copy) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
    return 0;
  }
  std::memcpy(copy, data, len);
  free_blob();
  g_ss.load_blob = copy;
  g_ss.load_blob_len = len;
  g_ss.load_pending = 0;
  g_ss.load_failed = g_ss.load_completed = 0;
  return 1;
}

// ---- status ---------------------------------------------------------------------------------------

void savestate_get_status(SavestateStatus* out) {
  if (!out) return;
  *out = {g_ss.status_generation, g_ss.status_pending, g_ss.status_last_ok, g_ss.status_last_load,
          g_ss.status_last_slot};
}

int savestate_status_json(char* buffer, size_t size) {
  if (!buffer || !size) return 0;
  const int n = std::snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                              g_ss.status_generation, g_ss.status_pending, g_ss.status_last_ok,
                              g_ss.status_last_load ? "load" : "save", g_ss.status_last_slot);
  return n > 0 && size_t(n) < size;
}

int savestate_take_save_failed() {
  const int v = g_ss.save_failed;
  g_ss.save_failed = 0;
  return v;
}

int savestate_take_load_failed() {
  const int v = g_ss.load_failed;
  g_ss.load_failed = 0;
  return v;
}

int savestate_take_load_completed() {
  const int v = g_ss.load_completed;
  g_ss.load_completed = 0;
  return v;
}

const char* savestate_last_load_failure() { return g_ss.last_load_failure; }

void savestate_last_timing(double* save_ms, double* load_ms) {
  if (save_ms) *save_ms = g_ss.last_save_ms;
  if (load_ms) *load_ms = g_ss.last_load_ms;
}

void savestate_set_clock(double (*now_ms)()) { s_clock = now_ms; }

void savestate_reset() {
  free_blob();
  g_ss = SavestateModule{};
}
