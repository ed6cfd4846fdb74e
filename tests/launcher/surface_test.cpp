// The capability table and a title's surface over it: visibility as the
// title, the table and the all-features switch decide it, and the fixed
// values that reach the settings record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "launcher/kxl_capabilities.h"

namespace {

using kxl::Surface;
using kxl::SurfaceEntry;

// Pins the table's size, its first and last keys and the netplay count, then checks single
// lookups. Adding, removing or reordering rows at either end means changing the numbers and keys
// here too.
TEST(Capabilities, TableRowsAndLookups) {
  auto caps = kxl::capabilities();
  ASSERT_EQ(caps.size(), 85u);
  EXPECT_STREQ(caps.front().key, "launcher.in_game");
  EXPECT_STREQ(caps.back().key, "about.logs");
  std::set<std::string> keys;
  int netplay = 0;
  for (const kxl::Capability& c : caps) {
    // The set holds std::string, so keys are compared by their text and not by pointer; insert()
    // reports false in second when an equal key is already there.
    EXPECT_TRUE(keys.insert(c.key).second) << "duplicate key " << c.key;
    netplay += std::strncmp(c.key, "netplay.", 8) == 0;
    // A negative field means the row has no place in the record. Such rows must stay out of the
    // two checks below: -1 % 4 is -1 in C++, and size_t(-1) + 4 wraps round to 3, which would pass
    // as a good offset.
    if (c.settings_field >= 0) {
      // All four bytes of the i32 must lie inside the record, so the highest offset allowed is
      // sizeof(VantroCSettings) - 4.
      EXPECT_LE(size_t(c.settings_field) + 4, sizeof(VantroCSettings)) << c.key;
      EXPECT_EQ(c.settings_field % 4, 0) << c.key;
    }
  }
  EXPECT_EQ(netplay, 16);

  // The lookup wants the whole key in its exact case: "graphics.pre" must not match
  // "graphics.preset", nor may "Graphics.preset". Key and field names need not agree, as
  // controls.devices, which writes input_source, shows.
  const struct {
    const char* key;
    int field;  // expected offset, -1 for none, -2 for no such row
  } rows[] = {
      {"graphics.preset", int(offsetof(VantroCSettings, preset))},
      {"graphics.vsync", int(offsetof(VantroCSettings, vsync))},
      {"controls.devices", int(offsetof(VantroCSettings, input_source))},
      {"controls.profile", int(offsetof(VantroCSettings, controller_type))},
      {"disc.multi", int(offsetof(VantroCSettings, disc_select))},
      {"audio.frequency", int(offsetof(VantroCSettings, sample_rate))},
      {"graphics.shader", -1},
      {"system.player_name", -1},
      {"Graphics.preset", -2},
      {"graphics.pre", -2},
      {"", -2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    const kxl::Capability* c = kxl::find_capability(r.key);
    if (r.field == -2) {
      EXPECT_EQ(c, nullptr);
    } else {
      // ASSERT rather than EXPECT, since the next line reads through the pointer.
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->settings_field, r.field);
    }
  }
  EXPECT_EQ(kxl::find_capability(nullptr), nullptr);
}

// Asks two surfaces over the same entries about each key, one with the all-features switch and one
// without. An entry of 0, or no entry, falls back to the table's default. For graphics.vsync the
// first entry says 0, so the answer is the default 2 and the later entry's 1 is never used.
TEST(Surface, Visibility) {
  const SurfaceEntry title[] = {
      {"audio.volume", 0, nullptr},           // 0: as if not listed (default shown)
      {"about.logs", 0, "1"},                 // 0: as if not listed (default hidden)
      {"graphics.vsync", 0, nullptr},         // the first entry rules, even when it says 0
      {"graphics.vsync", 1, nullptr},
      {"graphics.renderer", 1, nullptr},      // hidden by default, shown by the title
      {"disc.setup", 2, nullptr},             // shown by default, hidden by the title
      {"graphics.fullscreen", 3, "1"},        // locked
      {"graphics.frame_generation", 4, "0"},  // automatic
      {"launcher.in_game", 4, nullptr},
      {"title.extra", 1, nullptr},            // not a capability, but the title says so
  };
  // The switch turns hidden, locked and automatic keys alike into 1, even a key that nobody knows.
  // The exception is launcher.in_game, which keeps the 4 its title gave it.
  const struct {
    const char* key;
    int vis, all_vis;  // without and with KXL_SURFACE "all"
  } cases[] = {
      {"netplay.chat", 1, 1},
      {"netplay.spectators", 2, 1},
      {"audio.volume", 1, 1},
      {"about.logs", 2, 1},
      {"graphics.vsync", 2, 1},
      {"graphics.renderer", 1, 1},
      {"disc.setup", 2, 1},
      {"graphics.fullscreen", 3, 1},
      {"graphics.frame_generation", 4, 1},
      {"launcher.in_game", 4, 4},  // the switch leaves launcher keys to the title
      {"title.extra", 1, 1},
      {"no.such.key", 2, 1},
      {"", 2, 1},
      {"Netplay.chat", 2, 1},
  };
  Surface s(title, int(std::size(title)));
  Surface all(title, int(std::size(title)), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(s.vis(c.key), c.vis);
    EXPECT_EQ(all.vis(c.key), c.all_vis);
    // A locked key (3) counts as shown as well as locked, while an automatic one (4) is not shown.
    EXPECT_EQ(s.shown(c.key), c.vis == 1 || c.vis == 3);
    EXPECT_EQ(s.locked(c.key), c.vis == 3);
    EXPECT_EQ(s.automatic(c.key), c.vis == 4);
  }
  // With no entries the table's defaults answer alone, and a null key reads as hidden, like an
  // unknown one.
  Surface none;
  EXPECT_EQ(none.vis("launcher.in_game"), 2);
  EXPECT_EQ(none.vis("disc.autoscan"), 1);
  EXPECT_EQ(none.vis(nullptr), 2);

  // value() reads the title's first entry whatever its visibility.
  EXPECT_STREQ(s.value("about.logs"), "1");
  EXPECT_STREQ(s.value("graphics.frame_generation"), "0");
  EXPECT_EQ(s.value("graphics.vsync"), nullptr);
  EXPECT_EQ(s.value("netplay.chat"), nullptr);
  // find() returns a pointer into the array given to the constructor, not to a copy, so that array
  // has to outlive the surface.
  EXPECT_EQ(s.find("graphics.vsync"), &title[2]);
}

// Builds the list of hidden entries from the table itself, so it covers the netplay keys whatever
// their names. One shown key is enough to make any_shown() true for the prefix.
TEST(Surface, AnyShownNeedsEveryNetplayKeyHiddenToBeFalse) {
  std::vector<SurfaceEntry> hide;
  for (const kxl::Capability& c : kxl::capabilities())
    if (std::strncmp(c.key, "netplay.", 8) == 0) hide.push_back({c.key, 2, nullptr});
  // Stops here if the list is short, as hide.back() below is undefined on an empty vector.
  ASSERT_EQ(hide.size(), 16u);

  EXPECT_TRUE(Surface().any_shown("netplay."));
  EXPECT_FALSE(Surface(hide.data(), int(hide.size())).any_shown("netplay."));
  // The audio keys are not in the list, so their defaults still count.
  EXPECT_TRUE(Surface(hide.data(), int(hide.size())).any_shown("audio."));
  EXPECT_TRUE(Surface(hide.data(), int(hide.size()), true).any_shown("netplay."));
  hide.back().visibility = 3;  // one locked key is shown
  EXPECT_TRUE(Surface(hide.data(), int(hide.size())).any_shown("netplay."));
  hide.back().visibility = 4;  // an automatic one is not
  EXPECT_FALSE(Surface(hide.data(), int(hide.size())).any_shown("netplay."));
  EXPECT_FALSE(Surface().any_shown("nothing."));
}

// Applies one entry at a time to a patterned record, checks the return value, the error text and
// the forced field, then proves that the other bytes stayed as they were.
TEST(Surface, ApplyWritesFixedValues) {
  const struct {
    const char* name;
    SurfaceEntry entry;
    size_t field;  // the i32 that changes; SIZE_MAX when nothing may
    int32_t want;
    const char* err;
  } cases[] = {
      {"locked vsync 2", {"graphics.vsync", 3, "2"}, offsetof(VantroCSettings, vsync), 2, ""},
      {"locked vsync auto", {"graphics.vsync", 3, "auto"}, SIZE_MAX, 0, ""},
      {"automatic frame generation 0",
       {"graphics.frame_generation", 4, "0"},
       offsetof(VantroCSettings, frame_generation),
       0,
       ""},
      {"automatic preset", {"graphics.preset", 4, "3"}, offsetof(VantroCSettings, preset), 3, ""},
      {"shader has no field", {"graphics.shader", 3, "5"}, SIZE_MAX, 0, ""},
      {"shown entries force nothing", {"graphics.vsync", 1, "2"}, SIZE_MAX, 0, ""},
      {"default visibility forces nothing", {"graphics.vsync", 0, "2"}, SIZE_MAX, 0, ""},
      {"no value", {"graphics.vsync", 3, nullptr}, SIZE_MAX, 0, ""},
      {"empty value writes 0", {"graphics.vsync", 3, ""}, offsetof(VantroCSettings, vsync), 0, ""},
      {"trailing text", {"graphics.vsync", 3, "2x"}, SIZE_MAX, 0, ""},
      {"negative", {"graphics.run_ahead", 4, "-3"}, offsetof(VantroCSettings, run_ahead), -3, ""},
      {"lowest i32", {"graphics.run_ahead", 4, "-2147483648"}, offsetof(VantroCSettings, run_ahead), INT32_MIN, ""},
      {"highest i32", {"graphics.run_ahead", 4, "2147483647"}, offsetof(VantroCSettings, run_ahead), INT32_MAX, ""},
      {"above i32",
       {"graphics.vsync", 3, "2147483648"},
       SIZE_MAX,
       0,
       "[kxl] surface: value out of range for graphics.vsync\n"},
      {"far above i32",
       {"graphics.vsync", 3, "99999999999"},
       SIZE_MAX,
       0,
       "[kxl] surface: value out of range for graphics.vsync\n"},
      {"beyond 64 bits",
       {"graphics.preset", 4, "-99999999999999999999999"},
       SIZE_MAX,
       0,
       "[kxl] surface: value out of range for graphics.preset\n"},
      {"unknown key", {"title.extra", 3, "1"}, SIZE_MAX, 0, ""},
      {"player 1 of devices", {"controls.devices", 3, "2"}, offsetof(VantroCSettings, input_source), 2, ""},
      {"player 1 of deadzone", {"controls.deadzone", 4, "15"}, offsetof(VantroCSettings, deadzone), 15, ""},
      {"player 1 of profile", {"controls.profile", 3, "3"}, offsetof(VantroCSettings, controller_type), 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VantroCSettings before;
    // A pattern rather than zeros, because some cases write 0: in a zeroed record the empty
    // value's write could not be told from no write at all.
    std::memset(&before, 0x11, sizeof before);  // every i32 reads 0x11111111, player 2-4 elements included
    VantroCSettings s = before;
    Surface surface(&c.entry, 1);
    // Capture has to start before apply() and is ended by the GetCapturedStderr() call, so each
    // round must reach both.
    testing::internal::CaptureStderr();
    int n = surface.apply(&s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(n, c.field == SIZE_MAX ? 0 : 1);
    if (c.field != SIZE_MAX) {
      int32_t got;
      std::memcpy(&got, reinterpret_cast<const char*>(&s) + c.field, sizeof got);
      EXPECT_EQ(got, c.want);
      // Puts the old four bytes back once they are checked, so the comparison below can cover the
      // whole record. For controls.devices this catches a write that spills from player 1 into the
      // next element.
      std::memcpy(reinterpret_cast<char*>(&s) + c.field, reinterpret_cast<const char*>(&before) + c.field, 4);
    }
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "a byte outside the forced field changed";
  }
}

// Of the five entries only vsync and multitap write: shader has no field, "auto" is no number and
// a null key is passed over. That makes the count 2.
TEST(Surface, ApplyCountsEveryWriteAndNeedsARecord) {
  const SurfaceEntry title[] = {
      {"graphics.vsync", 3, "2"},
      {"graphics.shader", 3, "1"},
      {"controls.multitap", 4, "1"},
      {"graphics.preset", 4, "auto"},
      {nullptr, 3, "1"},
  };
  Surface s(title, int(std::size(title)));
  VantroCSettings settings;
  VANTRO_ZERO(&settings);
  EXPECT_EQ(s.apply(&settings), 2);
  EXPECT_EQ(settings.vsync, 2);
  EXPECT_EQ(settings.multitap, 1);
  // A null record is accepted and yields 0 writes.
  EXPECT_EQ(s.apply(nullptr), 0);
  EXPECT_EQ(Surface().apply(&settings), 0);
}

// Visibility plays no part, so title.two is listed despite its 0. The second title.one adds
// nothing, the null key is skipped, and "Graphics.vsync" is unknown because of its capital letter.
TEST(Surface, UnknownKeysOnceInEntryOrder) {
  const SurfaceEntry title[] = {
      {"title.one", 1, nullptr}, {"graphics.vsync", 3, "1"}, {"title.two", 0, nullptr},
      {"title.one", 2, nullptr}, {nullptr, 1, nullptr},      {"Graphics.vsync", 1, nullptr},
  };
  Surface s(title, int(std::size(title)));
  EXPECT_EQ(s.unknown_keys(), (std::vector<std::string>{"title.one", "title.two", "Graphics.vsync"}));
  EXPECT_TRUE(Surface().unknown_keys().empty());
}

}  // namespace
