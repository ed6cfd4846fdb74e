// The title this program plays: its descriptor, the art taken from the
// player's own disc, and the home screen's animated hero.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/kxl_disc_image.h"
#include "launcher/kxl_image.h"
#include "launcher/kxl_overlay.h"
#include "launcher/kxl_png.h"
#include "launcher/kxl_paths.h"
#include "launcher/kxl_title.h"

namespace kxl {
namespace {

// The descriptor below takes its count from std::size, so a row added here needs no second edit.
const TitleFeature kGraphicsFeatures[] = {
    {"kx.enhancement.widescreen", "widescreen"},
    {"kx.enhancement.max-detail", "max-detail"},
    {"psx.enhancement.pgxp", "pgxp"},
};

// Three of the four kinds share pad_type 1, so the id, not the stored pad type, tells them apart.
// Only the last row names a package and feature it depends on.
const TitleController kControllers[] = {
    {"dualshock", "DualShock", "Analog sticks and triggers. Best with a modern gamepad.", 1, nullptr, nullptr},
    {"digital", "Digital pad", "The console's original pad, no sticks.", 2, nullptr, nullptr},
    {"twistar", "Twistar", "Twist steering and analog pedals, mapped from a gamepad.", 1, nullptr, nullptr},
    {"dialux", "Dialux", "Quorvel's force-feedback dial. Uses the KX Dialux input mod.", 1, "kx.compat.dialux-input",
     "dialux-input"},
};

// Only what this program ships is credited: it carries no game data.
const TitleNotice kNotices[] = {
    {"Lato fonts",
     "The launcher's text is set in Lato Regular and Bold, under the SIL Open Font License 1.1. "
     "\"Lato\" is a Reserved Font Name.",
     "https://www.latofonts.com/"},
    {"Dear ImGui", "The launcher's user interface is drawn with Dear ImGui, under the MIT License.", nullptr},
    {"SDL", "Windows, input and sound come through Simple DirectMedia Layer, under the zlib License.",
     "https://www.libsdl.org/"},
    {"kelvane", "The runtime this program is built on, under the MIT License.", nullptr},
    {"Zephrun",
     "Zephrun and KX are trademarks of their owner. This program ships no game data: it plays only from "
     "your own copy of the disc.",
     nullptr},
};

const SurfaceEntry kSurface[] = {
    {"graphics.preset", kVisShown, "auto"},
    {"graphics.redetect", kVisHidden, nullptr},
    {"graphics.frame_generation", kVisAutomatic, "0"},
    {"graphics.fullscreen", kVisShown, nullptr},
    {"graphics.dynamic_resolution", kVisAutomatic, nullptr},
    {"graphics.internal_resolution", kVisAutomatic, nullptr},
    {"graphics.title_features", kVisHidden, nullptr},
    {"controls.scheme", kVisShown, nullptr},
    {"controls.bindings", kVisShown, nullptr},
    {"controls.devices", kVisShown, nullptr},
    {"controls.assist", kVisHidden, nullptr},
    {"controls.force_feedback", kVisShown, nullptr},
    {"disc.autoscan", kVisAutomatic, "auto"},
    {"launcher.in_game", kVisAutomatic, "auto"},
    {"disc.toolchain", kVisHidden, nullptr},
    {"bios.select", kVisHidden, nullptr},
    {"system.memcards", kVisHidden, nullptr},
    {"system.language", kVisHidden, nullptr},
    {"netplay.host", kVisShown, nullptr},
    {"netplay.join", kVisShown, nullptr},
    {"netplay.spectators", kVisHidden, nullptr},
    {"mods.list", kVisShown, nullptr},
    {"mods.install", kVisShown, nullptr},
    {"about.updates", kVisHidden, nullptr},
};

// Where the title's art lies inside KX.BIN, and what it must measure.
constexpr uint64_t kLogoAt = 0x2DCD28C;
constexpr uint64_t kFontAt = 0x2D59000;
// A TIM of the sizes wanted is about 128 KiB; anything far larger is not
// the art, and is never read.
constexpr uint64_t kTimMax = 4u << 20;

// The text goes through "%s", so a percent sign in a reason or path is copied as it is. snprintf
// cuts a long reason to size - 1 characters and still terminates it. A null or zero-sized buffer
// just drops the reason.
void copy_reason(char* err, size_t size, const std::string& text) {
  if (!err || size == 0) return;
  std::snprintf(err, size, "%s", text.c_str());
}

// Reads only the TIM at `at` out of the file: its header first, then the
// length the header gives, so the rest of the large file is never read.
bool read_tim(const DiscImage& disc, const DiscImage::Extent& file, uint64_t at, Rgba* out) {
  std::vector<uint8_t> head;
  // First guess at how many bytes are enough to learn the length; tim_length raises it through
  // `next` when they are not.
  size_t need = 20;
  uint64_t total = 0;
  // Each pass reads again from `at` with the larger size. Three passes bound the work on data that
  // keeps asking for more.
  for (int pass = 0; pass < 3 && total == 0; ++pass) {
    // A header that asks for more than any art could need is not the art.
    if (need > kTimMax || !disc.read_range(file, at, uint32_t(need), &head)) return false;
    // Starts equal to `need`, so a tim_length that leaves it alone counts as no progress and ends
    // the read below.
    size_t next = need;
    total = tim_length(head.data(), head.size(), &next);
    if (total == 0 && next <= need) return false;
    need = next;
  }
  // A zero total here means the passes ran out without a length. The upper bound also keeps the
  // cast to uint32_t below from losing bits.
  if (total == 0 || total > kTimMax) return false;
  std::vector<uint8_t> tim;
  if (!disc.read_range(file, at, uint32_t(total), &tim)) return false;
  return decode_tim(tim, 0, out);
}

// These two strings own the characters that g_active.serial and g_active.tagline point to. Change
// them only together with a rebuild, or the descriptor keeps pointers to freed or outdated text.
std::string g_serial;
std::string g_tagline;
TitleLayer g_active;
bool g_built = false;

constexpr const char* kTaglineBase = "Native PC recompilation";

void build_active();

}  // namespace

bool extract_kx_assets(const char* disc_path, const char* out_dir, char* err, size_t err_size) {
  DiscImage disc;
  std::string why;
  DiscImage::Extent file;
  if (!disc.open(disc_path ? disc_path : "", &why) || !disc.find("KX.BIN", &file, &why)) {
    copy_reason(err, err_size, why);
    return false;
  }
  Rgba logo, font;
  // The size is checked as well as the decoding because the crop numbers below are fixed for a 256
  // by 256 picture.
  if (!read_tim(disc, file, kLogoAt, &logo) || logo.width != 256 || logo.height != 256) {
    copy_reason(err, err_size, "logo image not found (not SLUS-09999?)");
    return false;
  }
  // The glyph rows below reach down to 59, which fits only a picture 60 high.
  if (!read_tim(disc, file, kFontAt, &font) || font.width != 256 || font.height != 60) {
    copy_reason(err, err_size, "font image not found (not SLUS-09999?)");
    return false;
  }
  const std::string dir = out_dir ? out_dir : "";
  Rgba mark = crop(logo, 34, 151, 188, 82);
  tint(&mark, 119, 119, 119);
  mark = scale_nearest(mark, 2);
  if (!write_png_rgba(join_path(dir, "logo.png"), mark.width, mark.height, mark.pixels.data())) {
    copy_reason(err, err_size, "cannot write logo.png");
    return false;
  }
  tint(&font, 255, 255, 255);
  // The 25 spaces pad the first row to 32 characters (3 + 25 + 4), as many as the second has (6 +
  // 26). They hold the place between the punctuation and the digits, so their number matters.
  const std::vector<GlyphRow> rows = {
      {2, 18, ".,:" + std::string(25, ' ') + "0123"},
      {22, 38, "456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {42, 59, "abcdefghijklmnopqrstuvwxyz"},
  };
  if (!write_bitmap_font(font, rows, dir, "font", 16, &why)) {
    copy_reason(err, err_size, why);
    return false;
  }
  return true;
}

// Keeps no state: the picture depends only on the rectangle and `t`. Shapes are painted back to
// front, so the order of the calls decides what covers what.
void draw_hero(ImDrawList* list, float x0, float y0, float x1, float y1, double t) {
  const float w = x1 - x0, h = y1 - y0;
  // The horizon lies 62% of the way down, and the grid's vanishing point 62% of the way across.
  const float yh = y0 + 0.62f * h, xv = x0 + 0.62f * w;
  // Corner colours go clockwise from the top left.
  list->AddRectFilledMultiColor(ImVec2(x0, y0), ImVec2(x1, y1), IM_COL32(18, 10, 40, 255), IM_COL32(60, 12, 58, 255),
                                IM_COL32(230, 90, 40, 255), IM_COL32(20, 20, 60, 255));
  list->AddRectFilled(ImVec2(x0, yh), ImVec2(x1, y1), IM_COL32(8, 8, 18, 235));
  // The fan is wider than the rectangle: j = 9 ends at 0.62 + 1.08 = 1.70 widths from the left, so
  // only the list's clip rectangle cuts it at the sides.
  for (int j = -9; j <= 9; ++j)
    list->AddLine(ImVec2(xv, yh), ImVec2(xv + float(j) * 0.12f * w, y1), IM_COL32(255, 120, 60, 70), 1.0f);
  // Seven lines a seventh of a cycle apart move towards the viewer. One line takes 4 seconds from
  // horizon to bottom edge, then starts again at the horizon.
  for (int i = 1; i <= 7; ++i) {
    const double phase = double(i) / 7.0 + 0.25 * t;
    const double f = phase - std::floor(phase);
    // Squaring bunches the lines near the horizon and speeds them up as they approach, which gives
    // the perspective. Halfway through its cycle, f = 0.5 gives m = 0.25: a quarter of the way
    // down, with alpha int(52.5) = 52.
    const double m = f * f;
    const float y = yh + (y1 - yh) * float(m);
    list->AddLine(ImVec2(x0, y), ImVec2(x1, y), IM_COL32(255, 120, 60, int(90.0 * m + 30.0)), 1.0f);
  }
  // Drawn after the floor and grid, so the disc covers them where it dips below the horizon: it
  // spans 0.44 to 0.76 of the height.
  list->AddCircleFilled(ImVec2(xv, yh - 0.02f * h), 0.16f * h, IM_COL32(255, 170, 70, 200), 48);
  list->AddRectFilled(ImVec2(x0, yh - 2), ImVec2(x1, yh), IM_COL32(255, 200, 120, 160));
}

namespace {

// The values are matched to TitleLayer's members by position. Neighbours of the same type, such as
// the two player counts or the scheme strings, can be swapped without a compile error, so keep the
// order when the struct changes. The null serial is filled in by build_active.
const TitleLayer kKX = {
    "kx",
    "KX: Zephrun",
    kTaglineBase,
    nullptr,
    {255, 92, 54},
    {120, 92, 255},
    4,
    4,
    "kx.modern-controls",
    "modern-controls",
    "scheme",
    "modern",
    "classic",
    kGraphicsFeatures,
    int32_t(std::size(kGraphicsFeatures)),
    kControllers,
    int32_t(std::size(kControllers)),
    kNotices,
    int32_t(std::size(kNotices)),
    "A static recompilation of KX: Zephrun (USA) built on kelvane. It runs natively, with no emulator behind it.",
    kSurface,
    int32_t(std::size(kSurface)),
    extract_kx_assets,
    draw_hero,
};

// Starts from the constant each time, so an empty serial brings back the plain tagline and the
// null serial. With "SLUS-09999" the tagline reads "Native PC recompilation · SLUS-09999"; the
// escaped bytes are the middle dot in UTF-8.
void build_active() {
  g_active = kKX;
  if (!g_serial.empty()) {
    g_tagline = std::string(kTaglineBase) + " \xC2\xB7 " + g_serial;
    g_active.serial = g_serial.c_str();
    g_active.tagline = g_tagline.c_str();
  }
  g_built = true;
}

}  // namespace

namespace {

// The launcher is this title's in-game menu: handed to the runtime before
// main runs, so the host finds it once it has a window.
[[maybe_unused]] const int g_menu_registered = psx_menu_set_provider(vantro_psx_menu_provider());

}  // namespace

// Rebuilds at once because the assignment may free the text g_active.serial pointed to. References
// from active_title() stay good and show the new values, but serial or tagline pointers copied out
// earlier may not survive this call.
void set_title_serial(const char* serial) {
  g_serial = serial ? serial : "";
  build_active();
}

// Builds on first use, so a caller that comes before set_title_serial, or a run without it, still
// gets the full descriptor.
const TitleLayer& active_title() {
  if (!g_built) build_active();
  return g_active;
}

}  // namespace kxl
