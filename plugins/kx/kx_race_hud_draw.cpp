// The race HUD's drawing (see kx_race_hud_draw.h): the host's HUD callback,
// which owns an ImGui context of its own with the OpenGL3 backend, gives the
// car effects their draw list and draws the one- or two-player HUD over the
// game at output resolution, reading everything from guest RAM. Positions
// are in a 1280 x 720 design space scaled by the output height (g_s). What
// it drew is published for the stock-HUD suppression, which therefore
// follows one frame behind and falls back to the stock HUD by itself.
#include "plugins/kx/kx_race_hud_draw.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/psx_mod_plugin.h"
#include "platform/plat_imgui_lock.h"
#include "platform/plat_paths.h"
#include "plugins/kx/kx_car_effects.h"
#include "plugins/kx/kx_game.h"
#include "plugins/kx/kx_race_hud.h"

namespace {

// Each name serves twice: as the outline's file name under assets/kx_hud and, in capitals with
// underscores turned to spaces, as the map's title. An outline that does not load is skipped, so
// positions in s_maps need not match positions here.
const char* const k_tracks[] = {"copper_vale", "mistral_bay", "granite_loop",  "cinder_pass",
                                "tidewater",   "quarry_run",  "silver_fen",    "lantern_ridge"};

// Guest RAM addresses, except kSeatStride, which is the bytes between two car records: seat 1
// starts at 0x800ac0b0 + 800 = 0x800ac3d0.
enum : uint32_t {
  kPlayer1 = 0x800ac0b0,
  kSeatStride = 800,
  kLaps = 0x800f3be0,
  kRecord = 0x800f4e24,
  kLapTimes = 0x800f4e30,
  kCentreLine = 0x800ac05c,
  kCentreCount = 0x800ac084,
  kSplitTimer = 0x8010c244,
  kSectionIndex = 0x8010c234,
  kSectionChecked = 0x8010c25c,
  kSectionTimes = 0x8010c250,
  kSectionRef = 0x8010c23c,
  kRaceMode = 0x800ff860,
  kSplitsBlocked = 0x800f4ef4,
};

// ImGui's packed order is alpha, blue, green, red from the top byte down, so kGold 0xff20b0ff is
// opaque with red ff, green b0, blue 20.
constexpr ImU32 kPanelFill = 0x8c120c08, kPanelLine = 0x23ffffff, kLabel = 0xb7ffffff, kWhite = 0xffffffff,
                kDim = 0x7fffffff, kGold = 0xff20b0ff, kRed = 0xff303bff, kInk = 0xff16100b;
// Radians, growing clockwise on screen because y points down: the dial starts at 135 degrees
// (lower left) and sweeps 270 degrees over the top to the lower right.
constexpr float kArc0 = 2.3561925f, kArcSpan = 4.712385f;

// Drawing state.
ImGuiContext* s_ctx = nullptr;
bool s_backend_ready = false;
bool s_font_done = false;
std::vector<KXTrackMap> s_maps;
// Index into s_maps of the outline to draw, or -1 for none.
int s_map_index = -1;
// Slot in s_maps that holds the outline built from guest RAM, or -1 until one is built; later
// races overwrite that slot.
int s_live_slot = -1;
uint32_t s_last_handler = 0;
int s_recheck = 0;
// True while the outline choice stands. Clearing it makes the next kx_hud_choose_outline call
// choose again and also reset the banner state.
bool s_decided = false;
int s_last_lap = 0;
// Values of the guest counter read in banners() at which each banner began; -1 means not running.
int64_t s_final_start = -1, s_best_start = -1, s_wrong_start = -1;
bool g_maps_loaded = false;
// Output pixels per design unit. hud_draw sets it for each frame it draws, and draw_hud_2p lowers
// it for the time of its own drawing.
float g_s = 1.0f;
int g_width = 1;
// When set, text() records each string it draws. The vector belongs to the caller and must outlive
// its use here.
std::vector<KXHudText>* s_text_log = nullptr;
std::string s_assets_dir;
bool s_assets_dir_set = false;

int16_t half(uint32_t a) { return int16_t(psx_mod_read_half(a)); }
int32_t word(uint32_t a) { return int32_t(psx_mod_read_word(a)); }

enum Anchor { kLeft, kCentre, kRight };
// Pins the 1280-wide design to an edge or the middle of the output, whatever its aspect. At 2560 x
// 1080 g_s is 1.5: left 28 lands at 42, centre 640 at 1280, and right 1252 at 2560 - 1920 + 1878 =
// 2518, again 42 from its edge.
float ax(Anchor a, float x) {
  const float w = float(g_width);
  return a == kLeft ? x * g_s : a == kCentre ? w * 0.5f - 640.0f * g_s + x * g_s : w - 1280.0f * g_s + x * g_s;
}
// m is added in output pixels after scaling; the two-player layout uses it to move a panel into
// the lower half.
ImVec2 at(Anchor a, float x, float y, float m = 0) { return ImVec2(ax(a, x), y * g_s + m); }

float small() { return 15 * g_s; }
float medium() { return 21 * g_s; }
float large() { return 46 * g_s; }

// Replaces whatever alpha the colour carried, so callers may pass it with or without a top byte.
// The clamp keeps an out-of-range alpha from spilling into other bits.
ImU32 with_alpha(ImU32 rgb, float alpha255) {
  const int a = std::max(0, std::min(255, int(alpha255)));
  return (rgb & 0x00FFFFFFu) | (ImU32(a) << 24);
}

// p.y is the top of the text; align is the share of its width that lies left of p.x: 0 starts
// there, 0.5 centres, 1 ends there. The log gets the position after alignment.
void text(ImDrawList* list, float size, ImVec2 p, ImU32 colour, const char* s, float align) {
  ImFont* font = ImGui::GetFont();
  const float w = font->CalcTextSizeA(size, FLT_MAX, 0, s).x;
  const ImVec2 pos(p.x - w * align, p.y);
  list->AddText(font, size, pos, colour, s);
  if (s_text_log) s_text_log->push_back({s, pos.x, pos.y, size, colour});
}

void panel(ImDrawList* list, ImVec2 a, ImVec2 b, float radius) {
  list->AddRectFilled(a, b, kPanelFill, radius * g_s);
  list->AddRect(a, b, kPanelLine, radius * g_s, 0, 1 * g_s);
}

void arc(ImDrawList* list, ImVec2 c, float radius, float a0, float a1, int segments, ImU32 colour, float thick) {
  list->PathArcTo(c, radius * g_s, a0, a1, segments);
  list->PathStroke(colour, 0, thick * g_s);  // open
}

void draw_banner(ImDrawList* list, const char* s, ImU32 outline, ImU32 colour, float c) {
  const float w = ImGui::GetFont()->CalcTextSizeA(large(), FLT_MAX, 0, s).x;
  // Half the width in design units: the pixel width is divided by g_s because at() multiplies by
  // it again. At g_s 1 a 400-pixel text gives 226; short texts stop at 170.
  const float h = std::max(w / g_s / 2 + 26, 170.0f);
  list->AddRectFilled(at(kCentre, 640 - h, 250), at(kCentre, 640 + h, 302), with_alpha(0x120c08, 0.62f * c * 255),
                      26 * g_s);
  list->AddRect(at(kCentre, 640 - h, 250), at(kCentre, 640 + h, 302), with_alpha(outline, 200 * c), 26 * g_s, 0,
                2 * g_s);
  text(list, large(), at(kCentre, 640, 251), with_alpha(colour, c * 255), s, 0.5f);
}

// The tachometer around C (already placed), for both layouts.
void tachometer(ImDrawList* list, ImVec2 c, const KXHudValues& v, bool big) {
  const float disc = big ? 112 : 82, dial = big ? 110 : 78, thick = big ? 10 : 8;
  const int segs = big ? 64 : 48;
  list->AddCircleFilled(c, disc * g_s, kPanelFill, 64);
  arc(list, c, dial, kArc0, kArc0 + kArcSpan, segs, 0x28ffffff, thick);
  // Full scale is 10000 revs, clamped so that odd guest values cannot run the arc past its ends.
  // 7000 fills 0.7 of the sweep; above 8500 the arc turns red.
  const float frac = std::min(std::max(float(v.revs) / 10000.0f, 0.0f), 1.0f);
  if (frac > 0.005f) arc(list, c, dial, kArc0, kArc0 + kArcSpan * frac, segs, frac > 0.85f ? kRed : kGold, thick);
  char buf[32];
  if (big) {
    // The red band starts at kArc0 + 0.85 * kArcSpan = 6.36172, the same point at which the arc
    // above changes colour; the two have to change together.
    arc(list, c, 110, 6.36172f, kArc0 + kArcSpan, 32, 0x8c303bff, 4);
    // Labels count thousands of revs: 4 sits at four tenths of the sweep. The 8-unit lift roughly
    // centres the small text on its point.
    for (int k = 0; k <= 5; ++k) {
      const float a = float(2 * k) * kArcSpan / 10 + kArc0;
      std::snprintf(buf, sizeof buf, "%d", 2 * k);
      text(list, small(), ImVec2(c.x + 88 * g_s * std::cos(a), c.y + 88 * g_s * std::sin(a) - 8 * g_s), 0xccffffff,
           buf, 0.5f);
    }
  }
  std::snprintf(buf, sizeof buf, "%d", v.speed);
  text(list, big ? 72 * g_s : large(), ImVec2(c.x, c.y - (big ? 62 : 40) * g_s), kWhite, buf, 0.5f);
  text(list, small(), ImVec2(c.x, c.y + (big ? 12 : 6) * g_s), kLabel, "MPH", 0.5f);
  const float bw = big ? 24 : 17, b0 = big ? 36 : 28, b1 = big ? 84 : 60;
  list->AddRectFilled(ImVec2(c.x - bw * g_s, c.y + b0 * g_s), ImVec2(c.x + bw * g_s, c.y + b1 * g_s), kGold,
                      (big ? 10 : 7) * g_s);
  if (v.gear < 1)
    std::snprintf(buf, sizeof buf, "N");
  else
    std::snprintf(buf, sizeof buf, "%d", v.gear);
  text(list, big ? large() : medium(), ImVec2(c.x, c.y + (big ? 36 : 32) * g_s), kInk, buf, 0.5f);
}

void section_split(ImDrawList* list, bool rank_shown) {
  const uint32_t t = uint32_t(word(kSplitTimer));
  // The unsigned read turns a negative timer into a huge one, so one range test rejects both ends.
  if (t < 1 || t > 60 || half(kSplitsBlocked) != 0) return;
  const uint32_t mode = uint32_t(word(kRaceMode));
  if (mode < 1 || mode > 3) return;
  const int k = half(kSectionIndex);
  const uint32_t checked = uint32_t(word(kSectionChecked));
  // Both indices are checked before they form an address; a negative time in the checked slot also
  // means there is nothing to compare.
  if (k < 0 || k > 7 || checked > 7 || word(kSectionTimes + 4 * checked) < 0) return;
  // Widened to 64 bits so that extreme guest values cannot overflow the subtraction. Differences
  // beyond 30 seconds are not shown.
  const int64_t d = int64_t(word(kSectionTimes + 4 * uint32_t(k))) - word(kSectionRef);
  if (d > 30000 || d < -30000) return;
  // Opacity falls over timer values below 8 (4 gives 0.5); fade reaches 1 at 56 and below, and at
  // 60 the box sits 6 units above its resting place.
  const float a = std::min(float(t) * 0.125f, 1.0f), fade = std::min(float(60 - t) * 0.25f, 1.0f);
  // With the position panel shown, which ends at 84, the box moves down to 92 to clear it.
  const float y0 = (rank_shown ? 92.0f : 26.0f) - 6 * (1 - fade);
  list->AddRectFilled(at(kCentre, 540, y0), at(kCentre, 740, y0 + 34), with_alpha(0x120c08, 0.55f * a * 255),
                      17 * g_s);
  list->AddRect(at(kCentre, 540, y0), at(kCentre, 740, y0 + 34), with_alpha(d > 0 ? 0x303bff : 0x59c734, 140 * a),
                17 * g_s, 0, 1 * g_s);
  char buf[48];
  std::snprintf(buf, sizeof buf, "SECTION %d", k + 1);
  text(list, small(), at(kCentre, 558, y0 + 9), with_alpha(0xffffff, 0.78f * a * 255), buf, 0);
  const int64_t v = d > 0 ? d : -d;
  // 1234 prints as +1.234 and -567 as 0.567 behind a true minus sign (U+2212, written as UTF-8
  // bytes).
  std::snprintf(buf, sizeof buf, "%s%d.%03d", d > 0 ? "+" : "\xE2\x88\x92", int(v / 1000), int(v % 1000));
  text(list, medium(), at(kCentre, 724, y0 + 5), with_alpha(d > 0 ? 0x505cff : 0x80de4a, a * 255), buf, 1);
}

void banners(ImDrawList* list, const KXHudValues& v) {
  // The clock for all banners. Read as unsigned into 64 bits, it never goes negative, which leaves
  // -1 free to mean not started.
  const int64_t f = int64_t(uint32_t(word(0x800ac064)));
  if (v.lap != s_last_lap) {
    // Only a step up from a lap already seen starts a banner; after a reset s_last_lap is 0, so
    // joining a race midway starts none.
    if (s_last_lap > 0 && s_last_lap < v.lap) {
      if (v.lap == v.laps) s_final_start = f;
      // times[lap - 2] is the lap just finished: on entering lap 3 it is index 1. Entering lap 2
      // is left out because a first lap is bound to be the best so far.
      if (v.best >= 0 && v.best == v.times[v.lap - 2] && v.lap != 2) s_best_start = f;
    }
    s_last_lap = v.lap;
  }
  if (v.wrong_way && v.speed > 10) {
    if (s_wrong_start < 0) s_wrong_start = f;
    // The banner needs more than 30 counts of unbroken wrong-way driving above speed 10; any break
    // restarts the wait. While it shows, the return hides the other banners, but their time runs
    // on.
    if (f - s_wrong_start > 30) {
      draw_banner(list, "WRONG WAY", 0xff303bff, 0xff505cff,
                  0.65f + 0.35f * std::sin(0.35f * float(f - s_wrong_start)));
      return;
    }
  } else {
    s_wrong_start = -1;
  }
  // Visible for counts 1 to 74: opacity rises over the first 4 and falls over the last 8, so 2 and
  // 71 both give 0.5. A counter that went back gives a negative age and shows nothing.
  auto shown = [&](int64_t start, float* alpha) {
    if (start < 0) return false;
    const int64_t d = f - start;
    if (d < 0 || d > 75) return false;
    *alpha = std::min({float(75 - d) * 0.125f, float(d) * 0.25f, 1.0f});
    return *alpha > 0;
  };
  float alpha = 0;
  // Both can start on the same lap change; FINAL LAP then wins for the whole time.
  if (shown(s_final_start, &alpha))
    draw_banner(list, "FINAL LAP", 0x20b0ff, 0x20b0ff, alpha);
  else if (shown(s_best_start, &alpha))
    draw_banner(list, "NEW BEST LAP", 0xff59c734, 0xff80de4a, alpha);
}

// The caller must have checked s_map_index against s_maps.
void course_map(ImDrawList* list) {
  const KXTrackMap& m = s_maps[size_t(s_map_index)];
  panel(list, at(kLeft, 28, 494), at(kLeft, 264, 694), 12);
  std::string title = m.name;
  for (char& c : title) c = c == '_' ? ' ' : char(std::toupper(static_cast<unsigned char>(c)));
  text(list, small(), at(kLeft, 42, 504), kLabel, title.c_str(), 0);
  // One scale for both axes keeps the course's shape inside 204 x 150 units, and the floor of 1
  // prevents division by zero. At g_s 1 a 20400 x 10000 course gets min(0.015, 0.01) = 0.01.
  const float k = std::min(150 * g_s / std::max(m.max_z - m.min_z, 1.0f), 204 * g_s / std::max(m.max_x - m.min_x, 1.0f));
  // z is flipped: the largest z goes to the top of the map.
  auto place = [&](float x, float z) { return ImVec2((x - m.min_x) * k + 44 * g_s, (m.max_z - z) * k + 528 * g_s); };
  const size_t n = m.points.size();
  // Thins long outlines to fewer than 480 points: 479 are all kept, while 1000 use step 4 and
  // leave 250.
  const size_t step = n > 479 ? n / 240 : 1;
  std::vector<ImVec2> pts;
  for (size_t i = 0; i < n; i += step) pts.push_back(place(m.points[i].first, m.points[i].second));
  list->AddPolyline(pts.data(), int(pts.size()), 0x8c000000, 0, 9 * g_s);
  list->AddPolyline(pts.data(), int(pts.size()), 0xeaffffff, 0, 4 * g_s);
  // Works only because car positions and outline points share the same world units.
  const ImVec2 car = place(float(word(kPlayer1 + 0x20)), float(word(kPlayer1 + 0x28)));
  list->AddCircleFilled(car, 11 * g_s, 0x4620b0ff);
  list->AddCircleFilled(car, 6 * g_s, kGold);
  list->AddCircle(car, 6 * g_s, kInk, 0, 2 * g_s);
}

// Squared distance, so limits compared with it are squares too: 2250000 stands for 1500 units.
float dist2(float ax_, float az, float bx, float bz) { return (ax_ - bx) * (ax_ - bx) + (az - bz) * (az - bz); }

// Needs at least one point; with none the limits would stay inverted. The callers guarantee 10 or
// 20.
void bounds(KXTrackMap& m) {
  m.min_x = m.min_z = FLT_MAX;
  m.max_x = m.max_z = -FLT_MAX;
  for (const auto& p : m.points) {
    m.min_x = std::min(m.min_x, p.first);
    m.max_x = std::max(m.max_x, p.first);
    m.min_z = std::min(m.min_z, p.second);
    m.max_z = std::max(m.max_z, p.second);
  }
}

bool load_font() {
  const std::string path = kx_hud_pick_font(s_assets_dir_set ? s_assets_dir : plat_exe_dir(),
                                            "/usr/share/fonts/truetype/lato/Lato-Bold.ttf");
  ImGuiIO& io = ImGui::GetIO();
  if (!path.empty()) {
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      const long n = std::ftell(f);
      std::fseek(f, 0, SEEK_SET);
      if (n > 0 && n < (64 << 20)) {
        // On success the font atlas takes over this buffer and frees it with ImGui's allocator,
        // hence IM_ALLOC; it is freed here only when the read or the font fails.
        void* data = IM_ALLOC(size_t(n));
        if (std::fread(data, 1, size_t(n), f) == size_t(n) && io.Fonts->AddFontFromMemoryTTF(data, int(n), 32.0f)) {
          std::fclose(f);
          return true;
        }
        IM_FREE(data);
      }
      std::fclose(f);
    }
  }
  // Something must be in the atlas for text() to draw with, so the built-in font steps in for a
  // missing, empty, oversized or unreadable file.
  io.Fonts->AddFontDefault();
  return false;
}

}  // namespace

// 83456 gives 1:23.456. Only -1 gives dashes; other negative values would print as huge times, so
// callers clamp them to 0 or map them to -1 first.
std::string lap_time(int32_t ms) {
  if (ms == -1) return "-:--.---";
  const uint32_t u = uint32_t(ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d.%03d", int(u / 60000), int((u / 1000) % 60), int(u % 1000));
  return buf;
}

KXHudValues kx_hud_values(int seat) {
  KXHudValues v{};
  const uint32_t car = kPlayer1 + kSeatStride * uint32_t(seat);
  // Clamped to 1..8 because the lap table has eight entries. With lap then held to 1..laps,
  // times[lap - 1] is always inside it.
  v.laps = int(std::min<uint32_t>(std::max<uint32_t>(uint32_t(word(kLaps)), 1), 8));
  v.lap = std::min(std::max(int(half(car + 0x2aa)), 1), v.laps);
  // The table has one fixed address whatever the seat; the two-player layout draws no times.
  for (int i = 0; i < 8; ++i) v.times[i] = word(kLapTimes + 4 * uint32_t(i));
  v.best = -1;
  // Only laps before the current one count, and entries of 0 or less are skipped; best stays -1
  // when none qualifies.
  for (int i = 0; i < v.lap - 1; ++i)
    if (v.times[i] > 0 && (v.best < 0 || v.times[i] < v.best)) v.best = v.times[i];
  v.record = word(kRecord);
  // Integer steps that each truncate: a raw 1503 gives 240, then 5 * 240 / 8 = 150. Reordering
  // them would change the shown speed.
  const int q = int(half(car + 0x1d8)) * 160 / 1000;
  v.speed = std::max(5 * q / 8, 0);
  v.gear = half(car + 0x27a);
  // The guest stores the position from zero.
  v.position = half(car + 0x1ee) + 1;
  v.cars = half(KX_CAR_COUNT);
  v.revs = word(car + 0x27c);
  v.wrong_way = half(car + 0x1ea) == 1;
  return v;
}

bool kx_hud_parse_outline(const std::string& text, const std::string& name, KXTrackMap* out) {
  KXTrackMap m;
  m.name = name;
  // Pairs as "%f %f" reads them, up to the first that does not read (or is
  // not finite); strtof walks the text once where sscanf would measure the
  // rest of it at every pair.
  const char* at = text.c_str();
  for (;;) {
    char* end = nullptr;
    const float x = std::strtof(at, &end);
    if (end == at) break;
    const char* mid = end;
    const float z = std::strtof(mid, &end);
    if (end == mid || !std::isfinite(x) || !std::isfinite(z)) break;
    m.points.emplace_back(x, z);
    at = end;
  }
  // Fewer than 10 points is treated as no outline, and *out is left untouched.
  if (m.points.size() < 10) return false;
  bounds(m);
  *out = std::move(m);
  return true;
}

bool kx_hud_read_outline(const std::string& path, const std::string& name, KXTrackMap* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buf[4096];
  // Keeps at most 16 MiB; the text read up to there is still parsed.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (16u << 20);) text.append(buf, n);
  std::fclose(f);
  return kx_hud_parse_outline(text, name, out);
}

// Tries the bundled font before the system one by opening each, and returns an empty string when
// neither opens. An empty exe_dir makes the path relative to the working directory.
std::string kx_hud_pick_font(const std::string& exe_dir, const std::string& system_font) {
  const std::string own = (exe_dir.empty() ? std::string() : exe_dir + "/") + "assets/fonts/LatoLatin-Bold.ttf";
  for (const std::string& p : {own, system_font})
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
      std::fclose(f);
      return p;
    }
  return "";
}

void kx_hud_load_maps() {
  // Set before loading, so missing files are not looked for again on every frame.
  g_maps_loaded = true;
  const std::string dir = s_assets_dir_set ? s_assets_dir : plat_exe_dir();
  for (const char* t : k_tracks) {
    KXTrackMap m;
    if (kx_hud_read_outline((dir.empty() ? std::string() : dir + "/") + "assets/kx_hud/" + t + ".txt", t, &m))
      s_maps.push_back(std::move(m));
  }
}

const std::vector<KXTrackMap>& kx_hud_maps() { return s_maps; }

// Called on each race frame. A choice stands until the game handler changes, hud_draw sees the
// race left, or the car strays from the outline; otherwise the stored index is returned at once.
int kx_hud_choose_outline() {
  uint32_t handler = 0;
  if (!kx_current_game_handler(KXGuest{}, &handler)) handler = 0;
  if (handler != s_last_handler) {
    s_last_handler = handler;
    s_decided = false;
  }
  const float cx = float(word(kPlayer1 + 0x20)), cz = float(word(kPlayer1 + 0x28));
  if (s_decided) {
    // The distance test walks all points, so it runs on every 120th call only. A choice of no map
    // is not tested again.
    if (s_map_index < 0 || ++s_recheck % 120) return s_map_index;
    const KXTrackMap& m = s_maps[size_t(s_map_index)];
    bool near = false;
    for (const auto& p : m.points) near = near || dist2(p.first, p.second, cx, cz) <= 2250000.0f;
    if (near) return s_map_index;
    s_decided = false;
  }
  // A new choice is taken as a new race, so the banners forget their lap and start times as well.
  s_last_lap = 0;
  s_final_start = s_best_start = s_wrong_start = -1;
  s_recheck = 0;
  if (kx_race_hud_split()) {
    s_map_index = -1;
  } else {
    int nearest = -1;
    // A stored outline must have a point less than 2500 units from the car (6250000 is the square)
    // to be taken at all.
    float best = 6250000.0f;
    for (size_t i = 0; i < s_maps.size(); ++i) {
      // The live slot still holds the centre line of an earlier choice, so it must not compete
      // with the stored outlines.
      if (int(i) == s_live_slot) continue;
      for (const auto& p : s_maps[i].points) {
        const float d = dist2(p.first, p.second, cx, cz);
        if (d < best) {
          best = d;
          nearest = int(i);
        }
      }
    }
    s_map_index = nearest;
    const uint32_t nodes = uint32_t(word(kCentreLine)), count = uint32_t(word(kCentreCount));
    // Accepts only a word-aligned pointer into the 2 MB of main RAM at 0x80000000, and a plausible
    // count, before up to 8000 nodes of 60 bytes are read through it.
    if ((nodes & 0xFFE00003u) == 0x80000000u && count >= 20 && count <= 8000) {
      KXTrackMap live;
      // The guest's line carries no name here, so it borrows the title of the nearest stored
      // outline, or stays untitled.
      live.name = nearest >= 0 ? s_maps[size_t(nearest)].name : "";
      bool close = false;
      for (uint32_t i = 0; i < count; ++i) {
        const float x = float(word(nodes + 60 * i + 8)), z = float(word(nodes + 60 * i + 12));
        live.points.emplace_back(x, z);
        close = close || dist2(x, z, cx, cz) <= 1000000.0f;
      }
      bounds(live);
      // The live line replaces the stored outline only if it passes within 1000 units of the car
      // and spans at least 100 units each way, which rejects stale or collapsed data.
      if (close && live.max_x - live.min_x >= 100 && live.max_z - live.min_z >= 100) {
        if (s_live_slot < 0) {
          s_live_slot = int(s_maps.size());
          s_maps.push_back(std::move(live));
        } else {
          s_maps[size_t(s_live_slot)] = std::move(live);
        }
        s_map_index = s_live_slot;
      }
    }
  }
  s_decided = true;
  return s_map_index;
}

// Must run between NewFrame and Render with g_s set, as hud_draw does; the same holds for
// draw_hud_2p.
void draw_hud(int width) {
  g_width = width;
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const KXHudValues v = kx_hud_values(0);
  char buf[64];
  panel(list, at(kLeft, 28, 24), at(kLeft, 288, 150), 10);
  text(list, small(), at(kLeft, 46, 36), kLabel, "LAP", 0);
  std::snprintf(buf, sizeof buf, "%d / %d", v.lap, v.laps);
  text(list, medium(), at(kLeft, 270, 33), kWhite, buf, 1);
  text(list, large(), at(kLeft, 44, 58), kWhite, lap_time(std::max(v.times[v.lap - 1], 0)).c_str(), 0);
  list->AddLine(at(kLeft, 46, 116), at(kLeft, 270, 116), kPanelLine, 1 * g_s);
  text(list, small(), at(kLeft, 46, 124), kLabel, "BEST LAP", 0);
  text(list, medium(), at(kLeft, 270, 121), v.best < 0 ? kDim : kWhite, lap_time(v.best).c_str(), 1);

  // Grows by 19 units a lap: three laps end at 135, with the last row at 110; eight end at 230.
  panel(list, at(kRight, 1024, 24), at(kRight, 1252, 78.0f + 19.0f * float(v.laps)), 10);
  text(list, small(), at(kRight, 1042, 36), kLabel, "RECORD", 0);
  text(list, medium(), at(kRight, 1234, 33), kGold, lap_time(v.record < 1 ? -1 : v.record).c_str(), 1);
  list->AddLine(at(kRight, 1042, 64), at(kRight, 1234, 64), kPanelLine, 1 * g_s);
  for (int j = 1; j <= v.laps; ++j) {
    const float y = 72.0f + 19.0f * float(j - 1);
    std::snprintf(buf, sizeof buf, "LAP %d", j);
    text(list, small(), at(kRight, 1042, y), kDim, buf, 0);
    if (j > v.lap) {
      text(list, small(), at(kRight, 1234, y), kDim, "-:--.---", 1);
    } else {
      const int32_t t = v.times[j - 1];
      // Gold marks a finished lap equal to the best; the running lap stays white even if its time
      // happens to match.
      const ImU32 c = j < v.lap && t == v.best ? kGold : kWhite;
      text(list, small(), at(kRight, 1234, y), c, lap_time(std::max(t, 0)).c_str(), 1);
    }
  }
  const bool rank = kx_race_hud_rank_visible();
  if (rank) {
    panel(list, at(kCentre, 570, 24), at(kCentre, 710, 84), 10);
    text(list, small(), at(kCentre, 640, 28), kLabel, "POSITION", 0.5f);
    std::snprintf(buf, sizeof buf, "%d / %d", v.position, v.cars);
    text(list, medium(), at(kCentre, 640, 46), v.position == 1 ? kGold : kWhite, buf, 0.5f);
  }
  section_split(list, rank);
  banners(list, v);
  tachometer(list, at(kRight, 1145, 581), v, true);
  if (s_map_index >= 0 && size_t(s_map_index) < s_maps.size()) course_map(list);
}

void draw_hud_2p(int width, int height) {
  g_width = width;
  const float saved = g_s;
  g_s *= 0.72f;
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const float w = float(width);
  char buf[64];
  for (int seat = 0; seat < 2; ++seat) {
    const float m = seat == 0 ? 0 : float(height) * 0.5f;
    const KXHudValues v = kx_hud_values(seat);
    panel(list, at(kLeft, 20, 16, m), at(kLeft, 196, 70, m), 10);
    text(list, small(), at(kLeft, 36, 26, m), seat == 0 ? kGold : 0xffeed322, seat == 0 ? "PLAYER 1" : "PLAYER 2", 0);
    text(list, small(), at(kLeft, 36, 46, m), kLabel, "LAP", 0);
    std::snprintf(buf, sizeof buf, "%d / %d", v.lap, v.laps);
    text(list, medium(), at(kLeft, 180, 40, m), kWhite, buf, 1);
    if (v.cars >= 2 && v.cars <= 8) {
      panel(list, ImVec2(w - 150 * g_s, 16 * g_s + m), ImVec2(w - 20 * g_s, 70 * g_s + m), 10);
      text(list, small(), ImVec2(w - 134 * g_s, 26 * g_s + m), kLabel, "POSITION", 0);
      std::snprintf(buf, sizeof buf, "%d / %d", v.position, v.cars);
      text(list, medium(), ImVec2(w - 36 * g_s, 40 * g_s + m), v.position == 1 ? kGold : kWhite, buf, 1);
    }
    // The gauge centre sits 100 units above the bottom of the player's half: at 1080 lines that is
    // 432 for the first and 972 for the second.
    tachometer(list, ImVec2(w - 110 * g_s, float(height) * 0.5f + m - 100 * g_s), v, false);
  }
  g_s = saved;
}

void kx_hud_set_scale(float s) { g_s = s; }
void kx_hud_set_text_log(std::vector<KXHudText>* log) { s_text_log = log; }
// Null goes back to the program's own directory. Maps already loaded stay until the draw state is
// reset.
void kx_hud_set_assets_dir(const char* dir) {
  s_assets_dir_set = dir != nullptr;
  s_assets_dir = dir ? dir : "";
}

// Every way out publishes what was drawn, zero included; an exit that skipped it would leave the
// stock HUD suppressed on an old report.
void hud_draw(int width, int height, void*) {
  const bool enabled = kx_race_hud_enabled();
  const bool effects = kx_car_effects_active();
  if (!enabled && !effects) {
    kx_race_hud_publish(0, false, false);
    return;
  }
  if (psx_mod_read_half(KX_GAME_STATE) != 0x180) {
    // s_decided was set by the last race frame, so the effects are told once on leaving, and the
    // next race chooses its outline afresh.
    if (s_decided && effects) kx_car_effects_off_race();
    s_decided = false;
    kx_race_hud_publish(0, false, false);
    return;
  }
  const bool panels = enabled && kx_race_hud_panels_allowed() && kx_race_hud_race_screen();
  if (!g_maps_loaded) kx_hud_load_maps();
  kx_hud_choose_outline();

  plat_imgui_lock();
  // ImGui's current context is global to the process and shared with the host, so it is saved
  // under the lock and put back before unlocking on both paths below.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  if (!s_ctx) {
    s_ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(s_ctx);
    // Without this ImGui would write its settings file to the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    s_backend_ready = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!s_backend_ready)
      std::fprintf(stderr, "[kx-race-hud] the OpenGL3 backend did not start: the game's own HUD stays\n");
  }
  ImGui::SetCurrentContext(s_ctx);
  // The context exists by now, so a failed backend is not started again; later frames leave here
  // as well.
  if (!s_backend_ready) {
    ImGui::SetCurrentContext(previous);
    plat_imgui_unlock();
    kx_race_hud_publish(0, false, false);
    return;
  }
  if (!s_font_done) {
    // Set before loading so a failure is not retried. The font has to be in the atlas before the
    // first NewFrame.
    s_font_done = true;
    load_font();
  }
  g_s = float(height) / 720.0f;
  ImGuiIO& io = ImGui::GetIO();
  // ImGui requires a positive step; the banners take their time from the guest counter instead.
  io.DeltaTime = 1.0f / 60.0f;
  io.DisplaySize = ImVec2(float(width), float(height));
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  const bool split = kx_race_hud_split();
  // The background list is rendered beneath the foreground list, which keeps the effects under the
  // HUD panels.
  kx_car_effects_draw(ImGui::GetBackgroundDrawList(), width, height, split);
  int shown = 0;
  bool map = false, rank = false;
  if (panels && split) {
    draw_hud_2p(width, height);
    shown = 2;
  } else if (panels) {
    draw_hud(width);
    shown = 1;
    // Without an outline no map is reported, so the stock map stays on screen. Split screen
    // reports neither map nor rank.
    map = s_map_index >= 0;
    rank = kx_race_hud_rank_visible();
  }
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  ImGui::SetCurrentContext(previous);
  plat_imgui_unlock();
  kx_race_hud_publish(shown, map, rank);
}

// The outlines, both indices into them and the loaded flag must be cleared together. The ImGui
// context, the font, the text log and the assets directory are kept.
void kx_race_hud_draw_reset_for_tests() {
  s_map_index = -1;
  s_live_slot = -1;
  s_last_handler = 0;
  s_recheck = 0;
  s_decided = false;
  s_last_lap = 0;
  s_final_start = s_best_start = s_wrong_start = -1;
  s_maps.clear();
  g_maps_loaded = false;
  g_s = 1.0f;
}
