// The precision program (guest/programs/pgxp) run through the interpreter on
// the main machine, and its GTE sequence from a snapshot taken just before
// the sequence's first LWC2 run again in a GTE context with its PGXP engine
// on a CPU record of its own: the same GTE registers and FLAG, the same
// NCLIP record, the same SXY shadows, captured vertices equal to the main
// machine's precise vertices, and the main cache's live geometry in the
// context's map. A context has no interpreter of its own yet, so its side
// is driven from here with the hooks the interpreter calls, instruction by
// instruction as the program runs them (the odd triangles' positions moved
// by MFC2, ADDU and SW included).
#include <cstring>
#include <string>

#include "runtime/core/psx_exe_loader.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_internal.h"
#include "runtime/gte/pgxp_engine.h"
#include "tests/guest_devices/gpu_machine.h"
#include "tests/interp/machine_after.h"
#include "tests/pgxp/ctx_scene.h"

namespace {

using namespace ctxscene;

constexpr uint32_t kRtpt = 0x4A280030u, kNclip = 0x4B400006u, kAvsz3 = 0x4B58002Du;  // as the program has them
constexpr uint32_t kPacketWords = 5;

uint32_t ram_word(uint32_t address) {
  uint32_t w;
  std::memcpy(&w, memory_get_ram_ptr() + (address & (g_psx_ram_size - 1) & ~3u), 4);
  return w;
}

uint32_t mfc2(uint8_t rt, uint8_t rd) { return (0x12u << 26) | (uint32_t(rt) << 16) | (uint32_t(rd) << 11); }
uint32_t addiu(uint8_t rt, uint16_t imm) { return (0x09u << 26) | (uint32_t(rt) << 16) | imm; }
uint32_t addu(uint8_t rd, uint8_t rs, uint8_t rt) {
  return (uint32_t(rs) << 21) | (uint32_t(rt) << 16) | (uint32_t(rd) << 11) | 0x21u;
}
uint32_t sw(uint8_t rt, uint8_t base, uint16_t offset) {
  return (0x2Bu << 26) | (uint32_t(base) << 21) | (uint32_t(rt) << 16) | offset;
}

class GuestSequenceInContext : public GpuGuestMachine, protected ContextParts {
 protected:
  void SetUp() override {
    for (const char* v :
         {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE", "PSX_PGXP_CULLING"})
      unsetenv(v);
    GpuGuestMachine::SetUp();
    pgxp_test_reset();
    ASSERT_TRUE(create_parts());
  }
  void TearDown() override {
    destroy_parts();
    gpu_ws_set_precise_nclip(0);
    ws_margin_override = -1;
    psx_pgxp_session_reset();
    gte_geometry_correction_set(0);
    pgxp_test_reset();
    g_interp_blocks_enabled = -1;
    GpuGuestMachine::TearDown();
  }

  // The context's run of one frame's sequence from the snapshot's CPU
  // record; vertices at `vertices`, packets at `packets`.
  void run_context(CPUState& c, uint32_t vertices, uint32_t packets) {
    for (int t = 0; t < PGXP_SCENE_TRIS; ++t) {
      for (uint8_t reg = 0; reg < 6; ++reg) {
        const uint32_t a = vertices + uint32_t(t) * 24 + reg * 4u, v = ram_word(a);
        gte_ctx_write_data(ctx, &c, reg, v);
        pgxp_ctx_cop2(eng, &c, lwc2(reg), v, a);
      }
      gte_ctx_execute(ctx, &c, kRtpt & 0x1FFFFFFu);
      gte_ctx_execute(ctx, &c, kNclip & 0x1FFFFFFu);
      if (int32_t(c.cop2d[24]) <= 0) continue;
      gte_ctx_execute(ctx, &c, kAvsz3 & 0x1FFFFFFu);
      const uint32_t p = packets + uint32_t(t) * kPacketWords * 4;
      for (uint8_t j = 0; j < 3; ++j) {
        const uint8_t reg = uint8_t(12 + j);
        const uint32_t a = p + 8 + j * 4u, v = gte_read_data(&c, reg);
        if (!(t & 1)) {  // SWC2 straight from the FIFO
          gte_ctx_precision_store_word(ctx, a, reg);
          pgxp_ctx_cop2(eng, &c, swc2(reg), v, a);
          continue;
        }
        // MFC2 into r8, r9 := 8, ADDU r8, r8, r9, SW r8 into the packet.
        c.gpr[8] = v;
        pgxp_ctx_cop2(eng, &c, mfc2(8, reg), v, 0);
        c.gpr[9] = PGXP_SCENE_DX;
        pgxp_ctx_alu(eng, &c, addiu(9, PGXP_SCENE_DX), PGXP_SCENE_DX, 0, PGXP_SCENE_DX);
        c.gpr[8] = v + PGXP_SCENE_DX;
        pgxp_ctx_alu(eng, &c, addu(8, 8, 9), c.gpr[8], v, PGXP_SCENE_DX);
        pgxp_ctx_store(eng, &c, sw(8, 4, uint16_t(8 + j * 4)), a, c.gpr[8]);
      }
    }
  }
};

TEST_F(GuestSequenceInContext, GivesTheInterpretersResults) {
  PgxpSessionSettings s{};
  s.geometry_correction = 1;
  s.cpu_mode = 1;
  PgxpSessionState st{};
  psx_pgxp_session_arm(&st, &s, nullptr);
  pgxp_set_culling(1);
  ws_margin_override = 53;  // the exact sign is asked for
  gpu_ws_set_precise_nclip(1);
  machine_prepare_run(0);
  const std::string path = std::string(KELVANE_GUEST_DIR) + "/pgxp_tris.exe";
  char err[256] = "";
  ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
  psx_host_write_word(PGXP_SCENE_FRAMES, 1);

  // Up to the sequence's first LWC2: the six in a row in the program's
  // code, the first replaced by a BREAK for the run there and put back.
  uint32_t at = 0;
  for (uint32_t a = cpu.pc & ~0xFFFFu; a < 0x80100000u && !at; a += 4) {
    bool six = true;
    for (uint32_t k = 0; k < 6 && six; ++k) {
      const uint32_t w = ram_word(a + 4 * k);
      six = (w >> 26) == 0x32u && ((w >> 16) & 31u) == k && (w & 0xFFFFu) == 4 * k &&
            ((w >> 21) & 31u) == ((ram_word(a) >> 21) & 31u);
    }
    if (six) at = a;
  }
  ASSERT_NE(at, 0u) << "no LWC2 sequence in the program";
  const uint32_t first = ram_word(at);
  psx_host_write_word(at, 0x0000000Du);  // BREAK
  ASSERT_EQ(machine_run(&cpu, 20000000).end, PSX_RUN_BREAK);
  ASSERT_EQ(cpu.pc, at) << "the run stops at the BREAK";
  psx_host_write_word(at, first);
  const uint32_t vertices = cpu.gpr[(first >> 21) & 31] + uint32_t(int16_t(first));
  ASSERT_EQ(ram_word(vertices), vertex_word(0, 0, 0));
  const CPUState start = cpu;
  ex = pgxp_ctx_export_main();
  ASSERT_NE(ex, nullptr);
  ASSERT_EQ(gte_ctx_snapshot_main(snap), 1);

  const MachineAfter main_run = machine_run(&cpu, 20000000);
  ASSERT_EQ(main_run.end, PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
  const GteNclipRecord main_nclip = *gte_nclip_record();
  ASSERT_EQ(main_nclip.valid, 1);  // the exact sign was computed

  // The packets: where every drawn triangle's colour word stands at its
  // place in the program's packet array.
  auto packets_at = [](uint32_t base) {
    for (int t = 0; t < PGXP_SCENE_TRIS; ++t)
      if (t != PGXP_SCENE_BACKFACING && ram_word(base + uint32_t(t) * kPacketWords * 4 + 4) !=
                                            (0x20000000u | pgxp_scene_colour[t]))
        return false;
    return true;
  };
  uint32_t packets = 0;
  for (uint32_t a = 0x80000000u; a + kPacketWords * 4 * PGXP_SCENE_TRIS < 0x80000000u + g_psx_ram_size; a += 4)
    if (packets_at(a)) {
      packets = a;
      break;
    }
  ASSERT_NE(packets, 0u);

  pgxp_ctx_begin(eng, ex);
  ASSERT_EQ(gte_ctx_begin(ctx, snap), 1);
  CPUState c = start;
  run_context(c, vertices, packets);

  EXPECT_EQ(std::memcmp(c.cop2d, main_run.cpu.cop2d, sizeof c.cop2d), 0);
  EXPECT_EQ(std::memcmp(c.cop2c, main_run.cpu.cop2c, sizeof c.cop2c), 0);  // FLAG with the rest
  EXPECT_EQ(std::memcmp(&ctx->nclip, &main_nclip, sizeof main_nclip), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(ctxscene::shadow(eng->e, eng->e.gte[12 + i]) == ctxscene::shadow(g_pgxp_main, g_pgxp_main.gte[12 + i]))
        << "SXY" << i;
  int precise = 0;
  for (int t = 0; t < PGXP_SCENE_TRIS; ++t) {
    if (t == PGXP_SCENE_BACKFACING) continue;
    for (int j = 0; j < 3; ++j) {
      SCOPED_TRACE(testing::Message() << "triangle " << t << " vertex " << j);
      const uint32_t a = packets + uint32_t(t) * kPacketWords * 4 + 8 + uint32_t(j) * 4, word = ram_word(a);
      const int sx = int32_t(word << 21) >> 21, sy = int32_t((word >> 16) << 21) >> 21;
      int32_t x = 0, y = 0;
      uint16_t z = 0;
      const int source = pgxp_get_precise_vertex(a, word, sx, sy, &x, &y, &z);
      PgxpCapturedVertex v{};
      pgxp_ctx_capture_vertex(eng, a, word, &v);
      EXPECT_EQ(v.source, source);
      EXPECT_EQ(v.x, x);
      EXPECT_EQ(v.y, y);
      EXPECT_EQ(v.z, z);
      precise += source != 0;
    }
  }
  EXPECT_EQ(precise, (PGXP_SCENE_TRIS - 1) * 3) << "every drawn vertex precise on the main machine";
  EXPECT_EQ(geometry_holds_main_live(ctx), 1);
}

}  // namespace
