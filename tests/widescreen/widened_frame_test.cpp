// A widened frame, end to end: our guest program projects a row of markers
// with RTPS and tests each in its cull routine, which runs as a hand-written
// translated function calling the widened predicates at its BLTZ and SLTI
// sites, as translated code does. The game.toml names those sites (from the
// program's symbols); start-up's hand-over and the host's projection refresh
// configure the GTE and GPU; the 1x VRAM then shows which markers survived.
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "host/host_widescreen.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_icache.h"
#include "runtime/gpu/gpu_ws.h"
#include "tests/config/config_test_util.h"
#include "tests/guest_devices/gpu_machine.h"
#include "tests/widescreen/guest_symbols.h"

namespace {

const std::map<std::string, uint32_t>& syms() {
  static const std::map<std::string, uint32_t> s = guest_symbols("ws_markers");
  return s;
}

uint32_t s_cull = 0;  // the cull routine's address
int s_cull_calls = 0;

enum : uint32_t { A0 = 4, V0 = 2, RA = 31 };
inline uint32_t bit(uint32_t r) { return 1u << r; }

// ws_cull as translated code runs it: the BLTZ and the SLTI are the
// configured sites, so they ask the widened predicates.
void func_ws_cull(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = s_cull;
  ++s_cull_calls;
  psx_icache_fetch(cpu, s_cull);
  psx_cyc_step(cpu, bit(A0));  // bltz a0, 1f
  const int left = psx_ws_cull_bltz(int32_t(cpu->gpr[A0]));
  psx_cyc_step(cpu, 0);  // nop
  uint32_t target;
  if (left) {
    psx_icache_fetch(cpu, s_cull + 0x14);
    psx_cyc_step(cpu, bit(RA));  // jr ra
    target = cpu->gpr[RA];
    psx_cyc_step(cpu, bit(V0));  // move v0, zero
    cpu->gpr[V0] = 0;
  } else {
    psx_cyc_step(cpu, bit(V0) | bit(A0));  // slti v0, a0, 320
    cpu->gpr[V0] = uint32_t(psx_ws_cull_slti(int32_t(cpu->gpr[A0]), 320));
    psx_cyc_step(cpu, bit(RA));  // jr ra
    target = cpu->gpr[RA];
    psx_cyc_step(cpu, 0);  // nop
  }
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, target);
  cpu->pc = target;
  psx_cyc_bb_defer_end();
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "\"0x%08X\"", v);
  return b;
}

// The marker table of the program, in its order.
const int kMarkerX[] = {-100, -60, -54, -53, -52, -20, -1,  0,   1,   40,  100, 160,
                        250,  318, 319, 320, 321, 340, 371, 372, 373, 374, 400, 450};

class WidenedFrame : public GpuGuestMachine {
 protected:
  PsxGameDispatchRecord record_{};
  PsxGameCodeRange range_{};
  uint16_t index_[16] = {};
  PsxGameTables tables_{};
  GameProject project_;

  void SetUp() override {
    GpuGuestMachine::SetUp();
    ASSERT_TRUE(syms().count("ws_cull") && syms().count("ws_cull_bltz") && syms().count("ws_cull_slti"));
    s_cull = syms().at("ws_cull");
  }
  void TearDown() override {
    psx_game_tables_register(nullptr);
    host_ws_handover(KelvaneV4::GameConfig{}, &k_host_ws_receivers);
    host_ws_note_program_entered(0);
    host_ws_set_display_aspect(4, 3);
    refresh_widescreen_projection();
    GpuGuestMachine::TearDown();
  }

  // Boots the program with the given widescreen tables and display aspect
  // and returns its 320 x 240 picture from the 1x VRAM.
  std::vector<uint16_t> run(bool with_tables, int num, int den) {
    const std::string tables = with_tables ? "[widescreen]\nnative_wide = false\nfull_2d = true\n[widescreen.cull]\nbltz_sites = [" +
                                                 hex(syms().at("ws_cull_bltz")) + "]\nslti_sites = [" +
                                                 hex(syms().at("ws_cull_slti")) + "]\n"
                                           : "[widescreen]\nnative_wide = false\nfull_2d = true\n";
    KelvaneV4::GameConfig cfg = project_.load(game_doc(tables));
    host_ws_handover(cfg, &k_host_ws_receivers);
    host_ws_set_display_aspect(num, den);

    const std::string path = std::string(KELVANE_GUEST_DIR) + "/ws_markers.exe";
    char err[256] = "";
    EXPECT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
    // The translated cull routine: one function over the routine's bytes.
    const uint32_t len = syms().at("ws_cull_end") - s_cull;
    dirty_ram_register_text_image(s_cull & 0x1FFFFFFFu, memory_get_ram_ptr() + (s_cull & 0x1FFFFFu), len);
    range_ = {s_cull, len};
    record_ = {s_cull, 0, 0, 1, func_ws_cull};
    index_[0] = 1;
    tables_ = {index_, len / 4, s_cull & 0x1FFFFFFFu, &record_, 1, &range_, 1, s_cull & 0x1FFFFFFFu,
               (s_cull & 0x1FFFFFFFu) + len};
    EXPECT_EQ(psx_game_tables_register(&tables_), 0);

    // The boot has entered the program: the projection follows the display.
    host_ws_note_program_entered(1);
    host_ws_frame_refresh();
    s_cull_calls = 0;
    EXPECT_EQ(psx_interp_run_until(&cpu, 5000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
    EXPECT_EQ(s_cull_calls, int(std::size(kMarkerX)));  // every marker went through the translated routine

    std::vector<uint16_t> picture(320 * 240);
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) picture[size_t(y) * 320 + x] = gpu_vram_peek(x, y);
    return picture;
  }

  // The first lit column of marker i's line, -1 when it has none.
  static int marker_column(const std::vector<uint16_t>& picture, int i) {
    const int y = 8 + 4 * i;
    for (int x = 0; x < 320; ++x)
      if (picture[size_t(y) * 320 + x] & 0x7FFF) return x;
    return -1;
  }
};

TEST_F(WidenedFrame, At43MarkersOffTheScreenAreCulled) {
  const std::vector<uint16_t> picture = run(true, 4, 3);
  EXPECT_EQ(gpu_ws_mode(), WS_MODE_OFF);
  for (size_t i = 0; i < std::size(kMarkerX); ++i) {
    const int x = kMarkerX[i];
    EXPECT_EQ(marker_column(picture, int(i)), x >= 0 && x <= 319 ? x : -1) << "marker at 4:3 X " << x;
  }
}

TEST_F(WidenedFrame, ProjectionWideningShowsTheWiderRowSqueezed) {
  const std::vector<uint16_t> picture = run(true, 16, 9);
  ASSERT_EQ(gpu_ws_mode(), WS_MODE_PROJECTION);
  ASSERT_EQ(psx_ws_x_margin(), 53);
  for (size_t i = 0; i < std::size(kMarkerX); ++i) {
    const int x = kMarkerX[i];
    const int got = marker_column(picture, int(i));
    if (x < -53 || x > 372) {
      EXPECT_EQ(got, -1) << "marker at 4:3 X " << x << " lies beyond the widened view";
      continue;
    }
    const double want = 160 + (x - 160) * 3.0 / 4.0;
    EXPECT_NE(got, -1) << "marker at 4:3 X " << x << " is in the widened view";
    EXPECT_LE(std::abs(got - want), 1.0) << "marker at 4:3 X " << x << " drawn at " << got;
  }
}

TEST_F(WidenedFrame, At43TheTablesChangeNothing) {
  const std::vector<uint16_t> with = run(true, 4, 3);
  const std::vector<uint16_t> without = run(false, 4, 3);
  EXPECT_TRUE(with == without);
  // Without the sites named the routine still asks, and at 16:9 widens.
  EXPECT_NE(run(false, 16, 9), without);
}

}  // namespace
