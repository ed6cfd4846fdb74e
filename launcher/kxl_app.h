// The launcher's application object: one per launcher window shown before
// the game, or one for the whole life of the in-game menu. It is the
// session extended with what every screen shares: the mod catalogue, the
// current screen, copies of the host's settings for the in-game menu, the
// capability surface, a binding capture, a background job and the flags
// through which the in-game menu talks to the host.
//
// The host side constructs it (one heap object; never copied), sets `mode`
// and `menu_host` for the in-game menu, calls begin() once, init_skin()
// once the UI context exists, then per frame passes events and draws until
// `result` leaves 0 (or the menu closes). Destruction waits for a job that
// still runs; it saves nothing.
//
// Everything runs on the UI thread except the job, which writes the
// job_progress..job_output fields (and file dialogs, picked_mod_file) only
// under async_mutex, and publishes its end as job_ok, then job_running
// false, then job_done true.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/kxl_capabilities.h"
#include "launcher/kxl_mods.h"
#include "launcher/kxl_session.h"
#include "launcher/kxl_title.h"

struct PlatThread;
union SDL_Event;

namespace kxl {

// The in-game menu's host table, defined with the in-game menu.
struct OverlayHost;

enum class Screen : int32_t {
  Play = 0,
  Graphics = 1,
  Mods = 2,
  Controls = 3,
  Netplay = 4,
  DiscSetup = 5,
  About = 6,
  Resume = 7,
  QuitGame = 8,
  Settings = 9,
};
constexpr int32_t kScreenCount = 10;  // also "no screen" where a screen number is kept

// "Play", "Graphics", "Mods", "Controls", "Netplay", "Disc setup", "About",
// "Resume", "Quit game", "Settings"; "" for any other value.
const char* screen_name(Screen screen);

// A binding capture in progress; the input handling fills in what it
// captures and ends or advances the capture.
struct Capture {
  enum Kind : int32_t { None = 0, Key = 1, Pad = 2, Combo = 3, Hotkey = 4 };
  Kind kind = None;
  bool sequence = false;  // go on with the next input after each binding
  int32_t player = 0;     // keyboard player slot 0..4 (Key)
  int32_t row = 0;        // input 0..23 (Key, Pad), shortcut row (Combo), hotkey row (Hotkey)
  bool alt = false;       // the secondary binding
  uint32_t held = 0;      // Combo: bit n once gamepad button n was pressed
  double started = 0;     // `now` when the current item began
};

// A byte range of the settings record (one row's fields).
struct SettingsSpan {
  size_t offset, length;
};

// The in-game menu's question before a restart, and its answer.
enum class RestartAnswer : int32_t { None = 0, Now = 1, Later = 2 };

struct App : Session {
  ModCatalog mods;
  const TitleLayer* title = nullptr;
  Screen screen = Screen::Play;
  int32_t mode = 0;                        // 0 the launcher window before the game, 1 the in-game menu
  const OverlayHost* menu_host = nullptr;  // the in-game menu only
  VantroCSettings opened_settings{};
  VantroCSettings applied_settings{};
  int32_t restart_bits = 0;
  bool menu_active = false;
  bool netplay_at_open = false;
  bool in_game = false;
  bool launch_held = false;
  bool quit_prompt = false;  // Escape on the first page asks before the launcher closes
  bool mods_need_restart = false;
  bool relaunch_requested = false;
  // Closing the in-game menu would restart the game: "Restart now" or
  // "Later" is asked (restart_prompt) and the answer kept for the closing.
  bool restart_prompt = false;
  RestartAnswer restart_answer = RestartAnswer::None;
  int32_t theme_screen = kScreenCount;
  int32_t nav_hover = -1;
  std::string skin_path;
  std::string picked_mod_file;  // under async_mutex
  float ui_scale = 0;
  int32_t nav_focus = kScreenCount;
  // Right from a rail entry found nothing beside it: the next frame focuses
  // the page's first item (a short page has no row level with every entry).
  bool nav_enter_content = false;
  Capture capture;
  PlatThread* job_thread = nullptr;
  std::atomic<bool> job_running{false};
  std::atomic<bool> job_done{false};
  std::atomic<int32_t> job_ok{0};
  std::mutex async_mutex;
  float job_progress = 0;  // percent, under async_mutex
  std::string job_progress_text;
  std::string job_message;
  std::string job_output;
  // The mods' preparation that Play starts when the provider reports its
  // progress: a thread of its own, its step and share done (below 0:
  // untold) under async_mutex, Cancel through prepare_cancel, its end as
  // prepare_error (under async_mutex; empty when ready) then
  // prepare_running false. The catalogue is the thread's until then.
  PlatThread* prepare_thread = nullptr;
  std::atomic<bool> prepare_running{false};
  std::atomic<bool> prepare_cancel{false};
  float prepare_fraction = -1;
  std::string prepare_text;
  std::string prepare_error;
  double now = 0;
  bool game_mode = false;
  Surface surface;
  VantroCSettings defaults{};
  bool has_defaults = false;
  int32_t job_kind = 0;
  bool disc_assets_ready = false;
  // Where the disc searches start: the running program's folder (begin).
  std::string program_dir;
  // File-dialog answers waiting for the UI thread (under async_mutex), and
  // the dialog's helper thread with its child's process group (0 none).
  std::vector<std::pair<std::function<void(const std::string&)>, std::string>> dialog_answers;
  PlatThread* dialog_thread = nullptr;
  std::atomic<bool> dialog_open{false};
  std::atomic<int> dialog_pid{0};
  // The build-tools update check: asked once per visit of About on a
  // worker, its answer cached (texts under async_mutex).
  PlatThread* updates_thread = nullptr;
  std::atomic<int> updates_state{0};  // 0 not asked, 1 asking, 2 answered
  int updates_available = 0;
  std::string updates_current, updates_latest;
  // Whether the build tools are installed: the host's query may start
  // processes, so Disc setup asks it once per App on a worker.
  PlatThread* tools_thread = nullptr;
  std::atomic<int> tools_state{0};  // 0 not asked, 1 asking, 2 answered
  std::atomic<int> tools_ready_answer{1};
  // The Controls screen's shown player, and the Mods screen's search,
  // view, selections and a resource folder picked but not applied yet (the
  // pick is keyed by ids: a catalogue refresh may reorder the features;
  // under async_mutex).
  int32_t controls_player = 0;
  char mods_search[64] = {};
  bool mods_packages_view = false;
  // The player's Experimental switch on the Mods screen (launcher-mods.ini
  // beside the launcher preferences): experimental and developer-channel
  // features are listed while it is on, as when the title shows the
  // mods.experimental capability.
  int32_t experimental_mods = 0;
  int32_t mods_selected_feature = 0;
  int32_t mods_selected_package = -1;
  struct ResourcePick {
    bool pending = false;
    std::string package, feature, resource, path;
  } mods_picked_resource;
  // The Netplay screen's fields and flags.
  char np_lobby_name[64] = "";
  char np_password[32] = "";
  char np_code[64] = "";
  char np_address[96] = "";
  char np_chat_input[200] = "";
  int32_t np_seats = 2;
  bool np_lan_only = false;
  std::string np_status;
  bool np_login_required = false;
  int32_t np_list_scope = 0;
  std::string np_pending_lobby;
  bool np_open_password = false;
  bool np_swap_question_shown = false;  // a seat-swap question was drawn last frame
  float np_relay_status_height = 0;     // the tallest the room's connection line has been
  std::vector<std::string> np_blocked;
  // The extra panels' fields: the lobby server, a new handle, the server
  // chat, and the report dialog with the account it reports.
  char np_server_url[160] = "";
  char np_handle[64] = "";
  char np_server_chat_input[200] = "";
  char np_report_note[200] = "";
  int32_t np_report_reason = 0;
  std::string np_report_target;
  bool np_open_report = false;
  // The launcher's own file browser, when the system offers no dialog.
  struct Browser {
    bool open = false;
    bool save = false;
    bool pick_folder = false;  // folders only, the shown one is the answer
    std::string folder;
    std::string name;  // the save dialog's new file name
    std::vector<std::string> patterns;
    std::function<void(const std::string&)> action;
  } browser;

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // The twelve start-up steps: title and surface, forced settings, the
  // session, in-game flag, mod catalogue, game mode, start screen, graphics
  // preset, disc auto-scan, language, player name.
  void begin(VantroCSettings* settings, const VantroCGameInfo* game, const char* assets_dir,
             const char* preselected_disc);
  // Chooses and loads the skin: KXL_SKIN, else the remembered choice, else
  // the title's; then "default". Failures go to `status` and stderr.
  void init_skin();
  // Starts the game (result 1) after persisting the media and committing the
  // mods and bindings, or explains in `status` why not.
  void request_launch();
  // The end of request_launch once the mods are committed: the bindings
  // saved, result 1.
  void finish_launch();
  // The preparation's window while it runs (progress, Cancel), and its
  // outcome once it ended: the launch, or the Mods screen with why not.
  void draw_preparation();
  // Ends the launcher (result 2) after saving the bindings.
  void request_quit();
  // Waits for the background job, if one was started.
  void join_job();
  // Starts the background job of `kind` (see VANTRO_JOB_*) unless one runs
  // or there is no game information.
  void start_job(int kind);
  // Ends the update check and closes a file dialog still open (destruction).
  void stop_helpers();
  // Runs the file-dialog answers handed over since the last frame.
  void run_dialog_answers();
  // The launcher's own file browser, while one is open.
  void draw_file_browser();

  // Offered every window event before the UI sees it; true: consumed (a
  // binding capture takes keys and gamepad input away from the UI and
  // stores what it captured).
  bool handle_event(const SDL_Event& event);
  // Writes a captured gamepad source into the default pad mapping at the
  // capture's row: the primary, or with `alt` the secondary (an empty
  // source removes the secondary).
  void set_pad_source(const std::string& source);

  // One whole launcher frame inside a started UI frame: job outcome, disc
  // assets, skin reload, navigation, theme upkeep, the root window with
  // rail, content and footer, the capture modal.
  void frame();
  // The in-game menu's exchange with the host, once per frame: changed
  // settings go to the host's apply call, changed bindings are saved and
  // the host reloads them (a failed save is retried next frame).
  void overlay_tick();
  // Whether the settings bytes [offset, offset + length) differ from the
  // ones the in-game menu opened with and the host applies that change only
  // after a restart (asked of the host when it can tell); always false in
  // the launcher window.
  bool restart_needed(size_t offset, size_t length) const;
  // The same for a row that sets several ranges at once (a preset): their
  // change together.
  bool restart_needed(const SettingsSpan* spans, size_t count) const;
  // "Applies after restart" when restart_needed.
  void restart_chip(size_t offset, size_t length);
  void restart_chip(const SettingsSpan* spans, size_t count);

  // The screens, each drawn inside the content area.
  void draw_home();
  void draw_about();
  void draw_capture_modal();
  void draw_setup();
  void draw_netplay();
  void draw_netplay_lobby(const std::function<void(const char*)>& report_failure);
  void draw_netplay_outside(bool online, const std::function<void(const char*)>& report_failure);
  void draw_system();
  // Settings' memory-card panel, and Restore defaults (settings and
  // bindings back to the defaults; BIOS, card paths and netplay name kept).
  void draw_memcards();
  void restore_defaults();
  void draw_mods();
  void draw_graphics();
  void draw_controls();

  // Disc auto-scan and the disc-derived title art.
  void autoscan_disc();
  void ensure_disc_assets();

  // The rail's entries this frame, in order (see kxl_navigation.cpp); may
  // call request_launch while a launch is held for the disc.
  struct NavList {
    Screen items[kScreenCount];
    int count = 0;
  };
  NavList nav_list();
  // The shoulder buttons, Back and Start, before the root window is drawn.
  void nav_page_keys(const NavList& list);
  // A rail entry was picked (click or navigation activation).
  void nav_select(Screen entry);
  // The entry is shown as the current page.
  bool nav_selected(Screen entry) const;

  // The surface's tests: the capability is shown, or shown but not editable.
  bool shown(const char* key) const { return surface.shown(key); }
  bool locked(const char* key) const { return surface.locked(key); }
  // Experimental and developer-channel mods are listed: the title shows
  // mods.experimental or the player switched them on.
  bool experimental_shown() const { return experimental_mods || shown("mods.experimental"); }
  std::string experimental_mods_path() const;

  // launcher-skin.txt, beside the launcher preferences file.
  std::string skin_choice_path() const;
};

// The progress callback handed to the host's job operations: `context` is
// the App, `fraction` 0..1 (stored as percent), `text` may be null.
void job_cb(void* context, float fraction, const char* text);
// A job thread's last step: its outcome (`ok` 0 = failed, `message` why,
// `output` what it hands the frame) goes to the App, which the frame then
// consumes; a failure is also a line on stderr.
void job_end(App& app, int ok, const char* message, const char* output);
// Starts the mods' preparation for the primary disc on its own thread (see
// App::prepare_thread); a thread that cannot start ends it as a failure.
void start_preparation(App& app);

// Asks for a file and runs `action` with its path on the UI thread, later
// (never when the player cancels). KXL_PICK answers at once with its value.
// Else the system's dialog (zenity or kdialog when on PATH), else the
// launcher's own browser. `patterns` is "cue;bin;chd"; `save` asks for a
// new file's name.
void pick_file(App& app, const char* description, const char* patterns, std::function<void(const std::string&)> action,
               bool save);
// The same for a folder (KXL_PICK, the system's dialog, the browser).
void pick_folder(App& app, std::function<void(const std::string&)> action);

// The host's choice over the detection of a console-like shell in begin():
// 1 always, 0 never, -1 (the default) detect.
void force_game_mode(int mode);

// The program the next relaunch starts (vantro_relaunch_exe hands it out).
void record_relaunch_target(const std::string& program);

// Loads a skin by name (a folder under <assets>/skins) or by path (a name
// holding "/"), applies it over the theme and, in the launcher window, makes
// a named skin the remembered choice. On failure `status` says why and the
// previous skin stays.
bool load_skin_named(App& app, const std::string& name);

// The Graphics screen's menu-skin block: the skins under the assets folder
// in a combo that loads the one picked.
void draw_skin_picker(App& app);
// The skin picker's entry for the loaded skin: the skin whose name is the
// skin path's last component (trailing "/" ignored), else 0.
int skin_shown_index(const std::vector<std::string>& skins, const std::string& skin_path);

// The skins the picker offers: folders under <assets_dir>/skins with a
// readable skin.json, not starting with ".", in ascending byte order.
std::vector<std::string> list_skins(const std::string& assets_dir);

}  // namespace kxl
