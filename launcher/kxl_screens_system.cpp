// The Disc setup and Settings screens: the player's disc images and BIOS
// with the host's verdicts, the in-game disc tray, the set-up build job;
// sound and system settings, the memory cards, the BIOS and its
// preparation, the host's shortcut keys, the movie jobs and Restore
// defaults. Both edit the session and the host's settings record in place;
// nothing here checks a file itself (the host's callbacks do).
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_memcard.h"
#include "launcher/kxl_overlay.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"
#include "platform/plat_thread.h"

namespace kxl {
namespace {

constexpr size_t kMessageCap = 512;
constexpr size_t kOutputCap = 1024;

bool has_text(const char* s) { return s && *s; }

#define FIELD_SPAN(f) offsetof(VantroCSettings, f), sizeof(VantroCSettings::f)

// ---- the set-up job ------------------------------------------------------------

struct SetupStart {
  App* app;
  const VantroCGameInfo* game;
  std::string disc;  // copied on the UI thread, which owns the session
};

void setup_body(void* arg) {
  const SetupStart start = std::move(*static_cast<SetupStart*>(arg));
  delete static_cast<SetupStart*>(arg);
  App& a = *start.app;
  const VantroCGameInfo* g = start.game;
  char out1[kOutputCap] = {}, message[kMessageCap] = {}, out2[kOutputCap] = {};
  const char* disc = start.disc.c_str();
  int ok = 1;
  if (g->build_job)
    ok = g->build_job(disc, out1, kOutputCap, message, kMessageCap, job_cb, &a);
  else if (g->prepare_disc)
    ok = g->prepare_disc(disc, out1, kOutputCap, message, kMessageCap);
  if (ok && g->build_then_rebuild && g->job_rebuild)
    ok = g->job_rebuild(disc, out2, kOutputCap, message, kMessageCap, job_cb, &a);
  job_end(a, ok, message, ok && g->job_reports_path ? out2 : "");
}

void start_setup_job(App& a) {
  if (!a.game || a.job_running.load()) return;
  a.join_job();
  a.job_kind = 0;
  a.job_ok = 0;
  a.job_running = true;
  a.job_done = false;
  {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    a.job_progress = 0;
    a.job_progress_text.clear();
  }
  auto* start = new SetupStart{&a, a.game, a.game->build_needs_disc ? a.primary_disc() : std::string()};
  char err[128] = "";
  a.job_thread = plat_thread_start("kxl-setup", 0, setup_body, start, err, sizeof err);
  if (!a.job_thread) {
    delete start;
    std::lock_guard<std::mutex> lock(a.async_mutex);
    a.job_message = err;
    a.job_output.clear();
    a.job_running = false;
    a.job_done = true;
  }
}

// The Build section's own outcome table (the frame leaves Disc setup's
// jobs to it).
void consume_setup_job(App& a) {
  if (!a.job_done.load() || a.job_running.load()) return;
  a.join_job();
  a.job_done = false;
  const VantroCGameInfo* g = a.game;
  std::lock_guard<std::mutex> lock(a.async_mutex);
  if (a.job_ok.load() && !a.job_output.empty()) {
    a.relaunch_exe = a.job_output;
    a.result = kResultRelaunch;
  } else if (a.job_ok.load() && g && g->build_then_rebuild) {
    a.status = g->rebuild_done_text ? g->rebuild_done_text : tr("Build complete.");
  } else if (a.job_ok.load()) {
    a.status = g && g->build_done_text ? g->build_done_text : tr("Ready.");
  } else {
    a.status = a.job_message.empty() ? "Prepare failed." : a.job_message;
  }
}

// The build tools' state: the host's query may start processes, so it is
// asked once per App on a worker and its answer kept.
void tools_body(void* arg) {
  App& a = *static_cast<App*>(arg);
  a.tools_ready_answer = a.game && a.game->tools_ready ? a.game->tools_ready() : 1;
  a.tools_state = 2;
}

bool tools_missing(App& a) {
  if (a.tools_state.load() == 0) {
    a.tools_state = 1;
    a.tools_thread = plat_thread_start("kxl-tools", 0, tools_body, &a);
    if (!a.tools_thread) a.tools_state = 0;
  }
  return a.tools_state.load() == 2 && a.tools_ready_answer.load() == 0;
}

// ---- shared pieces ---------------------------------------------------------------

void disc_chip(const DiscSlot& slot) {
  const Theme& t = *theme();
  if (!slot.verified && !slot.missing) {
    chip(tr("Could not read this disc"), t.warn);
    return;
  }
  // A path naming no file is no verdict on a dump; the host's line below
  // still says what was looked for.
  if (slot.missing) {
    chip(tr("File not found"), t.warn);
  } else {
    switch (slot.verify.level) {
      case 1: chip(tr("Verified dump"), t.ok); break;
      case 2: chip(tr("Plays, with warnings"), t.warn); break;
      case 3: chip(tr("Bad dump"), t.bad); break;
      default: chip(tr("Unknown"), t.text_dim); break;
    }
  }
  ImGui::SameLine();
  // The verdict record carries no track count; serial and region are what
  // the host's check reads.
  ImGui::TextDisabled("%.*s  %.*s", int(strnlen(slot.verify.serial, sizeof slot.verify.serial)), slot.verify.serial,
                      int(strnlen(slot.verify.region, sizeof slot.verify.region)), slot.verify.region);
  const std::string message(slot.verify.message, strnlen(slot.verify.message, sizeof slot.verify.message));
  if (!message.empty()) {
    ImGui::TextDisabled("%s", message.c_str());
    script_mark(message.c_str());
  }
}

// The chip under a chosen BIOS: the host's message, else a plain verdict.
void bios_chip(const App& a) {
  const Theme& t = *theme();
  const std::string message(a.bios_verify.message, strnlen(a.bios_verify.message, sizeof a.bios_verify.message));
  if (a.bios_verify.ready)
    chip(!message.empty() ? message.c_str() : tr("BIOS ok"), t.ok);
  else
    chip(!message.empty() ? message.c_str() : tr("Unrecognised BIOS"), t.warn);
}

void open_disc_dialog(App& a, int slot) {
  const VantroCGameInfo* g = a.game;
  const std::string pat = patterns_of(g ? g->disc_patterns : nullptr, g ? g->disc_pattern_count : 0, "cue;bin;chd;iso");
  std::string desc;
  if (g && has_text(g->disc_pattern_note))
    desc = g->disc_pattern_note;
  else
    desc = std::string("Console ") + (g && has_text(g->media_noun) ? g->media_noun : "disc");
  pick_file(a, desc.c_str(), pat.c_str(), [&a, slot](const std::string& path) { a.set_disc(slot, path); }, false);
}

void open_bios_dialog(App& a, const char* fallback_desc) {
  const VantroCGameInfo* g = a.game;
  const std::string pat = patterns_of(g ? g->bios_patterns : nullptr, g ? g->bios_pattern_count : 0, "bin;rom");
  const char* desc = g && has_text(g->bios_pattern_note) ? g->bios_pattern_note : fallback_desc;
  pick_file(a, desc, pat.c_str(), [&a](const std::string& path) { a.set_bios(path); }, false);
}

// A text field that commits only on Enter; `buf` is refilled from the
// session each frame while the field is not being edited.
bool path_field(const char* id, const char* hint, char* buf, size_t cap, const std::string& value) {
  std::snprintf(buf, cap, "%s", value.c_str());
  ImGui::SetNextItemWidth(std::max(40.0f, ImGui::GetContentRegionAvail().x - 150));
  return ImGui::InputTextWithHint(id, hint, buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
}

void job_progress_bar(App& a, const char* caption) {
  std::lock_guard<std::mutex> lock(a.async_mutex);
  if (has_text(caption)) {
    ImGui::TextDisabled("%s", caption);
    script_mark(caption);
  }
  ImGui::ProgressBar(a.job_progress / 100.0f, ImVec2(-1, 0), a.job_progress_text.c_str());
  script_mark("job:progress");
}

}  // namespace

// ---- Disc setup --------------------------------------------------------------------

void App::draw_setup() {
  const Theme& t = *theme();
  const VantroCGameInfo* g = game;
  screen_title(tr("Disc setup"));
  ImGui::PushStyleColor(ImGuiCol_Text, t.text_dim);
  // The serial in parentheses only when the title knows one.
  const std::string serial = title && title->serial && *title->serial ? std::string(" (") + title->serial + ")" : "";
  ImGui::TextWrapped("Point the game at your own copy of %s%s. Nothing is downloaded; the disc stays where it is.",
                     title && title->name ? title->name : "the game", serial.c_str());
  ImGui::PopStyleColor();

  // The console's drive, in the in-game menu of a title of several discs.
  if (mode == 1 && menu_host && menu_host->version > 1 && menu_host->disc_count &&
      menu_host->disc_count(menu_host->ctx) > 1) {
    section(tr("Disc in the drive"));
    const int n = menu_host->disc_count(menu_host->ctx);
    const int c = menu_host->disc_mounted ? menu_host->disc_mounted(menu_host->ctx) : 0;
    for (int d = 1; d <= n; ++d) {
      ImGui::PushID(d);
      char label[64];
      std::snprintf(label, sizeof label, "%s %d%s", tr("Disc"), d, d == c ? tr(" (in the drive)") : "");
      if (big_button(label, ImVec2(260, 44), d == c) && menu_host->disc_insert) {
        const int r = menu_host->disc_insert(menu_host->ctx, d);
        status = r == 0 ? tr("Disc changed.") : tr("The disc could not be changed now.");
        if (r == 0) menu_active = false;
      }
      char mark[16];
      std::snprintf(mark, sizeof mark, "disc:%d", d);
      script_mark(mark);
      ImGui::PopID();
    }
  }

  section("1  Disc image");
  static char buf[1024];
  for (size_t i = 0; i < discs.size(); ++i) {
    ImGui::PushID(int(i));
    if (path_field("##path", "/path/to/KX - Zephrun (USA).cue", buf, sizeof buf, discs[i].path))
      set_disc(int(i), buf);
    script_mark(i == 0 ? "field:disc_path" : "field:disc_path_more");
    ImGui::SameLine();
    if (button("Browse...", ImVec2(-1, 0))) open_disc_dialog(*this, int(i));
    if (!discs[i].path.empty()) disc_chip(discs[i]);
    ImGui::PopID();
  }

  if (g && g->bios_select_offered) {
    section("2  BIOS (optional)");
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_dim);
    ImGui::TextWrapped("The built-in kernel is used when none is set. A console BIOS image is only needed for exact "
                       "boot behaviour.");
    ImGui::PopStyleColor();
    static char bbuf[512];
    if (path_field("##bios", "Built-in kernel", bbuf, sizeof bbuf, bios_path)) set_bios(bbuf);
    script_mark("field:bios_path");
    ImGui::SameLine();
    if (button("Browse...##b", ImVec2(-1, 0))) open_bios_dialog(*this, "BIOS image");
    if (!bios_path.empty()) bios_chip(*this);
    restart_chip(FIELD_SPAN(bios_path));
  }

  if (shown("disc.toolchain") && g && g->toolchain_offered && g->tools_ready && tools_missing(*this)) {
    section(tr("Build tools"));
    ImGui::TextWrapped("%s", tr("Building the game from your disc needs a small set of tools. They are downloaded once."));
    if (g->tools_note) {
      const char* note = g->tools_note();
      if (has_text(note)) ImGui::TextWrapped("%s", note);
    }
    ImGui::BeginDisabled(job_running.load());
    if (g->job_toolchain && big_button(tr("Download build tools"), ImVec2(260, 44))) start_job(VANTRO_JOB_TOOLCHAIN);
    ImGui::EndDisabled();
  }

  if (shown("disc.multi") && g && g->disc_count > 1 && g->discs && settings) {
    section(tr("Disc selection"));
    std::vector<std::string> names;
    for (int i = 0; i < g->disc_count; ++i) {
      const VantroCDisc& d = g->discs[i];
      names.push_back(has_text(d.label) ? std::string(d.label)
                                        : std::string(tr("Disc ")) + std::to_string(d.number ? d.number : i + 1));
    }
    std::vector<const char*> items;
    for (const std::string& n : names) items.push_back(n.c_str());
    int index = std::max(1, settings->disc_select) - 1;
    if (row_combo(tr("Boot from"), &index, items.data(), int(items.size()))) settings->disc_select = index + 1;
  }

  const bool build_shown = shown("disc.prepare") && g && (g->build_job || g->prepare_disc) &&
                           (g->build_available || g->build_required);
  if (build_shown) {
    section(has_text(g->build_title) ? g->build_title : "3  Build the game");
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_dim);
    ImGui::TextWrapped("%s", has_text(g->build_note) ? g->build_note
                                                     : "Generates the recompiled game from your disc, then rebuilds.");
    ImGui::PopStyleColor();
    if (job_running.load()) {
      job_progress_bar(*this, g->build_status);
    } else {
      consume_setup_job(*this);
      ImGui::BeginDisabled(!media_ready());
      if (big_button(has_text(g->build_label) ? g->build_label : "Generate and build", ImVec2(260, 48)))
        start_setup_job(*this);
      ImGui::EndDisabled();
    }
  }
  ImGui::Dummy(ImVec2(0, 16));

  bool blocked = job_running.load();
  const char* why_not = nullptr;
  if (!media_ready())
    why_not = primary_disc().empty() ? tr("Choose your disc to continue.") : tr("This disc image cannot be used.");
  else if (g && g->build_required && build_shown)
    why_not = tr("Build the game from your disc first.");
  if (why_not) {
    ImGui::TextColored(t.warn, "%s", why_not);
    script_mark(why_not);
    blocked = true;
  }
  ImGui::BeginDisabled(blocked);
  if (big_button("Continue", ImVec2(220, 52), true)) {
    std::string why;
    if (persist_media(&why)) {
      status = "Disc saved.";
      screen = Screen::Play;
    } else {
      status = why.empty() ? "Could not save the disc setup." : why;
    }
  }
  ImGui::EndDisabled();
}

// ---- Settings ------------------------------------------------------------------------

void App::draw_memcards() {
  const Theme& t = *theme();
  section(tr("Memory cards"));
  for (int s = 1; s <= 2; ++s) {
    ImGui::PushID(s - 1);
    char label[32];
    std::snprintf(label, sizeof label, "%s %d", tr("Slot"), s);
    int32_t& enabled = settings->memcard_inserted[s - 1];
    char* path = settings->memcard_path[s - 1];
    int on = enabled;
    if (row_toggle(label, &on)) enabled = on;
    if (enabled) {
      ImGui::TextDisabled("%s", path[0] ? path : tr("Default card"));
      script_mark(path[0] ? path : tr("Default card"));
      VantroCMemcard card{};
      if (game->memcard_inspect && path[0] && game->memcard_inspect(path, &card) && card.valid) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (int i = 0; i < VANTRO_MEMCARD_BLOCKS; ++i) {
          const ImVec2 a(at.x + 22.0f * float(i), at.y);
          dl->AddRectFilled(a, ImVec2(a.x + 18, a.y + 18),
                            ImGui::ColorConvertFloat4ToU32(card.block_used[i] ? t.accent : t.surface_hi), 3);
        }
        ImGui::Dummy(ImVec2(330, 18));
        ImGui::SameLine();
        char used[64];
        std::snprintf(used, sizeof used, "%d / 15 %s", card.blocks_used, tr("blocks used"));
        ImGui::TextDisabled("%s", used);
        script_mark(used);
      }
      if (button(tr("Choose card..."))) {
        pick_file(*this, "Memory card", "mcd;mcr;srm;bin",
                  [this, s](const std::string& p) { VANTRO_TEXT_SET(settings->memcard_path[s - 1], p.c_str()); },
                  false);
      }
      ImGui::SameLine();
      if (button(tr("New card..."))) {
        pick_file(*this, "Memory card", "mcd",
                  [this, s](const std::string& p) {
                    std::string why;
                    if (format_memcard(p, &why)) {
                      VANTRO_TEXT_SET(settings->memcard_path[s - 1], p.c_str());
                      status = tr("Memory card created.");
                    } else {
                      status = std::string(tr("Could not create the memory card.")) + " " + why;
                      std::fprintf(stderr, "kxl: memory card %s: %s\n", p.c_str(), why.c_str());
                    }
                  },
                  true);
      }
      if (path[0]) {
        ImGui::SameLine();
        if (button(tr("Use default"))) path[0] = 0;
      }
    }
    ImGui::PopID();
  }
}

void App::restore_defaults() {
  if (!settings || !has_defaults) return;
  const VantroCSettings kept = *settings;
  *settings = defaults;
  std::memcpy(settings->bios_path, kept.bios_path, sizeof kept.bios_path);
  std::memcpy(settings->memcard_path, kept.memcard_path, sizeof kept.memcard_path);
  std::memcpy(settings->netplay_name, kept.netplay_name, sizeof kept.netplay_name);
  // The 320 bytes after the launch record: the chosen gamepads and the
  // reserved stretch after them travel with the player, not the defaults.
  constexpr size_t kAfterLaunch = offsetof(VantroCSettings, netplay_launch) + sizeof(VantroCNetplayLaunch);
  std::memcpy(reinterpret_cast<char*>(settings) + kAfterLaunch, reinterpret_cast<const char*>(&kept) + kAfterLaunch,
              320);
  surface.apply(settings);
  keyboard = KeyboardBinds::defaults();
  pads.mapping = PadMapping::defaults();
  binds_dirty = true;
  status = tr("Settings restored to their defaults.");
}

void App::draw_system() {
  screen_title(tr("Settings"));
  if (!settings || !game) return;
  const VantroCGameInfo* g = game;
  VantroCSettings* s = settings;

  if (surface.any_shown("audio.")) {
    section(tr("Audio"));
    if (shown("audio.enable")) {
      row_toggle(tr("Sound"), &s->audio_enabled);
      restart_chip(FIELD_SPAN(audio_enabled));
    }
    if (shown("audio.volume")) row_slider(tr("Volume"), &s->volume, 0, 100, "%d%%");
    if (shown("audio.frequency")) {
      static const char* const kRates[] = {"44100 Hz", "48000 Hz"};
      int index = s->sample_rate == 48000 ? 1 : 0;
      if (row_combo(tr("Sample rate"), &index, kRates, 2)) s->sample_rate = index == 1 ? 48000 : 44100;
      restart_chip(FIELD_SPAN(sample_rate));
    }
    if (shown("audio.spu_hq") && g->spu_hq_offered) {
      row_toggle(tr("High-quality audio"), &s->spu_hq);
      restart_chip(FIELD_SPAN(spu_hq));
    }
    if (shown("audio.device") && g->audio_devices && g->audio_device_count > 0) {
      int index = 0;
      for (int i = 0; i < g->audio_device_count; ++i)
        if (g->audio_devices[i] && std::strcmp(g->audio_devices[i], s->audio_device) == 0) index = i;
      if (row_combo(tr("Output device"), &index, g->audio_devices, g->audio_device_count))
        VANTRO_TEXT_SET(s->audio_device, g->audio_devices[index]);
      restart_chip(FIELD_SPAN(audio_device));
    }
  }

  if (surface.any_shown("system.")) {
    section(tr("System"));
    if (shown("system.language") && g->languages && g->language_count > 0)
      row_combo(tr("Language"), &s->language, g->languages, g->language_count);
    if (shown("system.skip_fmv") && g->skip_fmv_offered) {
      row_toggle(tr("Skip movies"), &s->skip_fmv);
      restart_chip(FIELD_SPAN(skip_fmv));
    }
    if (shown("system.turbo_loads") && g->turbo_loads_offered) row_toggle(tr("Fast loading"), &s->turbo_loads);
    if (shown("system.rewind") && g->rewind_offered) {
      row_toggle(tr("Rewind"), &s->rewind);
      if (s->rewind) {
        row_slider(tr("Rewind buffer"), &s->rewind_depth, 10, 600, "%d");
        row_slider(tr("Snapshot every"), &s->rewind_interval, 1, 60, tr("%d frames"));
      }
      static const SettingsSpan kRewind[] = {
          {FIELD_SPAN(rewind)}, {FIELD_SPAN(rewind_depth)}, {FIELD_SPAN(rewind_interval)}};
      restart_chip(kRewind, std::size(kRewind));
    }
    if (shown("system.skip_launcher")) row_toggle(tr("Skip this launcher next time"), &s->skip_launcher);
    if (shown("system.player_name") && g->player_name_offered) {
      if (has_text(g->player_name_hint)) ImGui::TextDisabled("%s", g->player_name_hint);
      ImGui::SetNextItemWidth(320);
      // The name a match shows: one value with the Netplay page's.
      if (input_text(tr("Player name"), s->player_name, sizeof s->player_name))
        std::memcpy(s->netplay_name, s->player_name, sizeof s->netplay_name);
    }
    if (shown("system.memcards")) draw_memcards();
  }

  if (shown("bios.select") && g->bios_select_offered) {
    section(tr("BIOS"));
    ImGui::TextDisabled("%s", bios_path.empty() ? tr("Built-in kernel") : bios_path.c_str());
    script_mark(bios_path.empty() ? tr("Built-in kernel") : bios_path.c_str());
    if (button(tr("Choose BIOS..."))) open_bios_dialog(*this, "BIOS");
    ImGui::SameLine();
    if (button(tr("Use the built-in kernel"))) set_bios("");
    if (!bios_path.empty()) bios_chip(*this);
    restart_chip(FIELD_SPAN(bios_path));
    if (shown("bios.prepare") && g->bios_prepare && bios_verify.needs_prepare) {
      if (has_text(g->bios_prepare_title)) ImGui::TextUnformatted(g->bios_prepare_title);
      ImGui::TextWrapped("%s", has_text(g->bios_prepare_text) ? g->bios_prepare_text
                                                              : tr("This BIOS needs to be prepared once."));
      ImGui::BeginDisabled(job_running.load());
      if (button(has_text(g->bios_prepare_label) ? g->bios_prepare_label : tr("Prepare BIOS")))
        start_job(VANTRO_JOB_BIOS_PREPARE);
      ImGui::EndDisabled();
    }
  }

  if (shown("controls.hotkeys")) {
    section(tr("Shortcut keys"));
    if (g->hotkeys_offered &&
        std::none_of(hotkeys.begin(), hotkeys.end(), [](const auto& h) { return h.first == "OpenLauncher"; }))
      hotkeys.emplace_back("OpenLauncher", "");
    for (size_t i = 0; i < hotkeys.size(); ++i) {
      ImGui::PushID(int(500 + i));
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(hotkeys[i].first.c_str());
      ImGui::SameLine(ImGui::GetContentRegionAvail().x * 0.5f);
      const std::string label = (hotkeys[i].second.empty() ? std::string("-") : hotkeys[i].second) + "##hk";
      const bool pressed = ImGui::Button(label.c_str(), ImVec2(220, 0));
      script_mark(("key:" + hotkeys[i].first).c_str());
      if (pressed) {
        capture = Capture{};
        capture.kind = Capture::Hotkey;
        capture.row = int32_t(i);
        capture.started = now;
      }
      ImGui::PopID();
    }
  }

  const bool pgo = shown("disc.pgo") && g->job_optimize_movies;
  const bool timing = shown("disc.fmv_timing") && g->job_movie_timing;
  if (pgo || timing) {
    section(tr("Movies"));
    ImGui::BeginDisabled(job_running.load());
    if (pgo && button(tr("Optimize movie playback"))) start_job(VANTRO_JOB_OPTIMIZE_MOVIES);
    if (pgo && timing) ImGui::SameLine();
    if (timing && button(tr("Apply movie timing"))) start_job(VANTRO_JOB_MOVIE_TIMING);
    ImGui::EndDisabled();
  }

  if (job_running.load()) {
    const char* caption = nullptr;
    switch (job_kind) {
      case VANTRO_JOB_REBUILD: caption = g->job_rebuild_text; break;
      case VANTRO_JOB_OPTIMIZE_MOVIES: caption = g->job_optimize_text; break;
      case VANTRO_JOB_MOVIE_TIMING: caption = g->job_movie_timing_text; break;
      case VANTRO_JOB_BIOS_PREPARE: caption = g->bios_prepare_status; break;
      default: break;
    }
    job_progress_bar(*this, caption);
  }

  if (has_defaults) {
    ImGui::Dummy(ImVec2(0, 10));
    if (button(tr("Restore defaults"))) ImGui::OpenPopup("restore");
    if (ImGui::BeginPopupModal("restore", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextUnformatted(tr("Reset every setting and binding to its default?"));
      if (button(tr("Restore"))) {
        restore_defaults();
        ImGui::CloseCurrentPopup();
      }
      ImGui::SameLine();
      if (button(tr("Cancel"))) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
  }
}

}  // namespace kxl
