// The disc, sound, interrupt and timer commands on the program's own
// machine: the demo disc booted in-process, headless, with load turbo on,
// and the commands asked from the host frame (the emulation thread) once
// the boot's load is over. The drive's rings hold the boot's commands and
// sectors, the sector dump is the image's bytes, the tune keys voices on,
// the GPU's linked lists went through DMA channel 2, a decoded movie frame
// quiets the frame history for a while, and the case tables check the keys'
// edges against what each command answers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "diag/debug_server/debug_commands.h"
#include "host/host_debug_cmds.h"
#include "diag/debug_server/debug_rings.h"
#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/psx_diag.h"
#include "host/host_frame.h"
#include "host/host_load_turbo.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/mdec.h"
#include "tests/diag/mini_json.h"
#include "tests/host/debug_run.h"
#include "tests/host/host_run.h"

namespace {

CPUState s_cpu;

std::string run(const std::string& request) {
  size_t n = 0;
  const char* r = debug_server_run_command(request.c_str(), &n);
  return std::string(r, n);
}

JVal ask(const std::string& request) {
  const std::string reply = run(request);
  JVal v;
  std::string err;
  EXPECT_TRUE(json_parse(reply, &v, &err)) << request << " -> " << reply.substr(0, 400) << ": " << err;
  return v;
}

std::string demo_iso() { return std::string(KELVANE_DEMO_DISC_DIR) + "/demo.iso"; }

std::string hex_of_file(const std::string& path, long offset, int len) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(offset);
  std::string out;
  char b = 0;
  for (int i = 0; i < len && f.get(b); ++i) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", uint8_t(b));
    out += h;
  }
  return out;
}

// What the host frame saw, checked after the run.
struct Seen {
  JVal timers_before, timers_after, voices, commands, read_log, sector_dump, dma, bursts, transitions, turbo_loads;
  bool voice_on = false;
  int quiet_during = -1, quiet_after = -1;  // the movie quiet switch while a decode is recent, and later
  std::vector<std::function<void()>> checks;  // the case tables, run at the chosen frame
  bool done = false;
} s_seen;

void on_vblank() {
  sdl_vblank_present();
  const uint64_t f = s_frame_count;
  // The tune keys a voice on within a frame or two of the load's end.
  if (f > 60 && !s_seen.voice_on) {
    JVal v = ask("{\"cmd\":\"spu_voices\",\"id\":1}");
    for (const JVal& voice : v["voices"].arr)
      if (voice["active"].num == 1) s_seen.voice_on = true;
    if (s_seen.voice_on) s_seen.voices = v;
  }
  // A movie frame decoded now: the host frame tells the debug server a
  // movie plays until the decoder has been idle for 8 frames.
  if (f == 120) mdec_last_color_decode_cycle = int64_t(psx_get_cycle_count());
  if (f == 122) s_seen.quiet_during = debug_server_fmv_quiet();
  if (f == 140) s_seen.quiet_after = debug_server_fmv_quiet();
  if (f == 149) s_seen.timers_before = ask("{\"cmd\":\"timers_state\",\"id\":2}");
  if (f == 150) {
    s_seen.timers_after = ask("{\"cmd\":\"timers_state\",\"id\":3}");
    s_seen.commands = ask("{\"cmd\":\"cdrom_command_history\",\"id\":4,\"count\":256}");
    s_seen.read_log = ask("{\"cmd\":\"cd_read_log\",\"id\":5}");
    s_seen.sector_dump = ask("{\"cmd\":\"cdrom_sector_dump\",\"id\":6,\"len\":64}");
    s_seen.dma = ask("{\"cmd\":\"dma_trace_dump\",\"id\":7,\"count\":4096}");
    s_seen.bursts = ask("{\"cmd\":\"cdrom_bursts\",\"id\":8}");
    s_seen.transitions = ask("{\"cmd\":\"load_transitions\",\"id\":9}");
    s_seen.turbo_loads = ask("{\"cmd\":\"turbo_loads\",\"id\":10}");
    for (auto& check : s_seen.checks) check();
    s_seen.done = true;
    host_frame_set_exit(s_frame_count + 1, nullptr);
  }
}

// A case: the request, then what its reply must hold.
struct Case {
  const char* what;
  std::string request;
  std::function<void(const JVal&)> expect;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.expect(ask(c.request));
  }
}

TEST(DebugDeviceRun, TheDemoAnswersTheDeviceCommandsAndTheirCaseTables) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";

  // Before a machine is bound, the interrupt state reads no CPU.
  {
    JVal v = ask("{\"cmd\":\"irq_state\",\"id\":1}");
    EXPECT_EQ(v["cop0_sr"].str, "0x00000000");
    EXPECT_EQ(v["IEc"].num + v["IM2"].num + v["BEV"].num, 0);
  }
  // The load-transition ring on its own: 600 edges, the newest 512 held,
  // the count clamped to 1..512.
  host_load_turbo_reset();
  for (uint32_t k = 0; k < 600; ++k) host_load_turbo_frame(false, k % 2 == 0, false, false, k, k);
  {
    JVal one = ask("{\"cmd\":\"load_transitions\",\"id\":1,\"count\":0}");
    EXPECT_EQ(one["total"].num, 600);
    ASSERT_EQ(one["edges"].arr.size(), 1u);
    EXPECT_EQ(one["edges"].arr[0]["seq"].num, 599);
    JVal all = ask("{\"cmd\":\"load_transitions\",\"id\":2,\"count\":1000}");
    ASSERT_EQ(all["edges"].arr.size(), 512u);
    EXPECT_EQ(all["edges"].arr[0]["seq"].num, 88);
    EXPECT_EQ(all["edges"].arr[0]["frame"].num, 88);
  }
  host_load_turbo_reset();
  g_turbo_loads_enabled = 1;  // the boot's load runs in turbo

  uint32_t d44_before = 0;
  s_seen.checks.push_back([&] {
    run_cases({
        {"turbo: on when enabled is -1", "{\"cmd\":\"turbo\",\"id\":1,\"enabled\":-1,\"on\":1}",
         [](const JVal& v) { EXPECT_EQ(v["enabled"].num, 1); }},
        {"turbo: neither key", "{\"cmd\":\"turbo\",\"id\":2}",
         [](const JVal& v) { EXPECT_EQ(v["error"].str, "missing enabled"); }},
        {"turbo: off again", "{\"cmd\":\"turbo\",\"id\":3,\"enabled\":0}",
         [](const JVal& v) { EXPECT_EQ(v["enabled"].num, 0); }},
        {"turbo_state", "{\"cmd\":\"turbo_state\",\"id\":4}", [](const JVal& v) { EXPECT_EQ(v["enabled"].num, 0); }},
        {"turbo_loads: n 5 changes nothing", "{\"cmd\":\"turbo_loads\",\"id\":5,\"n\":5}",
         [](const JVal& v) {
           EXPECT_EQ(v["enabled"].num, 1);
           EXPECT_EQ(v["game_started"].num, 1);
           EXPECT_GT(v["turbo_frames"].num, 0);
         }},
        {"cdrom_timing: reset 2 does not reset", "{\"cmd\":\"cdrom_timing\",\"id\":6,\"reset\":2}",
         [](const JVal& v) { EXPECT_GT(v["records"].num, 0); }},
        {"cdrom_timing: reset 1 does", "{\"cmd\":\"cdrom_timing\",\"id\":7,\"reset\":1}",
         [](const JVal& v) { EXPECT_EQ(v["records"].num, 0); }},
        {"cdrom_instant_rate: 10,000 clamps", "{\"cmd\":\"cdrom_instant_rate\",\"id\":8,\"n\":10000}",
         [](const JVal& v) { EXPECT_EQ(v["instant_max_per_frame"].num, 4096); }},
        {"cdrom_instant_rate: 0 only reads", "{\"cmd\":\"cdrom_instant_rate\",\"id\":9,\"n\":0}",
         [](const JVal& v) { EXPECT_EQ(v["instant_max_per_frame"].num, 4096); }},
        {"cd_read_log: tail 0 examines nothing", "{\"cmd\":\"cd_read_log\",\"id\":10,\"tail\":0}",
         [](const JVal& v) {
           EXPECT_GT(v["total"].num, 0);
           EXPECT_EQ(v["count"].num, 0);
           EXPECT_EQ(v["entries"].arr.size(), 0u);
         }},
        {"cd_read_log: max_entries 1", "{\"cmd\":\"cd_read_log\",\"id\":11,\"max_entries\":1}",
         [](const JVal& v) { EXPECT_EQ(v["entries"].arr.size(), 1u); }},
        {"sector history: lba 16 is sector 16", "{\"cmd\":\"cdrom_sector_history\",\"id\":12,\"lba\":16}",
         [](const JVal& v) {
           ASSERT_FALSE(v["entries"].arr.empty()) << "the boot reads the volume descriptor";
           for (const JVal& e : v["entries"].arr) EXPECT_EQ(e["lba"].num, 16);
         }},
        {"sector history: \"16\" is hexadecimal", "{\"cmd\":\"cdrom_sector_history\",\"id\":13,\"lba\":\"16\"}",
         [](const JVal& v) {
           for (const JVal& e : v["entries"].arr) EXPECT_EQ(e["lba"].num, 0x16);
         }},
        {"sector dump past the sector", "{\"cmd\":\"cdrom_sector_dump\",\"id\":14,\"offset\":5000}",
         [](const JVal& v) {
           EXPECT_EQ(v["offset"].num, 5000);
           EXPECT_EQ(v["len"].num, 0);
           EXPECT_EQ(v["hex"].str, "");
         }},
        {"spu_ram: cut at the end of sound RAM", "{\"cmd\":\"spu_ram\",\"id\":15,\"addr\":\"0x7FFF0\",\"len\":64}",
         [](const JVal& v) {
           EXPECT_EQ(v["addr"].str, "0x7FFF0");
           EXPECT_EQ(v["len"].num, 16);
           EXPECT_EQ(v["hex"].str.size(), 32u);
         }},
        {"spu_ram: past sound RAM", "{\"cmd\":\"spu_ram\",\"id\":16,\"addr\":\"0x80000\"}",
         [](const JVal& v) {
           EXPECT_EQ(v["len"].num, 0);
           EXPECT_EQ(v["hex"].str, "");
         }},
        {"mdec_trace: lo above hi", "{\"cmd\":\"mdec_trace\",\"id\":17,\"seq_lo\":5,\"seq_hi\":2}",
         [](const JVal& v) { EXPECT_EQ(v["emitted"].num, 0); }},
        {"audio_wav without a path", "{\"cmd\":\"audio_wav\",\"id\":18}",
         [](const JVal& v) { EXPECT_EQ(v["err"].str, "missing path"); }},
        {"audio_wav: no dumps here", "{\"cmd\":\"audio_wav\",\"id\":19,\"path\":\"x.wav\"}",
         [](const JVal& v) { EXPECT_EQ(v["err"].str, "dump failed (bad tap/path or empty ring)"); }},
        {"irq_state bound", "{\"cmd\":\"irq_state\",\"id\":20}",
         [](const JVal& v) {
           char sr[16];
           std::snprintf(sr, sizeof sr, "0x%08X", s_cpu.cop0[12]);
           EXPECT_EQ(v["cop0_sr"].str, sr);
         }},
        {"disc_select without a roster", "{\"cmd\":\"disc_select\",\"id\":21}",
         [](const JVal& v) { EXPECT_EQ(v["error"].str, "no multi-disc roster registered"); }},
        {"runtime_menu: an unknown op", "{\"cmd\":\"runtime_menu\",\"id\":22,\"op\":\"spin\"}",
         [](const JVal& v) {
           EXPECT_FALSE(v["ok"].b);
           EXPECT_FALSE(v["open"].b);
           EXPECT_EQ(v["mounted"].num, 1);
         }},
        {"runtime_menu: no roster, no menu", "{\"cmd\":\"runtime_menu\",\"id\":23,\"op\":\"open\"}",
         [](const JVal& v) {
           EXPECT_FALSE(v["ok"].b);
           EXPECT_FALSE(v["open"].b);
         }},
    });

    // Capture freeze: 0 is never frozen; the current frame is.
    const uint32_t cur = uint32_t(s_frame_count);
    EXPECT_EQ(ask("{\"cmd\":\"capture_freeze\",\"id\":30,\"frame\":0}")["frozen"].num, 0);
    JVal frozen = ask("{\"cmd\":\"capture_freeze\",\"id\":31,\"frame\":" + std::to_string(cur) + "}");
    EXPECT_EQ(frozen["frozen"].num, 1);
    EXPECT_EQ(frozen["cur_frame"].num, cur);
    EXPECT_EQ(ask("{\"cmd\":\"capture_freeze\",\"id\":32,\"frame\":" + std::to_string(cur + 1) + "}")["frozen"].num, 0);
    EXPECT_EQ(ask("{\"cmd\":\"capture_freeze\",\"id\":33}")["freeze_frame"].num, cur + 1) << "a query keeps it";

    // freeze_check over 17 function entries, each a different function: a
    // window of 0 scans one, a window of 17 puts the 17th in the first slot.
    const uint64_t saved_seq = debug_rings().fn_entry_seq;
    for (uint32_t k = 0; k < 17; ++k) debug_rings().fn_entry[k].func = 0x80010000u + 4 * k;
    debug_rings().fn_entry_seq = 17;
    JVal w0 = ask("{\"cmd\":\"freeze_check\",\"id\":34,\"window\":0}");
    EXPECT_EQ(w0["window"].num, 1);
    EXPECT_EQ(w0["recent_total"].num, 1);
    EXPECT_EQ(w0["recent_func_min"].str, "0x80010040");
    JVal w17 = ask("{\"cmd\":\"freeze_check\",\"id\":35,\"window\":17}");
    EXPECT_EQ(w17["recent_total"].num, 17);
    ASSERT_EQ(w17["hist"].arr.size(), 16u);
    EXPECT_EQ(w17["hist"].arr[0]["func"].str, "0x80010040") << "the 17th replaced the earliest least-counted slot";
    EXPECT_EQ(w17["hist"].arr[1]["func"].str, "0x80010004");
    EXPECT_EQ(w17["recent_func_min"].str, "0x80010000");
    EXPECT_EQ(w17["paused"].num, 0);
    debug_rings().fn_entry_seq = saved_seq;

    // The watched word: 40 stores through the guest's store path, the 32
    // newest listed.
    d44_before = 0;
    psx_peek_word(0x80079D44u, &d44_before);
    JVal empty = ask("{\"cmd\":\"d44_ring\",\"id\":36}");
    const double base = empty["total"].num;
    for (uint32_t k = 0; k < 40; ++k) psx_write_word(0x80079D44u, 0x1000u + k);
    psx_write_word(0x80079D44u, d44_before);
    JVal d44 = ask("{\"cmd\":\"d44_ring\",\"id\":37}");
    EXPECT_EQ(d44["total"].num, base + 41);
    ASSERT_EQ(d44["entries"].arr.size(), 32u);
    if (base == 0) {
      EXPECT_EQ(d44["entries"].arr[0]["seq"].num, 9);
      EXPECT_EQ(d44["entries"].arr[31]["seq"].num, 40);
      EXPECT_EQ(d44["entries"].arr[30]["new"].str, "0x00001027");
      EXPECT_EQ(d44["entries"].arr[30]["old"].str, "0x00001026");
    }

    // The interrupt mask's writes: bit 7 set, cleared, set, cleared; only
    // the clears are listed with only_b7c.
    const uint32_t mask = psx_read_word(0x1F801074u);
    for (uint32_t m : {mask | 0x80u, mask & ~0x80u, mask | 0x80u, mask & ~0x80u}) psx_write_word(0x1F801074u, m);
    psx_write_word(0x1F801074u, mask);
    JVal clears = ask("{\"cmd\":\"imask_trace\",\"id\":38,\"count\":5,\"only_b7c\":1}");
    EXPECT_EQ(clears["count"].num, 5);
    ASSERT_GE(clears["entries"].arr.size(), 2u);
    for (const JVal& e : clears["entries"].arr) EXPECT_EQ(e["b7c"].num, 1);
    JVal newest = ask("{\"cmd\":\"imask_trace\",\"id\":39,\"count\":0}");
    ASSERT_EQ(newest["entries"].arr.size(), 1u) << "count 0 lists the newest entry";

    // Every command of the families answers a well-formed reply to an
    // empty request: ok, or the refusal its keys call for.
    const std::set<std::string> refused = {"turbo", "disc_select", "audio_wav"};
    for (const DebugCommand* c = s_commands; c->name; ++c) {
      const std::string family = c->family, name = c->name;
      if (family != "cdrom" && family != "audio" && family != "irq_dma" && name != "runtime_menu") continue;
      SCOPED_TRACE(name);
      if (name == "cd_reinsert" || name == "cdrom_trace_clear" || name == "cdrom_command_history_clear" ||
          name == "cdrom_sector_history_clear" || name == "dma_trace_clear" || name == "mdec_trace_clear" ||
          name == "spu_events_reset")
        continue;  // they change what the run still reads
      JVal v = ask("{\"cmd\":\"" + name + "\",\"id\":77}");
      EXPECT_EQ(v["id"].num, 77);
      if (!refused.count(name)) EXPECT_TRUE(v["ok"].b) << run("{\"cmd\":\"" + name + "\",\"id\":77}").substr(0, 300);
    }
  });

  const std::string failed = debug_run_disc(&s_cpu, demo_iso(), on_vblank);
  ASSERT_EQ(failed, "");
  ASSERT_TRUE(s_seen.done) << "the run ended before frame 150";
  g_turbo_loads_enabled = 0;

  // The boot's load: Setloc (0x02) and ReadN (0x06) executed, its sectors
  // logged as transfers into RAM.
  bool setloc = false, readn = false;
  for (const JVal& e : s_seen.commands["entries"].arr) {
    setloc |= e["cmd"].str == "0x02" && e["kind"].str == "exec";
    readn |= e["cmd"].str == "0x06" && e["kind"].str == "exec";
  }
  EXPECT_TRUE(setloc && readn);
  ASSERT_FALSE(s_seen.read_log["entries"].arr.empty());
  for (const JVal& e : s_seen.read_log["entries"].arr) {
    EXPECT_GT(e["lba"].num, 0);
    EXPECT_GT(e["size"].num, 0);
  }
  // The last sector delivered is the image's own bytes.
  const JVal& last = s_seen.sector_dump["last"];
  ASSERT_GT(last["lba"].num, 0);
  EXPECT_EQ(s_seen.sector_dump["len"].num, 64);
  EXPECT_EQ(s_seen.sector_dump["hex"].str, hex_of_file(demo_iso(), long(last["lba"].num) * 2048, 64));
  // The tune keys voices on; the timers count.
  EXPECT_TRUE(s_seen.voice_on);
  EXPECT_EQ(s_seen.voices["voices"].arr.size(), 24u);
  ASSERT_EQ(s_seen.timers_after["timers"].arr.size(), 3u);
  bool counted = false;
  for (int t = 0; t < 3; ++t)
    counted |= s_seen.timers_after["timers"].arr[t]["counter"].num != s_seen.timers_before["timers"].arr[t]["counter"].num;
  EXPECT_TRUE(counted);
  // The GPU's display lists went through channel 2 in linked-list mode.
  bool linked = false;
  for (const JVal& e : s_seen.dma["entries"].arr)
    linked |= e["ch"].num == 2 && e["kind"].str == "start" && e["chcr"].str == "0x01000401";
  EXPECT_TRUE(linked);
  EXPECT_EQ(s_seen.quiet_during, 1);
  EXPECT_EQ(s_seen.quiet_after, 0);
  // Load turbo ran the boot's load: its frames counted, its edges recorded.
  EXPECT_GT(s_seen.turbo_loads["turbo_frames"].num, 0);
  bool on = false, off_after = false;
  for (const JVal& e : s_seen.transitions["edges"].arr) {
    if (e["turbo"].num == 1) on = true;
    if (on && e["turbo"].num == 0 && e["load"].num == 0) off_after = true;
  }
  EXPECT_TRUE(on && off_after) << "turbo on during the load and off after it";
}

// The histogram's slot rule on its own: repeats count, a new function past
// 16 slots takes the earliest slot of count 1 only (so newcomers churn there), and the order is by
// count with equals kept in the order they opened.
TEST(DebugDeviceRun, TheFreezeCheckHistogramKeepsItsSlots) {
  std::vector<uint32_t> funcs;
  for (uint32_t k = 0; k < 16; ++k) funcs.push_back(0x100 + k);
  funcs.push_back(0x105);  // slot 5 counts 2
  funcs.push_back(0x200);  // takes slot 0 (count 1)
  funcs.push_back(0x300);  // takes slot 0 again: the earliest of count 1
  FreezeHistSlot slots[16];
  uint32_t lo = 0, hi = 0;
  const int used = freeze_check_histogram(funcs.data(), uint32_t(funcs.size()), slots, &lo, &hi);
  ASSERT_EQ(used, 16);
  EXPECT_EQ(slots[0].func, 0x105u);
  EXPECT_EQ(slots[0].count, 2u);
  EXPECT_EQ(slots[1].func, 0x300u);
  EXPECT_EQ(slots[2].func, 0x101u);
  for (int k = 0; k < 16; ++k) EXPECT_NE(slots[k].func, 0x200u);
  EXPECT_EQ(lo, 0x100u);
  EXPECT_EQ(hi, 0x300u);
  // Every slot above count 1: a newcomer is not counted.
  std::vector<uint32_t> heavy;
  for (uint32_t k = 0; k < 16; ++k) heavy.insert(heavy.end(), {k, k});
  heavy.push_back(99);
  EXPECT_EQ(freeze_check_histogram(heavy.data(), uint32_t(heavy.size()), slots, &lo, &hi), 16);
  for (int k = 0; k < 16; ++k) EXPECT_NE(slots[k].func, 99u);
  EXPECT_EQ(freeze_check_histogram(nullptr, 0, slots, &lo, &hi), 0);
  EXPECT_EQ(lo, 0u);
}

// The same slots as the rule done plainly (a scan of the slots for each
// function), over streams of few and many functions, 0 among them.
TEST(DebugDeviceRun, TheFreezeCheckHistogramMatchesThePlainRule) {
  auto plain = [](const std::vector<uint32_t>& funcs, FreezeHistSlot* slots) {
    int used = 0;
    for (uint32_t f : funcs) {
      int at = -1;
      for (int k = 0; k < used; ++k)
        if (slots[k].func == f) at = k;
      if (at >= 0) {
        ++slots[at].count;
      } else if (used < 16) {
        slots[used++] = {f, 1};
      } else {
        int least = 0;
        for (int k = 1; k < 16; ++k)
          if (slots[k].count < slots[least].count) least = k;
        if (slots[least].count <= 1) slots[least] = {f, 1};
      }
    }
    std::stable_sort(slots, slots + used, [](const FreezeHistSlot& a, const FreezeHistSlot& b) { return a.count > b.count; });
    return used;
  };
  uint32_t seed = 7;
  for (uint32_t kinds : {1u, 5u, 16u, 17u, 40u, 97u, 5000u})
    for (uint32_t n : {1u, 15u, 16u, 300u, 65536u}) {
      std::vector<uint32_t> funcs(n);
      for (uint32_t& f : funcs) f = 0x80010000u * ((seed = seed * 1664525u + 1013904223u) >> 31) + 4 * ((seed >> 8) % kinds);
      FreezeHistSlot want[16], got[16];
      uint32_t lo = 0, hi = 0;
      const int used = plain(funcs, want);
      ASSERT_EQ(freeze_check_histogram(funcs.data(), n, got, &lo, &hi), used) << kinds << " kinds, " << n;
      for (int k = 0; k < used; ++k) {
        EXPECT_EQ(got[k].func, want[k].func) << kinds << " kinds, " << n << ", slot " << k;
        EXPECT_EQ(got[k].count, want[k].count) << kinds << " kinds, " << n << ", slot " << k;
      }
    }
}

// The program's table: the host binds its rows at start-up, so every row
// the server's families and the host's build is served (the diagnostics'
// own tests see the server's part).
TEST(DebugDeviceRun, TheHostBindsItsRowsOfTheServersTable) {
  int built = 0;
  for (const DebugCommand* c = s_commands; c->name; ++c) built += c->handler != handle_not_implemented;
  EXPECT_EQ(built, 20 + 60 + 19 + 59 + 15 + 14 + 11 + 15 + 8 + 19 + 4 + 56 + 2 + 3 + 15 + 13 + 9 + 1 + 2 + 7 + 10 + 9);
  for (const char* family : {"cdrom", "audio", "irq_dma", "widescreen"})
    for (const DebugCommand* c = s_commands; c->name; ++c)
      if (std::string(c->family) == family) {
        EXPECT_NE(c->handler, handle_not_implemented) << c->name;
      }
  EXPECT_EQ(debug_command_find("dynres")->handler, handle_dynres);
  EXPECT_EQ(debug_command_find("dynres_force")->handler, handle_dynres_force);
  EXPECT_EQ(debug_command_find("dynres_check")->handler, handle_dynres_check);
  EXPECT_EQ(debug_command_find("video_set")->handler, handle_video_set);
  EXPECT_EQ(debug_command_find("host_pause")->handler, handle_host_pause);
}

}  // namespace
