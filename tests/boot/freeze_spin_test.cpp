// The freeze heartbeat over the booted machine, with a guest spinning in one
// translated function: our disc program (guest/programs/diag/spin_wait.S)
// turns interrupts off and calls spin_wait, which this test offers as a
// hand-written translation through the game tables. The translation
// busy-waits on charged cycles, so vblanks and frames go on while the guest
// stays in one place; the guest cycle profile sees that one function only,
// and the heartbeat classifies a spin freeze and dumps eight stack samples
// naming the translation. Runs in a fresh process: the heartbeat starts once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/freeze_heartbeat.h"
#include "diag/guest_cycle_profile.h"
#include "platform/plat_paths.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_contract.h"
#include "runtime/core/psx_dispatch.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu.h"
#include "tests/boot/boot_machine.h"
#include "tests/diag/fresh_process.h"
#include "tests/diag/mini_json.h"
#include "tests/widescreen/guest_symbols.h"

namespace {

constexpr uint32_t kSpinBytes = 24;         // lui, lw, nop, beqz, nop, jr, nop... six words
uint32_t s_spin = 0;                        // spin_wait's guest address

constexpr uint32_t b(uint32_t r) { return 1u << r; }
enum : uint32_t { V0 = 2, T0 = 8, RA = 31 };

}  // namespace

// spin_wait, one contract step per instruction:
//   +0  lui t0, 0x8000
//   +4  lw v0, 0xFF0(t0)    +8 nop    +12 beqz v0, +4    +16 nop
//   +20 jr ra               +24 nop
// Exported, so that stack samples name it.
extern "C" __attribute__((noinline)) void freeze_spin_translated(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = s_spin;
  psx_icache_fetch(cpu, s_spin);
  psx_cyc_step(cpu, b(T0));
  cpu->gpr[T0] = 0x80000000u;
  for (;;) {
    psx_icache_fetch(cpu, s_spin + 4);
    cpu->gpr[V0] = psx_cyc_load_word(cpu, cpu->gpr[T0] + 0x0FF0, V0, b(V0) | b(T0));
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, b(V0));
    psx_cyc_step(cpu, 0);
    if (cpu->gpr[V0]) break;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, s_spin + 4);
  }
  psx_icache_fetch(cpu, s_spin + 20);
  psx_cyc_step(cpu, b(RA));
  psx_cyc_step(cpu, 0);
  psx_cyc_batch_flush();
  g_psx_cyc_bb_defer--;
  psx_check_interrupts_at(cpu, cpu->gpr[RA]);
  cpu->pc = cpu->gpr[RA];
}

namespace {

// The host frame's part of a vblank: the frame counter the heartbeat reads.
// The run ends once a dump is written (or after many frames without one).
uint64_t s_frames_left = 0;
void spin_frame() {
  ++s_frame_count;
  if (freeze_heartbeat_last_dump_path()[0] || --s_frames_left == 0) psx_request_return_to_lobby();
}

class FreezeSpin : public BootMachine {};

TEST_F(FreezeSpin, ATranslatedFunctionSpinningOnChargedCyclesGivesASpinFreeze) {
  in_fresh_process([this] {
    const auto syms = guest_symbols("spin_wait");
    ASSERT_TRUE(syms.count("spin_wait"));
    s_spin = syms.at("spin_wait");
    std::ifstream f(std::string(KELVANE_GUEST_DIR) + "/spin_wait.exe", std::ios::binary);
    const std::string exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(exe.size(), 0x800u + (s_spin - 0x80010000u) + kSpinBytes);
    const std::filesystem::path diag = dir / "diag";
    std::filesystem::create_directories(diag);
    plat_diag_dir_set(diag.c_str(), nullptr, 0);
    ASSERT_TRUE(boot_disc(boot_make_iso(dir, {{"SYSTEM.CNF", "BOOT = cdrom:\\SPIN.EXE;1\r\n"}, {"SPIN.EXE", exe}})))
        << boot_error;

    // The translation, offered for the bytes the program was built with; the
    // rest of the program's text has none and is interpreted.
    const uint32_t phys = s_spin & 0x1FFFFFFFu, text_lo = 0x10000u, text_len = uint32_t(exe.size() - 0x800);
    dirty_ram_register_text_image(text_lo, reinterpret_cast<const uint8_t*>(exe.data()) + 0x800, text_len);
    static const PsxGameCodeRange ranges[1] = {{s_spin, kSpinBytes}};
    static const PsxGameDispatchRecord records[1] = {{s_spin, 0, 0, 1, freeze_spin_translated}};
    static const uint16_t index[1] = {1};
    static PsxGameTables tables = {index, 1, phys, records, 1, ranges, 1, text_lo, text_lo + text_len};
    ASSERT_EQ(psx_game_tables_register(&tables), 0);

    debug_server_set_cpu(&g_boot_cpu);  // binds the CPU record and installs the cycle profile
    gpu_set_vblank_callback(spin_frame);
    s_frames_left = 6000;
    ASSERT_EQ(freeze_heartbeat_start("psx-runtime"), 0);
    run(0);
    gpu_set_vblank_callback(nullptr);
    psx_game_tables_register(nullptr);

    const std::string path = freeze_heartbeat_last_dump_path();
    ASSERT_FALSE(path.empty()) << "no dump within " << s_frame_count << " frames";
    EXPECT_EQ(g_psx_last_fn_entry, s_spin) << "the guest still spins";

    // The profile's recent samples outside handlers: the one function.
    const uint64_t total = guest_cycle_profile_total();
    ASSERT_GT(total, 200u);
    EXPECT_EQ(freeze_window_fn_diversity(total - 200, total, guest_cycle_profile_oldest(), gcp_sample_fn), 1);
    uint32_t fn = 0, in_exc = 0;
    ASSERT_EQ(gcp_sample_fn(total - 200, &fn, &in_exc), 1);
    EXPECT_EQ(fn, s_spin);

    std::ifstream df(path);
    const std::string text((std::istreambuf_iterator<char>(df)), std::istreambuf_iterator<char>());
    JVal d;
    std::string err;
    ASSERT_TRUE(json_parse(text, &d, &err)) << err;
    EXPECT_EQ(d["wedge_kind_name"].str, "spin_freeze") << text.substr(0, 3000);
    EXPECT_EQ(d["wedge_kind"].num, 5);
    EXPECT_EQ(d["main_stack"].arr.size(), 0u);
    const auto& ring = d["heartbeat_ring"].arr;
    ASSERT_GE(ring.size(), 20u);
    EXPECT_GE(ring.back()["frame"].num - ring[ring.size() - 20]["frame"].num, 10) << "frames went on";
    EXPECT_EQ(ring.back()["in_exc"].num, 0);
    const auto& samples = d["main_stack_samples"].arr;
    ASSERT_EQ(samples.size(), 8u);
    for (const JVal& st : samples) {
      bool named = false;
      for (const JVal& fr : st.arr) named |= fr["symbol"].str == "freeze_spin_translated";
      EXPECT_TRUE(named) << text.substr(text.find("\"main_stack_samples\""), 3000);
    }
  });
}

}  // namespace
