// The HUD found in a game's ordering table and kept unstretched, end to end:
// our guest program (ws_hud_ot) builds an ordering table with world quads in
// its first slots and, in its last, a backing panel with three 16 x 16
// sprites over it, and sends it by DMA2 linked list every frame. In
// projection widening at 16:9 with auto_ui_squash the linked-list prepass
// finds the HUD and the sprites are squeezed by 3:4 about their group's
// edge in the 1x VRAM, so presented at 16:9 they are 16 px wide again; the
// world packets are drawn as sent (the GTE's projection is what squeezes a
// game's world). With auto_ui_squash off the HUD stays 4:3 in VRAM and is
// stretched with the whole picture.
#include <string>
#include <utility>
#include <vector>

#include "config/config_loader.h"
#include "host/host_widescreen.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/gpu/gpu_ws.h"
#include "tests/config/config_test_util.h"
#include "tests/guest_devices/gpu_machine.h"
#include "tests/widescreen/guest_symbols.h"

namespace {

class HudOt : public GpuGuestMachine {
 protected:
  GameProject project_;

  void TearDown() override {
    host_ws_handover(KelvaneV4::GameConfig{}, &k_host_ws_receivers);
    host_ws_note_program_entered(0);
    host_ws_set_display_aspect(4, 3);
    refresh_widescreen_projection();
    GpuGuestMachine::TearDown();
  }

  // Runs the program and returns the white runs (the sprites) of row 215
  // and the lit extent of row 60 (a world quad).
  std::vector<std::pair<int, int>> run(bool squash, std::pair<int, int>* world) {
    const std::string table = std::string("[widescreen]\nnative_wide = false\nfull_2d = true\nauto_ui_squash = ") +
                              (squash ? "true" : "false") + "\n";
    KelvaneV4::GameConfig cfg = project_.load(game_doc(table));
    host_ws_handover(cfg, &k_host_ws_receivers);
    host_ws_set_display_aspect(16, 9);
    host_ws_note_program_entered(1);
    host_ws_frame_refresh();
    const std::string path = std::string(KELVANE_GUEST_DIR) + "/ws_hud_ot.exe";
    char err[256] = "";
    EXPECT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    EXPECT_EQ(psx_interp_run_until(&cpu, 60000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < 320; ++x) {
      if ((gpu_vram_peek(x, 215) & 0x7FFF) != 0x7FFF) continue;
      if (runs.empty() || runs.back().second != x - 1)
        runs.push_back({x, x});
      else
        runs.back().second = x;
    }
    world->first = world->second = -1;
    for (int x = 0; x < 320; ++x)
      if (gpu_vram_peek(x, 60) & 0x7FFF) {
        if (world->first < 0) world->first = x;
        world->second = x;
      }
    return runs;
  }
};

TEST_F(HudOt, HudElementsKeepTheirWidthWhenPresentedWide) {
  std::pair<int, int> world;
  const auto runs = run(true, &world);
  ASSERT_EQ(gpu_ws_mode(), WS_MODE_PROJECTION);
  // Left group about X 0; the right group (panel and two sprites) about 320.
  const std::vector<std::pair<int, int>> want = {{6, 17}, {293, 316}};
  EXPECT_EQ(runs, want);
  for (const auto& r : runs) {
    const int w = r.second - r.first + 1;
    const int sprites = w > 12 ? 2 : 1;
    // Presented at 16:9 each sprite is 16 px again, within 1 px.
    EXPECT_NEAR(w / double(sprites) * 4.0 / 3.0, 16.0, 1.0) << r.first;
  }
  EXPECT_EQ(world, std::make_pair(0, 319)) << "the world packets are drawn as sent";
}

TEST_F(HudOt, WithoutAutomaticUiTheHudIsStretchedWithThePicture) {
  std::pair<int, int> world;
  const auto runs = run(false, &world);
  const std::vector<std::pair<int, int>> want = {{8, 23}, {284, 315}};
  EXPECT_EQ(runs, want);  // 4:3 sizes in VRAM: 21 px wide once presented at 16:9
}

}  // namespace
