// The diagnostics of native overlay code: the fingerprint log and its
// file, the JSON dumps in buffers of every size, the CPS probe, and the
// overlay family's debug commands run as the emulation thread runs them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "codegen/overlay_diag.h"
#include "codegen/overlay_shadow.h"
#include "diag/debug_server/debug_commands.h"
#include "platform/plat_paths.h"
#include "tests/codegen/overlay_commands.h"
#include "tests/codegen/overlay_fixture.h"
#include "tests/codegen/sum_routine.h"
#include "tests/diag/mini_json.h"

namespace {

namespace fs = std::filesystem;
using namespace mips;

constexpr uint32_t SUM = sum_routine::kAt;
constexpr uint32_t DATA = 0x800E0000u;
constexpr uint32_t CALLER = 0x800C0000u;
constexpr uint32_t WORDS = 8;

uint32_t jal(uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x3FFFFFFu); }

void off_by_one(CPUState* cpu) {
  sum_routine::module().fn(cpu);
  cpu->gpr[2] += 1;
}

JVal parse(const std::string& text) {
  JVal v;
  std::string err;
  EXPECT_TRUE(json_parse(text, &v, &err)) << text << ": " << err;
  return v;
}

std::string command(const std::string& request) {
  size_t n = 0;
  const char* r = debug_server_run_command(request.c_str(), &n);
  return std::string(r, n);
}

// The keys appear in this order in the reply's text.
void expect_keys_in_order(const std::string& reply, std::initializer_list<const char*> keys) {
  size_t at = 0;
  for (const char* k : keys) {
    const size_t found = reply.find("\"" + std::string(k) + "\":", at);
    ASSERT_NE(found, std::string::npos) << k << " after " << at << " in " << reply;
    at = found + 1;
  }
}

class OverlayDiag : public OverlayMachine {
 protected:
  uint32_t expected_sum = 0;

  void SetUp() override {
    OverlayMachine::SetUp();
    overlay_commands_register();
    ASSERT_NE(sum_routine::module().fn, nullptr);
    put(SUM, {addiu(2, 0, 0), beq(5, 0, 6), nop, lw(8, 0, 4), addiu(4, 4, 4), addiu(5, 5, -1), beq(0, 0, -6),
              addu(2, 2, 8), jr(31), nop});
    expected_sum = 0;
    for (uint32_t i = 0; i < WORDS; i++) {
      psx_host_write_word(DATA + 4 * i, 0x1003u * i + 7u);
      expected_sum += 0x1003u * i + 7u;
    }
    put(CALLER, {lui(4, DATA >> 16), addiu(5, 0, WORDS), jal(SUM), nop, brk()});
  }
  void TearDown() override {
    unsetenv("PSX_OVERLAY_FP_LOG");
    OverlayMachine::TearDown();
  }
  int add_sum(OverlayNativeFn fn) {
    const OverlayFunctionRecord r = record(SUM, sum_routine::kBytes);
    overlay_loader_register_module(&r, &fn, 1, sum_routine::module().flush, OVERLAY_TIER_GCC);
    return overlay_loader_candidate_count() - 1;
  }
  uint32_t call() {
    cpu.pc = CALLER;
    cpu.gpr[2] = 0;
    EXPECT_EQ(psx_interp_run_until(&cpu, 1000000), PSX_RUN_BREAK);
    return cpu.gpr[2];
  }
};

TEST_F(OverlayDiag, AFreshProcessWithTwoLoggedCallsWritesTwoRecords) {
  setenv("PSX_OVERLAY_FP_LOG", "1", 1);
  overlay_loader_reset();  // a fresh process: the switch is read anew
  overlay_loader_init("", "", 0);
  add_sum(sum_routine::module().fn);
  ASSERT_EQ(call(), expected_sum);
  ASSERT_EQ(call(), expected_sum);
  EXPECT_EQ(overlay_fp_count(), 2u);
  const fs::path file = fs::path(plat_diag_dir()) / "fp_two.json";
  ASSERT_EQ(overlay_loader_write_fp_file(file.c_str()), 2);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const JVal v = parse(text.str());
  ASSERT_EQ(v.arr.size(), 2u);
  for (int i = 0; i < 2; i++) {
    const JVal& r = v.arr[size_t(i)];
    EXPECT_EQ(r["seq"].num, double(i + 1));
    EXPECT_EQ(r["addr"].str, "0x000A0000");
    EXPECT_EQ(r["native"].num, 1);
    ASSERT_EQ(r["in_regs"].arr.size(), 34u);
    ASSERT_EQ(r["out_regs"].arr.size(), 34u);
    EXPECT_EQ(std::strtoul(r["out_regs"].arr[2].str.c_str(), nullptr, 16), expected_sum);
    EXPECT_EQ(std::strtoul(r["in_regs"].arr[4].str.c_str(), nullptr, 16), DATA);
    EXPECT_NE(r["in"].str, r["out"].str);
  }
  EXPECT_EQ(text.str().find("},\n{"), text.str().find("}"));  // records separated by ",\n"
  EXPECT_EQ(text.str().back(), '\n');
  EXPECT_EQ(overlay_loader_write_fp_file("/nonexistent-folder/x.json"), -1);
  fs::remove(file);
}

TEST_F(OverlayDiag, TheRegisterCrcLeavesR0Out) {
  OverlayRegs a{}, b{};
  for (int i = 0; i < 34; i++) a.r[i] = b.r[i] = 0x100u * i;
  b.r[0] = 0xDEAD;
  EXPECT_EQ(overlay_regs_crc(&a), overlay_regs_crc(&b));
  b.r[33] ^= 1;
  EXPECT_NE(overlay_regs_crc(&a), overlay_regs_crc(&b));
}

// Every dump, in every buffer size up to its full length and past it: the
// text fits with its terminator and is JSON whenever it is not empty; with
// room for its reserve it is the full dump.
TEST_F(OverlayDiag, EveryDumpStaysInsideItsBufferAndEndsWithWholeRecords) {
  overlay_loader_set_diff_mode(1);
  add_sum(off_by_one);
  call();  // a divergence, with its detail
  for (int i = 0; i < 5; i++) add(record(0x80100000u + 0x40u * i, 16), off_by_one);
  overlay_loader_set_diff_mode(0);
  // Native calls for the ring.
  put(CALLER, {jal(0x80100000u), nop, brk()});
  for (int i = 0; i < 3; i++) call();
  struct Dump {
    const char* name;
    int (*fn)(char*, size_t);
  } dumps[] = {
      {"detail", overlay_loader_dump_shadow_detail},
      {"shadow", overlay_loader_dump_shadow},
      {"ring", overlay_loader_dump_native_ring},
      {"candidates", overlay_loader_dump_candidates},
      {"candidates_at", [](char* b, size_t n) { return overlay_loader_dump_candidates_at(0x80100000u, b, n); }},
      {"lazy_at", [](char* b, size_t n) { return overlay_loader_dump_lazy_at(SUM, b, n); }},
  };
  for (const Dump& d : dumps) {
    SCOPED_TRACE(d.name);
    std::vector<char> big(1 << 20);
    const int full = d.fn(big.data(), big.size());
    ASSERT_GT(full, 0);
    const std::string whole(big.data(), size_t(full));
    parse(whole);
    for (size_t size = 0; size <= size_t(full) + 8; size++) {
      std::vector<char> buf(size + 16, '#');
      const int n = d.fn(buf.data(), size);
      ASSERT_GE(n, 0);
      if (size == 0) {
        EXPECT_EQ(n, 0);
        continue;
      }
      ASSERT_LT(size_t(n), size) << "size " << size;
      EXPECT_EQ(buf[size_t(n)], '\0');
      EXPECT_EQ(buf[size], '#') << "wrote past the buffer at size " << size;
      if (n > 0) {
        JVal v;
        std::string err;
        ASSERT_TRUE(json_parse(std::string(buf.data(), size_t(n)), &v, &err))
            << "size " << size << ": " << std::string(buf.data(), size_t(n));
      }
    }
    // Past the dump's reserve for its next record, the whole of it.
    std::vector<char> roomy(size_t(full) + 400);
    EXPECT_EQ(std::string(roomy.data(), size_t(d.fn(roomy.data(), roomy.size()))), whole);
  }
  // The records themselves.
  const JVal shadow = parse([] {
    static char b[65536];
    return std::string(b, size_t(overlay_loader_dump_shadow(b, sizeof b)));
  }());
  ASSERT_EQ(shadow["records"].arr.size(), 1u);
  EXPECT_EQ(shadow["records"].arr[0]["kind"].num, SDIV_GPR);
  EXPECT_EQ(shadow["records"].arr[0]["reg"].num, 2);
  const JVal detail = parse([] {
    static char b[8192];
    return std::string(b, size_t(overlay_loader_dump_shadow_detail(b, sizeof b)));
  }());
  ASSERT_EQ(detail["regs"].arr.size(), 1u);
  EXPECT_EQ(detail["regs"].arr[0]["name"].str, "v0");
  const JVal ring = parse([] {
    static char b[65536];
    return std::string(b, size_t(overlay_loader_dump_native_ring(b, sizeof b)));
  }());
  ASSERT_EQ(ring["recent"].arr.size(), 3u);
  EXPECT_EQ(ring["recent"].arr[0]["seq"].num, 3) << "newest first";
}

TEST_F(OverlayDiag, TheCpsProbeRecordsWhatBecameOfAnInteriorEntry) {
  const int c = add_sum(sum_routine::module().fn);
  overlay_loader_cps_probe_set(SUM + 0x0C);
  uint64_t count = 1;
  int32_t ci = 0, outcome = 0, matched = 0, nranges = 0, in_range = 0;
  uint32_t pc = 0, found = 0;
  overlay_loader_cps_probe_get(&pc, &count, &found, &ci, &nranges, &matched, &outcome, &in_range);
  EXPECT_EQ(pc, 0x000A000Cu);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ci, -2);
  EXPECT_EQ(outcome, -1);
  // Entered at the loop's body with one word left.
  cpu.gpr[4] = DATA;
  cpu.gpr[5] = 1;
  cpu.gpr[2] = 5;
  cpu.gpr[31] = CALLER + 16;
  EXPECT_EQ(overlay_loader_dispatch(&cpu, SUM + 0x0C), 1);
  overlay_loader_cps_probe_get(&pc, &count, &found, &ci, &nranges, &matched, &outcome, &in_range);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ci, c);
  EXPECT_EQ(found, 0x000A0000u);
  EXPECT_EQ(nranges, 1);
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(outcome, 2);
  EXPECT_EQ(in_range, 1);
  // Native execution off: refused by the switch.
  overlay_loader_set_native_exec(0);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, SUM + 0x0C), 0);
  overlay_loader_cps_probe_get(nullptr, &count, nullptr, nullptr, nullptr, nullptr, &outcome, nullptr);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(outcome, 4);
  overlay_loader_set_native_exec(1);
  // The diff gate holds an interior entry back.
  overlay_loader_set_diff_mode(1);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, SUM + 0x0C), 0);
  overlay_loader_cps_probe_get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &outcome, nullptr);
  EXPECT_EQ(outcome, 5);
  overlay_loader_set_diff_mode(0);
  // Bytes changed: the candidate fails its check.
  psx_write_word(SUM + 0x10, addiu(4, 4, 8));
  EXPECT_EQ(overlay_loader_dispatch(&cpu, SUM + 0x0C), 0);
  overlay_loader_cps_probe_get(nullptr, nullptr, nullptr, &ci, nullptr, &matched, &outcome, nullptr);
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(matched, 0);
  EXPECT_EQ(ci, c);
}

// ---- the debug commands ------------------------------------------------------------------

TEST_F(OverlayDiag, EveryCommandAnswersItsKeysInOrderAsJson) {
  ASSERT_EQ(debug_command_find("overlay_rescan")->handler, handle_overlay_rescan);
  add_sum(sum_routine::module().fn);
  call();
  struct Cmd {
    const char* request;
    std::initializer_list<const char*> keys;
  } cmds[] = {
      {R"({"cmd":"overlay_rescan","id":1})", {"id", "ok"}},
      {R"({"cmd":"overlay_native_off","id":2})", {"id", "ok", "native_exec"}},
      {R"({"cmd":"overlay_native_on","id":3})", {"id", "ok", "native_exec"}},
      {R"({"cmd":"overlay_diff_off","id":4})", {"id", "ok", "diff_mode"}},
      {R"({"cmd":"overlay_diff_on","id":5})", {"id", "ok", "diff_mode"}},
      {R"({"cmd":"overlay_irq_suppress_on","id":6})", {"id", "ok", "irq_suppress"}},
      {R"({"cmd":"overlay_irq_ratelimit","id":7,"n":3})", {"id", "ok", "irq_suppress", "ratelimit"}},
      {R"({"cmd":"overlay_irq_suppress_off","id":8})", {"id", "ok", "irq_suppress", "was_suppressed"}},
      {R"({"cmd":"overlay_shadow_detail","id":9})", {"id", "ok", "detail", "captured", "addr", "regs", "hi", "lo"}},
      {R"({"cmd":"overlay_shadow_dump","id":10})",
       {"id", "ok", "shadow", "diff_mode", "shadow_calls", "divergences", "skipped_device", "interior_gated",
        "in_shadow", "native_exec", "escapes", "escapes_native", "records"}},
      {R"({"cmd":"overlay_native_ring","id":11})",
       {"id", "ok", "ring", "native_exec", "calls_total", "would_run", "in_progress", "recent", "addr", "crc",
        "frame", "seq", "returned"}},
      {R"({"cmd":"overlay_cps_probe","id":12})",
       {"id", "ok", "probe_pc", "count", "chosen_addr", "ci", "chosen_nranges", "cands_in_range", "crc_matched",
        "outcome"}},
      {R"({"cmd":"overlay_native_block","id":13})", {"id", "ok", "count", "hits", "blocked"}},
      {R"({"cmd":"overlay_fp_dump","id":14})", {"id", "ok", "file", "entries"}},
      {R"({"cmd":"overlay_candidates","id":15})",
       {"id", "ok", "candidates", "addr", "state", "nranges", "crc", "live", "match", "val_gen", "gen", "dll",
        "diff_passes"}},
      {R"({"cmd":"overlay_candidates","id":16,"pc":"0x800A0000"})",
       {"id", "ok", "candidates", "addr", "state", "nranges", "crc", "live", "match", "val_gen", "gen", "dll",
        "diff_passes", "index", "seg", "device_touch"}},
      {R"({"cmd":"overlay_candidates","id":17,"pc":"800A0000","lazy":1})",
       {"id", "ok", "candidates", "recovered_region", "entries"}},
      {R"({"cmd":"overlay_loader_status","id":18})",
       {"id", "ok", "active", "registered", "regions_checked", "last_crc", "file_found", "cache_dir", "game_id",
        "last_msg", "regions", "loads", "invalidations", "revalidations", "unregistered_funcs", "dispatch_native",
        "dispatch_interp_fallback", "stale_blocked", "last_write_pc", "last_write_addr", "last_write_size",
        "r0_valid", "r0_writes_since_invalid", "r0_fn_lo", "r0_fn_hi", "r0_crc_live", "reval_attempts",
        "reval_crc_miss", "last_reval_crc", "gen_fastpath", "range_links", "range_index_overflow",
        "lazy_manifests", "lazy_manifest_overflow", "candidate_overflow", "pair_aliases", "segment_alias_interp",
        "segment_native", "irq_need_defer", "irq_need_delivery", "irq_skip_none", "irq_skip_sr",
        "irq_skip_cooldown", "irq_skip_nested", "ci_skip_unit", "ci_skip_supp", "ci_skip_none", "ci_skip_sr",
        "ci_skip_deliv", "ci_enter", "call_unit_depth", "image_warm_loaded", "image_warm_pending"}},
  };
  for (const Cmd& c : cmds) {
    SCOPED_TRACE(c.request);
    const std::string reply = command(c.request);
    const JVal v = parse(reply);
    EXPECT_TRUE(v["ok"].b) << reply;
    expect_keys_in_order(reply, c.keys);
  }
}

TEST_F(OverlayDiag, TheSwitchCommandsActOnTheNextDispatch) {
  add_sum(off_by_one);
  EXPECT_EQ(call(), expected_sum + 1) << "native";
  EXPECT_EQ(parse(command(R"({"cmd":"overlay_native_off","id":1})"))["native_exec"].num, 0);
  EXPECT_EQ(call(), expected_sum) << "interpreted";
  parse(command(R"({"cmd":"overlay_native_on","id":2})"));
  EXPECT_EQ(call(), expected_sum + 1);

  // Blocked by address, with its hits counted.
  JVal b = parse(command(R"({"cmd":"overlay_native_block","id":3,"addr":"0x800A0000"})"));
  EXPECT_EQ(b["count"].num, 1);
  ASSERT_EQ(b["blocked"].arr.size(), 1u);
  EXPECT_EQ(b["blocked"].arr[0].str, "0x000A0000");
  EXPECT_EQ(call(), expected_sum);
  EXPECT_EQ(call(), expected_sum);
  b = parse(command(R"({"cmd":"overlay_native_block","id":4})"));
  EXPECT_EQ(b["hits"].num, 2);
  b = parse(command(R"({"cmd":"overlay_native_block","id":5,"clear":1,"addr":"80100000"})"));
  EXPECT_EQ(b["count"].num, 1);
  EXPECT_EQ(b["blocked"].arr[0].str, "0x00100000");
  EXPECT_EQ(b["hits"].num, 0);
  EXPECT_EQ(call(), expected_sum + 1);

  // Diff on: the wrong translation is caught; the dump shows it.
  parse(command(R"({"cmd":"overlay_native_block","id":6,"clear":1})"));
  TearDown();
  SetUp();
  add_sum(off_by_one);
  EXPECT_EQ(parse(command(R"({"cmd":"overlay_diff_on","id":7})"))["diff_mode"].num, 1);
  EXPECT_EQ(call(), expected_sum);
  const JVal s = parse(command(R"({"cmd":"overlay_shadow_dump","id":8})"))["shadow"];
  ASSERT_EQ(s["records"].arr.size(), 1u);
  EXPECT_EQ(s["records"].arr[0]["kind"].num, 2);
  EXPECT_EQ(s["records"].arr[0]["reg"].num, 2);
  const JVal d = parse(command(R"({"cmd":"overlay_shadow_detail","id":9})"))["detail"];
  EXPECT_EQ(d["captured"].num, 1);
  EXPECT_EQ(d["regs"].arr[0]["name"].str, "v0");
}

TEST_F(OverlayDiag, InterruptSuppressionCommandsCountAndClampTheirLimit) {
  struct Rate {
    const char* n;
    int used;
  } rates[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"7", 7}};
  for (const Rate& r : rates) {
    const JVal v = parse(command(std::string(R"({"cmd":"overlay_irq_ratelimit","id":1,"n":)") + r.n + "}"));
    EXPECT_EQ(v["ratelimit"].num, r.used) << r.n;
    uint32_t limit = 0;
    overlay_loader_get_irq_suppress(nullptr, &limit, nullptr);
    EXPECT_EQ(limit, uint32_t(r.used));
  }
  EXPECT_EQ(parse(command(R"({"cmd":"overlay_irq_ratelimit","id":2})"))["ratelimit"].num, 1) << "default";
  parse(command(R"({"cmd":"overlay_irq_suppress_on","id":3})"));
  for (int i = 0; i < 4; i++) overlay_ci_wrapper(&cpu);
  EXPECT_EQ(parse(command(R"({"cmd":"overlay_irq_suppress_off","id":4})"))["was_suppressed"].num, 4);
  EXPECT_EQ(parse(command(R"({"cmd":"overlay_irq_suppress_off","id":5})"))["was_suppressed"].num, 0);
}

TEST_F(OverlayDiag, BadAddressesAndPathsAreRefusedWithNothingChanged) {
  overlay_loader_cps_probe_set(0x1234);
  const std::string too_long(32, '1');
  for (const std::string& addr : {std::string("\"zz\""), "\"" + too_long + "\"", std::string("\"0x\""),
                                  std::string("\"123456789\"")}) {
    SCOPED_TRACE(addr);
    for (const char* cmd : {"overlay_cps_probe", "overlay_native_block"}) {
      const JVal v = parse(command(std::string(R"({"cmd":")") + cmd + R"(","id":1,"addr":)" + addr + "}"));
      EXPECT_FALSE(v["ok"].b);
      EXPECT_FALSE(v["error"].str.empty());
    }
    const JVal v = parse(command(R"({"cmd":"overlay_candidates","id":2,"pc":)" + addr + "}"));
    EXPECT_FALSE(v["ok"].b);
  }
  uint32_t pc = 0;
  overlay_loader_cps_probe_get(&pc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(pc, 0x1234u) << "the probe stayed where it was";
  EXPECT_EQ(overlay_loader_native_block_list(nullptr, 0), 0);
  // A decimal JSON number reads as decimal; a PC past 8 MiB finds nothing.
  EXPECT_EQ(parse(command(R"({"cmd":"overlay_cps_probe","id":3,"addr":4096})"))["probe_pc"].str, "0x00001000");
  const JVal far = parse(command(R"({"cmd":"overlay_candidates","id":4,"pc":"0x00900000"})"));
  EXPECT_TRUE(far["ok"].b);
  EXPECT_TRUE(far["candidates"].arr.empty());

  const fs::path out = fs::path(plat_diag_dir()) / "diag_out";
  for (const char* path : {"../x", "/tmp/kelvane_fp_abs.json", "a/../../x", ""}) {
    SCOPED_TRACE(path);
    const JVal v = parse(command(std::string(R"({"cmd":"overlay_fp_dump","id":5,"path":")") + path + "\"}"));
    EXPECT_FALSE(v["ok"].b);
  }
  EXPECT_FALSE(fs::exists("/tmp/kelvane_fp_abs.json"));
  EXPECT_FALSE(fs::exists(fs::path(plat_diag_dir()) / "x"));
  // A relative path lands inside the diagnostics folder.
  const JVal v = parse(command(R"({"cmd":"overlay_fp_dump","id":6,"path":"sub/fp.json"})"));
  EXPECT_TRUE(v["ok"].b);
  EXPECT_EQ(v["entries"].num, 0);
  EXPECT_TRUE(fs::exists(out / "sub" / "fp.json")) << v["file"].str;
  EXPECT_EQ(v["file"].str, (out / "sub" / "fp.json").string());
  fs::remove_all(out / "sub");
}

TEST_F(OverlayDiag, TheStatusEscapesItsTextsInFull) {
  overlay_loader_log("a \"quoted\" path\\with\tcontrol\x01 bytes");
  const std::string reply = command(R"({"cmd":"overlay_loader_status","id":1})");
  const JVal v = parse(reply);
  EXPECT_EQ(v["last_msg"].str, "a \"quoted\" path\\with\tcontrol\x01 bytes");
}

}  // namespace
