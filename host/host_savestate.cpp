// The host's save-state stage (see host_savestate.h): configuration at
// start-up, the menu's input, the requests it makes, the toasts of their
// outcome and the test switches.
#include "host/host_savestate.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/diag_marks.h"
#include "host/host_keymap.h"
#include "host/host_overlay.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_bios_backend.h"
#include "runtime/core/psx_env.h"
#include "runtime/devices/cdrom.h"
#include "runtime/input/host_input.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_guard.h"
#include "net/session/netplay_bridge.h"
#include "net/session/netplay_sync.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"

// Read by the pad code: the local mouse stays out of the game while open.
bool savestate_menu_open = false;

namespace {

struct TestRequest {
  uint64_t frame;
  int slot;  // 0..11
  bool load;
};

struct Stage {
  CPUState* cpu = nullptr;
  int pad_code = 0;
  bool pad_was_down = false;
  int selected = 0;
  bool pad_buttons[HOST_PAD_BUTTON_COUNT] = {};
  std::vector<TestRequest> tests;
  std::string exit_state;
  bool exit_state_written = false;
  uint32_t asked_slots = 0;  // slots with a save the test switches asked for still outstanding
  int asked_failures = 0;
  bool asked_frames_checked = false;
};
Stage s;

// The word sum of the BIOS ROM as this run maps it (the built-in kernel's
// image included): states of another BIOS build are not offered.
uint32_t bios_rom_wordsum() {
  const uint8_t* rom = memory_get_bios_rom_ptr();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 512 * 1024; i += 4) {
    uint32_t w;
    std::memcpy(&w, rom + i, 4);
    sum += w;
  }
  return sum;
}

// "slot@frame[,slot@frame...]": false with the bad entry named.
bool parse_requests(const char* name, bool load, std::vector<TestRequest>* out) {
  const char* v = std::getenv(name);
  if (!v || !*v) return true;
  std::string text(v);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    at = end + 1;
    const size_t sep = item.find('@');
    int64_t slot = 0, frame = 0;
    if (sep == std::string::npos || !psx_parse_int_strict(item.substr(0, sep).c_str(), &slot) ||
        !psx_parse_int_strict(item.substr(sep + 1).c_str(), &frame) || slot < 1 || slot > SAVESTATE_SLOTS ||
        frame < 0) {
      std::fprintf(stderr, "kelvane: %s=%s: '%s' is not slot@frame (slot 1..12); ignored\n", name, v, item.c_str());
      return false;
    }
    out->push_back({uint64_t(frame), int(slot - 1), load});
  }
  return true;
}

void open_menu(const char* how) {
  savestate_menu_open = true;
  psx_savestate_menu_set_state(1, s.selected);
  // Buttons held as the menu opens (the chord itself) act only once released.
  const HostInputBackend* in = host_input();
  HostGamepad* gp = g_players[0].gamepad;
  for (int b = 0; b < HOST_PAD_BUTTON_COUNT; ++b) s.pad_buttons[b] = gp && in->gamepad_button(gp, b);
  std::fprintf(stderr, "kelvane: save-state menu open (%s)\n", how);
}

void select(int slot) {
  s.selected = slot < 0 ? 0 : slot >= SAVESTATE_SLOTS ? SAVESTATE_SLOTS - 1 : slot;
  psx_savestate_menu_set_state(1, s.selected);
}

// The menu's request, served at the next safe point once the guest runs on.
// In a match the host's request goes to every peer; a guest's takes the
// ordinary path, which refuses it with its message.
void request(int slot, bool load) {
  if (psx_netplay_active() && psx_netplay_is_host()) {
    if (load) psx_netplay_request_load(slot);
    else psx_netplay_request_save(slot);
    return;
  }
  const int queued = load ? savestate_request_load(slot) : savestate_request_save(slot);
  if (queued && load) psx_input_guard_arm();
}

void choose(bool load) {
  host_savestate_menu_close();
  request(s.selected, load);
}

}  // namespace

std::string host_savestate_root(const std::string& folder) {
  std::string base = folder;
  if (base.empty()) base = plat_data_dir("kelvane");
  if (base.empty()) return std::string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/savestates";
}

void host_savestate_configure(const HostSavestateSetup& setup) {
  s.cpu = setup.cpu;
  s.pad_code = setup.menu_pad_code;
  s.pad_was_down = false;
  host_keymap_load(nullptr);
  // The built-in boot backend stands in for the open BIOS.
  const bool builtin = psx_bios_image.image_id && std::strcmp(psx_bios_image.image_id, "builtin-boot") == 0;
  const uint32_t wordsum = bios_rom_wordsum();
  savestate_set_disc_scope(cdrom_disc_roster_count() < 2 ? 0 : cdrom_disc_selected());
  savestate_set_disc_identity(setup.disc_identity.c_str(), setup.unscoped_are_this_discs);
  const std::string root = host_savestate_root(setup.folder);
  savestate_configure(root.c_str(), wordsum, setup.entry_pc, builtin ? "openbios" : "scph1001", builtin ? wordsum : 0);
  // Only a folder that is there holds states.
  if (savestate_dir()[0] && plat_file_info_followed(savestate_dir()).folder)
    std::fprintf(stderr, "kelvane: save states in %s\n", savestate_dir());
  else if (savestate_dir()[0])
    std::fprintf(stderr, "kelvane: save states cannot be kept: the folder %s could not be made\n", savestate_dir());

  s.tests.clear();
  parse_requests("KELVANE_SAVE_SLOT_AT", false, &s.tests);
  parse_requests("KELVANE_LOAD_SLOT_AT", true, &s.tests);
  // The slots are set up once the first boot reaches the program, after the
  // frames the host drew while it loaded the disc: a request for one of
  // those frames can never be carried out, and says so.
  if (!s.asked_frames_checked) {
    s.asked_frames_checked = true;
    for (const TestRequest& t : s.tests)
      if (t.frame < s_frame_count) {
        std::fprintf(stderr, "kelvane: the %s of slot %d asked for at frame %llu comes before save states are ready "
                     "(frame %llu)\n", t.load ? "load" : "save", t.slot + 1, (unsigned long long)t.frame,
                     (unsigned long long)s_frame_count);
        ++s.asked_failures;
      }
  }
  const char* exit_state = std::getenv("KELVANE_EXIT_STATE");
  s.exit_state = exit_state ? exit_state : "";
  s.exit_state_written = false;
}

bool host_savestate_menu_is_open() { return savestate_menu_open; }

void host_savestate_menu_close() {
  if (!savestate_menu_open) return;
  savestate_menu_open = false;
  psx_savestate_menu_set_state(0, s.selected);
  psx_input_guard_arm();
  std::fprintf(stderr, "kelvane: save-state menu closed\n");
}

bool host_savestate_key(int32_t keycode, uint16_t modifiers, bool down, bool repeat) {
  if (!savestate_menu_open) {
    if (!down || repeat || !host_keymap_matches(HOST_ACTION_SAVE_STATE_MENU, keycode, modifiers)) return false;
    open_menu("key");
    return true;
  }
  // The open menu takes every key.
  if (!down) return true;
  const bool shift = (modifiers & KMOD_SHIFT) != 0;
  switch (keycode) {
    case SDLK_UP: select(s.selected - 1); break;
    case SDLK_DOWN: select(s.selected + 1); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      if (!repeat) choose(!shift);
      break;
    case SDLK_l:
      if (!repeat) choose(true);
      break;
    case SDLK_s:
      if (!repeat) choose(false);
      break;
    case SDLK_ESCAPE:
      if (!repeat) host_savestate_menu_close();
      break;
    default:
      if (!repeat && host_keymap_matches(HOST_ACTION_SAVE_STATE_MENU, keycode, modifiers)) host_savestate_menu_close();
      break;
  }
  return true;
}

void host_savestate_menu_pad() {
  if (!savestate_menu_open) return;
  const HostInputBackend* in = host_input();
  HostGamepad* gp = g_players[0].gamepad;
  if (!gp) return;
  auto pressed = [&](int b) {
    const bool now = in->gamepad_button(gp, b), was = s.pad_buttons[b];
    s.pad_buttons[b] = now;
    return now && !was;
  };
  const bool up = pressed(HOST_PAD_DPAD_UP), down = pressed(HOST_PAD_DPAD_DOWN);
  const bool cross = pressed(HOST_PAD_SOUTH), square = pressed(HOST_PAD_WEST), circle = pressed(HOST_PAD_EAST);
  if (up) select(s.selected - 1);
  if (down) select(s.selected + 1);
  if (cross) {
    choose(true);
  } else if (square) {
    choose(false);
  } else if (circle) {
    host_savestate_menu_close();
  }
}

void host_savestate_frame(uint64_t frame) {
  for (const TestRequest& t : s.tests) {
    if (t.frame != frame) continue;
    if (t.load || (psx_netplay_active() && psx_netplay_is_host())) {
      // A match's host saves for every peer: the barrier reports its own outcome.
      request(t.slot, t.load);
    } else if (savestate_request_save(t.slot)) {
      s.asked_slots |= 1u << t.slot;
    } else {
      std::fprintf(stderr, "kelvane: the save to slot %d asked for at frame %llu could not be started\n", t.slot + 1,
                   (unsigned long long)frame);
      ++s.asked_failures;
    }
  }
  if (s.pad_code <= 0 || savestate_menu_open) return;
  const bool down = hotkey_shortcut_down(1, s.pad_code) != 0;
  if (down && !s.pad_was_down) open_menu("pad");
  s.pad_was_down = down;
}

void host_savestate_run_ends() {
  if (s.exit_state.empty() || s.exit_state_written || !s.cpu) return;
  s.exit_state_written = true;
  uint32_t bios = 0, entry = 0;
  savestate_get_integrity(&bios, &entry);
  uint8_t* data = nullptr;
  size_t size = 0;
  char err[700] = "";
  if (!boot_state_save_buffer_raw(s.cpu, bios, entry, &data, &size)) {
    std::fprintf(stderr, "kelvane: the machine state for %s could not be written\n", s.exit_state.c_str());
    ++s.asked_failures;
  } else if (plat_file_replace_atomic(s.exit_state.c_str(), data, size, err, sizeof err) != 0) {
    std::fprintf(stderr, "kelvane: the exit state was not saved: %s\n", err);
    ++s.asked_failures;
  } else {
    std::fprintf(stderr, "kelvane: raw state %s (%zu bytes)\n", s.exit_state.c_str(), size);
  }
  std::free(data);
}

// ---- the outcome of requests, as the player sees it ---------------------------------------

int host_savestate_asked_failures() {
  // A save asked for that never got its turn did not happen either.
  for (int slot = 0; slot < SAVESTATE_SLOTS; ++slot)
    if (s.asked_slots & (1u << slot)) {
      std::fprintf(stderr, "kelvane: the save to slot %d asked for was not made before the run ended\n", slot + 1);
      ++s.asked_failures;
    }
  s.asked_slots = 0;
  return s.asked_failures;
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
  if (!is_load && slot >= 0 && slot < SAVESTATE_SLOTS && (s.asked_slots & (1u << slot))) {
    s.asked_slots &= ~(1u << slot);
    if (!ok) {
      std::fprintf(stderr, "kelvane: the save to slot %d asked for failed\n", slot + 1);
      ++s.asked_failures;
    }
  }
  char text[256];
  if (ok) {
    std::snprintf(text, sizeof text, "%s slot %d", is_load ? "Loaded" : "Saved", slot + 1);
  } else if (is_load) {
    const char* why = savestate_last_load_failure();
    std::snprintf(text, sizeof text, "Load failed slot %d%s%s", slot + 1, why[0] ? ": " : "", why);
  } else {
    std::snprintf(text, sizeof text, "Save failed slot %d", slot + 1);
  }
  host_osd_push(text, 0);
  if (ok && !is_load) psx_savestate_menu_note_slots_changed();
}

void psx_frontend_on_savestate_refused(int, int, const char* message) { host_osd_push(message, 3000); }
