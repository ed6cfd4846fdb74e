// What the live skin draws, read back from the draw list's vertices on a UI
// context without a window: styled text (bitmap quads and their texture
// coordinates, outline copies, italic slant, case and alignment), the
// background layers, sprites, cursor and highlight. Images stand in the
// texture cache under made-up texture names; nothing here needs a GL.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/kxl_skin.h"
#include "tests/launcher/launcher_test_util.h"
#include "tests/launcher/ui_fixture.h"

namespace {

// The vertices' bounding box.
struct Box {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
};
Box box_of(const std::vector<ImDrawVert>& v, size_t from = 0, size_t to = SIZE_MAX) {
  Box b;
  for (size_t i = from; i < std::min(to, v.size()); ++i) {
    b.x0 = std::min(b.x0, v[i].pos.x);
    b.y0 = std::min(b.y0, v[i].pos.y);
    b.x1 = std::max(b.x1, v[i].pos.x);
    b.y1 = std::max(b.y1, v[i].pos.y);
  }
  return b;
}

ImU32 packed(const kxl::Color& c) { return ImGui::ColorConvertFloat4ToU32(kxl::to_im(c)); }
int alpha_of(ImU32 c) { return int(c >> IM_COL32_A_SHIFT); }

class SkinDraw : public ui_test::BareUi {
 protected:
  void SetUp() override {
    BareUi::SetUp();
    // Plain geometry: no anti-aliasing fringes around the shapes.
    ImGui::GetStyle().AntiAliasedFill = false;
    ImGui::GetStyle().AntiAliasedLines = false;
    s.model.dir = "/skins/test";
    s.begin_frame(1280, 720, "Home", 0);
  }
  // The vertices that `draw` puts into a list of their own, in a UI frame.
  template <class F>
  std::vector<ImDrawVert> drawn(F&& draw) {
    std::vector<ImDrawVert> out;
    frame([&] {
      ImDrawList list(ImGui::GetDrawListSharedData());
      list._ResetForNewFrame();
      list.PushClipRectFullScreen();
      list.PushTextureID(ImGui::GetIO().Fonts->TexID);
      draw(&list);
      out.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
      textures_used.clear();
      callbacks.clear();
      for (const ImDrawCmd& c : list.CmdBuffer) {
        if (c.ElemCount) textures_used.push_back(intptr_t(c.TextureId));
        if (c.UserCallback) callbacks.push_back(c.UserCallback);
      }
    });
    return out;
  }
  std::vector<ImDrawVert> background() {
    return drawn([&](ImDrawList* l) { s.draw_background(l); });
  }
  void cache(const char* file, uint32_t id, int w, int h) {
    s.textures[kxl::resolve_asset(s.model, file)] = kxl::Skin::Tex{id, w, h};
  }
  kxl::Layer layer(const char* type) {
    kxl::Layer l;
    l.type = type;
    return l;
  }

  kxl::Skin s;
  std::vector<intptr_t> textures_used;
  std::vector<ImDrawCallback> callbacks;  // of the last list drawn
};

// ---- text ---------------------------------------------------------------------------

TEST_F(SkinDraw, BitmapTextQuadsAndCoordinates) {
  // A 64 x 32 page; 'A' at (10, 0) 8 x 12 drawn 2 down, 'B' at (20, 4),
  // nothing for '?' or the byte 0xE9.
  kxl::BitmapFont f;
  f.tex = 5;
  f.tex_w = 64;
  f.tex_h = 32;
  f.size = 16;
  f.line_height = 20;
  f.glyphs[65] = {10, 0, 8, 12, 0, 2, 9};
  f.glyphs[66] = {20, 4, 6, 10, 1, 0, 7};
  s.bitmap_fonts["pix"] = f;
  s.model.fonts["pix"].size = 32;  // twice the font's size: every length doubles
  const std::vector<ImDrawVert> v = drawn([&](ImDrawList* l) { s.text(l, "pix", ImVec2(100, 50), "A?B\xE9"); });
  ASSERT_EQ(v.size(), 8u);  // two quads
  EXPECT_EQ(textures_used, (std::vector<intptr_t>{5}));
  // 'A': the pen at 100, offset (0, 2) x 2, size (8, 12) x 2.
  EXPECT_FLOAT_EQ(v[0].pos.x, 100);
  EXPECT_FLOAT_EQ(v[0].pos.y, 54);
  EXPECT_FLOAT_EQ(v[2].pos.x, 116);
  EXPECT_FLOAT_EQ(v[2].pos.y, 78);
  EXPECT_FLOAT_EQ(v[0].uv.x, 10.0f / 64);
  EXPECT_FLOAT_EQ(v[0].uv.y, 0);
  EXPECT_FLOAT_EQ(v[2].uv.x, 18.0f / 64);
  EXPECT_FLOAT_EQ(v[2].uv.y, 12.0f / 32);
  // 'B': the pen moved by A's advance only (the '?' moved nothing).
  EXPECT_FLOAT_EQ(v[4].pos.x, 100 + 18 + 2);
  EXPECT_FLOAT_EQ(v[6].uv.x, 26.0f / 64);
  EXPECT_FLOAT_EQ(v[6].uv.y, 14.0f / 32);
  EXPECT_EQ(s.text_size("pix", "A?B\xE9").x, 32);
  EXPECT_EQ(s.text_size("pix", "A").y, 40);

  // A font of size 0 scales by its line height: 32 / 20.
  s.bitmap_fonts["pix"].size = 0;
  EXPECT_FLOAT_EQ(s.text_size("pix", "A").x, 9 * 32.0f / 20);
  // The bitmap font is the style's own (or its screen key's): "body" lends
  // none, so another style draws in the UI font.
  s.bitmap_fonts["body"] = f;
  s.model.fonts["other"].size = 32;
  EXPECT_EQ(drawn([&](ImDrawList* l) { s.text(l, "other", ImVec2(0, 0), "A"); }).size(), 4u);
  EXPECT_EQ(std::count(textures_used.begin(), textures_used.end(), 5), 0);
  s.bitmap_fonts["other@Home"] = f;
  drawn([&](ImDrawList* l) { s.text(l, "other", ImVec2(0, 0), "A"); });
  EXPECT_EQ(textures_used, (std::vector<intptr_t>{5}));
}

TEST_F(SkinDraw, OutlineShadowItalicCaseAndAlignment) {
  kxl::TextStyle& plain = s.model.fonts["plain"];
  plain.size = 20;
  kxl::TextStyle& ringed = s.model.fonts["ringed"];
  ringed = plain;
  ringed.outline_px = 0.5f;  // below a pixel at scale 1: one pixel
  ringed.shadow = true;
  ringed.shadow_dx = 3;
  ringed.shadow_dy = 4;
  const ImVec2 at(200, 100);
  drawn([&](ImDrawList* l) { s.text(l, "plain", at, "I"); });  // the size baked for the frames below
  const std::vector<ImDrawVert> one = drawn([&](ImDrawList* l) { s.text(l, "plain", at, "I"); });
  ASSERT_EQ(one.size(), 4u);
  const std::vector<ImDrawVert> all = drawn([&](ImDrawList* l) { s.text(l, "ringed", at, "I"); });
  ASSERT_EQ(all.size(), 40u);  // shadow, 8 outline copies, the text
  const ImVec2 want[10] = {{3, 4},  {-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                           {1, 0},  {-1, 1},  {0, 1},  {1, 1},  {0, 0}};
  for (int i = 0; i < 10; ++i) {
    EXPECT_FLOAT_EQ(all[size_t(i) * 4].pos.x - one[0].pos.x, want[i].x) << i;
    EXPECT_FLOAT_EQ(all[size_t(i) * 4].pos.y - one[0].pos.y, want[i].y) << i;
  }
  EXPECT_EQ(all[36].col, packed(ringed.color));
  EXPECT_EQ(all[4].col, packed(ringed.outline_color));
  EXPECT_EQ(all[0].col, packed(ringed.shadow_color));

  // Italic: each vertex leans right by 0.18 of its height above the line's
  // bottom (pos.y + size).
  s.model.fonts["slant"] = plain;
  s.model.fonts["slant"].italic = true;
  const std::vector<ImDrawVert> lean = drawn([&](ImDrawList* l) { s.text(l, "slant", at, "I"); });
  ASSERT_EQ(lean.size(), one.size());
  for (size_t i = 0; i < one.size(); ++i)
    EXPECT_NEAR(lean[i].pos.x - one[i].pos.x, (at.y + 20 - one[i].pos.y) * 0.18f, 1e-3) << i;

  // Upper case is drawn and measured upper-cased (ASCII letters only); a
  // centred text starts half its width left of the point.
  s.model.fonts["loud"] = plain;
  s.model.fonts["loud"].uppercase = true;
  EXPECT_TRUE(ui_test::same_vertices(drawn([&](ImDrawList* l) { s.text(l, "loud", at, "abc"); }),
                                     drawn([&](ImDrawList* l) { s.text(l, "plain", at, "ABC"); })));
  EXPECT_FALSE(ui_test::same_vertices(drawn([&](ImDrawList* l) { s.text(l, "plain", at, "abc"); }),
                                      drawn([&](ImDrawList* l) { s.text(l, "plain", at, "ABC"); })));
  EXPECT_EQ(s.text_size("loud", "abc").x, s.text_size("plain", "ABC").x);
  const float w = s.text_size("plain", "Wide").x;
  const std::vector<ImDrawVert> left = drawn([&](ImDrawList* l) { s.text(l, "plain", ImVec2(300 - w / 2, 0), "Wide"); });
  const std::vector<ImDrawVert> mid = drawn([&](ImDrawList* l) { s.text(l, "plain", ImVec2(300, 0), "Wide", 0.5f); });
  ASSERT_EQ(left.size(), mid.size());
  EXPECT_FLOAT_EQ(left[0].pos.x, mid[0].pos.x);

  // Sizes: no style and no "body" is 18 at scale 1, 36 at 1440 high.
  EXPECT_FLOAT_EQ(s.font_px("nothing"), 18);
  s.begin_frame(2560, 1440, "Home", 0);
  EXPECT_FLOAT_EQ(s.font_px("nothing"), 36);
}

// ---- background --------------------------------------------------------------------

TEST_F(SkinDraw, SolidsAndGradients) {
  const kxl::Color c0{1, 0, 0, 1}, c1{0, 1, 0, 1}, c2{0, 0, 1, 1}, c3{1, 1, 1, 0.5f};
  const struct {
    const char* type;
    std::vector<kxl::Color> colours;
    std::vector<kxl::Color> corners;  // top-left, top-right, bottom-right, bottom-left; empty: nothing
  } cases[] = {
      {"solid", {c1}, {c1, c1, c1, c1}},
      {"solid", {}, {}},
      {"gradient", {c0}, {}},
      {"gradient", {c0, c1}, {c0, c0, c1, c1}},
      {"gradient", {c0, c1, c2}, {c0, c0, c1, c1}},  // a third plays no part
      {"gradient", {c0, c1, c2, c3}, {c0, c1, c2, c3}},
      {"sparkles", {c0, c1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " of " + std::to_string(c.colours.size()));
    kxl::Layer l = layer(c.type);
    l.colors = c.colours;
    l.opacity = 0.5f;
    s.model.layers = {l};
    const std::vector<ImDrawVert> v = background();
    if (c.corners.empty()) {
      EXPECT_TRUE(v.empty());
      continue;
    }
    ASSERT_EQ(v.size(), 4u);
    const Box b = box_of(v);
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.y1, 720);
    EXPECT_EQ(b.x1, 1280);
    for (int i = 0; i < 4; ++i) {
      kxl::Color want = c.corners[size_t(i)];
      want.a *= 0.5f;
      EXPECT_EQ(v[size_t(i)].col, packed(want)) << "corner " << i;
    }
  }
}

TEST_F(SkinDraw, Stripes) {
  kxl::Layer l = layer("stripes");
  l.spacing = 40;
  l.width = 8;
  s.model.layers = {l};
  // Upright bands with no scroll: every quad's top and bottom edges line
  // up, 40 apart, and they stand still.
  const std::vector<ImDrawVert> v = background();
  ASSERT_FALSE(v.empty());
  ASSERT_EQ(v.size() % 4, 0u);
  for (size_t q = 0; q < v.size(); q += 4) {
    EXPECT_FLOAT_EQ(v[q].pos.x, v[q + 3].pos.x);
    EXPECT_FLOAT_EQ(v[q + 1].pos.x - v[q].pos.x, 8);
    if (q) {
      EXPECT_FLOAT_EQ(v[q].pos.x - v[q - 4].pos.x, 40);
    }
  }
  EXPECT_EQ(v[0].col, packed(kxl::Color{1, 1, 1, 0.05f}));  // no colour: faint white
  s.begin_frame(1280, 720, "Home", 5);
  EXPECT_TRUE(ui_test::same_vertices(background(), v));
  // A scroll moves them; a lean shifts the bottom edge by tan(angle) x height.
  s.model.layers[0].scroll_x = 10;
  EXPECT_FALSE(ui_test::same_vertices(background(), v));
  s.model.layers[0].scroll_x = 0;
  s.model.layers[0].angle = 45;
  const std::vector<ImDrawVert> leaning = background();
  EXPECT_NEAR(leaning[0].pos.x - leaning[3].pos.x, 720, 0.01);

  // No period, or one a skin made tiny: nothing, or a bounded number of
  // one-pixel periods.
  s.model.layers[0].angle = 0;
  s.model.layers[0].spacing = 0;
  EXPECT_TRUE(background().empty());
  s.model.layers[0].spacing = 0.0001f;
  const std::vector<ImDrawVert> fine = background();
  EXPECT_GT(fine.size(), 4u * 1280);
  EXPECT_LE(fine.size(), 4u * 1400);
  s.model.layers[0].angle = 89.9999f;  // a lean far wider than the window
  EXPECT_LE(background().size(), 4u * size_t(kxl::kSkinMaxLayerShapes));

  // With anti-aliasing on, a band gets its fringe (eight points, not four)
  // unless it is faint enough that a hard edge does not show; the list's
  // own setting stays.
  s.model.layers[0].angle = 0;
  s.model.layers[0].spacing = 40;
  const struct {
    float alpha, opacity;
    size_t points;
  } fringes[] = {{0.05f, 1, 4}, {1, 0.0625f, 4}, {0.5f, 1, 8}, {1, 0.07f, 8}};
  for (const auto& f : fringes) {
    SCOPED_TRACE(f.alpha * f.opacity);
    s.model.layers[0].colors = {kxl::Color{1, 1, 1, f.alpha}};
    s.model.layers[0].opacity = f.opacity;
    ImDrawListFlags after = 0;
    const std::vector<ImDrawVert> bands = drawn([&](ImDrawList* list) {
      list->Flags |= ImDrawListFlags_AntiAliasedFill;
      s.draw_background(list);
      after = list->Flags;
    });
    EXPECT_EQ(bands.size() % f.points, 0u);
    EXPECT_EQ(bands.size() / f.points, v.size() / 4);
    EXPECT_TRUE(after & ImDrawListFlags_AntiAliasedFill);
  }
}

TEST_F(SkinDraw, Streaks) {
  kxl::Layer l = layer("streaks");
  l.count = 6;
  l.opacity = 0.5f;
  s.model.layers = {l};
  s.begin_frame(1280, 720, "Home", 2.5);
  const std::vector<ImDrawVert> a = background();
  ASSERT_EQ(a.size(), 6u * 8);  // two four-cornered halves a streak
  EXPECT_TRUE(ui_test::same_vertices(background(), a)) << "the same streaks for the same time";
  // No colours: white at 0.5 x opacity at the bright end, clear at the other.
  EXPECT_EQ(alpha_of(a[1].col), alpha_of(packed(kxl::Color{1, 1, 1, 0.25f})));
  EXPECT_EQ(alpha_of(a[0].col), 0);
  s.begin_frame(1280, 720, "Home", 2.6);
  EXPECT_FALSE(ui_test::same_vertices(background(), a)) << "they move";
  // Inside the band, at least a pixel thick.
  s.model.layers[0].band_from = 50;
  s.model.layers[0].band_to = 60;
  const Box b = box_of(background());
  EXPECT_GE(b.y0, 360);
  EXPECT_LE(b.y0, 432);
  // A count from anywhere is cut.
  s.model.layers[0].count = 1000000000;
  EXPECT_EQ(background().size(), size_t(kxl::kSkinMaxStreaks) * 8);
}

TEST_F(SkinDraw, ImageFits) {
  s.begin_frame(400, 400, "Home", 0);
  s.model.base_height = 320;  // scale 1: a square counts the height of its width at 5:4
  s.begin_frame(400, 400, "Home", 0);
  cache("pic.png", 7, 100, 50);
  cache("failed.png", 0, 0, 0);
  const struct {
    const char* fit;
    Box want;
  } cases[] = {
      {"contain", {0, 100, 400, 300}},  // equal bars above and below
      {"stretch", {0, 0, 400, 400}},
      {"cover", {-200, 0, 600, 400}},
      {"none", {150, 175, 250, 225}},  // any other fit: its own size, centred
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fit);
    kxl::Layer l = layer("image");
    l.file = "pic.png";
    l.fit = c.fit;
    s.model.layers = {l};
    const std::vector<ImDrawVert> v = background();
    ASSERT_EQ(v.size(), 4u);
    const Box b = box_of(v);
    EXPECT_FLOAT_EQ(b.x0, c.want.x0);
    EXPECT_FLOAT_EQ(b.y0, c.want.y0);
    EXPECT_FLOAT_EQ(b.x1, c.want.x1);
    EXPECT_FLOAT_EQ(b.y1, c.want.y1);
    EXPECT_EQ(textures_used, (std::vector<intptr_t>{7}));
  }
  // Tiles from one tile before the origin, 5 x 9 of them at zero scroll.
  kxl::Layer t = layer("image");
  t.file = "pic.png";
  t.fit = "tile";
  s.model.layers = {t};
  std::vector<ImDrawVert> v = background();
  ASSERT_EQ(v.size(), 4u * 5 * 9);
  EXPECT_FLOAT_EQ(v[0].pos.x, -100);
  EXPECT_FLOAT_EQ(v[0].pos.y, -50);
  // Images that failed or were never cached draw nothing.
  for (const char* file : {"failed.png", "never.png"}) {
    s.model.layers[0].file = file;
    EXPECT_TRUE(background().empty()) << file;
  }
  // An opaque picture drawn opaque is drawn with blending off, then the
  // renderer's state back; one that lets anything through is blended.
  cache("solid.png", 9, 100, 50);
  s.textures[kxl::resolve_asset(s.model, "solid.png")].opaque = true;
  const struct {
    const char* file;
    const char* fit;
    float opacity;
    bool unblended;
  } blends[] = {
      {"solid.png", "cover", 1, true}, {"solid.png", "tile", 1, true},
      {"solid.png", "cover", 0.99f, false}, {"pic.png", "cover", 1, false},
  };
  for (const auto& b : blends) {
    SCOPED_TRACE(std::string(b.file) + " " + b.fit);
    s.model.layers[0].file = b.file;
    s.model.layers[0].fit = b.fit;
    s.model.layers[0].opacity = b.opacity;
    background();
    ASSERT_EQ(callbacks.size(), b.unblended ? 2u : 0u);
    if (!b.unblended) continue;
    EXPECT_NE(callbacks[0], ImDrawCallback_ResetRenderState);
    EXPECT_EQ(callbacks[1], ImDrawCallback_ResetRenderState);
  }
  s.model.layers[0].opacity = 1;
  s.model.layers[0].fit = "tile";

  // A one-pixel tile is not made smaller by the scale; the shapes are bounded.
  cache("dot.png", 8, 1, 1);
  s.model.layers[0].file = "dot.png";
  s.begin_frame(400, 100, "Home", 0);  // scale 0.25
  EXPECT_EQ(background().size(), 4u * size_t(kxl::kSkinMaxLayerShapes));
}

TEST_F(SkinDraw, LayersAndSpritesFollowTheirScreens) {
  kxl::Layer l = layer("solid");
  l.colors = {kxl::Color{}};
  l.screens = {"Mods"};
  s.model.layers = {l};
  EXPECT_TRUE(background().empty());
  s.model.layers[0].screens = {"Mods", "*"};
  EXPECT_EQ(background().size(), 4u);
}

// ---- sprites, cursor, highlight ----------------------------------------------------------

TEST_F(SkinDraw, Sprites) {
  cache("failed.png", 0, 0, 0);
  cache("pic.png", 9, 10, 10);
  kxl::Sprite sp;
  sp.rect = kxl::parse_rect(doc(R"({"x": 10, "y": 20, "w": 30, "h": 40})"));
  sp.shape = "circle";
  sp.file = "failed.png";
  s.model.sprites = {sp};
  EXPECT_TRUE(drawn([&](ImDrawList* l) { s.draw_sprites(l); }).empty()) << "no fallback to the shape";
  s.model.sprites[0].file = "pic.png";
  s.model.sprites[0].opacity = 0.5f;
  std::vector<ImDrawVert> v = drawn([&](ImDrawList* l) { s.draw_sprites(l); });
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(textures_used, (std::vector<intptr_t>{9}));
  EXPECT_FLOAT_EQ(box_of(v).y0, 20);
  EXPECT_EQ(alpha_of(v[0].col), alpha_of(packed(kxl::Color{1, 1, 1, 0.5f})));
  // Bobbing: both edges move down by sin(2 pi f t) x px x s.
  s.model.sprites[0].bob_hz = 1;
  s.model.sprites[0].bob_px = 5;
  s.begin_frame(2560, 1440, "Home", 0.25);  // a quarter turn, scale 2
  v = drawn([&](ImDrawList* l) { s.draw_sprites(l); });
  EXPECT_NEAR(box_of(v).y0, 20 * 2 + 10, 1e-3);
  // Without a file: the shape.
  s.model.sprites[0].file.clear();
  EXPECT_GT(drawn([&](ImDrawList* l) { s.draw_sprites(l); }).size(), 40u);
}

TEST_F(SkinDraw, Cursor) {
  const ImVec2 min(100, 100), max(300, 140);
  EXPECT_TRUE(drawn([&](ImDrawList* l) { s.draw_cursor(l, min, max); }).empty()) << "the built-in cursor";
  // A chevron of zero size: 16 x 16, 8 left of the item, centred on it.
  s.model.cursor.shape = "chevron";
  Box b = box_of(drawn([&](ImDrawList* l) { s.draw_cursor(l, min, max); }));
  EXPECT_FLOAT_EQ(b.x0, 100 - 16 - 8);
  EXPECT_FLOAT_EQ(b.x1, 100 - 8);
  EXPECT_FLOAT_EQ(b.y0, 120 - 8);
  EXPECT_FLOAT_EQ(b.y1, 120 + 8);
  // At scale 2 every length doubles; a sprite cursor that failed draws nothing.
  s.begin_frame(2560, 1440, "Home", 0);
  b = box_of(drawn([&](ImDrawList* l) { s.draw_cursor(l, min, max); }));
  EXPECT_FLOAT_EQ(b.x0, 100 - 32 - 16);
  cache("arrow.png", 0, 0, 0);
  s.model.cursor.sprite = "arrow.png";
  EXPECT_TRUE(drawn([&](ImDrawList* l) { s.draw_cursor(l, min, max); }).empty());
}

TEST_F(SkinDraw, Highlights) {
  const ImVec2 min(100, 100), max(300, 150);
  s.model.highlight.color = kxl::Color{1, 0.5f, 0, 1};
  s.model.highlight.radius = 0;

  // Glow: outlines 6, 4 and 2 pixels out, the outermost the strongest, then
  // a fill as faint as the innermost outline.
  s.model.highlight.style = "glow";
  std::vector<ImDrawVert> v = drawn([&](ImDrawList* l) { s.draw_highlight(l, min, max); });
  std::vector<ImU32> colours;
  for (const ImDrawVert& x : v)
    if (std::find(colours.begin(), colours.end(), x.col) == colours.end()) colours.push_back(x.col);
  ASSERT_EQ(colours.size(), 3u);
  for (int n = 3; n >= 1; --n) {
    const ImU32 c = colours[size_t(3 - n)];
    EXPECT_EQ(alpha_of(c), alpha_of(packed(kxl::Color{1, 1, 1, 0.18f * float(n)}))) << n;
    std::vector<ImDrawVert> mine;
    for (const ImDrawVert& x : v)
      if (x.col == c) mine.push_back(x);
    // A 2-pixel line on the edge grown by 2n (the library draws a rect's
    // outline half a pixel inside it).
    const Box b = box_of(mine);
    EXPECT_NEAR(b.x0, 100 - 2.0f * float(n) - 0.5f, 0.02) << n;
    EXPECT_NEAR(b.y1, 150 + 2.0f * float(n) + 0.51f, 0.02) << n;
  }
  const Box fill = box_of(v, v.size() - 4);
  EXPECT_EQ(v.back().col, colours[2]);
  EXPECT_FLOAT_EQ(fill.x0, 100);
  EXPECT_FLOAT_EQ(fill.y1, 150);

  // The built-in bar: a faint fill and an accent bar down the left edge,
  // a fifth of the height in from top and bottom.
  s.model.highlight.style = "bar";
  v = drawn([&](ImDrawList* l) { s.draw_highlight(l, min, max); });
  const size_t bar_vertices = v.size();
  ASSERT_GT(bar_vertices, 8u);  // the bar's ends are rounded
  EXPECT_EQ(alpha_of(v[0].col), alpha_of(packed(kxl::Color{1, 1, 1, 0.14f})));
  const Box bar = box_of(v, 4);
  EXPECT_FLOAT_EQ(bar.x1 - bar.x0, 4);
  EXPECT_FLOAT_EQ(bar.y0, 110);
  EXPECT_FLOAT_EQ(bar.y1, 140);
  // A pulse dims the colour by up to a quarter.
  s.model.highlight.pulse_hz = 1;
  s.begin_frame(1280, 720, "Home", 0.75);  // sin = -1: 0.5 of the colour
  v = drawn([&](ImDrawList* l) { s.draw_highlight(l, min, max); });
  EXPECT_EQ(alpha_of(v[4].col), alpha_of(packed(kxl::Color{1, 1, 1, 0.5f})));
  // "sprite" without an image falls back to the bar; with a failed one it
  // draws nothing.
  s.model.highlight.style = "sprite";
  EXPECT_EQ(drawn([&](ImDrawList* l) { s.draw_highlight(l, min, max); }).size(), bar_vertices);
  cache("glow.png", 0, 0, 0);
  s.model.highlight.sprite = "glow.png";
  EXPECT_TRUE(drawn([&](ImDrawList* l) { s.draw_highlight(l, min, max); }).empty());
}

TEST_F(SkinDraw, Shapes) {
  const ImVec2 min(0, 0), max(100, 40);
  const ImU32 white = IM_COL32_WHITE;
  auto shape = [&](const char* kind, float phase = 0) {
    return drawn([&](ImDrawList* l) {
      s.shape(l, kind, min, max, white, phase);
      EXPECT_EQ(l->_Path.Size, 0) << kind << ": the path is left empty";
    });
  };
  const Box chevron = box_of(shape("chevron"));
  EXPECT_FLOAT_EQ(chevron.x0, 0);
  EXPECT_FLOAT_EQ(chevron.x1, 100);
  EXPECT_FLOAT_EQ(chevron.y1, 40);
  const Box circle = box_of(shape("circle"));
  EXPECT_NEAR(circle.x0, 30, 0.01);  // radius 20 about (50, 20)
  EXPECT_NEAR(circle.y1, 40, 0.01);
  const std::vector<ImDrawVert> slant = shape("slant");
  ASSERT_EQ(slant.size(), 4u);
  EXPECT_FLOAT_EQ(slant[0].pos.x, 20);  // leaning right by half the height
  EXPECT_FLOAT_EQ(slant[2].pos.x, 80);
  EXPECT_FALSE(ui_test::same_vertices(shape("ring", 0), shape("ring", 1))) << "the ring turns with its phase";
  EXPECT_EQ(shape("").size(), 4u);
  EXPECT_EQ(shape("blob").size(), 4u);
}

}  // namespace
