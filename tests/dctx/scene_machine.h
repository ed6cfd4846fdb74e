// A machine holding our drawing program for context tests: 2 MiB of RAM
// with the program, its compiled image and the A0 dispatcher, our 512 KiB
// ROM image loaded from a file as a BIOS image, main PGXP tracking on,
// the program's draw table registered; helpers that capture a snapshot
// and begin contexts from it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "runtime/core/memory.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/psx_exec_ctx.h"
#include "tests/dctx/scene_draw_copy.h"

// An entry hook that runs a test's body inside the running call.
inline std::function<int(CPUState*)> g_scene_hook_body;
inline int scene_run_hook_body(CPUState* cpu, uint32_t, uint64_t) {
  return g_scene_hook_body ? g_scene_hook_body(cpu) : 0;
}

class SceneMachine : public ::testing::Test {
 public:  // the fault table's set-ups call the helpers from lambdas
  SceneSyms syms{};
  CPUState cpu{};
  PsxCtxSnapshot* snap = nullptr;
  PsxCtx* ctx = nullptr;

  void SetUp() override {
    psx_ram_reset_size_request();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir =
        std::filesystem::path(KELVANE_TEST_HOME) / "dctx" / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string rom_path = (dir / "scene_rom.bin").string();
    const std::vector<uint8_t> rom = scene_rom_image();
    std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
    ASSERT_EQ(memory_init(rom_path.c_str()), 0);
    pgxp_test_reset();
    pgxp_set_enabled(1);
    ASSERT_TRUE(scene_load_ram(memory_get_ram_ptr(), g_psx_ram_mask, &syms));
    scene_register_draw_table(syms);
    cpu.gpr[29] = 0x801FFF00u;
  }
  void TearDown() override {
    g_scene_hook_body = nullptr;
    psx_ctx_destroy(ctx);
    psx_ctx_snapshot_release(snap);
    psx_dctx_register_table(nullptr);
    psx_ctx_clear_entry_hooks();
    psx_ctx_test_set_realloc(nullptr);
    pgxp_test_reset();
  }

  // A snapshot of the machine now and a context begun from it.
  void begin() {
    psx_ctx_snapshot_release(snap);
    snap = psx_ctx_snapshot_capture(&cpu, PSX_CTX_SNAPSHOT_PGXP);
    ASSERT_NE(snap, nullptr);
    if (!ctx) ctx = psx_ctx_create();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  }
  // Registers `body` as the entry hook of `entry` (before the begin).
  void hook(uint32_t entry, std::function<int(CPUState*)> body) {
    g_scene_hook_body = std::move(body);
    ASSERT_EQ(psx_ctx_register_entry_hook(entry, scene_run_hook_body, 0), 1);
  }
  // Runs `body` inside a call on a context begun now (as the skipping entry
  // hook of dc_clear_ot) and returns the call's status.
  PsxCtxStatus inside(std::function<void(CPUState*)> body) {
    psx_ctx_clear_entry_hooks();
    hook(syms.clear_ot, [body](CPUState* c) { return body(c), 1; });
    begin();
    return psx_ctx_call(ctx, syms.clear_ot, nullptr, 0, 0, nullptr);
  }
  PsxCtxStatus frame(uint32_t tris = 3, uint32_t* result = nullptr) {
    const uint32_t a[1] = {tris};
    return psx_ctx_call(ctx, syms.frame, a, 1, 0, result);
  }
  uint32_t fault_value() const {
    uint32_t v = 0;
    psx_ctx_status(ctx, &v, nullptr);
    return v;
  }
  std::string fault_message() const {
    const char* m = nullptr;
    psx_ctx_status(ctx, nullptr, &m);
    return m ? m : "";
  }
};
