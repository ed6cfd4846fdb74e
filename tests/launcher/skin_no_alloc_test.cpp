// The skin lookups the launcher runs many times per frame (metric, colour,
// screen test, per-screen keys and rect placement) must not allocate. This
// binary's global operator new counts (and keeps the largest request), so a
// lookup that builds a std::string for its key shows up here. Keys are
// longer than the small-string buffer so such a copy could not hide in it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "launcher/kxl_skin_model.h"

#include "tests/launcher/alloc_count.h"

std::atomic<long> g_allocations{0};
std::atomic<size_t> g_largest_allocation{0};

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  for (size_t was = g_largest_allocation.load(std::memory_order_relaxed);
       size > was && !g_largest_allocation.compare_exchange_weak(was, size, std::memory_order_relaxed);) {
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// GCC takes the replacement pair for a mismatch with the library's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(SkinLookups, FramePathDoesNotAllocate) {
  kxl::SkinModel m;
  kxl::Json doc;
  ASSERT_TRUE(kxl::parse_json(R"({
    "palette": {"navigation_selected_colour": "#fff", "navigation_selected_colour@Overlay.Graphics": "#000"},
    "metrics": {"navigation_item_height_px": 46},
    "layout": {"navigation_rail_rectangle": {"anchor": "bottom-right-corner", "x": "5vh", "w": "fill-20"}},
    "background": {"layers": [{"screens": ["Overlay.Graphics.Extra", "Overlay.Graphics"]}]}
  })", &doc, nullptr));
  kxl::apply_json(doc, &m);
  const kxl::Viewport vp{1920, 1080, 720};
  const kxl::Rect parent{10, 10, 500, 500};
  const std::string_view screen = "Overlay.Graphics";

  const long before = g_allocations.load();
  float sum = 0;
  for (int i = 0; i < 10; ++i) {
    kxl::ScreenKey key("navigation_selected_colour", screen);
    sum += m.color(key, m.color("navigation_selected_colour", {})).r;
    kxl::ScreenKey mkey("navigation_item_height_px", screen);
    sum += m.metric(mkey, m.metric("navigation_item_height_px", 0));
    sum += kxl::SkinModel::on_screen(m.layers[0].screens, screen);
    auto it = m.layout.find(std::string_view("navigation_rail_rectangle"));
    sum += kxl::resolve(it->second, vp, &parent).w;
  }
  const long during = g_allocations.load() - before;
  EXPECT_EQ(during, 0);
  EXPECT_GT(sum, 0);
  // label hands out a copy: that one allocates, and is counted.
  std::string copy = m.label("a_caption_key_longer_than_sso", "a fallback text longer than the buffer");
  EXPECT_GT(g_allocations.load() - before, 0);
}

}  // namespace
