// The host's side of the in-game menu on the program's machine, without a
// menu drawn: the table's slots (pause and disc swaps refused during a
// match, exit requests and what the host frame makes of them, a swap the
// next frame carries out), the settings a menu hands over (restart bits for
// exactly the fields that need a restart, live ones applied, all written
// back to settings.toml), the disc tray's answers on rosters of our disc
// images and its log, and the buttons the pad shortcuts claim.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "host/host_disc_tray.h"
#include "host/host_frame.h"
#include "host/host_menu_mail.h"
#include "host/host_menus.h"
#include "host/host_startup.h"
#include "platform/plat_paths.h"
#include "render/gl/gl_postfx.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/cdrom.h"
#include "runtime/input/host_input_players.h"
#include "runtime/input/input_ini.h"
#include "runtime/input/pad_capture.h"
#include "state/rewind.h"
#include "tests/host/host_run.h"
#include "tests/input/sdl_virtual_pad.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest takes ownership of the environment and deletes it, so nothing here frees it. As an
// initializer at namespace scope it is registered before main starts the tests.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SdlDummyEnvironment);

// What the netplay probe answers. A case sets it to 1 to be in a match and back to 0 to leave it,
// with no network session behind it.
int g_match = 0;
int match_probe() { return g_match; }

// Static storage, so the address given to host_machine_init stays valid after a case ends.
CPUState s_cpu;
const std::string kCue = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.cue";
const std::string kIso = std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso";

class MenuHost : public ::testing::Test {
 protected:
  // The probe goes in after the mailbox reset, and g_match is cleared so that a case which stopped
  // halfway through a match cannot make the next one refuse its requests.
  void SetUp() override {
    menu_mail_reset();
    menu_mail_set_netplay_probe(match_probe);
    g_match = 0;
  }
  void TearDown() override { menu_mail_set_netplay_probe(nullptr); }
  // A fresh machine with the demo in the drive and the roster given.
  void machine(const std::vector<std::string>& roster) {
    // The cue is mounted before the roster is set. Discs are numbered from 1 and the roster starts
    // on disc 1, so a roster that is not empty has to list kCue first to agree with the drive.
    host_machine_init(&s_cpu, kCue.c_str());
    std::vector<const char*> paths;
    for (const std::string& p : roster) paths.push_back(p.c_str());
    cdrom_disc_roster_set(paths.data(), int(paths.size()), 1);
    // Cleared last, so that the log counts only what the case itself asks of the tray.
    psx_disc_tray_reset_log();
  }
  PsxDiscTrayEvent last_event() {
    const PsxDiscTrayEvent* ring = nullptr;
    // The count is of all events since the reset, not of those still held, so the newest sits at
    // (n - 1) modulo the ring size: after 33 events that is slot 0. An empty log gives a zeroed
    // event instead of reading slot -1.
    const uint64_t n = psx_disc_tray_log(&ring);
    return n ? ring[(n - 1) % DISC_TRAY_LOG_SIZE] : PsxDiscTrayEvent{};
  }
};

TEST_F(MenuHost, PauseIsRefusedDuringAMatch) {
  g_match = 1;
  EXPECT_EQ(g_menu_host.netplay_active(), 1);
  // The result says whether the request was accepted, not whether the game is now paused: 0 is a
  // refusal, and resuming below answers 1 just as pausing does.
  EXPECT_EQ(g_menu_host.set_paused(1), 0);
  EXPECT_FALSE(host_menus_pause_wanted());
  g_match = 0;
  EXPECT_EQ(g_menu_host.netplay_active(), 0);
  EXPECT_EQ(g_menu_host.set_paused(1), 1);
  EXPECT_TRUE(host_menus_pause_wanted());
  EXPECT_EQ(g_menu_host.set_paused(0), 1);
  EXPECT_FALSE(host_menus_pause_wanted());
}

// Each request answers the one before it (kind + 1, 0 for none); the host
// frame takes the newest once.
TEST_F(MenuHost, ExitRequestsAnswerThePreviousOneAndAreTakenOnce) {
  // Kind 0 quits, 1 returns to the match exit and 2 relaunches; 9, which is no known kind, is
  // taken as a quit. Each answer is 0 because the service call in the loop has already emptied the
  // slot.
  const struct {
    int kind, answer, taken;
  } steps[] = {{0, 0, HOST_MENU_EXIT_QUIT}, {2, 0, HOST_MENU_EXIT_RELAUNCH}, {1, 0, HOST_MENU_EXIT_MATCH},
               {9, 0, HOST_MENU_EXIT_QUIT}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.kind);
    EXPECT_EQ(g_menu_host.request_exit(s.kind), s.answer);
    EXPECT_EQ(host_menus_service(), s.taken);
    EXPECT_EQ(host_menus_service(), HOST_MENU_EXIT_NONE);
  }
  // With no service call in between, the answers show what was pending: nothing gives 0, then the
  // waiting kind 2 gives 3, then the waiting kind 0 gives 1. The service call then sees only the
  // last kind 2.
  EXPECT_EQ(g_menu_host.request_exit(2), 0);
  EXPECT_EQ(g_menu_host.request_exit(0), 3) << "the relaunch asked before";
  EXPECT_EQ(g_menu_host.request_exit(2), 1);
  EXPECT_EQ(host_menus_service(), HOST_MENU_EXIT_RELAUNCH);
  // Taking the relaunch clears it. It is not counted: two relaunches were serviced in this case,
  // yet the second take finds none.
  EXPECT_TRUE(host_menus_take_relaunch());
  EXPECT_FALSE(host_menus_take_relaunch());
  EXPECT_EQ(g_menu_host.reload_bindings(), 0);
  EXPECT_EQ(g_menu_host.reload_bindings(), 1) << "asked already";
}

// disc_insert checks the number and the match, and queues; the host's next
// frame swaps through the tray.
TEST_F(MenuHost, DiscInsertIsCheckedAndTheNextFrameMountsIt) {
  // Headless is enough here: the swap is carried out by the frame's present step, which runs
  // without a window.
  HostFrameConfig fc;
  fc.headless = true;
  char err[256] = "";
  ASSERT_EQ(host_frame_open(fc, err, sizeof err), 0) << err;
  machine({kCue, kIso});
  host_frame_reset_for_boot();
  host_menus_service();  // the frame mirrors the tray for the drawing thread
  EXPECT_EQ(g_menu_host.disc_count(), 2);
  EXPECT_EQ(g_menu_host.disc_mounted(), 1);
  EXPECT_EQ(std::string(g_menu_host.disc_path(2)), kIso);
  // A number past the roster gives a null path, so a caller must check it before making a string
  // of it.
  EXPECT_EQ(g_menu_host.disc_path(3), nullptr);

  // Numbers outside 1 to 2 answer -1. Zero is refused here although the tray itself accepts it as
  // "put the mounted disc back in", as the roster case below shows.
  EXPECT_EQ(g_menu_host.disc_insert(0), -1);
  EXPECT_EQ(g_menu_host.disc_insert(3), -1);
  g_match = 1;
  // A valid number during a match answers 3, and nothing may be queued by it; 0 below means the
  // swap is waiting for the host frame.
  EXPECT_EQ(g_menu_host.disc_insert(2), 3);
  g_match = 0;
  EXPECT_EQ(g_menu_host.disc_insert(2), 0);
  EXPECT_EQ(cdrom_disc_selected(), 1) << "not before the next frame";
  // One frame both swaps the disc and refreshes the mirrored number that the menu reads through
  // disc_mounted.
  sdl_vblank_present_body();
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(g_menu_host.disc_mounted(), 2);
  // The log keeps both ends of the swap, so a maintainer can tell the disc asked for from the one
  // that ended up mounted.
  const PsxDiscTrayEvent e = last_event();
  EXPECT_EQ(e.origin, DISC_TRAY_MENU);
  EXPECT_EQ(e.requested, 2);
  EXPECT_EQ(e.from, 1);
  EXPECT_EQ(e.to, 2);
  EXPECT_EQ(e.result, DISC_TRAY_OK);
  psx_clear_return_to_lobby();
  host_frame_close();
}

// Each call lists the disc asked for, whether a match is on, the expected result and the disc
// mounted afterwards (0 for an empty drive). The calls of one roster share a machine, so their
// order counts: disc 1 at the end of the last roster proves that the drive recovers after a failed
// open.
TEST_F(MenuHost, TheTrayAnswersOnEveryRoster) {
  const std::string missing = std::string(KELVANE_DEMO_DISC_DIR) + "/no-such-disc.cue";
  struct Call {
    int disc, match, result, to;
  };
  // Choosing by number needs at least two discs: with one or none, even disc 1 answers that there
  // is no roster, while 0 still reinserts. A match refuses both, whatever the roster.
  const struct {
    const char* name;
    std::vector<std::string> roster;
    std::vector<Call> calls;
  } cases[] = {
      {"no roster", {}, {{0, 0, DISC_TRAY_OK, 1}, {1, 0, DISC_TRAY_NO_ROSTER, 1}, {0, 1, DISC_TRAY_NETPLAY, 1}}},
      {"one disc reinserts", {kCue}, {{0, 0, DISC_TRAY_OK, 1}, {1, 0, DISC_TRAY_NO_ROSTER, 1}}},
      {"two discs",
       {kCue, missing},
       {{3, 0, DISC_TRAY_OUT_OF_RANGE, 1},
        {-1, 0, DISC_TRAY_OUT_OF_RANGE, 1},
        {2, 1, DISC_TRAY_NETPLAY, 1},
        {0, 0, DISC_TRAY_OK, 1},
        // An image that cannot be opened leaves the drive empty.
        {2, 0, DISC_TRAY_OPEN_FAILED, 0},
        {1, 0, DISC_TRAY_OK, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine per roster, so an empty drive or a log left by one row cannot carry into the
    // next.
    machine(c.roster);
    for (const Call& call : c.calls) {
      SCOPED_TRACE(call.disc);
      g_match = call.match;
      EXPECT_EQ(psx_disc_tray_cycle(call.disc, DISC_TRAY_DEBUG_SELECT), call.result);
      EXPECT_EQ(psx_disc_tray_mounted_disc(), call.to);
      // Asks the drive itself, so a tray that reports a disc number without an image behind it
      // fails here.
      EXPECT_EQ(cdrom_mounted_sector_count() > 0, call.to != 0) << "the image in the drive";
      // Refused calls are logged as well, which is why the newest event has to match this call
      // even when nothing moved.
      const PsxDiscTrayEvent e = last_event();
      EXPECT_EQ(e.result, call.result);
      EXPECT_EQ(e.to, call.to);
      EXPECT_EQ(e.origin, DISC_TRAY_DEBUG_SELECT);
    }
  }
  EXPECT_STREQ(psx_disc_tray_origin_name(DISC_TRAY_AUTO), "auto");
  // Numbers without a name give the text "unknown" and not a null pointer, so the result can be
  // printed directly.
  EXPECT_STREQ(psx_disc_tray_origin_name(0), "unknown");
  EXPECT_STREQ(psx_disc_tray_result_name(DISC_TRAY_OPEN_FAILED), "open_failed");
  EXPECT_STREQ(psx_disc_tray_result_name(5), "unknown");
}

TEST_F(MenuHost, TheTrayLogKeepsTheNewest32Events) {
  machine({kCue, kIso});
  // Even steps ask for disc 1 and odd ones for disc 2. Step i gets sequence number i + 1 and slot
  // i modulo 32, so the last step, 32, asks for disc 1 and lands in slot 0 over event 1.
  for (int i = 0; i < 33; ++i) psx_disc_tray_cycle(i % 2 ? 2 : 1, DISC_TRAY_AUTO);
  const PsxDiscTrayEvent* ring = nullptr;
  // The total keeps growing past the ring's size; a reader who takes it for the number of valid
  // slots would run off the end.
  ASSERT_EQ(psx_disc_tray_log(&ring), 33u);
  EXPECT_EQ(ring[0].seq, 33u) << "the 33rd took the oldest's place";
  EXPECT_EQ(ring[0].requested, 1);
  EXPECT_EQ(ring[1].seq, 2u);
  EXPECT_EQ(ring[31].seq, 32u);
  // Slot 31 holds the event just before slot 0's, so its time stamp must not be later; equal
  // stamps are allowed.
  EXPECT_LE(ring[31].cycle, ring[0].cycle);
}

// A scratch configuration folder for the write-back.
class MenuSettings : public MenuHost {
 protected:
  void SetUp() override {
    MenuHost::SetUp();
    // A folder per case: ctest runs the cases side by side.
    const std::string name =
        std::string("menu_settings_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = host_test_scratch(name.c_str());
    // The variable is set before the paths are reset, so that paths worked out from then on lead
    // to the scratch folder. Without this order the case could write to the user's own settings.
    setenv("KELVANE_CONFIG_DIR", (dir_ / "config").string().c_str(), 1);
    plat_paths_reset_for_tests();
    host_menus_bind(&cfg_, &ss_, false);
  }
  void TearDown() override {
    // Unbound first: the host was lent the addresses of cfg_ and ss_, which are destroyed with the
    // fixture right after this.
    host_menus_bind(nullptr, nullptr, false);
    unsetenv("KELVANE_CONFIG_DIR");
    plat_paths_reset_for_tests();
    MenuHost::TearDown();
  }
  // Reads the file again on each call, so the checks see what is on disk and not what the host
  // holds in memory.
  KelvaneV4::UserSettings saved() { return KelvaneV4::load_user_settings(dir_ / "config" / "settings.toml"); }

  fs::path dir_;
  KelvaneV4::GameConfig cfg_;
  KelvaneV4::StartupSettings ss_;
};

TEST_F(MenuSettings, RestartBitsForExactlyTheFieldsThatNeedARestart) {
  using Edit = std::function<void(VantroCSettings&)>;
  using Check = std::function<bool(const KelvaneV4::UserSettings&)>;
  // Each row edits one field, names the restart bits expected and checks the saved file. Where the
  // edit flips a value, the check only asks that the field was stored, since the result depends on
  // the default. The menu's numbers are not always the stored ones: vsync 2 is saved as 0, and
  // aspect 1 as a width of 16.
  const struct {
    const char* field;
    Edit edit;
    int bits;
    Check stored;
  } cases[] = {
      {"internal resolution", [](VantroCSettings& s) { s.internal_resolution = 960; }, HOST_RESTART_VIDEO,
       [](const KelvaneV4::UserSettings& u) { return u.internal_resolution_set && u.internal_resolution == 960; }},
      {"render thread", [](VantroCSettings& s) { s.render_thread = !s.render_thread; }, HOST_RESTART_VIDEO,
       [](const KelvaneV4::UserSettings& u) { return u.render_thread_set; }},
      {"sample rate", [](VantroCSettings& s) { s.sample_rate = 48000; }, HOST_RESTART_AUDIO,
       [](const KelvaneV4::UserSettings& u) { return u.frequency_set && u.frequency == 48000; }},
      {"rewind", [](VantroCSettings& s) { s.rewind = !s.rewind; }, HOST_RESTART_SYSTEM,
       [](const KelvaneV4::UserSettings& u) { return u.rewind_set; }},
      {"bios", [](VantroCSettings& s) { VANTRO_TEXT_SET(s.bios_path, "/bios/scph.bin"); }, HOST_RESTART_SYSTEM,
       [](const KelvaneV4::UserSettings& u) { return u.bios_path_set && u.bios_path == "/bios/scph.bin"; }},
      {"volume", [](VantroCSettings& s) { s.volume = 32; }, 0,
       [](const KelvaneV4::UserSettings& u) { return u.volume_set && u.volume == 32; }},
      {"vsync off", [](VantroCSettings& s) { s.vsync = 2; }, 0,
       [](const KelvaneV4::UserSettings& u) { return u.vsync_set && u.vsync == 0; }},
      {"scanlines", [](VantroCSettings& s) { s.scanlines = !s.scanlines; }, 0,
       [](const KelvaneV4::UserSettings& u) { return u.scanlines_set; }},
      {"aspect 16:9", [](VantroCSettings& s) { s.aspect = 1; }, 0,
       [](const KelvaneV4::UserSettings& u) { return u.aspect_ratio_set && u.aspect_width == 16; }},
      {"skip the launcher", [](VantroCSettings& s) { s.skip_launcher = !s.skip_launcher; }, 0,
       [](const KelvaneV4::UserSettings& u) { return u.skip_launcher_set; }},
      {"post shader", [](VantroCSettings& s) { VANTRO_TEXT_SET(s.post_shader, "/shaders/crt.pfx"); }, 0,
       [](const KelvaneV4::UserSettings& u) { return u.post_shader_set && u.post_shader == "/shaders/crt.pfx"; }},
  };
  VantroCSettings base{};
  ASSERT_EQ(g_menu_host.launcher_settings_get(&base), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // Starts from the untouched record, so the bits returned can come from this row's field alone.
    VantroCSettings s = base;
    c.edit(s);
    EXPECT_EQ(g_menu_host.launcher_settings_apply(&s), c.bits);
    // A needed restart is only reported; it does not ask for an exit by itself. The service call
    // also has to come before the file is read, as the record is handed over through the mailbox.
    EXPECT_EQ(host_menus_service(), HOST_MENU_EXIT_NONE);
    EXPECT_TRUE(c.stored(saved())) << "written back to settings.toml";
    // Back as it was: nothing needs a restart any more.
    EXPECT_EQ(g_menu_host.launcher_settings_apply(&base), 0);
    host_menus_service();
  }
  // Two at once: both groups.
  VantroCSettings s = base;
  s.supersampling = 4;
  s.spu_hq = !s.spu_hq;
  EXPECT_EQ(g_menu_host.launcher_settings_apply(&s), HOST_RESTART_VIDEO | HOST_RESTART_AUDIO);
  // A null record is accepted and needs no restart.
  EXPECT_EQ(g_menu_host.launcher_settings_apply(nullptr), 0);
}

// Live ones reach the running game at the next frame.
TEST_F(MenuSettings, LiveChangesApplyAtTheNextFrame) {
  VantroCSettings s{};
  ASSERT_EQ(g_menu_host.launcher_settings_get(&s), 1);
  s.volume = 40;
  s.aspect = 1;
  s.deadzone[0] = 20;
  // Zero means that no restart is needed, not that the changes are in effect; that waits for the
  // service call below.
  EXPECT_EQ(g_menu_host.launcher_settings_apply(&s), 0);
  EXPECT_NE(host_volume_get(), 40) << "not before the frame";
  testing::internal::CaptureStderr();
  host_menus_service();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_volume_get(), 40);
  EXPECT_EQ(ss_.runtime.aspect_num, 16);
  // The menu holds a percentage and the player a stick value: 20 * 32767 / 100 is 6553 in whole
  // numbers.
  EXPECT_EQ(g_players[0].deadzone, 20 * 32767 / 100);
  EXPECT_NE(said.find("kelvane: in-game menu: volume 40%, aspect 16:9, dead zones"), std::string::npos) << said;
  // The volume belongs to the process and not to the fixture, so it is put back for the cases that
  // follow.
  host_volume_set(100);

  // The renderer takes a new preset at once (this one is missing: the
  // stage says so and the picture stays plain).
  const std::string preset = (dir_ / "mine.pfx").string();
  VANTRO_TEXT_SET(s.post_shader, preset.c_str());
  EXPECT_EQ(g_menu_host.launcher_settings_apply(&s), 0);
  testing::internal::CaptureStderr();
  host_menus_service();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("post shader on"), std::string::npos);
  EXPECT_EQ(ss_.runtime.post_shader, preset);
  char debug[2048];
  gl_renderer_post_shader_debug(debug, sizeof debug);
  EXPECT_NE(std::string(debug).find(preset), std::string::npos) << debug;
  VANTRO_TEXT_SET(s.post_shader, "");
  EXPECT_EQ(g_menu_host.launcher_settings_apply(&s), 0);
  host_menus_service();
  gl_renderer_post_shader_debug(debug, sizeof debug);
  EXPECT_NE(std::string(debug).find("\"path\":\"\""), std::string::npos) << debug;
}

// Single-button shortcuts allowed without Back take their button from the
// game; a claimed button stays claimed while it is held.
TEST_F(MenuSettings, ShortcutsClaimTheirButtonWhileAllowedOrHeld) {
  const int32_t pad = virtual_pad_attach("Kelvane Claim Pad", 0x1234, 0x0007, nullptr, nullptr);
  ASSERT_GE(pad, 0);
  player_input_seed(g_players[0], "gamepad", 1, -1);
  refresh_player_devices();
  // A pad shortcut is 1000 plus a mask of buttons. X is button 2, so this is 1004; Y is button 3,
  // giving 1008; the chord of buttons 9 and 10 is 1000 + 512 + 1024 = 2536.
  ss_.effective.rewind_pad = 1000 + (1 << SDL_CONTROLLER_BUTTON_X);
  ss_.effective.save_state_menu_pad = 1000 + (1 << SDL_CONTROLLER_BUTTON_Y);  // not allowed below
  ss_.effective.fast_forward_pad = 1000 + (1 << 9) + (1 << 10);                  // a chord
  g_direct_shortcut_allowed = 0b101;
  g_rewind_enabled = true;
  host_menus_claim_buttons();
  // Only X is claimed: Y's shortcut is not allowed, and a chord has two buttons, so neither is
  // taken from the game.
  EXPECT_EQ(g_p1_claimed_buttons, 1u << SDL_CONTROLLER_BUTTON_X);

  SDL_Joystick* js = SDL_JoystickFromInstanceID(pad);
  ASSERT_NE(js, nullptr);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_X, 1), 0);
  // SDL applies a virtual button's new state at the next update, so without this call the button
  // would still read as up.
  SDL_JoystickUpdate();
  g_rewind_enabled = false;  // rewind off: no longer allowed, but held
  // Dropping the claim while X is down would pass the rest of the hold to the game as a press the
  // player never meant for it.
  host_menus_claim_buttons();
  EXPECT_EQ(g_p1_claimed_buttons, 1u << SDL_CONTROLLER_BUTTON_X);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(js, SDL_CONTROLLER_BUTTON_X, 0), 0);
  SDL_JoystickUpdate();
  host_menus_claim_buttons();
  EXPECT_EQ(g_p1_claimed_buttons, 0u);
  g_direct_shortcut_allowed = 0;
  // The player lets go of the pad before the pad is detached; the shortcut mask above is a global
  // and is cleared for later cases.
  close_player(g_players[0]);
  virtual_pad_detach(pad);
}

}  // namespace
