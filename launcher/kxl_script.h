// What UI automation (scripts and tests) sees of the launcher's frames: an
// item registry of every labelled control drawn, by its visible label and
// by its UI id, with its rectangle in UI coordinates, so a control can be
// found by what it says and pressed at its centre with synthetic input.
//
// This UI library has no hooks into its item code, so the launcher draws
// its controls through the wrappers below, which register each item right
// after drawing it; a control drawn under a hidden label registers through
// script_mark. A visible label is the label cut at its first "##"; one that
// is empty after the cut is never registered, and within a frame the first
// control with a label keeps it. Look-ups read the frame before the one
// being drawn (script_frame_begin moves the labels over), so a driver that
// steps before script_frame_begin sees the second most recent frame.
//
// Registration costs nothing unless the current UI context has item hooks
// switched on (script_items_enable). UI thread only; the registry lives for
// the whole process.
#pragma once
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxl {

struct App;
class Platform;

// A UI automation script: lines of commands run a few per frame by the
// driver that owns it (the launcher window or the in-game menu), which
// calls step before each frame and reports `failures` once every line ran.
constexpr uint32_t kScriptPatienceMs = 30000;

struct Script {
  float scale = 1;  // UI coordinates to window coordinates for injected pointer positions
  std::vector<std::string> lines;
  uint64_t next = 0;  // the next line to run
  int wait_frames = 0;
  uint64_t sleep_until = 0;  // SDL ticks, ms; 0 = no sleep
  // `until`: the script holds until the status line holds this text or the
  // deadline (SDL ticks, ms; 0 = not waiting) passes.
  uint64_t until_deadline = 0;
  std::string until_text;
  // `await`: likewise until the last frame drew an item of this label.
  bool until_item = false;
  int failures = 0;
  int retries = 0;
  // A `tap` or `find` whose control is not drawn goes on looking (from the
  // top again) until this many ms of SDL's clock have passed since it
  // began: a control that comes with another program's answer (a lobby
  // connecting, a peer joining) may take longer than the scroll attempts
  // on a busy machine. The drivers set kScriptPatienceMs; 0 gives up after
  // the attempts alone.
  uint32_t patience_ms = 0;
  uint64_t search_since = 0;  // SDL ticks when the current search began; 0 = none
  int column_x = 800;  // x of the second scroll column, UI coordinates
  // Where `shot` goes when the driver draws no off-screen frame of its own
  // (the in-game menu asks the host for a picture of its window); null:
  // the platform's capture.
  bool (*shot)(const char* path) = nullptr;

  // Appends the file's commands; true when the script then holds a line.
  bool load(const std::string& path);
  // Runs the commands of one frame.
  void step(App& app, Platform& platform);
  bool done() const { return next >= lines.size(); }
};

// The script of launcher window `window` (0 the first of the process):
// KXL_SCRIPT may list several, separated by ':', for a process whose
// launcher opens again (after a match); the n-th window runs the n-th, and
// windows past the list the last. Empty for no list.
std::string script_of_window(const char* list, int window);

// UI coordinates: pixels of the UI's display, origin top left, y down.
struct ItemRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ImVec2 centre() const { return ImVec2((x0 + x1) * 0.5f, (y0 + y1) * 0.5f); }
};

// Starts a registry frame: the current labels become the previous ones and
// the current labels and ids are emptied.
void script_frame_begin();
// Switches item registration in the current UI context on or off.
void script_items_enable(bool on);
// Registers the last drawn item under the visible part of `label` (and its
// rectangle under its id), then applies the scroll-target check. Nothing
// unless a UI context is current and registration is on.
void script_mark(const char* label);

// The previous frame's rectangle of a visible label or of a UI id. A label
// that no item has exactly and that holds '*' matches the first label (in
// byte order) where each '*' stands for any run of bytes: rows whose text
// carries a changing number ("LAN - Den   1/2   * ms") can be waited for.
bool wildcard_match(std::string_view pattern, std::string_view text);
bool script_item(std::string_view label, ItemRect* out);
bool script_item_by_id(ImGuiID id, ItemRect* out);
// The previous frame's labels in ascending byte order.
std::vector<std::string> script_item_labels();
// Asks that the control registered next under `label` be scrolled into
// view: its nearest vertically scrollable window centres it. Cleared by
// that registration, whether a window could scroll or not.
void script_set_scroll_target(std::string_view label);

// The launcher's registering controls: each draws the library's control of
// the same name and registers it when it was visible.
bool button(const char* label, const ImVec2& size = ImVec2(0, 0));
bool small_button(const char* label);
bool selectable(const char* label, bool selected = false, ImGuiSelectableFlags flags = 0,
                const ImVec2& size = ImVec2(0, 0));
bool checkbox(const char* label, bool* value);
bool radio_button(const char* label, bool active);
bool input_text(const char* label, char* buf, size_t size, ImGuiInputTextFlags flags = 0);
// An open combo registers once its popup ends: end_combo, not EndCombo.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);
void end_combo();
bool collapsing_header(const char* label, ImGuiTreeNodeFlags flags = 0);
bool menu_item(const char* label, const char* shortcut = nullptr, bool selected = false, bool enabled = true);

}  // namespace kxl

// True when `name` is among the labels of the frame being drawn.
bool kxl_script_items_has(const char* name);
