// The Play screen (title hero, disc card, three summary tiles), the About
// screen (credits, version, the build-tools update check) and the binding
// capture dialog.
#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/kxl_app.h"
#include "launcher/kxl_binds.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_quality.h"
#include "launcher/kxl_screen_play.h"
#include "launcher/kxl_script.h"
#include "launcher/kxl_skin.h"
#include "launcher/kxl_theme.h"
#include "launcher/kxl_tr.h"
#include "launcher/kxl_ui_gpu.h"
#include "launcher/kxl_widgets.h"
#include "platform/plat_thread.h"

namespace kxl {
namespace {

// Redraws the title hero, disc card and tiles, the About page and the rebinding dialog each frame
// from the state held in App. The tile texts and the hero's height are worked out by helpers that
// draw nothing. Pressing a tile or the disc button just sets `screen`. The update check runs on a
// worker: updates_body fills the updates fields under async_mutex and then stores 2 in
// updates_state, which draw_about tests before it copies them. The rebinding dialog follows
// `capture`, opening while a capture is set and closing once its kind is None.
constexpr const char* kSeparator = " \xC2\xB7 ";

void open_url(const char* url) {
  if (SDL_OpenURL(url) != 0) std::fprintf(stderr, "kxl: cannot open %s: %s\n", url, SDL_GetError());
}

ImU32 u32(const Color& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }
Color colour_of(const ImVec4& v) { return Color{v.x, v.y, v.z, v.w}; }

// Runs on the worker that draw_about starts, with the App as `arg`. The host fills two local
// buffers without the lock, so drawing is not held up while the check runs.
void updates_body(void* arg) {
  App& a = *static_cast<App*>(arg);
  char current[64] = {}, latest[64] = {};
  const int available = a.game->check_updates(current, sizeof current, latest, sizeof latest);
  // The last byte is forced to zero, so a host that fills a whole buffer still leaves a text that
  // ends, of at most 63 bytes.
  current[63] = latest[63] = 0;
  {
    std::lock_guard<std::mutex> lock(a.async_mutex);
    a.updates_available = available;
    a.updates_current = current;
    a.updates_latest = latest;
  }
  // Stored after the results are in place: a frame that sees 2 finds the texts already written.
  // Setting it earlier would let draw_about show the old ones.
  a.updates_state.store(2);
}

// Text in `font` at `px` pixels at the cursor, taking its room.
void sized_text(ImFont* font, float px, const ImVec4& colour, const char* text) {
  if (!font) font = ImGui::GetFont();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // FLT_MAX and a wrap width of 0 measure the text unwrapped, so a long text makes a wide item.
  // AddText draws without moving the cursor; the Dummy below takes that room in the layout.
  const ImVec2 size = font->CalcTextSizeA(px, FLT_MAX, 0.0f, text);
  ImGui::GetWindowDrawList()->AddText(font, px, at, ImGui::GetColorU32(colour), text);
  ImGui::Dummy(size);
}

// A panel as tall as what it holds: drawn behind its contents once they are
// laid out.
struct Card {
  ImDrawList* list;
  ImVec2 start;
  float width;
  float pad;
};

// Contents go to channel 1 while channel 0 stays free for the background, whose height is not
// known yet. Dear ImGui does not allow nested splits of one draw list, so a card cannot hold
// another card. The result must be handed to card_end in the same window.
Card card_begin(float width) {
  Card c{ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), width, ImGui::GetStyle().WindowPadding.x};
  c.list->ChannelsSplit(2);
  c.list->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(c.start.x + c.pad, c.start.y + c.pad));
  ImGui::BeginGroup();
  // The wrap position is in window coordinates, hence GetCursorPosX and not the screen position
  // used above. With a width of 400 and a pad of 16 the text wraps 368 pixels from its left edge.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * c.pad);
  return c;
}

void card_end(const Card& c) {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // EndGroup turns the contents into the last item, so its rectangle gives their bottom edge. Read
  // it before another item is submitted.
  const float bottom = ImGui::GetItemRectMax().y + c.pad;
  c.list->ChannelsSetCurrent(0);
  c.list->AddRectFilled(c.start, ImVec2(c.start.x + c.width, bottom), ImGui::GetColorU32(theme()->surface),
                        ImGui::GetStyle().ChildRounding);
  c.list->ChannelsMerge();
  // Going back to the start and adding one Dummy of the card's full size makes the layout count
  // the padding too, which the group alone leaves out.
  ImGui::SetCursorScreenPos(c.start);
  ImGui::Dummy(ImVec2(c.width, bottom - c.start.y));
}

}  // namespace

float hero_height(float avail_height) {
  Skin& sk = skin();
  if (sk.loaded) {
    // A height set for the current screen wins over the general one. A metric of 300 at a skin
    // scale of 1.5 gives 450 pixels.
    const std::string per_screen = std::string("hero_height@") + sk.screen;
    return sk.model.metric(per_screen, sk.model.metric("hero_height", 300)) * sk.scale();
  }
  // The floor holds for rooms up to about 478 pixels: 400 would give 184 and becomes 220, while
  // 1000 gives 460.
  return std::max(220.0f, 0.46f * avail_height);
}

std::string preset_tile_value(const App& a) {
  // Presets count as offered through either App's quality part, which needs both `apply` and
  // `offered`, or the game info. Without a settings record there is no preset to name, hence the
  // test on `settings` first.
  if (a.settings && ((a.quality.apply && a.quality.offered) || (a.game && a.game->quality_offered)))
    return quality_name(a.settings->preset);
  return "Off";
}

std::string controls_tile_value(App& a) {
  const TitleLayer* t = a.title;
  std::string scheme = "Classic";
  // Each missing piece, and a feature that is turned off, ends in "Classic", whatever value the
  // option still holds.
  if (!t || !t->scheme_package || !t->scheme_feature || !t->scheme_option) return scheme;
  const ModFeature* f = a.mods.find(t->scheme_package, t->scheme_feature);
  if (!f || !f->info.enabled) return scheme;
  // The last option of that id decides, as the catalogue lists them.
  for (const ModOption& o : f->options)
    if (std::strcmp(o.info.id, t->scheme_option) == 0)
      scheme = t->scheme_modern && std::strcmp(o.info.value, t->scheme_modern) == 0 ? "Modern" : "Classic";
  return scheme;
}

std::string mods_tile_value(const App& a) {
  const VantroCModProvider* p = a.game ? a.game->mods : nullptr;
  if (!p || !p->feature_count || !p->feature_get) return "Unavailable";
  int on = 0;
  // Counts over the catalogue as App holds it now: 3 enabled among 12 features reads "3 of 12 on".
  for (const ModFeature& f : a.mods.features) on += f.info.enabled != 0;
  char text[64];
  std::snprintf(text, sizeof text, "%d of %d on", on, int(a.mods.features.size()));
  return text;
}

std::string sdl_version_text() {
  SDL_version v;
  SDL_GetVersion(&v);
  char text[32];
  std::snprintf(text, sizeof text, "SDL %d.%d.%d", v.major, v.minor, v.patch);
  return text;
}

void App::draw_home() {
  Skin& sk = skin();
  const Theme& t = *theme();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = hero_height(ImGui::GetContentRegionAvail().y);
  ImDrawList* list = ImGui::GetWindowDrawList();

  list->PushClipRect(p, ImVec2(p.x + w, p.y + h), true);
  // A skin can turn off the art and its fade together by setting hero_art to 0. Without a skin
  // both are drawn.
  if (!(sk.loaded && sk.model.metric("hero_art", 1) == 0)) {
    if (title && title->draw_hero) title->draw_hero(list, p.x, p.y, p.x + w, p.y + h, now);
    const ImU32 fade = u32(sk.color("hero_fade", colour_of(t.bg)));
    // The same colour with no alpha, so the gradient changes in opacity and not in tint. At a
    // height of 300 it runs from 135 down to 300.
    const ImU32 clear = fade & ~IM_COL32_A_MASK;
    list->AddRectFilledMultiColor(ImVec2(p.x, p.y + 0.45f * h), ImVec2(p.x + w, p.y + h), clear, clear, fade, fade);
  }
  list->PopClipRect();
  // The hero as one item, so scripts can find it.
  ImGui::Dummy(ImVec2(w, h));
  script_mark("hero");

  const std::string name = title && title->name ? title->name : "";
  const std::string heading = sk.loaded ? sk.model.label("home.title", name) : name;
  const std::string base = title && title->tagline ? title->tagline : "";
  // "\x01" serves as a default no real label is expected to equal: getting it back means the skin
  // gives no tagline of its own. A skin's own tagline is then left without the system name.
  const bool skin_tagline = sk.loaded && sk.model.label("home.tagline", "\x01") != "\x01";
  std::string tagline = sk.loaded ? sk.model.label("home.tagline", base) : base;
  if (game && game->system_name && *game->system_name && !skin_tagline &&
      tagline.find(game->system_name) == std::string::npos)
    tagline = std::string(game->system_name) + kSeparator + tagline;

  if (sk.loaded) {
    // Both texts are placed upwards from the hero's bottom by their measured heights. With h 300,
    // th 40 and gh 16, the heading starts at 220 and the tagline at 266, so a larger skin font
    // moves them up instead of out of the hero.
    const float th = sk.text_size("display", heading).y, gh = sk.text_size("label", tagline).y;
    sk.text(list, "display", ImVec2(p.x + 28, p.y + h - th - gh - 24), heading);
    sk.text(list, "label", ImVec2(p.x + 30, p.y + h - gh - 18), tagline);
  } else {
    list->AddText(t.heading_font, 2.3f * t.font_px, ImVec2(p.x + 28, p.y + h - 100), ImGui::GetColorU32(t.text),
                  heading.c_str());
    list->AddText(ImVec2(p.x + 30, p.y + h - 40), ImGui::GetColorU32(t.text_dim), tagline.c_str());
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + h + 18));

  // Stands in when there are no discs. It must outlive `disc`, which may refer to it.
  const DiscSlot empty_slot;
  const DiscSlot& disc = discs.empty() ? empty_slot : discs[0];
  const Card card = card_begin(w);
  if (game && game->home_art && *game->home_art && sk.loaded) {
    // A path that does not start with '/' is taken from the program's folder.
    const std::string art = game->home_art[0] == '/' ? game->home_art : join_path(exe_dir, game->home_art);
    int32_t iw = 0, ih = 0;
    // The art is drawn 64 pixels high with its proportions kept: 256 by 128 becomes 128 by 64. The
    // test on ih also guards the division.
    if (const uint32_t tex = sk.texture(art, &iw, &ih, true); tex && ih > 0) {
      ImGui::Image(ui_gpu().texture(tex), ImVec2(float(iw) * 64.0f / float(ih), 64));
      ImGui::SameLine();
    }
  }
  ImGui::BeginGroup();
  sized_text(t.heading_font, ImGui::GetFontSize(), t.text, tr("Disc"));
  ImGui::SameLine();
  // The order matters: an empty path, a missing file and an unverified disc are ruled out first,
  // so `verify` is read just for a disc that has been verified.
  if (disc.path.empty()) {
    chip("Not set up", t.warn);
  } else if (disc.missing) {
    // Not a verdict on a dump: there is nothing there to judge.
    chip("File not found", t.warn);
  } else if (!disc.verified) {
    chip("Unverified", t.text_dim);
  } else {
    switch (disc.verify.level) {
      case 1: chip("Verified", t.ok); break;
      case 2: chip("Plays, with warnings", t.warn); break;
      case 3: chip("Bad dump", t.bad); break;
      default: chip("Unknown", t.text_dim); break;
    }
    if (disc.verify.serial[0]) {
      ImGui::SameLine();
      // strnlen stops at the field's size, so a serial that fills it with no closing zero is still
      // read within bounds.
      const std::string serial(disc.verify.serial, strnlen(disc.verify.serial, sizeof disc.verify.serial));
      chip(serial.c_str(), t.accent2);
    }
  }
  ImGui::TextColored(t.text_dim, "%s",
                     disc.path.empty() ? "Choose your KX disc image (.cue/.bin/.chd) to play." : disc.path.c_str());
  if (shown("disc.setup") && button(tr("Change disc"))) screen = Screen::DiscSetup;
  ImGui::EndGroup();
  card_end(card);

  ImGui::Dummy(ImVec2(0, 8));
  // Sizes are given for a 17 pixel font. At 34 pixels k is 2 and a tile is 192 pixels high.
  const float k = ImGui::GetFontSize() / 17.0f;
  const float tile_w = (w - 24) / 3, tile_h = 96 * k;

  const std::string preset = preset_tile_value(*this);
  const std::string scheme = controls_tile_value(*this);
  const std::string mods_value = mods_tile_value(*this);

  struct Tile {
    const char* id;
    const char* caption;
    // A reference, so the three value strings must be locals that outlive the table, as they are
    // above.
    const std::string& value;
    Screen to;
  };
  const Tile tiles[] = {
      {"q", "GRAPHICS PRESET", preset, Screen::Graphics},
      {"c", "CONTROLS", scheme, Screen::Controls},
      {"m", "MODS", mods_value, Screen::Mods},
  };
  for (int i = 0; i < 3; ++i) {
    if (i) ImGui::SameLine();
    // The buttons share the label "##tile"; the pushed id is what keeps them apart for Dear ImGui.
    ImGui::PushID(tiles[i].id);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Button("##tile", ImVec2(tile_w, tile_h))) screen = tiles[i].to;
    script_mark(tiles[i].caption);  // scripts find a tile by its caption
    const float fs = ImGui::GetFontSize();
    list->AddText(t.body_font, 0.8f * fs, ImVec2(at.x + 18 * k, at.y + 16 * k), ImGui::GetColorU32(t.text_dim),
                  tiles[i].caption);
    list->AddText(t.heading_font, 1.25f * fs, ImVec2(at.x + 18 * k, at.y + 44 * k), ImGui::GetColorU32(t.text),
                  tiles[i].value.c_str());
    ImGui::PopID();
  }
}

void App::draw_about() {
  const Theme& t = *theme();
  screen_title("About");
  if (title && title->about) {
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_dim);
    ImGui::TextWrapped("%s", title->about);
    ImGui::PopStyleColor();
  }
  section("Credits and notices");
  for (int32_t i = 0; title && i < title->notice_count; ++i) {
    const TitleNotice& n = title->notices[i];
    ImGui::PushID(i);
    const Card card = card_begin(ImGui::GetContentRegionAvail().x);
    sized_text(t.heading_font, ImGui::GetFontSize(), t.text, n.title ? n.title : "");
    ImGui::TextWrapped("%s", n.text ? n.text : "");
    if (n.link && *n.link) {
      ImGui::PushStyleColor(ImGuiCol_Text, t.accent2);
      if (selectable(n.link, false, 0, ImGui::CalcTextSize(n.link)) ) open_web_link(n.link);
      ImGui::PopStyleColor();
    }
    card_end(card);
    ImGui::PopID();
  }
  if (game && game->credits && *game->credits) {
    section("Game credits");
    ImGui::TextWrapped("%s", game->credits);
  }
  if (shown("about.version")) {
    section(tr("Version"));
    ImGui::TextDisabled("vantro %s%sDear ImGui %s%s%s", "0.1.0", kSeparator, ImGui::GetVersion(), kSeparator,
                        sdl_version_text().c_str());
    if (game && game->title) ImGui::TextDisabled("%s %s", game->title, game->subtitle ? game->subtitle : "");
  }
  if (shown("about.updates") && game && game->check_updates) {
    section(tr("Updates"));
    // The host's check may start processes: ask once per visit, on a worker.
    if (updates_state.load() == 0) {
      // Set before the worker starts. Done afterwards, it could overwrite the worker's 2 and leave
      // the page waiting.
      updates_state = 1;
      // A handle left from an earlier check is joined before it is replaced. If no new worker
      // starts, the state goes to 2 at once so the page does not wait for one.
      if (updates_thread) plat_thread_join(updates_thread);
      updates_thread = plat_thread_start("kxl-updates", 0, updates_body, this);
      if (!updates_thread) updates_state = 2;
    }
    if (updates_state.load() == 2) {
      std::string current, latest;
      int available;
      {
        // The results are copied under the lock and drawn after it is released.
        std::lock_guard<std::mutex> lock(async_mutex);
        current = updates_current;
        latest = updates_latest;
        available = updates_available;
      }
      if (available) {
        ImGui::Text("%s %s -> %s", tr("Build tools update available:"), current.c_str(), latest.c_str());
        if (game->job_toolchain && button(tr("Update build tools"))) start_job(VANTRO_JOB_TOOLCHAIN);
      } else {
        ImGui::TextDisabled("%s %s", tr("Build tools are current"), current.c_str());
      }
    } else {
      ImGui::TextDisabled("%s", tr("Checking for updates..."));
    }
    if (game->tools_note)
      if (const char* note = game->tools_note(); note && *note) ImGui::TextWrapped("%s", note);
  }
  if (shown("about.logs")) {
    section(tr("Logs"));
    if (button(tr("Open the game folder"))) open_url(("file://" + exe_dir).c_str());
  }
}

void App::draw_capture_modal() {
  const Theme& t = *theme();
  // IsPopupOpen keeps the popup from being opened anew on each frame of the same capture.
  if (capture.kind != Capture::None && !ImGui::IsPopupOpen("Rebind")) ImGui::OpenPopup("Rebind");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Rebind", nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  // The popup closes itself here because CloseCurrentPopup acts on the popup being drawn. Code
  // that ends a capture just has to set its kind to None.
  if (capture.kind == Capture::None) {
    ImGui::CloseCurrentPopup();
  } else {
    const char* prompt = capture.kind == Capture::Key     ? "Press a key"
                         : capture.kind == Capture::Combo ? "Hold a button or combo, then release"
                                                          : "Press a button or move a stick";
    sized_text(t.heading_font, 1.2f * t.font_px, t.text, prompt);
    script_mark(prompt);  // scripts see which capture is waiting
    // For a Combo capture `row` is the index of a shortcut button, not of a console input, so no
    // input label is looked up for it.
    if ((capture.kind == Capture::Key || capture.kind == Capture::Pad) && capture.row >= 0 &&
        capture.row < kPsxInputCount) {
      ImGui::TextUnformatted(kPsxInputs[capture.row].label);
      script_mark(kPsxInputs[capture.row].label);
    }
    ImGui::TextDisabled("%s", tr("Esc cancels. Backspace clears a key."));
    const double phase = now - capture.started;
    // The fraction alone is shown: 2.3 gives a bar at 0.3, so it fills and starts over while the
    // capture waits.
    ImGui::ProgressBar(float(phase - std::floor(phase)), ImVec2(360, 6), "");
  }
  ImGui::EndPopup();
}

}  // namespace kxl
