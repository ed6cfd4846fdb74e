// Memory-card image files. Owns the two in-memory cards (`cards`, index 0 =
// slot 1 = card1.mcd), their file bindings and the publishing of changed
// images.
//
// Card files are the player's saves, so the rules here are strict:
// - a file that exists but cannot be read is never written: the slot stays
//   empty and reports why; only a missing file is created (formatted);
// - every publish is an atomic replacement (temporary file, fsync, rename),
//   so a failed write leaves the old file byte for byte and the card dirty;
// - a path that does not fit the slot's path field is an error, never cut;
// - the netplay host's card is only ever imported into a slot bound to a
//   session file, never into the player's own.
//
// Sectors the game writes land in memory at once; the file is published off
// the guest's byte exchange by memcard_service_frame (once per host frame,
// after a quiet period in guest cycles, or when the oldest unpublished sector
// has waited too long) and by memcard_flush_all at exit. The card protocol
// answers a write with 'G' only while the file is not known to be failing.
// Main thread only.
#include "runtime/input/memcard.h"

#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "runtime/input/sio_neighbours.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

struct MemcardSlot {
  uint8_t image[MEMCARD_SIZE];
  char path[MEMCARD_PATH_MAX];       // bound file, empty = none
  char home_path[MEMCARD_PATH_MAX];  // the player's own file, bound at boot
  int present;
  int dirty;
  uint8_t* extension;
  int extension_len;
  int extension_read_failed;
  int extension_rejected;
  int last_flush_result;
  int session_bound;  // bound to a file of a netplay session, not the player's own
  int read_only;      // the bound file or its folder refuses writes: never published
  int exit_reported;  // the end-of-run failure line was printed
  uint64_t first_dirty_cycle;
  uint64_t last_write_cycle;
  uint64_t last_fail_cycle;
  char error[768];
};

static MemcardSlot cards[2];
static MemcardExtLoad s_ext_load;
static MemcardExtSave s_ext_save;
static uint8_t s_load_buf[MEMCARD_SIZE];

static bool slot_ok(int slot) { return slot == 0 || slot == 1; }

static void set_error(MemcardSlot& c, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(c.error, sizeof c.error, fmt, ap);
  va_end(ap);
}

static void drop_extension(MemcardSlot& c) {
  std::free(c.extension);
  c.extension = nullptr;
  c.extension_len = 0;
}

// Copies `src` into a path field; false when it does not fit.
static bool copy_path(char (&dst)[MEMCARD_PATH_MAX], const char* src) {
  size_t n = std::strlen(src);
  if (n >= MEMCARD_PATH_MAX) return false;
  std::memcpy(dst, src, n + 1);
  return true;
}

static bool build_card_path(char (&dst)[MEMCARD_PATH_MAX], const char* dir, int n) {
  int len = std::snprintf(dst, MEMCARD_PATH_MAX, "%s/card%d.mcd", dir, n);
  if (len < 0 || len >= int(MEMCARD_PATH_MAX)) {
    dst[0] = 0;
    return false;
  }
  return true;
}

// Creates a folder and its parents; failures (mostly "already exists") are
// left to the file operations that follow.
static void ensure_dir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty()) return;
  std::error_code ec;
  fs::create_directories(d, ec);
}

static void ensure_parent(const char* path) {
  fs::path p(path);
  if (p.has_parent_path()) ensure_dir(p.parent_path().string());
}

static bool same_file(const char* a, const char* b) {
  if (!a[0] || !b[0]) return false;
  std::error_code e1, e2;
  if (fs::exists(a, e1) && fs::exists(b, e2)) {
    std::error_code ec;
    bool eq = fs::equivalent(a, b, ec);
    if (!ec) return eq;
  }
  return fs::weakly_canonical(a, e1) == fs::weakly_canonical(b, e2);
}

static uint64_t cycles_since(uint64_t then) {
  uint64_t now = psx_get_cycle_count();
  // A clock that went back (a state load, a new boot) counts as long ago.
  return now >= then ? now - then : UINT64_MAX;
}

// ---------------------------------------------------------------- formatting

void memcard_format(uint8_t* buffer) {
  if (!buffer) return;
  std::memset(buffer, 0xFF, MEMCARD_SIZE);
  auto frame = [&](int n) { return buffer + n * MEMCARD_SECTOR; };
  std::memset(frame(0), 0, MEMCARD_SECTOR);
  frame(0)[0] = 'M';
  frame(0)[1] = 'C';
  for (int n = 1; n <= 15; ++n) {
    uint8_t* f = frame(n);
    std::memset(f, 0, MEMCARD_SECTOR);
    f[0] = 0xA0;
    f[8] = f[9] = 0xFF;
  }
  for (int n = 16; n <= 35; ++n) {
    uint8_t* f = frame(n);
    std::memset(f, 0, MEMCARD_SECTOR);
    std::memset(f, 0xFF, 4);
    f[8] = f[9] = 0xFF;
  }
  for (int n = 36; n <= 62; ++n) std::memset(frame(n), 0, MEMCARD_SECTOR);
  for (int n = 0; n <= 35; ++n) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame(n)[i];
    frame(n)[127] = x;
  }
  std::memcpy(frame(63), frame(0), MEMCARD_SECTOR);
}

int memcard_format_file(const char* path) {
  if (!path || !*path) return -1;
  static uint8_t img[MEMCARD_SIZE];
  memcard_format(img);
  char err[768];
  return plat_file_replace_atomic(path, img, MEMCARD_SIZE, err, sizeof err) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- loading

enum { LOAD_OK = 0, LOAD_MISSING = 1, LOAD_FAILED = -1 };

// Loads a card file into the slot. LOAD_MISSING only when the file does not
// exist; any other trouble is LOAD_FAILED with the reason in `error`, and the
// slot's image is left as it was.
static int load_card_file(int slot, const char* path) {
  MemcardSlot& c = cards[slot];
  // Decide "missing" from the file's status, not from a failed open: a file
  // that exists but cannot be opened (permissions, a lock) must never be
  // taken for a missing one and formatted over.
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return LOAD_MISSING;
  if (ec) {
    set_error(c, "cannot read %s: %s", path, ec.message().c_str());
    return LOAD_FAILED;
  }
  if (st.type() != fs::file_type::regular) {
    // Also keeps a FIFO from blocking the open.
    set_error(c, "%s is not a memory card: not a regular file", path);
    return LOAD_FAILED;
  }
  errno = 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    int e = errno;
    set_error(c, "cannot open %s: %s", path, std::strerror(e ? e : EIO));
    return LOAD_FAILED;
  }
  size_t got = std::fread(s_load_buf, 1, MEMCARD_SIZE, f);
  if (got < MEMCARD_SIZE) {
    int e = errno;
    if (std::ferror(f))
      set_error(c, "cannot read %s: %s", path, std::strerror(e ? e : EIO));
    else
      set_error(c, "%s is not a memory card: %zu bytes, a card has %u", path, got, unsigned(MEMCARD_SIZE));
    std::fclose(f);
    return LOAD_FAILED;
  }
  drop_extension(c);
  c.extension_read_failed = 0;
  c.extension_rejected = 0;
  uint8_t* ext = static_cast<uint8_t*>(std::malloc(MEMCARD_SIZE + 1));
  if (!ext) {
    c.extension_read_failed = 1;
  } else {
    size_t n = std::fread(ext, 1, MEMCARD_SIZE + 1, f);
    if (std::ferror(f) || n > MEMCARD_SIZE) {
      c.extension_read_failed = 1;
      std::free(ext);
    } else if (n == 0) {
      std::free(ext);
    } else {
      c.extension = ext;
      c.extension_len = int(n);
    }
  }
  std::fclose(f);
  std::memcpy(c.image, s_load_buf, MEMCARD_SIZE);
  if (c.extension_read_failed)
    std::fprintf(stderr, "kelvane: memory card %d: the bytes after the card in %s could not be read; the card is "
                 "usable but will not be saved\n", slot + 1, path);
  else if (s_ext_load)
    c.extension_rejected = s_ext_load(slot, c.image, c.extension, c.extension_len) < 0;
  return LOAD_OK;
}

// ---------------------------------------------------------------- publishing

static int publish_card(int slot, const uint8_t* ext, int ext_len) {
  MemcardSlot& c = cards[slot];
  const void* data = c.image;
  size_t len = MEMCARD_SIZE;
  uint8_t* joined = nullptr;
  if (ext_len > 0) {
    joined = static_cast<uint8_t*>(std::malloc(MEMCARD_SIZE + size_t(ext_len)));
    if (!joined) {
      set_error(c, "cannot write %s: out of memory", c.path);
      return -1;
    }
    std::memcpy(joined, c.image, MEMCARD_SIZE);
    std::memcpy(joined + MEMCARD_SIZE, ext, size_t(ext_len));
    data = joined;
    len += size_t(ext_len);
  }
  int r = plat_file_replace_atomic(c.path, data, len, c.error, sizeof c.error);
  std::free(joined);
  return r == 0 ? 0 : -1;
}

// Publishes the slot whatever its dirty flag; the caller checked binding.
static int flush_slot(int slot) {
  MemcardSlot& c = cards[slot];
  int r;
  char why[512];
  if (plat_file_check_replaceable(c.path, why, sizeof why) != 0) {
    // Only a file we may write is ever replaced: a read-only card stays as
    // the player left it.
    set_error(c, "%s", why);
    r = -1;
  } else if (c.extension_read_failed || c.extension_rejected) {
    // A card whose extension bytes were not read intact is never rewritten
    // without them.
    set_error(c, "%s is not saved: the bytes after the card were not read intact", c.path);
    r = -2;
  } else if (s_ext_save) {
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(MEMCARD_SIZE));
    if (!buf) {
      set_error(c, "cannot write %s: out of memory", c.path);
      r = -1;
    } else {
      int n = s_ext_save(slot, c.image, buf, int(MEMCARD_SIZE));
      if (n < 0 || n > int(MEMCARD_SIZE)) {
        set_error(c, "%s is not saved: the card extension produced %d bytes", c.path, n);
        std::free(buf);
        r = -2;
      } else if ((r = publish_card(slot, buf, n)) == 0) {
        drop_extension(c);
        c.extension = buf;
        c.extension_len = n;
      } else {
        std::free(buf);
      }
    }
  } else {
    r = publish_card(slot, c.extension, c.extension_len);
  }
  if (r == 0) {
    if (c.last_flush_result != 0) std::fprintf(stderr, "kelvane: memory card %d saved to %s\n", slot + 1, c.path);
    c.dirty = 0;
    c.error[0] = 0;
  } else {
    if (c.last_flush_result == 0)
      std::fprintf(stderr, "kelvane: memory card %d could not be saved: %s (kept in memory, will retry)\n", slot + 1,
                   c.error);
    c.last_fail_cycle = psx_get_cycle_count();
  }
  c.last_flush_result = r;
  return r;
}

int memcard_flush(int slot) {
  if (!slot_ok(slot)) return -1;
  MemcardSlot& c = cards[slot];
  if (!c.dirty || !c.path[0]) return 0;
  return flush_slot(slot);
}

int memcard_last_flush_result(int slot) { return slot_ok(slot) ? cards[slot].last_flush_result : -1; }

void memcard_flush_all() {
  for (int s = 0; s < 2; ++s) memcard_flush(s);
}

int memcard_is_dirty(int slot) { return slot_ok(slot) ? cards[slot].dirty : 0; }

int memcard_write_reportable(int slot) {
  if (!slot_ok(slot)) return 0;
  const MemcardSlot& c = cards[slot];
  return c.present && c.path[0] && !c.read_only && c.last_flush_result == 0 && !c.extension_read_failed &&
         !c.extension_rejected;
}

// Writes the whole card (image and extension bytes) as a new file in the
// rescue folder; its path in `out`, or false.
static bool write_rescue_copy(int slot, std::string* out, std::string* why) {
  const MemcardSlot& c = cards[slot];
  std::string dir = plat_state_dir("kelvane/rescue");
  if (dir.empty()) {
    dir = plat_temp_dir() + "/kelvane-rescue";
    ensure_dir(dir);
  }
  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  size_t len = MEMCARD_SIZE + size_t(c.extension_len > 0 ? c.extension_len : 0);
  uint8_t* data = static_cast<uint8_t*>(std::malloc(len));
  if (!data) {
    *why = "out of memory";
    return false;
  }
  std::memcpy(data, c.image, MEMCARD_SIZE);
  if (c.extension_len > 0) std::memcpy(data + MEMCARD_SIZE, c.extension, size_t(c.extension_len));
  bool ok = false;
  for (int n = 0; n < 100 && !ok; ++n) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on a
    // literal added to a temporary string.
    std::string p = dir;
    p += "/card";
    p += std::to_string(slot + 1);
    p += '-';
    p += stamp;
    if (n) {
      p += '-';
      p += std::to_string(n);
    }
    p += ".mcd";
    std::error_code ec;
    if (fs::exists(p, ec)) continue;
    char err[768];
    if (plat_file_replace_atomic(p.c_str(), data, len, err, sizeof err) == 0) {
      *out = p;
      ok = true;
    } else {
      *why = err;
      break;
    }
  }
  std::free(data);
  if (!ok && why->empty()) *why = "no free name in " + dir;
  return ok;
}

int memcard_exit_flush() {
  int unsaved = 0;
  for (int s = 0; s < 2; ++s) {
    MemcardSlot& c = cards[s];
    if (!c.dirty || !c.path[0]) continue;
    if (flush_slot(s) == 0) continue;
    ++unsaved;
    if (c.exit_reported) continue;
    c.exit_reported = 1;
    std::string copy, why;
    if (write_rescue_copy(s, &copy, &why))
      std::fprintf(stderr, "kelvane: memory card %d was NOT saved to %s (%s); the unsaved card was written to %s\n",
                   s + 1, c.path, c.error, copy.c_str());
    else
      std::fprintf(stderr, "kelvane: memory card %d was NOT saved to %s (%s), and no rescue copy could be written "
                   "(%s): its unsaved sectors are lost\n", s + 1, c.path, c.error, why.c_str());
  }
  return unsaved;
}

void memcard_service_frame() {
  for (int s = 0; s < 2; ++s) {
    MemcardSlot& c = cards[s];
    if (!c.dirty || !c.path[0]) continue;
    bool due = c.last_flush_result != 0
                   ? cycles_since(c.last_fail_cycle) >= MEMCARD_RETRY_CYCLES
                   : cycles_since(c.last_write_cycle) >= MEMCARD_QUIET_CYCLES ||
                         cycles_since(c.first_dirty_cycle) >= MEMCARD_MAX_DELAY_CYCLES;
    if (due) flush_slot(s);
  }
}

// Publishes what the game wrote to the file it belongs to before the slot is
// pointed elsewhere. False when the disk refused it (the caller then leaves
// the slot as it is, so the sectors are not lost). A card that can never be
// published as it is (-2) has nothing to lose by moving on.
static bool settle_before_rebind(int slot) {
  MemcardSlot& c = cards[slot];
  if (!c.dirty || !c.path[0]) return true;
  return flush_slot(slot) != -1;
}

// ---------------------------------------------------------------- binding

static void clear_slot(MemcardSlot& c) {
  drop_extension(c);
  std::memset(&c, 0, sizeof c);
}

// A slot whose file (or folder) refuses writes: loaded, never published, and
// the game's writes fail. Said once at binding.
static void note_read_only(int slot) {
  MemcardSlot& c = cards[slot];
  char why[600];
  c.read_only = plat_file_check_replaceable(c.path, why, sizeof why) != 0;
  if (!c.read_only) return;
  set_error(c, "%s", why);
  std::fprintf(stderr, "kelvane: memory card %d: %s; the game's saves to this card will fail and the file is "
               "left as it is\n", slot + 1, why);
}

static void bind_and_load(int slot, const char* path) {
  MemcardSlot& c = cards[slot];
  copy_path(c.path, path);
  copy_path(c.home_path, path);
  int stale = plat_file_remove_stale_temps(path);
  if (stale)
    std::fprintf(stderr, "kelvane: memory card %d: removed %d temporary file%s an earlier run left beside %s\n",
                 slot + 1, stale, stale == 1 ? "" : "s", path);
  int r = load_card_file(slot, path);
  if (r == LOAD_OK) {
    c.present = 1;
    note_read_only(slot);
    return;
  }
  if (r == LOAD_FAILED) {
    std::fprintf(stderr, "kelvane: memory card %d: %s; the file is left as it is and the slot stays empty\n",
                 slot + 1, c.error);
    return;
  }
  memcard_format(c.image);
  if (plat_file_replace_atomic(c.path, c.image, MEMCARD_SIZE, c.error, sizeof c.error) != 0) {
    std::fprintf(stderr, "kelvane: memory card %d: %s; the slot stays empty\n", slot + 1, c.error);
    return;
  }
  c.present = 1;
  if (s_ext_load) c.extension_rejected = s_ext_load(slot, c.image, nullptr, 0) < 0;
}

void memcard_init_slots(const char* dir, const MemcardSlotConfig* config) {
  // A new boot binds the cards afresh; what the last run wrote and has not
  // published yet goes to its file first.
  for (int s = 0; s < 2; ++s)
    if (!settle_before_rebind(s))
      std::fprintf(stderr, "kelvane: memory card %d: the last sectors written could not be saved: %s\n", s + 1,
                   cards[s].error);
  for (MemcardSlot& c : cards) clear_slot(c);
  bool have_dir = dir && *dir;
  if (have_dir) ensure_dir(dir);
  for (int slot = 0; slot < 2; ++slot) {
    MemcardSlot& c = cards[slot];
    if (config && !config[slot].enabled) continue;
    char path[MEMCARD_PATH_MAX];
    if (config && config[slot].path && config[slot].path[0]) {
      if (!copy_path(path, config[slot].path)) {
        set_error(c, "card path is too long (%zu characters, at most %u)", std::strlen(config[slot].path),
                  unsigned(MEMCARD_PATH_MAX - 1));
        std::fprintf(stderr, "kelvane: memory card %d: %s; the slot stays empty\n", slot + 1, c.error);
        continue;
      }
      ensure_parent(path);
    } else if (have_dir) {
      if (!build_card_path(path, dir, slot + 1)) {
        set_error(c, "card folder path is too long: %s", dir);
        std::fprintf(stderr, "kelvane: memory card %d: %s; the slot stays empty\n", slot + 1, c.error);
        continue;
      }
    } else {
      continue;
    }
    bind_and_load(slot, path);
  }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

int memcard_rebind_dir(const char* dir) {
  if (!dir || !*dir) return -1;
  char paths[2][MEMCARD_PATH_MAX];
  for (int s = 0; s < 2; ++s)
    if (!build_card_path(paths[s], dir, s + 1)) return -1;
  for (int s = 0; s < 2; ++s)
    if (!settle_before_rebind(s)) return -1;
  ensure_dir(dir);
  for (int s = 0; s < 2; ++s) {
    MemcardSlot& c = cards[s];
    if (!c.present && !c.path[0]) continue;
    copy_path(c.path, paths[s]);
    c.session_bound = !same_file(c.path, c.home_path);
    c.read_only = 0;
    // Only a card the game can see is written; an empty slot has nothing to
    // give its new file.
    if (c.present) {
      c.dirty = 1;
      flush_slot(s);
    }
  }
  return 0;
}

int memcard_rebind_path(int slot, const char* path) {
  if (!slot_ok(slot)) return -1;
  MemcardSlot& c = cards[slot];
  if (path && std::strlen(path) >= MEMCARD_PATH_MAX) return -1;
  if (!settle_before_rebind(slot)) return -1;
  if (!path || !*path) {
    drop_extension(c);
    c.path[0] = 0;
    c.present = 0;
    c.dirty = 0;
    c.session_bound = 0;
    return 0;
  }
  bool was_session = c.session_bound;
  copy_path(c.path, path);
  ensure_parent(path);
  c.session_bound = !same_file(c.path, c.home_path);
  c.read_only = plat_file_check_replaceable(c.path, nullptr, 0) != 0;
  // Back on the player's own file after a session: the image in memory holds
  // the session's card, so the player's file is read again rather than
  // overwritten by the next sector the game writes.
  if (was_session && !c.session_bound) {
    int r = load_card_file(slot, c.path);
    c.present = r == LOAD_OK;
    if (!c.present) drop_extension(c);
  }
  return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
  if (path1 && *path1) memcard_rebind_path(0, path1);
  if (path2 && *path2) memcard_rebind_path(1, path2);
  return 0;
}

int memcard_reload_bound() {
  for (int s = 0; s < 2; ++s) {
    MemcardSlot& c = cards[s];
    // Unsaved sectors go to the file first. When the disk refuses them the
    // card stays as it is; when they can never be published as they are
    // (-2: extension bytes not trustworthy) the reload is what clears that.
    if (!settle_before_rebind(s)) {
      std::fprintf(stderr, "kelvane: memory card %d: not reloaded, its unsaved sectors stay in memory\n", s + 1);
      continue;
    }
    int r = c.path[0] ? load_card_file(s, c.path) : LOAD_MISSING;
    c.read_only = c.path[0] && plat_file_check_replaceable(c.path, nullptr, 0) != 0;
    if (r == LOAD_OK) {
      c.present = 1;
    } else {
      c.present = 0;
      drop_extension(c);
      c.extension_read_failed = c.extension_rejected = 0;
    }
    c.dirty = 0;
  }
  return 0;
}

void memcard_set_extension_codec(MemcardExtLoad load, MemcardExtSave save) {
  if (load && save) {
    s_ext_load = load;
    s_ext_save = save;
    // Cards loaded before the codec existed were not checked by it.
    for (MemcardSlot& c : cards) c.extension_rejected = c.present;
  } else {
    s_ext_load = nullptr;
    s_ext_save = nullptr;
    for (MemcardSlot& c : cards) c.extension_rejected = 0;
  }
}

int memcard_extension_codec_active() { return s_ext_load && s_ext_save; }

// ---------------------------------------------------------------- card access

int memcard_is_present(int slot) { return slot_ok(slot) ? cards[slot].present : 0; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]) {
  if (!slot_ok(slot) || !cards[slot].present || sector >= MEMCARD_SECTORS || !out) return -1;
  std::memcpy(out, cards[slot].image + sector * MEMCARD_SECTOR, MEMCARD_SECTOR);
  return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t in[128]) {
  if (!slot_ok(slot) || !cards[slot].present || sector >= MEMCARD_SECTORS || !in) return -1;
  MemcardSlot& c = cards[slot];
  std::memcpy(c.image + sector * MEMCARD_SECTOR, in, MEMCARD_SECTOR);
  uint64_t now = psx_get_cycle_count();
  if (!c.dirty) c.first_dirty_cycle = now;
  c.last_write_cycle = now;
  c.dirty = 1;
  return 0;
}

// ---------------------------------------------------------------- netplay

int memcard_restore_image(int slot, const uint8_t* in) {
  if (!slot_ok(slot) || !in || !cards[slot].present) return -1;
  MemcardSlot& c = cards[slot];
  if (std::memcmp(c.image, in, MEMCARD_SIZE) == 0) return 0;
  std::memcpy(c.image, in, MEMCARD_SIZE);
  uint64_t now = psx_get_cycle_count();
  if (!c.dirty) c.first_dirty_cycle = now;
  c.last_write_cycle = now;
  c.dirty = 1;
  return 1;
}

int memcard_export_raw(int slot, uint8_t* out) {
  if (!slot_ok(slot) || !out || !cards[slot].present) return -1;
  std::memcpy(out, cards[slot].image, MEMCARD_SIZE);
  return 0;
}

int memcard_import_raw(int slot, const uint8_t* in) {
  if (!slot_ok(slot) || !in) return -1;
  MemcardSlot& c = cards[slot];
  if (!c.path[0]) return -1;
  if (!c.session_bound || same_file(c.path, c.home_path)) {
    set_error(c, "card import refused: slot %d is bound to the player's own card %s", slot + 1, c.path);
    std::fprintf(stderr, "kelvane: %s\n", c.error);
    return -1;
  }
  std::memcpy(c.image, in, MEMCARD_SIZE);
  drop_extension(c);
  c.extension_read_failed = 0;
  c.extension_rejected = s_ext_load ? s_ext_load(slot, c.image, nullptr, 0) < 0 : 0;
  c.present = 1;
  c.dirty = 1;
  return flush_slot(slot);
}

// ---------------------------------------------------------------- launcher, diagnostics

int memcard_summary_path(const char* path, MemcardSummary* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  out->total = 15;
  if (!path || !*path) return 0;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  out->present = 1;
  size_t got = std::fread(s_load_buf, 1, MEMCARD_SIZE, f);
  std::fclose(f);
  if (got == MEMCARD_SIZE && s_load_buf[0] == 'M' && s_load_buf[1] == 'C') {
    out->formatted = 1;
    for (int n = 1; n <= 15; ++n) {
      uint8_t b = s_load_buf[n * MEMCARD_SECTOR];
      if (b >= 0x51 && b <= 0x5F) {
        out->used_flags[n - 1] = 1;
        ++out->used;
      }
    }
  }
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  out->size = ec ? int64_t(got) : int64_t(size);
  auto t = fs::last_write_time(path, ec);
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(t);
    out->mtime = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  }
  return 0;
}

int memcard_debug_info(int slot, const char** path, uint8_t magic[2], int* present, int* dirty) {
  if (!slot_ok(slot)) return -1;
  const MemcardSlot& c = cards[slot];
  if (path) *path = c.path;
  if (magic) {
    magic[0] = c.image[0];
    magic[1] = c.image[1];
  }
  if (present) *present = c.present;
  if (dirty) *dirty = c.dirty;
  return 0;
}

size_t memcard_debug_read_buffer(int slot, size_t offset, size_t length, uint8_t* out) {
  if (!slot_ok(slot) || !cards[slot].present || !out || length == 0 || offset >= MEMCARD_SIZE) return 0;
  if (length > MEMCARD_SIZE - offset) length = MEMCARD_SIZE - offset;
  std::memcpy(out, cards[slot].image + offset, length);
  return length;
}

const char* memcard_last_error(int slot) { return slot_ok(slot) ? cards[slot].error : ""; }
