// Serial against parallel: one call list over our drawing program's scene,
// run on the test thread and as jobs on pools of 1, 4 and 15 workers (each
// job its own context from the same snapshot, submitted in shuffled order,
// many rounds), gives byte-identical captures, statuses, statistics and
// context RAM. The draw copy gives what the program itself gives on the
// machine. The context benchmark's JSON report, and the ordering-table hints.
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diag/debug_server/debug_server.h"
#include "diag/psx_diag.h"
#include "platform/plat_paths.h"
#include "platform/plat_time.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/psx_exe_loader.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/gte/draw_worker_pool.h"
#include "runtime/gte/psx_exec_ctx_bench.h"
#include "tests/dctx/scene_machine.h"
#include "tests/dctx/scene_runs.h"
#include "tests/diag/debug_client.h"
#include "tests/diag/mini_json.h"
#include "tests/guest_devices/gpu_machine.h"
#include "diag/debug_server/debug_commands.h"
#include "tests/diag/server_rows.h"

namespace {

// Runs PSX draw calls in private contexts and holds the results against a second run of the same
// work. A live machine is captured into a snapshot, a context begins from it and runs the
// registered draw functions, and its RAM, registers and captured GPU words are compared with a
// serial run or with the interpreter. The draw table is registered globally, so it has to be in
// place before a context call. The benchmark cases share one helper that keeps the latest JSON
// report as text, and one case reaches the same report through a debug server command. The last
// case needs no machine and checks which ordering-table addresses are accepted as hints and which
// one is handed back.
class Determinism : public SceneMachine {};

// The serial run is the reference, so its own statuses and word count are pinned before the pools
// start; without that, pooled runs could agree with a reference that had itself gone wrong. The
// third call has to miss and the fourth still succeed, which shows that a miss does not end the
// list.
TEST_F(Determinism, SerialAndPooledRunsAreByteIdentical) {
  begin();  // the snapshot; the serial run uses its own context
  CallRun serial;
  serial.ctx = ctx;
  serial.snap = snap;
  serial.syms = &syms;
  run_calls(&serial);
  const std::vector<uint32_t> want = {PSX_CTX_OK, PSX_CTX_OK, PSX_CTX_MISS, PSX_CTX_OK};
  ASSERT_EQ(serial.statuses, want);
  ASSERT_EQ(serial.words.size(), 10u + 2u + 8u) << "the list is sent twice";
  // Precise vertices came with the capture: the SWC2-stored positions.
  int precise = 0;
  // Each comparison adds 0 or 1, so this counts the words that carry a vertex source. At least one
  // is required, or the pooled comparison would say nothing about vertex data.
  for (const PsxCtxGpuWord& w : serial.words) precise += w.vertex.source != 0;
  EXPECT_GT(precise, 0);

  std::vector<CallRun> runs(15);
  check_pooled_rounds(serial, runs, {1u, 4u, 15u}, 6, 36);
}

// The hand-written draw copy against the program itself: the machine runs
// dc_frame through the interpreter; a context runs the draw copy from a
// snapshot taken before. Ordering table and packets agree word for word.
class DrawCopyOnTheMachine : public GpuGuestMachine {
 protected:
  // The table outlives the fixture object, so it is cleared here before the machine goes down; a
  // later case would otherwise find this scene's functions still registered.
  void TearDown() override {
    psx_dctx_register_table(nullptr);
    GpuGuestMachine::TearDown();
  }
};

TEST_F(DrawCopyOnTheMachine, TheContextDrawsWhatTheProgramDraws) {
  char kerr[256] = "";
  ASSERT_EQ(psx_kernel_install(&cpu, PsxKernelConfig{}, kerr, sizeof kerr), 0) << kerr;
  const std::string path = std::string(KELVANE_GUEST_DIR) + "/dctx_scene.exe";
  char err[256] = "";
  ASSERT_EQ(psx_exe_load_file(&cpu, path.c_str(), err, sizeof err), 0) << err;
  // Our ROM functions beside the kernel image the install put into the ROM.
  const std::vector<uint8_t> rom = scene_rom_image();
  // Only 0x300 bytes at ROM offset 0x1000 are replaced. This has to follow the kernel install,
  // which writes its own image into the ROM.
  std::memcpy(memory_get_bios_rom_ptr() + 0x1000, rom.data() + 0x1000, 0x300);
  // The snapshot holds the console's A0 dispatcher; the machine keeps the
  // built-in kernel's own vectors in low RAM.
  const std::vector<uint8_t> kernel_area(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x10000);
  SceneSyms syms{};
  // Loading the scene changes low RAM as well. The order is therefore: save the first 64 KiB,
  // load, capture, then put the saved area back. Capturing after the restore would give the
  // context the wrong dispatcher.
  ASSERT_TRUE(scene_load_ram(memory_get_ram_ptr(), g_psx_ram_mask, &syms));
  scene_register_draw_table(syms);
  PsxCtxSnapshot* snap = psx_ctx_snapshot_capture(&cpu, 0);
  ASSERT_NE(snap, nullptr);
  // From here the two sides differ on purpose in the low 64 KiB, so the comparisons below cover
  // the scene's own data and not the whole of RAM.
  std::memcpy(memory_get_ram_ptr(), kernel_area.data(), kernel_area.size());
  PsxCtx* ctx = psx_ctx_create();
  ASSERT_EQ(psx_ctx_begin(ctx, snap), 1);
  const uint32_t three[1] = {3};
  psx_ctx_cpu(ctx)->gpr[29] = 0x801FFF00u;
  ASSERT_EQ(psx_ctx_call(ctx, syms.frame, three, 1, 0, nullptr), PSX_CTX_OK);

  // The program has to end at its own break instruction. Running into the 10000000 limit would
  // give another result and leave a half-drawn frame to compare.
  ASSERT_EQ(psx_interp_run_until(&cpu, 10000000), PSX_RUN_BREAK) << "pc=0x" << std::hex << cpu.pc;
  // The mask turns a KSEG0 address into an offset in 2 MB of RAM: 0x80100000 becomes 0x100000. The
  // memcpy reads the word without alignment or aliasing trouble.
  auto main_word = [&](uint32_t a) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (a & 0x1FFFFF), 4);
    return v;
  };
  // The bounds are in bytes and the step is one word: 32 bytes are 8 table entries, the 60 below
  // are 15 packet words and the 20 after them 5 colour words.
  for (uint32_t a = syms.ot; a < syms.ot + 32; a += 4) EXPECT_EQ(psx_ctx_read32(ctx, a), main_word(a)) << std::hex << a;
  for (uint32_t a = syms.prims; a < syms.prims + 60; a += 4)
    EXPECT_EQ(psx_ctx_read32(ctx, a), main_word(a)) << std::hex << a;
  for (uint32_t a = syms.colors; a < syms.colors + 20; a += 4) EXPECT_EQ(psx_ctx_read32(ctx, a), main_word(a));
  // Registers 16 and 17 are s0 and s1, which a MIPS function must hand back unchanged.
  for (int r = 16; r < 18; ++r) EXPECT_EQ(psx_ctx_cpu(ctx)->gpr[r], cpu.gpr[r]) << "saved registers";
  psx_ctx_destroy(ctx);
  psx_ctx_snapshot_release(snap);
}

// ---- the benchmark's report ----------------------------------------------------------

class ContextBench : public SceneMachine {
 protected:
  std::string out;
  // Runs the benchmark with two repetitions on the fixture's machine. The result is 1 when the
  // runs succeed and agree, and 0 for a refused request or a failed call; the report or the error
  // text is left in `out`, replacing the previous one.
  int bench(const std::string& calls, const std::string& writes, int threads, int full = 0, uint32_t ra = 0,
            const char* dump = nullptr) {
    std::vector<char> buf(1 << 16);
    const int r =
        psx_ctx_bench_json(&cpu, calls.c_str(), writes.c_str(), threads, 2, full, 0, ra, dump, buf.data(), buf.size());
    out = buf.data();
    return r;
  }
  std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
  }
  bool has(const std::string& s) const { return out.find(s) != std::string::npos; }
  // The search resumes one character after each hit, so overlapping matches would count too. The
  // keys used here cannot overlap themselves.
  int count(const std::string& s) const {
    int n = 0;
    for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) ++n;
    return n;
  }
};

TEST_F(ContextBench, FifteenThreadsAgreeWithTheSerialRun) {
  const std::string calls = hex(syms.frame) + ":3;" + hex(syms.send);
  // Calls are separated by semicolons, with arguments after a colon; a write is address=value.
  // This list is the frame with argument 3, then a send with no arguments.
  EXPECT_EQ(bench(calls, hex(syms.flags) + "=7", 15), 1) << out;
  EXPECT_TRUE(has("\"threads\":15,\"reps\":2,\"calls\":2,\"sp\":\"0x801FFF00\"")) << out;
  EXPECT_TRUE(has("\"identical\":true"));
  EXPECT_TRUE(has("\"full_ms_per_rep\":-1.0000"));
  EXPECT_FALSE(has("full_reference"));
  // One serial entry plus one for each of the 15 threads makes 16.
  EXPECT_EQ(count("\"status\":\"ok\""), 16);
  EXPECT_EQ(count("\"words\":20,"), 16) << "two sends of the frame's list";
  EXPECT_EQ(count("\"dispatches\":15,"), 16);

  // The thread count is clamped instead of refused: 0 runs as 1 and 20 as 15. With one thread
  // there are two status entries, the serial one and the parallel one.
  EXPECT_EQ(bench(calls, "", 0), 1);
  EXPECT_TRUE(has("\"threads\":1,")) << out;
  EXPECT_EQ(count("\"status\":"), 2);
  EXPECT_EQ(bench(calls, "", 20), 1);
  EXPECT_TRUE(has("\"threads\":15,"));
}

TEST_F(ContextBench, AFaultingCallIsReportedWithItsRegisters) {
  // The second call has no arguments: a0..a3 stay as the first left them.
  EXPECT_EQ(bench(hex(syms.clear_ot) + ":1,2;0x80012400", "", 2), 0);
  EXPECT_TRUE(has("\"identical\":true")) << out;
  EXPECT_TRUE(has("\"status\":\"miss\",\"failed_call\":1,\"fault_pc\":\"0x80012400\",\"fault\":\"no draw clone\""));
  const size_t gpr = out.find("\"fault_gpr\":[");
  ASSERT_NE(gpr, std::string::npos);
  // The key with its bracket is 13 characters long, and each entry is 13 with quotes and comma.
  // The 88 characters taken hold six whole entries and 10 characters of a seventh, so r[0] to r[5]
  // can be compared in full and r[6] is cut short.
  std::stringstream regs(out.substr(gpr + 13, 11 * 8));
  std::vector<std::string> r;
  for (std::string item; std::getline(regs, item, ',');) r.push_back(item);
  ASSERT_GE(r.size(), 7u);
  EXPECT_EQ(r[4], "\"0x00000001\"");
  EXPECT_EQ(r[5], "\"0x00000002\"");
  EXPECT_TRUE(has("\"trail\":[],")) << "the failing call dispatched nothing";
}

TEST_F(ContextBench, RefusalsAndTheFixedFullReference) {
  struct Case {
    const char* name;
    std::string calls, writes;
    int full;
    uint32_t ra;
    const char* dump;
    const char* error;
  };
  const Case cases[] = {
      {"bad number", "0x8001zz", "", 0, 0, nullptr, "bad calls/writes spec"},
      {"five arguments", "0x80010000:1,2,3,4,5", "", 0, 0, nullptr, "bad calls/writes spec"},
      {"write without value", "", "0x80100000", 0, 0, nullptr, "bad calls/writes spec"},
      {"full without ra", "", "", 1, 0, nullptr, "full reference requires a valid guest ra"},
      {"dump path", "", "", 0, 0, "../words.txt", "dump file must be a plain name in the diagnostics folder"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(bench(k.calls, k.writes, 1, k.full, k.ra, k.dump), 0) << k.name;
    // The whole output is compared, so a refusal leaves one bare error member and no part of a
    // report.
    EXPECT_EQ(out, std::string("\"error\":\"") + k.error + "\"") << k.name;
  }
  std::string many;
  // Every call here is well formed; it is the number of them, 65, that gets the list refused.
  for (int i = 0; i < 65; ++i) many += hex(syms.send) + ";";
  EXPECT_EQ(bench(many, "", 1), 0);
  EXPECT_TRUE(has("bad calls/writes spec"));

  // The live machine is never used as a reference: fixed members.
  EXPECT_EQ(bench(hex(syms.send), "", 1, 1, 0x80010000u), 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // result above is 0, yet the report still follows the fixed members.
  EXPECT_EQ(out.rfind("\"full_reference_identical\":false,\"full_reference_failed\":true,\"full_words\":0,"
                      "\"full_hash\":\"14650fb0739d0383\",\"full_first_difference\":0,\"threads\":1",
                      0),
            0u)
      << out;
  EXPECT_TRUE(has("\"full_ms_per_rep\":-1.0000"));

  // This comes last because clearing the table makes any further benchmark call in this case fail.
  psx_dctx_register_table(nullptr);
  EXPECT_EQ(bench(hex(syms.send), "", 1), 0);
  EXPECT_EQ(out, "\"error\":\"no draw clones in this build\"");
}

// The frame alone yields 10 words, and the dump has one line for each. The name is passed without
// a folder, since a path such as ../words.txt is refused.
TEST_F(ContextBench, TheWordDumpGoesIntoTheDiagnosticsFolder) {
  EXPECT_EQ(bench(hex(syms.frame) + ":3", "", 1, 0, 0, "dctx_words.txt"), 1) << out;
  std::ifstream in(plat_diag_path("dctx_words.txt"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "04000002 FFFFFFFE");
  EXPECT_EQ(lines[1], "E1000000 FFFFFFFF");
}

// The debug server's draw-context command is the benchmark's caller.
TEST_F(ContextBench, TheDebugCommandRunsTheBenchmark) {
  // The variable has to be set before the server starts, so that its runtime files go under the
  // test home and not into the user's session.
  setenv("XDG_RUNTIME_DIR", (std::string(KELVANE_TEST_HOME) + "/dctx-debug-runtime").c_str(), 1);
  // Static storage keeps the rows valid for as long as the server can refer to them.
  static const DebugCommand kRows[] = {{"ctx_draw", "pgxp", handle_ctx_draw, DEBUG_CMD_SAFE_POINT}};
  debug_server_attach_rows(kRows);
  ASSERT_EQ(debug_server_init(DEBUG_SERVER_ANY_PORT), 0);
  // Hands the server one request line directly, with no socket or client. The reply is built from
  // pointer and length, so it need not end in a zero byte.
  auto ask = [](const std::string& json) {
    const std::string line = with_token(json);
    size_t n = 0;
    const char* r = debug_server_serve_line(line.data(), line.size(), &n);
    return std::string(r, n);
  };
  // The pointer is shared by the process, so it is saved here and put back before the case ends.
  CPUState* was = debug_cpu_ptr;
  debug_cpu_ptr = nullptr;
  EXPECT_NE(ask(R"({"cmd":"ctx_draw","id":3,"calls":"0x80010000"})").find("\"error\":\"no cpu\""), std::string::npos);
  debug_cpu_ptr = &cpu;
  EXPECT_NE(ask(R"({"cmd":"ctx_draw","id":4})").find("\"error\":\"missing calls\""), std::string::npos);
  const std::string reply =
      ask(R"({"cmd":"ctx_draw","id":5,"threads":3,"reps":2,"calls":")" + hex(syms.frame) + R"(:3"})");
  JVal v;
  std::string err;
  ASSERT_TRUE(json_parse(reply, &v, &err)) << reply << err;
  EXPECT_EQ(v["id"].num, 5);
  EXPECT_TRUE(v["ok"].b) << reply;
  EXPECT_TRUE(v["identical"].b);
  EXPECT_EQ(v["threads"].num, 3);
  // The parallel list has one entry for each of the 3 threads; the serial run is a separate
  // object.
  EXPECT_EQ(v["parallel"].arr.size(), 3u);
  EXPECT_EQ(v["serial"]["words"].num, 10);
  debug_cpu_ptr = was;
  debug_server_shutdown();
}

// The first two addresses must leave the hint at 0: one lies at 0x800F8000 and the other is not a
// multiple of 4. The check relies on no hint having been noted earlier in the process.
TEST(OrderingTableHints, OnlyTableAddressesAreTaken) {
  psx_vq_note_wood_batch_ot(0x800F8000u);
  psx_vq_note_wood_batch_ot(0x800F0002u);
  EXPECT_EQ(psx_vq_wood_batch_ot(), 0u);
  psx_vq_note_wood_batch_ot(0x800F0100u);
  EXPECT_EQ(psx_vq_wood_batch_ot(), 0x800F0100u);
  // A tag packs four characters with the first in the low byte, so "BOX_" is 0x5F584F42.
  psx_vq_note_wood_batch_ot_tagged(0x800F0200u, 'B' | 'O' << 8 | 'X' << 16 | '_' << 24);
  psx_vq_note_wood_batch_ot_tagged(0x800F0300u, 'G' | 'L' << 8 | 'O' << 16 | 'W' << 24);
  EXPECT_EQ(psx_vq_wood_batch_ot(), 0x800F0300u) << "glow before box";
  psx_vq_note_wood_batch_ot_tagged(0x800F0400u, 'C' | 'O' << 8 | 'D' << 16 | 'E' << 24);
  // The untagged address is noted last and still loses to CODE, so the tag decides and not the
  // order of the notes.
  psx_vq_note_wood_batch_ot_tagged(0x800F0500u, 0);
  EXPECT_EQ(psx_vq_wood_batch_ot(), 0x800F0400u) << "code first";
  // This hint is kept apart from the batch hint and accepts 0x800F7FFC, the last word below
  // 0x800F8000.
  psx_vq_note_sibling_ot_hint(0x800F7FFCu);
  EXPECT_EQ(psx_vq_sibling_ot_hint(), 0x800F7FFCu);
}

}  // namespace
