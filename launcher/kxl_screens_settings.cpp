// The Graphics, Controls and Mods screens. Graphics and Controls edit the
// host's settings record in place, gated by the capability surface and by
// what the host says it offers; Mods browses and edits the mod catalogue.
// Nothing here keeps state of its own beyond the App's few screen members,
// and a host list that is missing, empty or of a negative count hides its
// row: nothing is written until the player picks something.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cfloat>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/kxl_app.h"
#include "launcher/kxl_ini.h"
#include "launcher/kxl_quality.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_widgets.h"

namespace kxl {
namespace {

// Draws each settings row straight from the host's record: a row appears when the capability
// surface shows it and the host offers it, is greyed by LockScope when locked, and writes its
// field when the player changes it. Rows that store values go through value_combo, which leaves
// unknown values alone. The Mods half works on the catalogue in `mods` and addresses features by
// index, so a refresh can make indices and references stale. File dialogs just leave their result
// in App under async_mutex; draw_mods collects it before it draws the lists. Bindings are captured
// by filling `capture`, which the dialog on the Play side shows.
bool has_text(const char* s) { return s && *s; }

// The next item of a row of buttons goes beside the last one, `gap` apart
// (the style's spacing when negative), when it fits there, else starts the
// next line: a narrow window would cut it off.
void beside_if_fits(float width, float gap = -1) {
  if (gap < 0) gap = ImGui::GetStyle().ItemSpacing.x;
  // Measures from the last item's right edge, so call this straight after that item and before the
  // next one. If it ends at x 300, the gap is 8 and the width 100, then 408 is compared with the
  // content's right edge. That edge is window relative, hence the window position added below.
  const float right = ImGui::GetItemRectMax().x + gap + width;
  // Half a pixel of slack: a row sized to fill the width exactly still fits.
  if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x + 0.5f) ImGui::SameLine(0, gap);
}

// The width of an automatically sized button: its text plus the frame padding on both sides. The
// `true` leaves out what follows "##" in a label, since that part is not drawn.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

// Expands to two values, a byte offset and a size, so it can fill both the arguments of
// restart_chip and the braces of a SettingsSpan. The field name must be a plain member.
#define FIELD_SPAN(f) offsetof(VantroCSettings, f), sizeof(VantroCSettings::f)

// ---- Graphics --------------------------------------------------------------------

const char* const kSupersamplingLabels[] = {"Off", "1.25x", "1.5x", "2x"};
// Factors in thousandths, paired by position with the labels above: 1250 goes with "1.25x". Add or
// reorder entries in both arrays together.
const int32_t kSupersamplingValues[] = {1000, 1250, 1500, 2000};
constexpr int kMaxTextureFilters = 8;

// Index of the last entry equal to `value`; `none` when no entry is.
int last_index_of(const int32_t* values, int count, int32_t value, int none) {
  // The search runs to the end, so of two equal entries the later one is returned. A count of 0 or
  // less gives `none`.
  int found = none;
  for (int i = 0; i < count; ++i)
    if (values[i] == value) found = i;
  return found;
}

// A combo over choices stored as values: the record is written only when
// the player picks one; a stored value outside the list shows `fallback`.
bool value_combo(const char* label, int32_t* field, const char* const* labels, const int32_t* values, int count,
                 int fallback, const char* help = nullptr) {
  // The combo edits this local index and not the field. A stored 1100 with the supersampling
  // values shows "Off" by its fallback 0, yet stays 1100 until the player picks an entry. `labels`
  // and `values` must both hold `count` entries.
  int index = last_index_of(values, count, *field, fallback);
  if (!row_combo(label, &index, labels, count, help)) return false;
  *field = values[index];
  return true;
}

// Host lists as the screen may draw them: labels given and a count above 0.
bool list_usable(const char* const* labels, int32_t count) {
  // One null label rejects the whole list, because the combo would have to draw it. The arrays of
  // values are not looked at here; callers test those pointers themselves.
  if (!labels || count <= 0) return false;
  for (int i = 0; i < count; ++i)
    if (!labels[i]) return false;
  return true;
}

void ring_last_item() {
  // Uses the rectangle of the last item, so nothing may be submitted between the button and this
  // call. The colour is converted without the style's alpha, so the ring keeps its full strength
  // in a disabled block.
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                      ImGui::ColorConvertFloat4ToU32(theme()->accent), 8, 0, 2);
}

// One preset button; `select` is set when it was pressed.
void preset_button(const char* label, ImVec2 size, bool selected, bool ring, bool enabled, bool* pressed) {
  ImGui::BeginDisabled(!enabled);
  // `pressed` is set to true on a press and otherwise left as it was, so the caller must start it
  // at false.
  if (big_button(label, size, selected)) *pressed = true;
  ImGui::EndDisabled();
  if (ring) ring_last_item();
}

void pick_preset(App& a, int preset) {
  // Values outside 1 to 4 are dropped here. That covers a re-detection that returns no usable
  // preset, so callers can pass its result on unchecked.
  if (preset >= 1 && preset <= 4) a.quality.select(preset, a.settings);
}

void draw_preset_block(App& a) {
  const VantroCGameInfo* g = a.game;
  VantroCSettings* s = a.settings;
  const Theme& t = *theme();
  const char* forced = a.surface.value("graphics.preset");
  // Auto is offered when the surface forces no value or forces "auto". With another forced value
  // the Auto button goes and the detected preset is marked by a note in its label.
  const bool auto_offered = !forced || std::strcmp(forced, "auto") == 0;
  const int detected = g->detected_preset;
  const int current = s->preset;
  ImGui::BeginDisabled(a.locked("graphics.preset"));
  section(tr("Preset"));
  const int n = auto_offered ? 5 : 4;
  const float k = t.scale, gap = 10 * k;
  // Shares the row evenly between the buttons. With 540 pixels, a scale of 1 and five buttons,
  // four gaps of 10 leave 500, so each is 100 wide. Under the floor of 40 they no longer fit on
  // one line and `next` lets them wrap.
  const float w = std::max(40 * k, (ImGui::GetContentRegionAvail().x - gap * float(n - 1)) / float(n));
  const ImVec2 size(w, 52 * k);
  bool first = true;
  // The first button must not be placed beside what came before, which is the section heading.
  // `size` and this test use the same width, so a row that fills the room exactly stays on one
  // line.
  auto next = [&] {
    if (!first) beside_if_fits(w, gap);
    first = false;
  };
  if (auto_offered) {
    char label[48];
    std::snprintf(label, sizeof label, "%s (%s)", tr("Auto"), quality_name(detected >= 1 && detected <= 4 ? detected : 0));
    // The record has no value for Auto: picking it stores the detected preset. Auto is therefore
    // shown as chosen whenever the stored preset equals the detected one, even if the player
    // picked that preset by its name.
    const bool on = current >= 1 && current <= 4 && current == detected;
    bool pressed = false;
    next();
    ImGui::PushID("auto");
    preset_button(label, size, on, on, true, &pressed);
    ImGui::PopID();
    // Asks the host to detect again at the moment of the press when it can, and else uses the
    // preset already detected.
    if (pressed) pick_preset(a, g->quality_redetect ? g->quality_redetect() : detected);
  }
  static const char* const kNames[] = {"Low", "Medium", "High", "Ultra"};
  for (int p = 1; p <= 4; ++p) {
    std::string label = tr(kNames[p - 1]);
    if (!auto_offered && p == detected) label += std::string("  ") + tr("(detected)");
    bool selected = false, ring = false;
    // With detected 3 and current 3, Auto is lit and High is not, so one choice shows at a time.
    // Without Auto, High is lit itself.
    if (current == p && !(auto_offered && current == detected)) selected = ring = true;
    // Preset 5 is Custom. The preset it started from gets the ring but is not lit: with origin 2,
    // Medium is ringed.
    if (current == 5 && s->preset_origin == p) ring = true;
    bool pressed = false;
    next();
    ImGui::PushID(p);
    // Bit p - 1 of quality_offered says whether preset p can be chosen. A mask of 7 enables Low,
    // Medium and High and greys Ultra.
    preset_button(label.c_str(), size, selected, ring, (g->quality_offered >> (p - 1)) & 1, &pressed);
    ImGui::PopID();
    if (pressed) pick_preset(a, p);
  }
  if (current == 5) {
    chip(tr("Custom"), t.accent);
    ImGui::SameLine();
    char line[96];
    std::snprintf(line, sizeof line, "%s %s", tr("started from"), tr(quality_name(s->preset_origin)));
    ImGui::TextDisabled("%s", line);
    script_mark(line);
  }
  const char* summary = has_text(g->hardware_text[0]) ? g->hardware_text[0] : tr("Hardware not detected");
  ImGui::TextDisabled("%s", summary);
  script_mark(summary);
  // The detail (the GPU's name) only where the summary does not name it already.
  if (has_text(g->hardware_text[1]) && !std::strstr(summary, g->hardware_text[1]))
    ImGui::TextDisabled("%s", g->hardware_text[1]);
  if (a.shown("graphics.redetect") && g->quality_redetect && button(tr("Re-detect")))
    pick_preset(a, g->quality_redetect());
  ImGui::EndDisabled();
}

// A row whose lock disables it.
struct LockScope {
  // Calls BeginDisabled even when not locked, because the destructor calls EndDisabled either way
  // and Dear ImGui needs the two in pairs. Widgets up to the end of the enclosing braces are
  // covered, including a restart chip.
  explicit LockScope(bool locked) : on(locked) { ImGui::BeginDisabled(on); }
  ~LockScope() { ImGui::EndDisabled(); }
  bool on;
};

}  // namespace

// Reduces the path to its last folder name and looks that up: "skins/neon//" becomes "neon".
// Trailing slashes go first, or the name after the last slash would be empty. With no match the
// index stays 0, so the picker shows the first skin.
int skin_shown_index(const std::vector<std::string>& skins, const std::string& skin_path) {
  std::string last = skin_path;
  while (!last.empty() && last.back() == '/') last.pop_back();
  const size_t slash = last.find_last_of('/');
  if (slash != std::string::npos) last = last.substr(slash + 1);
  int index = 0;
  for (size_t i = 0; i < skins.size(); ++i)
    if (skins[i] == last) index = int(i);
  return index;
}

void draw_skin_picker(App& a) {
  // Listed again on each draw. `items` below points into these strings, so the vector must stay
  // unchanged until the combo is done.
  const std::vector<std::string> skins = list_skins(a.assets_dir);
  if (skins.empty()) return;
  section("Menu skin");
  int index = skin_shown_index(skins, a.skin_path);
  std::vector<const char*> items;
  for (const std::string& s : skins) items.push_back(s.c_str());
  if (row_combo("Skin", &index, items.data(), int(items.size()), "Edits to skin.json reload live."))
    load_skin_named(a, skins[size_t(index)]);
}

// Declared for the Graphics screen's enhancement block; defined with Mods.
void mod_option_row(ModCatalog& catalog, ModFeature& feature, const ModOption& option);

// Lays out one section after another. A row is tested with shown() and with the host's own flag,
// and many take a lock and name the bytes they edit to restart_chip. A missing settings record or
// game info leaves just the title, since the rows below read both without further tests.
void App::draw_graphics() {
  if (mode == 1 && netplay_at_open && restart_bits < 0) chip(tr("Some changes apply after this match"), theme()->warn);
  screen_title(tr("Graphics"), tr("Pick a preset, or change any row. Changing a row a preset sets makes it Custom."));
  if (!settings || !game) return;
  const VantroCGameInfo* g = game;
  VantroCSettings* s = settings;

  if (g->quality_offered && shown("graphics.preset")) {
    draw_preset_block(*this);
    // What a preset writes (quality_launcher_apply), changed together.
    static const SettingsSpan kPresetFields[] = {
        {FIELD_SPAN(internal_resolution)}, {FIELD_SPAN(supersampling_milli)}, {FIELD_SPAN(smooth_scaling)},
        {FIELD_SPAN(texture_filter)},      {FIELD_SPAN(frame_interp)},        {FIELD_SPAN(frame_interp_fps)},
        {FIELD_SPAN(geometry_correction)}, {FIELD_SPAN(perspective_textures)}, {FIELD_SPAN(fmv_filter)},
        {FIELD_SPAN(dynres)},              {FIELD_SPAN(dynres_min)},          {FIELD_SPAN(render_thread)},
        {FIELD_SPAN(present_thread)},      {FIELD_SPAN(frame_generation)},
    };
    // The whole group is passed at once, so the preset block has one chip for all the fields
    // listed above. A field that presets start to write belongs in that list too.
    restart_chip(kPresetFields, std::size(kPresetFields));
  }

  if (shown("graphics.frame_generation") && g->pipeline_offered) {
    LockScope lock(locked("graphics.frame_generation"));
    row_toggle(tr("Smooth motion"), &s->frame_generation, tr("Generated in-between frames for high refresh displays."));
    restart_chip(FIELD_SPAN(frame_generation));
  }
  if (shown("graphics.fullscreen") && (g->exclusive_offered || g->window_offered)) {
    LockScope lock(locked("graphics.fullscreen"));
    const char* const kScreens[] = {tr("Windowed"), tr("Fullscreen"), tr("Exclusive fullscreen")};
    // These values equal their positions, but going through value_combo still matters: a stored
    // number outside 0 to 2 shows "Windowed" and is not overwritten.
    static const int32_t kScreenValues[] = {0, 1, 2};
    value_combo(tr("Screen"), &s->fullscreen, kScreens, kScreenValues, 3, 0);
    restart_chip(FIELD_SPAN(fullscreen));
  }

  if (shown("graphics.renderer") || shown("graphics.vsync") || shown("graphics.window_size")) section(tr("Display"));
  if (shown("graphics.renderer") && g->renderer_offered && list_usable(g->renderer_labels, g->renderer_count)) {
    LockScope lock(locked("graphics.renderer"));
    // The combo edits the index in the record directly. After a pick the host's text id is stored
    // with it, so the two name the same renderer; the range test guards the lookup in
    // renderer_ids.
    if (row_combo(tr("Renderer"), &s->renderer, g->renderer_labels, g->renderer_count, g->renderer_note) &&
        g->renderer_ids && s->renderer >= 0 && s->renderer < g->renderer_count && g->renderer_ids[s->renderer])
      VANTRO_TEXT_SET(s->renderer_id, g->renderer_ids[s->renderer]);
    restart_chip(FIELD_SPAN(renderer));
  }
  if (shown("graphics.window_size") && g->window_offered) {
    LockScope lock(locked("graphics.window_size"));
    // Below 1 the slider shows words in place of a number. Widths from 1 to 639 jump to 640 when
    // the slider moves: 300 becomes 640, while 0 stays 0 and keeps meaning that the window fits
    // the display.
    if (row_slider(tr("Window width"), &s->window_width, 0, 3840, s->window_width < 1 ? tr("Fit display") : "%d px") &&
        s->window_width >= 1 && s->window_width < 640)
      s->window_width = 640;
    restart_chip(FIELD_SPAN(window_width));
  }
  if (shown("graphics.vsync") && g->vsync_offered) {
    LockScope lock(locked("graphics.vsync"));
    const char* const kVsync[] = {tr("On"), tr("Off (lowest latency)"), tr("Adaptive")};
    // The stored values start at 1. A stored 0 matches none of them and shows "On" through the
    // fallback, without being changed.
    static const int32_t kVsyncValues[] = {1, 2, 3};
    value_combo(tr("V-Sync"), &s->vsync, kVsync, kVsyncValues, 3, 0);
    restart_chip(FIELD_SPAN(vsync));
  }

  if (shown("graphics.internal_resolution") || shown("graphics.supersampling") || shown("graphics.dynamic_resolution"))
    section(tr("Resolution"));
  // Kept in a variable because it also decides below which kind of supersampling row can appear.
  const bool resolution_row = shown("graphics.internal_resolution") && g->resolution_values &&
                              list_usable(g->resolution_labels, g->resolution_count);
  if (resolution_row) {
    LockScope lock(locked("graphics.internal_resolution"));
    value_combo(tr("Internal resolution"), &s->internal_resolution, g->resolution_labels, g->resolution_values,
                g->resolution_count, 0, g->resolution_note);
    restart_chip(FIELD_SPAN(internal_resolution));
  }
  if (shown("graphics.supersampling")) {
    LockScope lock(locked("graphics.supersampling"));
    // The two rows edit different fields. Beside a resolution row the factor is in thousandths;
    // without one it is a whole number from 1 to 8. When the resolution row is there but the
    // thousandths are not offered, neither row is drawn.
    if (resolution_row && g->supersampling_preset_offered) {
      value_combo(tr("Supersampling"), &s->supersampling_milli, kSupersamplingLabels, kSupersamplingValues, 4, 0,
                  tr("Renders above the internal resolution and scales down for smoother edges."));
      restart_chip(FIELD_SPAN(supersampling_milli));
    } else if (!resolution_row && g->supersampling_offered) {
      row_slider(tr("Supersampling"), &s->supersampling, 1, 8, "%dx");
      restart_chip(FIELD_SPAN(supersampling));
    }
  }
  if (shown("graphics.dynamic_resolution") && g->dynres_offered) {
    LockScope lock(locked("graphics.dynamic_resolution"));
    row_toggle(tr("Dynamic resolution"), &s->dynres,
               tr("Drops the internal resolution under load to hold the frame rate."));
    // The lower limit is shown just while dynamic resolution is on, and takes its choices from the
    // same host list as the internal resolution. A stored limit that is not in that list shows the
    // first entry.
    if (s->dynres && g->resolution_values && list_usable(g->resolution_labels, g->resolution_count))
      value_combo(tr("Lowest resolution"), &s->dynres_min, g->resolution_labels, g->resolution_values,
                  g->resolution_count, 0);
  }

  const bool image_rows = shown("graphics.antialiasing") || shown("graphics.texture_filter") ||
                          shown("graphics.fmv_filter") || shown("graphics.screen_kind") ||
                          shown("graphics.scanlines") || shown("graphics.geometry");
  if (image_rows) section(tr("Image"));
  if (shown("graphics.antialiasing") && g->smooth_scaling_offered) {
    LockScope lock(locked("graphics.antialiasing"));
    row_toggle(tr("Smooth scaling"), &s->smooth_scaling, tr("Linear filtering when the image is scaled to the window."));
  }
  if (shown("graphics.texture_filter") && g->texture_filter_offered) {
    LockScope lock(locked("graphics.texture_filter"));
    static const char* const kFallbackLabels[] = {"Nearest (original)", "Bilinear"};
    static const int32_t kFallbackValues[] = {0, 1};
    // The host's list is used when its values and labels are both there; otherwise the two
    // built-in entries are. `host_list` picks labels, values and count together, so they match in
    // length.
    const bool host_list = g->texture_filter_values && list_usable(g->texture_filter_labels, g->texture_filter_count);
    // A host list of 12 entries is cut to its first 8. A stored value found just among the last 4
    // then shows the first entry and stays as it is until a pick.
    const int count = host_list ? std::min<int>(g->texture_filter_count, kMaxTextureFilters) : 2;
    std::vector<const char*> labels;
    // Translated labels need an array of their own. Positions do not change, so the host's values
    // can still be indexed with the combo's result.
    for (int i = 0; i < count; ++i) labels.push_back(tr(host_list ? g->texture_filter_labels[i] : kFallbackLabels[i]));
    value_combo(tr("Texture filtering"), &s->texture_filter, labels.data(),
                host_list ? g->texture_filter_values : kFallbackValues, count, 0);
    restart_chip(FIELD_SPAN(texture_filter));
  }
  if (shown("graphics.fmv_filter") && g->fmv_filter_offered) {
    LockScope lock(locked("graphics.fmv_filter"));
    const char* const kMovie[] = {tr("Nearest"), tr("Bilinear"), tr("Sharp"), tr("Bicubic")};
    // Stored values start at 1 while the fallback is a position: fallback 1 is the second entry,
    // so a stored 0 shows "Bilinear".
    static const int32_t kMovieValues[] = {1, 2, 3, 4};
    value_combo(tr("Movie filter"), &s->fmv_filter, kMovie, kMovieValues, 4, 1);
  }
  if (shown("graphics.screen_kind") && g->screen_kind_offered) {
    LockScope lock(locked("graphics.screen_kind"));
    const char* const kKinds[] = {tr("Raw"), tr("CRT"), tr("Composite"), tr("Trinitron")};
    row_combo(tr("Screen model"), &s->screen_kind, kKinds, 4);
    restart_chip(FIELD_SPAN(screen_kind));
  }
  if (shown("graphics.scanlines") && g->scanlines_offered) {
    LockScope lock(locked("graphics.scanlines"));
    row_toggle(tr("CRT scanlines"), &s->scanlines);
    if (s->scanlines) row_slider(tr("Scanline strength"), &s->scanline_strength, 0, 100, "%d%%");
  }
  if (shown("graphics.geometry") && g->geometry_offered) {
    LockScope lock(locked("graphics.geometry"));
    row_toggle(tr("Geometry correction"), &s->geometry_correction, tr("Sub-pixel vertex precision (PGXP)."));
    row_toggle(tr("Perspective-correct textures"), &s->perspective_textures);
    // One span covers both toggles, which works as long as perspective_textures directly follows
    // geometry_correction in the record and both are int32_t.
    restart_chip(offsetof(VantroCSettings, geometry_correction), 2 * sizeof(int32_t));
  }
  if (shown("graphics.integer_scale") && g->integer_scale_offered) row_toggle(tr("Integer scaling"), &s->integer_scale);
  if (shown("graphics.frame_blend") && g->frame_blend_offered) row_toggle(tr("Frame blending"), &s->frame_blend);
  if (shown("graphics.run_ahead") && g->run_ahead_offered) row_slider(tr("Run-ahead"), &s->run_ahead, 0, 4, "%d");
  if (shown("graphics.frame_interp") && g->frame_interp_offered) {
    row_toggle(tr("Frame interpolation"), &s->frame_interp);
    restart_chip(FIELD_SPAN(frame_interp));
  }
  if (shown("graphics.aspect") && (g->aspect_offered_a || g->aspect_offered_b) &&
      list_usable(g->aspect_labels, g->aspect_count)) {
    row_combo(has_text(g->aspect_label) ? g->aspect_label : tr("Aspect ratio"), &s->aspect, g->aspect_labels,
              g->aspect_count, g->aspect_note);
    // Position 0 gets no chip; a stored choice beyond the host's list gets none either.
    if (g->aspect_experimental && s->aspect > 0 && s->aspect < g->aspect_count) chip(tr("Experimental"), theme()->warn);
    if (g->fit_view_offered) row_toggle(tr("Fit the view to the window"), &s->fit_view);
  }
  if (shown("graphics.shader") && g->post_shader_offered) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Post shader"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::min(360 * theme()->scale, ImGui::GetContentRegionAvail().x));
    // Edits the record's own buffer. Passing its size keeps the typed text, with its closing zero,
    // inside the field.
    ImGui::InputTextWithHint("##post_shader", "shaders/crt.glsl", s->post_shader, sizeof s->post_shader);
    script_mark("Post shader");
  }
  if (g->pipeline_offered && (shown("graphics.render_thread") || shown("graphics.present_thread"))) {
    section(tr("Pipeline"));
    if (shown("graphics.render_thread")) row_toggle(tr("Render thread"), &s->render_thread);
    if (shown("graphics.present_thread")) row_toggle(tr("Present thread"), &s->present_thread);
    // Relies on present_thread following render_thread in the record. If the fields are moved,
    // give each its own span.
    restart_chip(offsetof(VantroCSettings, render_thread), 2 * sizeof(int32_t));
    // Offers the same field as the row near the top, for a surface that shows the render thread
    // but hides that row. The test keeps the two from appearing together.
    if (shown("graphics.render_thread") && !shown("graphics.frame_generation"))
      row_toggle(tr("Smooth motion"), &s->frame_generation);
  }
  if (shown("graphics.title_features") && title && title->graphics_feature_count > 0 && mods.provider &&
      mods.provider->feature_count && mods.provider->feature_get) {
    section(tr("Enhancements"));
    for (int i = 0; i < title->graphics_feature_count; ++i) {
      // The title names features by package and id, and the catalogue may not list them; those are
      // passed over.
      ModFeature* f = mods.find(title->graphics_features[i].package, title->graphics_features[i].feature);
      if (!f) continue;
      ImGui::PushID(i);
      // The toggle works on this copy. The change goes through set_enabled, so the catalogue
      // handles it instead of having its entry edited behind its back.
      int on = f->info.enabled ? 1 : 0;
      if (row_toggle(f->info.name, &on, has_text(f->info.description) ? f->info.description : nullptr))
        mods.set_enabled(*f, on != 0);
      for (const ModOption& o : f->options) {
        ImGui::PushID(o.info.id);
        mod_option_row(mods, *f, o);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
  }
  if (shown("graphics.skin")) draw_skin_picker(*this);
}

// ---- Controls --------------------------------------------------------------------

namespace {

struct Gamepad {
  std::string name, guid;
  int32_t instance = 0;
};

// Keeps just the joysticks that SDL knows as game controllers, so a position here is not SDL's
// device index. With a plain joystick at 0 and a gamepad at 1, the gamepad is entry 0 of this
// list. Without the joystick subsystem the list is empty.
std::vector<Gamepad> connected_gamepads() {
  std::vector<Gamepad> list;
  const int n = SDL_WasInit(SDL_INIT_JOYSTICK) ? SDL_NumJoysticks() : 0;
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    Gamepad p;
    const char* name = SDL_GameControllerNameForIndex(i);
    p.name = has_text(name) ? name : "Gamepad";
    // SDL writes a GUID as 32 hex digits and a closing zero, so 40 bytes hold it.
    char guid[40] = "";
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
    p.guid = guid;
    p.instance = int32_t(SDL_JoystickGetDeviceInstanceID(i));
    list.push_back(p);
  }
  return list;
}

// The binding text split at its first comma, both halves trimmed.
void split_pad_text(const std::string& text, std::string* primary, std::string* alternate) {
  const size_t comma = text.find(',');
  *primary = trim(text.substr(0, comma));
  *alternate = comma == std::string::npos ? std::string() : trim(text.substr(comma + 1));
}

}  // namespace

// Works out which player is being edited first; the device, profile and deadzone rows then index
// the record's arrays with that player. The Bindings and shortcut parts do not read input
// themselves: they fill `capture` and return to drawing.
void App::draw_controls() {
  screen_title(tr("Controls"));
  if (!settings || !game) return;
  const VantroCGameInfo* g = game;
  VantroCSettings* s = settings;
  const TitleLayer* t = title;

  // The title's own number of local players comes first, then the host's caps it, then the
  // record's size. A title with 4 on a host with 2 gives 2; when neither states a number the
  // result is 1.
  int players = t && t->local_players > 0 ? t->local_players : std::max(1, int(g->players));
  if (g->players > 0) players = std::max(1, std::min(players, int(g->players)));
  players = std::min(players, 4);  // the record holds four players
  // The player chosen earlier may be beyond the present count, so the value is brought into range
  // before it indexes an array. controls_player itself is left alone.
  const int p = std::clamp(int(controls_player), 0, players - 1);

  // Control scheme: the title's scheme feature and its option.
  ModFeature* scheme = t && t->scheme_package ? mods.find(t->scheme_package, t->scheme_feature) : nullptr;
  const ModOption* scheme_option = nullptr;
  // The loop has no break, so the last option with that id counts, as it does for the tile on the
  // Play screen.
  if (scheme && t->scheme_option)
    for (const ModOption& o : scheme->options)
      if (std::strcmp(o.info.id, t->scheme_option) == 0) scheme_option = &o;
  if (shown("controls.scheme") && scheme_option) {
    section(tr("Control scheme"));
    // A feature that is off counts as Classic even when its option still holds the modern value.
    const bool modern = scheme->info.enabled && t->scheme_modern && std::strcmp(scheme_option->info.value, t->scheme_modern) == 0;
    const ModOption option = *scheme_option;  // the catalogue updates its copy in place
    LockScope lock(locked("controls.scheme"));
    const float k = theme()->scale;
    const float w = (ImGui::GetContentRegionAvail().x - 10 * k) / 2;
    // Modern needs two things, the feature on and the option at its modern value, and so changes
    // both. Classic changes just the option, and needs the title to name a classic value.
    if (big_button(tr("Modern"), ImVec2(w, 64 * k), modern)) {
      if (!scheme->info.enabled) mods.set_enabled(*scheme, true);
      mods.set_option(*scheme, option, t->scheme_modern);
    }
    ImGui::SameLine(0, 10 * k);
    if (big_button(tr("Classic"), ImVec2(w, 64 * k), !modern) && t->scheme_classic)
      mods.set_option(*scheme, option, t->scheme_classic);
    const char* what = modern ? tr("Analog steering and triggers, camera on the right stick.")
                              : tr("The original 1998 button layout.");
    ImGui::TextDisabled("%s", what);
    script_mark(what);
  }

  if (shown("controls.devices") || shown("controls.profile") || shown("controls.deadzone") ||
      shown("controls.bindings")) {
    section(tr("Players"));
    for (int i = 0; i < players; ++i) {
      char label[8];
      std::snprintf(label, sizeof label, "P%d", i + 1);
      const float k = theme()->scale;
      if (i) beside_if_fits(72 * k, 8 * k);
      if (big_button(label, ImVec2(72 * k, 40 * k), i == p)) controls_player = i;
    }
  }

  if (shown("controls.devices")) {
    LockScope lock(locked("controls.devices") || g->devices_locked);
    const char* const kDevices[] = {tr("None"), tr("Keyboard"), tr("Gamepad")};
    row_combo(tr("Input device"), &s->input_source[p], kDevices, 3);
    // The span covers this player's element alone. For p = 2 it starts 8 bytes into the array, as
    // each entry is an int32_t.
    restart_chip(offsetof(VantroCSettings, input_source) + size_t(p) * sizeof(int32_t), sizeof(int32_t));
    if (s->input_source[p] == 2) {
      // Inside this block `pads` is the list of connected gamepads and hides the App member of the
      // same name, which the Bindings part uses.
      std::vector<Gamepad> pads = connected_gamepads();
      // Inserted before `names` is built: the insertion moves the other entries, and pointers
      // taken earlier to their names would no longer hold. Connected gamepads therefore start at
      // position 1.
      pads.insert(pads.begin(), Gamepad{tr("Any connected gamepad"), "", 0});
      std::vector<const char*> names;
      int index = 0;
      for (size_t i = 0; i < pads.size(); ++i) {
        names.push_back(pads[i].name.c_str());
        if (pads[i].guid == s->pad_device[p]) index = int(i);
      }
      if (row_combo(tr("Gamepad"), &index, names.data(), int(names.size()))) {
        // Stores the GUID and the position together. SDL's GUID describes a kind of device and not
        // a single unit, so two equal gamepads can share it and differ just in position.
        VANTRO_TEXT_SET(s->pad_device[p], pads[size_t(index)].guid.c_str());
        s->pad_index[p] = index;  // position in this list; 0 any gamepad
      }
      restart_chip(offsetof(VantroCSettings, pad_device) + size_t(p) * sizeof(s->pad_device[0]), sizeof(s->pad_device[0]));
    }
  }

  if (shown("controls.profile") && g->profile_offered && t && t->controller_count > 0) {
    const bool editable = !g->controller_lock_set || !g->controller_locked;
    LockScope lock(locked("controls.profile") || !editable);
    // Hides App::shown() until the end of this block, so the method cannot be called by that name
    // in here.
    int shown = 0;
    bool found = false;
    for (int i = 0; i < t->controller_count && !found; ++i) {
      const TitleController& c = t->controllers[i];
      if (c.pad_type != s->controller_type[p]) continue;
      // Entries can share a pad type and differ in the mod feature they need, so the type alone is
      // not enough. An entry matches when it needs no feature, when that feature is on, or when
      // the catalogue does not list it. The first match ends the loop; with none, entry 0 is
      // shown.
      const ModFeature* f = c.needs_package ? mods.find(c.needs_package, c.needs_feature) : nullptr;
      if (!f || f->info.enabled) shown = i, found = true;
    }
    std::vector<const char*> labels;
    for (int i = 0; i < t->controller_count; ++i) labels.push_back(tr(t->controllers[i].label));
    if (row_combo(tr("Controller"), &shown, labels.data(), int(labels.size()), t->controllers[shown].description)) {
      const TitleController& c = t->controllers[shown];
      s->controller_type[p] = c.pad_type;
      // Picking an entry also turns on the feature it needs. Without that, the search above would
      // pass the entry over on the next draw.
      if (ModFeature* f = c.needs_package ? mods.find(c.needs_package, c.needs_feature) : nullptr)
        if (!f->info.enabled) mods.set_enabled(*f, true);
    }
    restart_chip(offsetof(VantroCSettings, controller_type) + size_t(p) * sizeof(int32_t), sizeof(int32_t));
  }
  if (shown("controls.deadzone") && g->deadzone_offered)
    row_slider(tr("Stick deadzone"), &s->deadzone[p], 0, 50, "%d%%");
  if (players > 2 && shown("controls.multitap")) {
    section(tr("Multitap"));
    row_toggle(tr("Multitap (3-4 players)"), &s->multitap);
    row_toggle(tr("Analog on multitap"), &s->multitap_analog);
    // Covers both toggles in one span, so multitap_analog must directly follow multitap in the
    // record.
    restart_chip(offsetof(VantroCSettings, multitap), 2 * sizeof(int32_t));
  }
  if (shown("controls.mouse") && g->mouse_offered) {
    section(tr("Mouse"));
    row_toggle(tr("Mouse controls"), &s->mouse);
  }
  if (shown("controls.force_feedback")) {
    section(tr("Force feedback"));
    LockScope lock(locked("controls.force_feedback"));
    row_toggle(tr("Wheel force feedback (experimental)"), &s->force_feedback,
               tr("For force-feedback steering wheels used as a Dialux. Gamepads are never affected. Off by default."));
    restart_chip(FIELD_SPAN(force_feedback));
  }

  if (shown("controls.bindings") && !g->bindings_hidden) {
    section(tr("Bindings"));
    // The keyboard has its own number of player slots. A player beyond them edits the bindings of
    // slot 0, which keeps the index into keyboard.players in range.
    const int kp = p < kKeyboardPlayers ? p : 0;
    // Starts from a fresh Capture so nothing is left from an earlier one, such as `sequence` or
    // `alt`. A kind other than None is what makes draw_capture_modal open its dialog.
    auto start = [&](Capture::Kind kind, int player, int row, bool alt, bool sequence) {
      capture = Capture{};
      capture.kind = kind;
      capture.sequence = sequence;
      capture.player = player;
      capture.row = row;
      capture.alt = alt;
      capture.started = now;
    };
    // The two mapping buttons begin at row 0 with `sequence` set, while a press on a single cell
    // of the table passes false.
    if (button(tr("Map all keys"))) start(Capture::Key, kp, 0, false, true);
    beside_if_fits(button_width(tr("Map all gamepad buttons")));
    if (button(tr("Map all gamepad buttons"))) start(Capture::Pad, 0, 0, false, true);
    beside_if_fits(button_width(tr("Reset bindings")));
    if (button(tr("Reset bindings"))) {
      // Resets the keyboard for all its players and the gamepad mapping in one go, not just the
      // player shown. binds_dirty records that the bindings have changed.
      keyboard = KeyboardBinds::defaults();
      pads.mapping = PadMapping::defaults();
      binds_dirty = true;
    }
    if (ImGui::BeginTable("##binds", 5, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Console"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
      ImGui::TableSetupColumn(tr("Key"), ImGuiTableColumnFlags_WidthStretch, 1);
      ImGui::TableSetupColumn(tr("Alt key"), ImGuiTableColumnFlags_WidthStretch, 1);
      ImGui::TableSetupColumn(tr("Gamepad"), ImGuiTableColumnFlags_WidthStretch, 1);
      ImGui::TableSetupColumn(tr("Alt gamepad"), ImGuiTableColumnFlags_WidthStretch, 1);
      ImGui::TableHeadersRow();
      const PadMapping& mapping = pads.for_guid("", false);
      for (int r = 0; r < kPsxInputCount; ++r) {
        ImGui::PushID(r);
        ImGui::TableNextRow(0, 36 * theme()->scale);
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr(kPsxInputs[r].label));
        const KeyBinding& k = keyboard.players[size_t(kp)].keys[size_t(r)];
        // Declared outside the table of cells, which keeps pointers to these strings and to those
        // in `k` while the row is drawn.
        std::string primary, alternate;
        split_pad_text(mapping.sources[size_t(r)], &primary, &alternate);
        const struct {
          const char* id;
          const std::string* text;
          Capture::Kind kind;
          bool alt;
        } cells[] = {{"k", &k.primary, Capture::Key, false},
                     {"a", &k.alternate, Capture::Key, true},
                     {"p", &primary, Capture::Pad, false},
                     {"q", &alternate, Capture::Pad, true}};
        for (const auto& c : cells) {
          ImGui::TableNextColumn();
          // An unbound cell shows "-". The id after "##" is not drawn but keeps the cells of a row
          // apart, since several can show the same text; the pushed row number does the same
          // between rows.
          const std::string label = (c.text->empty() ? std::string("-") : *c.text) + "##" + c.id;
          if (button(label.c_str(), ImVec2(-1, 0))) start(c.kind, kp, r, c.alt, false);
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }

  if (shown("controls.assist") && g->assist_count > 0 && g->assist_names) {
    section(tr("Shortcut buttons"));
    // At most eight shortcut buttons are drawn, however many the host names. An entry without a
    // name is skipped but keeps its index, so the others still match their places in assist_pad.
    const int n = std::min<int>(g->assist_count, 8);
    for (int i = 0; i < n; ++i) {
      if (!g->assist_names[i]) continue;
      ImGui::PushID(1000 + i);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(tr(g->assist_names[i]));
      ImGui::SameLine(ImGui::GetContentRegionAvail().x * 0.52f);
      const std::string label = describe_pad_value(s->assist_pad[i]) + "##pv";
      // The press is acted on after script_mark, which has to follow its own item directly.
      const bool pressed = ImGui::Button(label.c_str(), ImVec2(240 * theme()->scale, 0));
      script_mark((std::string("assist:") + g->assist_names[i]).c_str());
      if (pressed) {
        capture = Capture{};
        capture.kind = Capture::Combo;
        // Here `row` is the number of the shortcut button. Other captures use it for a console
        // input, so read it together with `kind`.
        capture.row = i;
        capture.started = now;
      }
      beside_if_fits(button_width(tr("Clear")));
      if (button(tr("Clear"))) s->assist_pad[i] = 0;
      if (ImGui::IsItemHovered() && g->assist_keys && g->assist_keys[i] > 0)
        ImGui::SetTooltip("%s %s", tr("Keyboard:"), SDL_GetScancodeName(SDL_Scancode(g->assist_keys[i])));
      if (g->assist_defaults) {
        beside_if_fits(button_width(tr("Default")));
        if (button(tr("Default"))) s->assist_pad[i] = g->assist_defaults[i];
      }
      ImGui::PopID();
    }
  }
}

// ---- Mods ------------------------------------------------------------------------

namespace {

std::string lower(const char* s) {
  std::string out = s ? s : "";
  // The cast matters: tolower is undefined for negative values other than EOF, and bytes above 127
  // can be negative in a plain char. Work is byte by byte, so in the plain C locale just ASCII
  // letters change.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `query` must already be in lower case, as draw_mods passes it; the text is lowered here. "hud"
// finds "Wide HUD", and an empty query lets everything through.
bool matches(const std::string& query, const char* text) {
  return query.empty() || lower(text).find(query) != std::string::npos;
}

// Links come from mod data: only web addresses are handed to the system.
void link_buttons(const VantroCModLink* links, int count) {
  // The count comes with the data, so it is held to the size of the array. Zero or a negative
  // count draws nothing. As every button is followed by SameLine, the NewLine at the end is needed
  // to stop the next item from joining the row.
  for (int i = 0; i < std::min(count, int(VANTRO_MOD_LINKS_MAX)); ++i) {
    const VantroCModLink& l = links[i];
    ImGui::PushID(i);
    if (small_button(has_text(l.link_label) ? l.link_label : l.link_url)) open_web_link(l.link_url);
    ImGui::PopID();
    ImGui::SameLine();
  }
  if (count > 0) ImGui::NewLine();
}

void diagnostic_text(const VantroCModDiagnostic& d) {
  const Theme& t = *theme();
  const char* package = d.other_package;
  // A package that could not be read takes no part in anything: greyed,
  // with its reason.
  const bool unreadable = std::strcmp(d.kind, "package_unreadable") == 0;
  // Unreadable packages are dimmed whatever their severity. Of the rest, severity 2 gets the
  // colour for errors and other levels the one for warnings.
  ImGui::PushStyleColor(ImGuiCol_Text, unreadable ? t.text_dim : d.severity == 2 ? t.bad : t.warn);
  ImGui::TextWrapped("%s%s%s", package, package[0] ? ": " : "", d.message);
  ImGui::PopStyleColor();
  script_mark(d.message);
}

// A leading integer as the slider starts from it (blanks and a sign
// allowed); 0 when the text starts with no number.
int leading_int(const char* text) {
  // strtol reads as far as the digits go: "12px" gives 12 and "abc" gives 0. A number too large
  // for int ends at the nearest limit, so 9999999999 becomes 2147483647.
  const long v = std::strtol(text, nullptr, 10);
  return int(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// Finishes what open_install_dialog began. The path is swapped out under the lock, which also
// clears it, so a picked file is tried once; the installation runs after the lock is released.
void install_picked(App& a) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    path.swap(a.picked_mod_file);
  }
  if (path.empty()) return;
  std::string why;
  if (a.mods.install(path.c_str(), &why)) {
    // Shows the file name alone, cutting at the last slash of either kind: "mods/hud.zip" becomes
    // "hud.zip".
    a.status = std::string(tr("Installed ")) + path.substr(path.find_last_of("/\\") == std::string::npos
                                                               ? 0
                                                               : path.find_last_of("/\\") + 1);
    // In the running game a new package joins the plan at the next start.
    if (a.mode == 1) a.status += tr(" (applies after restart)");
    a.mods.refresh(a.experimental_shown());
  } else {
    a.status = std::string(tr("Mod not installed: ")) + why;
  }
}

// Takes over the folder chosen in feature_detail. The pick is moved out and reset under the lock
// so it is applied once, and it names its target by ids, because the catalogue may have been
// rebuilt while the dialog was open.
void apply_resource_pick(App& a) {
  App::ResourcePick pick;
  {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    pick = std::move(a.mods_picked_resource);
    a.mods_picked_resource = App::ResourcePick{};
  }
  if (!pick.pending) return;
  ModFeature* f = a.mods.find(pick.package.c_str(), pick.feature.c_str());
  if (!f) return;  // no longer listed: dropped
  // The loop walks a copy, so it does not depend on what set_resource does to the feature's own
  // list.
  const std::vector<VantroCModResource> resources = f->resources;
  for (const VantroCModResource& r : resources)
    if (pick.resource == r.id) a.mods.set_resource(*f, r, pick.path.c_str());
}

// An archive, or the manifest.toml of a package folder (its folder is
// installed).
void open_install_dialog(App& a) {
  const std::string patterns = a.mods.archive_patterns() + ";toml";
  pick_file(
      a, "Mod archive or package manifest", patterns.c_str(),
      [&a](const std::string& path) {
        std::lock_guard<std::mutex> lock(a.async_mutex);
        a.picked_mod_file = path;
      },
      false);
}


// `text` cut to fit `width` at `size` with an ellipsis after the last
// character that fits (whole UTF-8 sequences only); as it is when it fits.
// A font without the ellipsis glyph gets three dots, not its '?'.
std::string fitted(const char* text, float size, float width) {
  ImFont* font = ImGui::GetFont();
  auto wide = [&](const std::string& t) { return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.c_str()).x; };
  std::string t = text;
  // Text that fits is returned untouched, so feature_row can compare the result with the full name
  // to see whether it was cut.
  if (wide(t) <= width) return t;
  const std::string dots = font->FindGlyphNoFallback(0x2026) ? "\xE2\x80\xA6" : "...";
  // Each pass removes one whole character: first its continuation bytes, then the byte that leads
  // it. For a two-byte letter C3 A9 the inner loop drops A9 and the line after it drops C3. If
  // nothing fits, just the dots are returned.
  while (!t.empty() && wide(t + dots) > width) {
    while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
    if (!t.empty()) t.pop_back();
  }
  return t + dots;
}

// One line of the feature list, with the selectable part on the left and a hand-drawn switch on
// the right. `index` is the position in mods.features, the same number that mods_selected_feature
// holds and draw_mods uses for the detail pane.
void feature_row(App& a, int index, ModFeature& f) {
  const Theme& t = *theme();
  const float k = t.scale;  // the row's pixel sizes are at UI scale 1
  ImGui::PushID(index);
  const float avail = ImGui::GetContentRegionAvail().x;
  const float h = t.row_height;
  const ImVec2 sw(50 * k, 26 * k);                  // the switch at the row's right end
  // With 400 pixels at scale 1 the switch starts at 338 and ends at 388. The selectable part is
  // 330 wide, the text runs from 8 to 304, and the warning dot sits at 310 between text and
  // switch.
  const float sw_x = std::max(0.0f, avail - 62 * k);  // its left edge in the row
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // Focus selects as well as a click, so moving through the list with keys or a gamepad changes
  // the detail pane too.
  if (ImGui::Selectable("##f", a.mods_selected_feature == index, ImGuiSelectableFlags_AllowItemOverlap,
                        ImVec2(std::max(10.0f, sw_x - 8 * k), h)) ||
      ImGui::IsItemFocused())
    a.mods_selected_feature = index;
  // A name too long for the row ends in an ellipsis; the whole name shows
  // while the row is pointed at or has the focus (and in the detail pane).
  const bool pointed = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  // In a very narrow pane the 10 pixel minimum of the selectable part reaches under the switch;
  // this lets the switch still take the pointer there.
  ImGui::SetItemAllowOverlap();
  script_mark(f.info.name);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float room = std::max(10.0f, sw_x - 42 * k);
  const float size = ImGui::GetFontSize();
  const std::string name = fitted(f.info.name, size, room), package = fitted(f.info.package_name, size * 0.75f, room);
  if (pointed && (name != f.info.name || package != f.info.package_name))
    ImGui::SetTooltip("%s\n%s", f.info.name, f.info.package_name);
  dl->PushClipRect(top, ImVec2(top.x + std::max(10.0f, sw_x - 34 * k), top.y + h), true);
  dl->AddText(nullptr, size, ImVec2(top.x + 8 * k, top.y + h * 0.1f), ImGui::ColorConvertFloat4ToU32(t.text),
              name.c_str());
  dl->AddText(nullptr, size * 0.75f, ImVec2(top.x + 8 * k, top.y + h * 0.58f),
              ImGui::ColorConvertFloat4ToU32(t.text_dim), package.c_str());
  dl->PopClipRect();
  if (f.info.has_notice || !f.diagnostics.empty())
    dl->AddCircleFilled(ImVec2(top.x + sw_x - 28 * k, top.y + h / 2), 4 * k, ImGui::ColorConvertFloat4ToU32(t.warn));
  ImGui::SameLine(sw_x);
  ImGui::SetCursorScreenPos(ImVec2(top.x + sw_x, top.y + (h - sw.y) / 2));
  // Read before the click is handled and used for the drawing too, so a change made in this frame
  // shows in the next one.
  const bool on = f.info.enabled != 0;
  if (ImGui::InvisibleButton("##tog", sw)) a.mods.set_enabled(f, !on);
  script_mark((std::string("mod:") + f.info.name).c_str());
  const ImVec2 m = ImGui::GetItemRectMin();
  const float r = sw.y / 2;
  dl->AddRectFilled(m, ImVec2(m.x + sw.x, m.y + sw.y), ImGui::ColorConvertFloat4ToU32(on ? t.accent : t.surface_hi), r);
  // The knob sits half the switch's height from either end. At scale 1 its centre is 37 pixels in
  // when on and 13 when off, with a radius of 10.
  dl->AddCircleFilled(ImVec2(on ? m.x + sw.x - r : m.x + r, m.y + r), r - 3 * k, ImGui::ColorConvertFloat4ToU32(t.text));
  // The switch is centred in the row, so the cursor after it is not at the row's end. It is set
  // below the full row by hand, and the empty item makes the window count that height.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + h + ImGui::GetStyle().ItemSpacing.y));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
}

// Shows one feature in the right-hand pane, in the order of heading, state, options, files,
// problems and links. It does not refresh the catalogue, so `f` stays usable to the end.
void feature_detail(App& a, ModFeature& f) {
  const Theme& t = *theme();
  // The font scale belongs to the window and stays until changed, so it must go back to 1 after
  // the heading.
  ImGui::SetWindowFontScale(1.35f);
  ImGui::TextWrapped("%s", f.info.name);
  ImGui::SetWindowFontScale(1.0f);
  // Wrapped: a long package name would run past a narrow pane's edge.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s %s%s%s", f.info.package_name, f.info.package_version, f.info.group[0] ? " \xC2\xB7 " : "",
                     f.info.group);
  ImGui::PopStyleColor();
  if (f.info.channel == 1) chip(tr("Experimental"), t.warn);
  if (f.info.channel == 2) chip(tr("Developer"), t.bad);
  // Keys have the form package id, slash, feature id. The set marks features whose change waits
  // for a restart.
  if (a.mods.restart_keys.count(std::string(f.info.package_id) + "/" + f.info.id)) chip(tr("Applies after restart"), t.warn);
  if (f.info.description[0]) ImGui::TextWrapped("%s", f.info.description);
  if (f.info.notice[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_dim);
    ImGui::TextWrapped("%s", f.info.notice);
    ImGui::PopStyleColor();
  }
  if (!f.options.empty()) {
    section(tr("Options"));
    const std::vector<ModOption> options = f.options;  // set_option updates the catalogue's copies
    for (const ModOption& o : options) {
      ImGui::PushID(o.info.id);
      mod_option_row(a.mods, f, o);
      ImGui::PopID();
    }
  }
  if (a.shown("mods.resources") && !f.resources.empty()) {
    section(tr("Files"));
    for (const VantroCModResource& r : f.resources) {
      ImGui::PushID(r.id);
      ImGui::TextUnformatted(r.label[0] ? r.label : r.id);
      // Flags a file the mod needs but does not have; an optional one that is missing just shows
      // as not set.
      if (r.required && !r.present) {
        ImGui::SameLine();
        chip(tr("Required"), t.warn);
      }
      ImGui::PushStyleColor(ImGuiCol_Text, t.text_dim);
      ImGui::TextWrapped("%s", r.path[0] ? r.path : tr("Not set"));
      ImGui::PopStyleColor();
      if (a.mode == 0 && small_button(tr("Choose..."))) {
        // Holds ids as text, not references, because `f` and `r` may be gone when the player
        // closes the dialog. The leading `true` marks it as pending; the path is filled in by the
        // callback, and apply_resource_pick looks the feature up again.
        App::ResourcePick pick{true, f.info.package_id, f.info.id, r.id, ""};
        pick_folder(a, [&a, pick](const std::string& path) mutable {
          pick.path = path;
          std::lock_guard<std::mutex> lock(a.async_mutex);
          a.mods_picked_resource = pick;
        });
      }
      ImGui::PopID();
    }
  }
  if (a.shown("mods.diagnostics") && !f.diagnostics.empty()) {
    section(tr("Problems"));
    for (const VantroCModDiagnostic& d : f.diagnostics) diagnostic_text(d);
  }
  link_buttons(f.info.links, f.info.link_count);
  if (f.info.source_url[0]) {
    section(tr("Source"));
    ImGui::TextDisabled("%s", f.info.source_url);
  }
}

// Shows one package and edits its version and package-wide options. `p` is a reference into `v`,
// so once a refresh has rebuilt the views neither may be read; the version branch returns for that
// reason.
void package_detail(App& a, ModPackageView& v) {
  const Theme& t = *theme();
  const VantroCModPackage& p = v.info;
  ImGui::SetWindowFontScale(1.3f);
  ImGui::TextWrapped("%s", p.name);
  ImGui::SetWindowFontScale(1.0f);
  ImGui::TextDisabled("%s \xC2\xB7 %s \xC2\xB7 %s", p.id, p.author, p.license);
  if (p.description[0]) ImGui::TextWrapped("%s", p.description);
  if (p.notice[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, p.notice_ok ? t.text_dim : t.bad);
    ImGui::TextWrapped("%s", p.notice);
    ImGui::PopStyleColor();
  }
  link_buttons(p.links, p.link_count);
  // The single switch for a whole package is drawn just when it has no options and the catalogue
  // lists no features at all, since otherwise those carry the switches.
  if (p.option_count == 0 && a.mods.features.empty()) {
    int on = p.feature_enabled ? 1 : 0;
    if (row_toggle(tr("Enabled"), &on)) a.mods.set_package_enabled(v, on != 0);
  }
  for (ModOption& o : v.options) {
    ImGui::PushID(o.info.id);
    if (o.info.type == VANTRO_MOD_OPTION_CHOICE && !o.choices.empty()) {
      std::vector<const char*> labels;
      // A value that matches no choice shows the first one here. The record changes just on a
      // pick, so showing it writes nothing.
      int index = 0;
      for (size_t i = 0; i < o.choices.size(); ++i) {
        labels.push_back(o.choices[i].label);
        if (std::strcmp(o.choices[i].value, o.info.value) == 0) index = int(i);
      }
      if (row_combo(o.info.label, &index, labels.data(), int(labels.size())))
        a.mods.set_package_option(v, o, o.choices[size_t(index)].value);
    } else if (o.info.type == VANTRO_MOD_OPTION_BOOL) {
      int on = std::strcmp(o.info.value, "true") == 0;
      if (row_toggle(o.info.label, &on)) a.mods.set_package_option(v, o, on ? "true" : "false");
    }
    ImGui::PopID();
  }
  if (a.shown("mods.versions") && v.versions.size() > 1) {
    section(tr("Version"));
    for (const VantroCModVersion& ver : v.versions)
      if (radio_button(ver.version, ver.selected != 0) && !ver.selected && a.mods.select_version(p, ver.version)) {
        a.mods.refresh(a.experimental_shown());
        return;  // the views were rebuilt
      }
  }
  if (!p.removable) {
    if (a.shown("mods.install"))
      ImGui::TextDisabled("%s", tr("Bundled mods, and mods with features turned on, cannot be removed."));
    return;
  }
  if (a.shown("mods.install")) {
    section(tr("Package"));
    if (button(tr("Remove this mod"))) {
      // A copy, because `p` belongs to the view while the package's name is still wanted after the
      // removal.
      const VantroCModPackage copy = p;
      std::string why;
      if (a.mods.remove(copy, &why)) {
        a.status = std::string(tr("Removed ")) + copy.name;
        // Cleared before the refresh: once the list is shorter, the old index could point at
        // another package. Nothing after the refresh reads `v` or `p`.
        a.mods_selected_package = -1;
        a.mods.refresh(a.experimental_shown());
      } else {
        a.status = why;
      }
    }
  }
}

}  // namespace

// Draws one option by its type and hands a changed value to the catalogue as text. Both the
// Graphics screen and the feature pane use it and push the option's id around the call, which
// keeps equal labels apart. The option is greyed while its feature is off.
void mod_option_row(ModCatalog& catalog, ModFeature& feature, const ModOption& option) {
  const VantroCModOption& o = option.info;
  const char* help = o.description[0] ? o.description : nullptr;
  ImGui::BeginDisabled(o.disabled || !feature.info.enabled);
  if (o.type == VANTRO_MOD_OPTION_BOOL) {
    int on = std::strcmp(o.value, "true") == 0;
    if (row_toggle(o.label, &on, help)) catalog.set_option(feature, option, on ? "true" : "false");
  } else if (o.type == VANTRO_MOD_OPTION_CHOICE && !option.choices.empty()) {
    std::vector<const char*> labels;
    int index = -1;
    for (size_t i = 0; i < option.choices.size(); ++i) {
      const VantroCModChoice& c = option.choices[i];
      // A choice without a label is shown by its value. The labels point into option.choices,
      // which must stay in place while the list is drawn.
      labels.push_back(c.label[0] ? c.label : c.value);
      if (std::strcmp(c.value, o.value) == 0) index = int(i);
    }
    // A value that matches no choice shows no entry (row_combo shows the
    // first for an index out of range, so the preview is drawn here).
    ImGui::PushID(o.label);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    if (help) {
      ImGui::SameLine();
      help_marker(help);
    }
    ImGui::SameLine(ImGui::GetContentRegionAvail().x * 0.45f);
    ImGui::SetNextItemWidth(-1);
    if (begin_combo("##choice", index >= 0 ? labels[size_t(index)] : "")) {
      for (size_t i = 0; i < labels.size(); ++i)
        if (selectable(labels[i], int(i) == index)) catalog.set_option(feature, option, option.choices[i].value);
      end_combo();
    }
    script_mark(o.label);
    ImGui::PopID();
  } else if (o.type == VANTRO_MOD_OPTION_INT) {
    int v = leading_int(o.value);
    // The option is kept as text, so the slider works on a parsed number and the result is turned
    // back into digits. An option holding "12px" starts at 12 and is stored as plain digits once
    // moved.
    if (row_slider(o.label, &v, int(int32_t(o.min)), int(int32_t(o.max)), "%d", help))
      catalog.set_option(feature, option, std::to_string(v).c_str());
  } else {
    // Other types are shown as read-only text. A choice option that comes without choices ends up
    // here too.
    row_text(o.label, o.value, theme()->text_dim);
  }
  ImGui::EndDisabled();
}

// Draws the toolbar first, then applies finished dialogs, then draws the list and the detail pane.
// Work that rebuilds the catalogue comes before the lists or as the last use of a reference taken
// from it; keep to that order when adding buttons.
void App::draw_mods() {
  const Theme& t = *theme();
  screen_title(tr("Mods"), mode == 1 ? tr("Changes are saved now. Options a mod can change on a running game apply at "
                                          "once; the rest apply on the next start.")
                                     : tr("Features from the bundled and installed mod packages. Changes apply when "
                                          "you press Play."));
  VantroCModProvider* p = mods.provider;
  if (!p || !p->feature_count || !p->feature_get) {
    ImGui::TextDisabled("%s", tr("This build has no mod support."));
    script_mark("This build has no mod support.");
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, t.warn);
  ImGui::TextWrapped("%s", tr("Changing mods will probably break your existing save states. Don't change mods if you "
                              "want to keep using previous save states."));
  ImGui::PopStyleColor();
  script_mark("mods:savestate_warning");
  ImGui::SetNextItemWidth(std::min(240 * t.scale, ImGui::GetContentRegionAvail().x));
  ImGui::InputTextWithHint("##search", tr("Search mods"), mods_search, sizeof mods_search);
  script_mark("Search mods");
  // Installs from the in-game menu too: this title boots straight into the
  // game, so a player may never see the launcher's own window.
  if (shown("mods.install") && p->install) {
    beside_if_fits(button_width(tr("Install mod...")));
    if (button(tr("Install mod..."))) open_install_dialog(*this);
  }
  // Switching between features and packages is possible in mode 0 alone. The button shows the view
  // it leads to, not the current one.
  if (mode == 0) {
    if (shown("mods.versions")) {
      const char* view = mods_packages_view ? tr("Features") : tr("Packages");
      beside_if_fits(button_width(view));
      if (button(view)) {
        mods_packages_view = !mods_packages_view;
        mods.refresh(experimental_shown());
      }
    }
  }
  beside_if_fits(button_width(tr("Turn all off")));
  if (button(tr("Turn all off"))) ImGui::OpenPopup("disable_all");
  // Shows what the title keeps hidden (a title that shows the capability
  // lists them always): features still being tried out and our own
  // developer samples, whose descriptions say what each shows.
  if (!shown("mods.experimental")) {
    beside_if_fits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                   ImGui::CalcTextSize(tr("Experimental"), nullptr, true).x);
    bool experimental = experimental_mods != 0;
    if (ImGui::Checkbox(tr("Experimental"), &experimental)) {
      // The new setting is in place before the refresh and holds for this session even when it
      // cannot be saved; the player then learns of it through the status text.
      experimental_mods = experimental ? 1 : 0;
      if (!save_experimental_mods(experimental_mods_path(), experimental))
        status = tr("Could not save the Experimental switch");
      mods.refresh(experimental_shown());
    }
    script_mark("Experimental");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr("List experimental mods and developer samples. Experimental features that are on "
                                 "stay listed either way."));
  }
  // The popup has to begin at the same id level where OpenPopup was called above; placed inside a
  // child window or a pushed id it would not be found.
  if (ImGui::BeginPopupModal("disable_all", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::TextUnformatted(tr("Turn every mod feature off?"));
    if (button(tr("Turn off"))) {
      // disable_all returns how many features it turned off, and that number leads the status
      // text.
      status = std::to_string(mods.disable_all()) + " " + tr("features turned off");
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button(tr("Cancel"))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // Applied before the lists are drawn, since an installation refreshes the catalogue and would
  // make references taken from it below stale.
  apply_resource_pick(*this);
  install_picked(*this);
  if (shown("mods.diagnostics"))
    for (const VantroCModDiagnostic& d : mods.diagnostics) diagnostic_text(d);

  // Lowered once for the whole list, as matches() expects.
  const std::string query = lower(mods_search);
  const float half = ImGui::GetContentRegionAvail().x / 2;
  // Lets movement by keys or gamepad pass between the list and the rest of the screen as if they
  // were one window.
  const ImGuiWindowFlags flat = ImGuiWindowFlags_NavFlattened;
  if (!mods_packages_view) {
    ImGui::BeginChild("##modlist", ImVec2(half, 0), false, flat | ImGuiWindowFlags_AlwaysUseWindowPadding);
    for (const ModGroup& group : mods.groups) {
      // The heading waits for the first row that passes the filters, so a group with no match
      // leaves no empty heading.
      bool heading = false;
      for (int i : group.feature_indices) {
        if (i < 0 || i >= int(mods.features.size())) continue;
        ModFeature& f = mods.features[size_t(i)];
        if (!matches(query, f.info.name) && !matches(query, f.info.package_name)) continue;
        // A hidden experimental feature leaves no heading of its own behind.
        if (f.info.channel == 1 && !experimental_shown() && !f.info.enabled) continue;
        if (!heading) section(group.name.c_str());
        heading = true;
        feature_row(*this, i, f);
      }
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##moddetail", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    // Selects the first feature when none is chosen yet. The selection is an index into the full
    // list, so a search that hides the row does not change what the detail pane shows.
    if (mods_selected_feature < 0 && !mods.features.empty()) mods_selected_feature = 0;
    // Checked on each draw because a refresh can leave fewer features than the stored index
    // expects.
    if (mods_selected_feature >= 0 && mods_selected_feature < int(mods.features.size()))
      feature_detail(*this, mods.features[size_t(mods_selected_feature)]);
    ImGui::EndChild();
  } else {
    ImGui::BeginChild("##pkglist", ImVec2(half, 0), false, flat | ImGuiWindowFlags_AlwaysUseWindowPadding);
    for (size_t i = 0; i < mods.views.size(); ++i) {
      const VantroCModPackage& pk = mods.views[i].info;
      // Packages can be found by name or by id, while the feature list searches the feature's name
      // and its package's name.
      if (!matches(query, pk.name) && !matches(query, pk.id)) continue;
      char label[300];
      std::snprintf(label, sizeof label, "%s  %s", pk.name, pk.version);
      // The position serves as id, so two entries with the same name and version stay separate. A
      // label longer than 299 bytes is cut by snprintf, which affects just the display.
      ImGui::PushID(int(i));
      if (selectable(label, int(i) == mods_selected_package, 0, ImVec2(0, t.row_height)))
        mods_selected_package = int(i);
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##pkgdetail", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    // package_detail may rebuild the views, so the reference passed here is not used again
    // afterwards.
    if (mods_selected_package >= 0 && mods_selected_package < int(mods.views.size()))
      package_detail(*this, mods.views[size_t(mods_selected_package)]);
    ImGui::EndChild();
  }
}

}  // namespace kxl
