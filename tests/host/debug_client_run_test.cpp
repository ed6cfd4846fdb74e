// The debug commands in the running program, as a tool meets them: the
// headless demo, our printing program and the kelvane-debug client, one
// process each, talking over the loopback with the session's token. What
// the client prints is the server's reply; its exit status says ok (0),
// ok false (1) or no answer (2).
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/host_pause_stack.h"
#include "platform/plat_net.h"
#include "platform/plat_time.h"
#include "tests/diag/mini_json.h"
#include "tests/host/demo_expect.h"
#include "tests/host/host_run.h"

namespace {

namespace fs = std::filesystem;

// The demo's status words: set up once the first is "DEMO", then a frame count.
constexpr uint32_t kDemoStatus = 0x80000F80, kDemoReady = 0x4F4D4544, kDemoFrameCounter = 0x80000F8C;

struct Served {
  fs::path dir;
  int port = 0;
  std::vector<std::string> env;
  std::shared_ptr<HostRunning> run;
  // Its last copy ends the program: a test that stops early or never asks
  // it to quit leaves no program running a million frames after it.
  std::shared_ptr<void> ender;
};

Served start(const char* name, std::vector<std::string> args, const std::vector<std::string>& extra_env = {}) {
  Served s;
  s.dir = host_test_scratch(name);
  s.port = plat_tcp_free_loopback_port();
  s.env = {"XDG_RUNTIME_DIR=" + (s.dir / "runtime").string()};
  args.insert(args.end(), {"--debug-port", std::to_string(s.port), "--memcard-dir", (s.dir / "cards").string()});
  std::vector<std::string> env = s.env;
  env.push_back("KELVANE_EXIT_AFTER_FRAMES=1000000");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  s.run = host_start_program(args, s.dir, env);
  s.ender = std::shared_ptr<void>(nullptr, [run = s.run](void*) { host_wait_program(run, SIGKILL); });
  const fs::path token = s.dir / "runtime" / "kelvane" / ("debug-" + std::to_string(s.port) + ".token");
  EXPECT_EQ(host_debug_token(token, 120000).size(), 32u);
  return s;
}

// One kelvane-debug run: its exit status and the reply it printed, parsed.
struct Said {
  int status = -1;
  std::string text;
  JVal v;
};

Said client(const Served& s, const std::vector<std::string>& args) {
  std::vector<std::string> a = {"--port", std::to_string(s.port)};
  a.insert(a.end(), args.begin(), args.end());
  HostRun r = host_run_program_at(KELVANE_DEBUG_BIN, a, s.dir, s.env, false);
  Said said;
  said.status = r.exit_code;
  said.text = r.output;
  std::string err;
  json_parse(r.output, &said.v, &err);
  return said;
}

uint32_t demo_word(const Served& s, uint32_t addr) {
  char a[16];
  std::snprintf(a, sizeof a, "0x%08X", addr);
  const std::string hex = client(s, {"read_ram", std::string("addr=") + a, "len=4"}).v["hex"].str;
  if (hex.size() != 8) return ~0u;
  uint32_t w = 0;
  for (int i = 3; i >= 0; --i) w = w << 8 | uint32_t(std::stoul(hex.substr(size_t(2 * i), 2), nullptr, 16));
  return w;
}

// The savestate system's status once its generation has passed `past`.
JVal settled_status(const Served& s, double past) {
  JVal st;
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(50000000)) {
    st = client(s, {"savestate_status"}).v;
    if (st["generation"].num > past && st["pending"].num == 0) break;
  }
  return st;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) h += {digits[c >> 4], digits[c & 15]};
  return h;
}

TEST(DebugClientRun, TheDemoThroughKelvaneDebug) {
  Served s = start("debug_client_demo", {"--demo"});
  ASSERT_TRUE(s.run);
  // Past the disc's loading: the demo has set itself up and counts frames.
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end; plat_sleep_ns(50000000))
    if (demo_word(s, kDemoStatus) == kDemoReady && demo_word(s, kDemoFrameCounter) > 0) break;
  ASSERT_EQ(demo_word(s, kDemoStatus), kDemoReady);

  Said regs = client(s, {"get_registers"});
  ASSERT_EQ(regs.status, 0) << regs.text;
  EXPECT_EQ(regs.v["gpr"].arr.size(), 32u) << regs.text;

  // The demo's text as its EXE holds it.
  const std::string exe = slurp(std::string(KELVANE_GUEST_DIR) + "/demo.exe");
  ASSERT_GT(exe.size(), 0x810u);
  uint32_t t_addr = 0;
  std::memcpy(&t_addr, exe.data() + 0x18, 4);
  char at[16];
  std::snprintf(at, sizeof at, "0x%08X", t_addr);
  Said text = client(s, {"read_ram", std::string("addr=") + at, "len=16"});
  EXPECT_EQ(text.status, 0) << text.text;
  EXPECT_EQ(text.v["hex"].str, hex_of(exe.substr(0x800, 16))) << text.text;

  // A write reads back; a write without its value, and a device register
  // read without asking for device reads, are refused.
  EXPECT_EQ(client(s, {"write_ram", "addr=0x801F0000", "val=A5"}).status, 0);
  EXPECT_EQ(client(s, {"read_ram", "addr=0x801F0000"}).v["hex"].str, "a5");
  Said no_val = client(s, {"write_ram", "addr=0x801F0000"});
  EXPECT_EQ(no_val.status, 1);
  EXPECT_EQ(no_val.v["error"].str, "missing val");
  EXPECT_EQ(client(s, {"read_ram", "addr=0x801F0000"}).v["hex"].str, "a5");
  Said dev = client(s, {"read_ram", "addr=0x1F801814", "len=4"});
  EXPECT_EQ(dev.status, 1) << dev.text;
  EXPECT_NE(dev.v["error"].str.find("device registers"), std::string::npos) << dev.text;
  EXPECT_EQ(client(s, {"read_ram", "addr=true"}).v["error"].str, "missing addr");

  // The frame history: rising frames, each with its display rectangle.
  // A busy machine may show no new frame for a while: wait for one.
  const double first = client(s, {"history"}).v["count"].num;
  JVal hist = client(s, {"history"}).v;
  for (uint64_t end = plat_mono_ms() + 60000; hist["count"].num <= first && plat_mono_ms() < end;
       hist = client(s, {"history"}).v)
    plat_sleep_ns(50000000);
  EXPECT_GT(hist["count"].num, first);
  JVal frame = client(s, {"get_frame", "frame=" + std::to_string(int64_t(hist["newest"].num))}).v;
  EXPECT_EQ(frame["frame"].num, hist["newest"].num);
  EXPECT_EQ(frame["display"]["w"].num, 320) << frame["display"]["w"].num;
  EXPECT_EQ(frame["display"]["h"].num, 240);

  // A save into slot 3 and its load: what the machine held at the save
  // (a byte of ours, the demo's frame count) is back after the load.
  ASSERT_EQ(client(s, {"write_ram", "addr=0x801F0004", "val=0x11"}).status, 0);
  const double gen = client(s, {"savestate_status"}).v["generation"].num;
  Said save = client(s, {"savestate", "op=save", "slot=3"});
  ASSERT_EQ(save.status, 0) << save.text;
  EXPECT_EQ(save.v["op"].str, "save");
  EXPECT_EQ(save.v["slot"].num, 3);
  JVal saved = settled_status(s, gen);
  EXPECT_EQ(saved["last_slot"].num, 3);
  EXPECT_EQ(saved["last_op"].str, "save");
  EXPECT_EQ(saved["last_ok"].num, 1);
  EXPECT_TRUE(fs::exists(s.dir / "cards" / "savestates"));
  const uint32_t after_save = demo_word(s, kDemoFrameCounter);
  ASSERT_EQ(client(s, {"write_ram", "addr=0x801F0004", "val=0x22"}).status, 0);
  uint32_t before_load = after_save;
  for (uint64_t end = plat_mono_ms() + 60000; before_load < after_save + 300 && plat_mono_ms() < end;
       plat_sleep_ns(50000000))
    before_load = demo_word(s, kDemoFrameCounter);
  ASSERT_EQ(client(s, {"savestate", "op=load", "slot=3"}).status, 0);
  JVal loaded = settled_status(s, saved["generation"].num);
  EXPECT_EQ(loaded["last_op"].str, "load");
  EXPECT_EQ(loaded["last_ok"].num, 1);
  EXPECT_EQ(client(s, {"read_ram", "addr=0x801F0004"}).v["hex"].str, "11") << "the saved byte is back";
  const uint32_t after_load = demo_word(s, kDemoFrameCounter);
  EXPECT_LT(after_load, before_load) << "the frame count went back (300 frames were run after the save)";
  EXPECT_EQ(client(s, {"get_registers"}).status, 0);

  // The event ring holds the vblank interrupts, on rising guest time.
  JVal events = client(s, {"event_ring_tail", "n=200"}).v["ring"];
  int delivered = 0;
  double last_cycle = 0;
  for (const JVal& e : events["events"].arr) {
    delivered += e["kind"].str == "IRQ_DELIVER" || (e["kind"].str == "ISTAT_RAISE" && e["detail"].num == 0);
    EXPECT_GE(e["cycle"].num, last_cycle);
    last_cycle = e["cycle"].num;
  }
  EXPECT_GT(delivered, 0) << events["events"].arr.size();
  Said dump = client(s, {"event_ring_dump", "path=ev.json"});
  EXPECT_EQ(dump.status, 0) << dump.text;
  const fs::path ev = s.dir / "state" / "kelvane" / "diag_out" / "ev.json";
  JVal file;
  std::string why;
  EXPECT_TRUE(json_parse(slurp(ev), &file, &why)) << ev << ": " << why;
  EXPECT_GT(file.arr.size(), 0u);
  EXPECT_EQ(client(s, {"event_ring_dump", "path=../x"}).status, 1);
  EXPECT_FALSE(fs::exists(s.dir / "state" / "kelvane" / "x"));

  // The demo makes no kernel calls: the filter is on, the trace stays empty.
  Said filter = client(s, {"fn_filter"});
  EXPECT_EQ(filter.v["active"].num, 1) << filter.text;
  EXPECT_EQ(filter.v["lo"].str, "0x00000000");
  EXPECT_EQ(filter.v["hi"].str, "0xFFFFFFFF");
  EXPECT_EQ(client(s, {"fn_disable"}).v["active"].num, 0);

  Said pause = client(s, {"pause"});
  EXPECT_EQ(pause.status, 1);
  EXPECT_NE(pause.v["error"].str.find("pause is removed"), std::string::npos);
  Said raw = client(s, {"--raw", R"({"cmd":"frame","id":42})"});
  EXPECT_EQ(raw.v["id"].num, 42) << raw.text;

  // quit: the answer, then the host's orderly end.
  Said quit = client(s, {"quit"});
  EXPECT_EQ(quit.status, 0);
  EXPECT_EQ(quit.text, "{\"id\":1,\"ok\":true}\n");
  HostRun r = host_wait_program(s.run, 0);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string report = slurp(s.dir / "state" / "kelvane" / "psx_last_run_report.json");
  EXPECT_NE(report.find("\"exit_origin\": \"tcp_quit\""), std::string::npos) << report.substr(0, 400);
  EXPECT_EQ(fs::file_size(s.dir / "cards" / "card1.mcd"), 131072u);
  EXPECT_EQ(slurp(s.dir / "cards" / "card1.mcd").substr(0, 2), "MC") << "a formatted card";
  EXPECT_EQ(client(s, {"frame"}).status, 2) << "nothing answers once the run ended";
}

TEST(DebugClientRun, TheKernelsCallTablesFeedTheTtyBiosCallAndEntryViews) {
  const fs::path dir = host_test_scratch("debug_client_tty_disc");
  const std::string disc = host_make_program_iso(dir, "tty_hello", "TTY.EXE");
  Served s = start("debug_client_tty", {"--disc", disc});
  ASSERT_TRUE(s.run);
  std::string text;
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(100000000)) {
    const std::string hex = client(s, {"guest_tty_dump"}).v["hex"].str;
    text.clear();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) text += char(std::stoul(hex.substr(i, 2), nullptr, 16));
    if (text.find("ok\n") != std::string::npos) break;
  }
  EXPECT_EQ(text, "hello from the guest, 3 calls\nok\n");
  JVal counts = client(s, {"bioscall_dump"}).v;
  bool printf_seen = false, putchar_seen = false;
  for (const JVal& c : counts["counts"].arr) {
    printf_seen |= c["table"].str == "0x000000A0" && c["index"].num == 0x3F && c["count"].num == 1;
    putchar_seen |= c["table"].str == "0x000000B0" && c["index"].num == 0x3D && c["count"].num == 3;
  }
  EXPECT_TRUE(printf_seen && putchar_seen) << client(s, {"bioscall_dump"}).text;
  // The whole ring: after its greeting the program calls abs() every frame,
  // so how many calls came after the putchars is the machine's speed.
  JVal tail = client(s, {"bioscall_dump", "tail=65536", "table=0xB0"}).v;
  ASSERT_EQ(tail["entries"].arr.size(), 3u) << "one putchar a call";
  EXPECT_EQ(tail["entries"].arr[0]["a0"].str, "0x0000006F");  // 'o'

  // The entry trace, once switched on, sees the kernel's abs() calls.
  EXPECT_EQ(client(s, {"fn_filter"}).status, 0);
  JVal entries;
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(100000000)) {
    entries = client(s, {"fn_entry_tail", "count=8"}).v;
    if (entries["emitted"].num >= 2) break;
  }
  ASSERT_GE(entries["emitted"].num, 2) << "the kernel's functions were entered";
  const JVal& e = entries["entries"].arr.back();
  EXPECT_EQ(e["t1"].str, "0x0000000E") << "abs through the A0 table";
  const uint32_t a0 = uint32_t(std::stoul(e["a0"].str, nullptr, 16));
  EXPECT_GE(int32_t(a0), -1000000);
  EXPECT_LT(int32_t(a0), 0) << "abs of minus the pass";
  for (const char* key : {"a1", "a2", "a3", "ra"}) EXPECT_TRUE(e.has(key)) << key;
  JVal stats = client(s, {"fn_stats"}).v;
  EXPECT_GE(stats["exit_total"].num, 2);
  EXPECT_EQ(stats["unmatched_returns"].num, 0);
  JVal exits = client(s, {"fn_exit_dump", "count=2"}).v;
  ASSERT_GE(exits["entries"].arr.size(), 1u);
  EXPECT_EQ(exits["entries"].arr[0]["func"].str, entries["entries"].arr[0]["func"].str);
  HostRun r = host_wait_program(s.run, SIGTERM);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.output;
}


// The watching commands on a program of ours that stores known words from
// labelled instructions, clears an ordering table by DMA, reads timer 1,
// writes GP1 and switches between two threads, every pass of its loop.
uint32_t guest_symbol(const char* program, const std::string& name) {
  std::ifstream in(std::string(KELVANE_GUEST_DIR) + "/" + program + ".sym");
  std::string addr, type, sym;
  while (in >> addr >> type >> sym)
    if (sym == name) return uint32_t(std::stoull(addr, nullptr, 16));
  return 0;
}

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Asks until pred holds for the reply (at most a minute); the last reply.
template <class Pred>
Said ask_until(const Served& s, const std::vector<std::string>& args, Pred pred) {
  Said said;
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end; plat_sleep_ns(50000000)) {
    said = client(s, args);
    if (pred(said.v)) break;
  }
  return said;
}

TEST(DebugClientRun, TheWatchingCommandsSeeAProgramsStoresReadsAndThreads) {
  const uint32_t st_count = guest_symbol("watch_stores", "st_count"), st_flip = guest_symbol("watch_stores", "st_flip"),
                 st_byte = guest_symbol("watch_stores", "st_byte"), pass = guest_symbol("watch_stores", "pass");
  ASSERT_NE(st_count * st_flip * st_byte * pass, 0u);
  const fs::path dir = host_test_scratch("debug_watch_disc");
  const std::string disc = host_make_program_iso(dir, "watch_stores", "WATCH.EXE");
  // The boot and transition rings watch the kernel's area (written while
  // it boots, before the program starts) and the program's words.
  // The loop's head is probed from the start too.
  Served s = start("debug_watch", {"--disc", disc},
                   {"PSX_WTRACE_BOOT_RANGES=0-10000, 30000-30010", "PSX_PC_PROBE=" + hex32(pass)});
  ASSERT_TRUE(s.run);
  Said probed = ask_until(s, {"pc_probe_dump"}, [](const JVal& v) {
    return !v["slots"].arr.empty() && v["slots"].arr[0]["count"].num >= 2;
  });
  EXPECT_EQ(probed.v["armed"].num, 1);
  EXPECT_EQ(probed.v["sample_max"].num, 48) << "armed from the environment";
  ASSERT_FALSE(probed.v["slots"].arr.empty()) << probed.text;
  EXPECT_EQ(probed.v["slots"].arr[0]["pc"].str, hex32(pass & 0x1FFFFFFFu));
  EXPECT_GE(probed.v["slots"].arr[0]["count"].num, 2);

  // Writes: each store with its pc, old and new value, frame and width.
  EXPECT_EQ(client(s, {"wtrace_arm", "lo=0x80030000", "hi=0x80030010"}).v["slot"].num, 22);
  Said w = ask_until(s, {"wtrace_dump", "addr_lo=0x30000", "addr_hi=0x30010", "count=64"},
                     [](const JVal& v) { return v["emitted"].num >= 12; });
  ASSERT_GE(w.v["emitted"].num, 12) << w.text.substr(0, 600);
  int counts = 0, flips = 0, bytes = 0;
  for (const JVal& e : w.v["entries"].arr) {
    const std::string a = e["addr"].str;
    if (a == "0x00030000") {
      ++counts;
      EXPECT_EQ(e["pc"].str, hex32(st_count));
      EXPECT_EQ(e["w"].num, 4);
      EXPECT_EQ(std::stoul(e["new"].str, nullptr, 16), std::stoul(e["old"].str, nullptr, 16) + 1) << "the pass count";
    } else if (a == "0x00030004") {
      ++flips;
      EXPECT_EQ(e["pc"].str, hex32(st_flip));
      EXPECT_TRUE(e["new"].str == "0x11111111" || e["new"].str == "0x22222222") << e["new"].str;
    } else if (a == "0x00030008") {
      ++bytes;
      EXPECT_EQ(e["pc"].str, hex32(st_byte));
      EXPECT_EQ(e["w"].num, 1);
    }
    EXPECT_EQ(e["dma_ch"].num, -1);
    EXPECT_GT(e["frame"].num, 0);
  }
  EXPECT_GT(counts * flips * bytes, 0) << w.text.substr(0, 600);

  // The ordering table is written by DMA channel 6.
  client(s, {"wtrace_arm", "lo=0x80030100", "hi=0x80030110"});
  Said d = ask_until(s, {"wtrace_dump", "addr_lo=0x30100", "addr_hi=0x30110"},
                     [](const JVal& v) { return v["emitted"].num >= 4; });
  ASSERT_GE(d.v["emitted"].num, 4) << d.text.substr(0, 400);
  EXPECT_EQ(d.v["entries"].arr[0]["dma_ch"].num, 6);

  // The transition ring: the flipping word's old and new values pair up.
  Said t = client(s, {"wtrace_trans_dump", "addr_lo=0x30004", "addr_hi=0x30008", "newest=1", "count=4"});
  ASSERT_GE(t.v["emitted"].num, 2) << t.text.substr(0, 400);
  for (const JVal& e : t.v["entries"].arr) {
    EXPECT_NE(e["old"].str, e["new"].str);
    EXPECT_TRUE(e["old"].str == "0x11111111" || e["old"].str == "0x22222222" || e["old"].str == "0x00000000");
  }
  // The boot ring took the kernel's stores before the program started, and
  // none of the program's.
  Said b = client(s, {"wtrace_boot_stats"});
  EXPECT_EQ(b.v["env_ranges"].num, 2);
  EXPECT_EQ(b.v["ranges"].num, 3);
  EXPECT_GT(b.v["stored"].num, 0) << b.text;
  Said bs = client(s, {"wtrace_boot_summary", "max_addrs=1024"});
  ASSERT_GE(bs.v["distinct"].num, 1) << bs.text.substr(0, 400);
  double writes = 0;
  for (const JVal& e : bs.v["entries"].arr) {
    EXPECT_LT(std::stoul(e["addr"].str, nullptr, 16), 0x10000u) << e["addr"].str;
    writes += e["writes"].num;
  }
  if (!bs.v["overflow"].b) EXPECT_EQ(writes, b.v["stored"].num) << "the summary counts every stored write";

  // Device registers: timer 1's counter reads once armed, every GP1 write.
  EXPECT_EQ(client(s, {"rtrace_arm", "lo=0x1F801110", "hi=0x1F801114"}).v["slot"].num, 2);
  Said r = ask_until(s, {"rtrace_dump", "addr=0x1F801110", "newest=1", "count=4"},
                     [](const JVal& v) { return v["emitted"].num >= 2; });
  EXPECT_GE(r.v["emitted"].num, 2) << r.text.substr(0, 400);
  Said m = client(s, {"mmio_dump", "addr=0x1F801814", "newest=1", "count=4"});
  ASSERT_GE(m.v["emitted"].num, 1) << m.text.substr(0, 400);
  EXPECT_EQ(m.v["entries"].arr[0]["val"].str, "0x03000000");

  // The loop's head: one probe hit a pass, the cycle watch's point mode
  // the cycle count at each arrival.
  const uint32_t passes0 = demo_word(s, 0x80030000);
  EXPECT_EQ(client(s, {"pc_probe_arm", "pcs=" + hex32(pass)}).v["n_pcs"].num, 1);
  const uint32_t passes_armed = demo_word(s, 0x80030000);
  EXPECT_EQ(client(s, {"cyc_watch", "pc=" + hex32(pass), "n=4"}).v["max_hits"].num, 4);
  Said cw = ask_until(s, {"cyc_watch_dump"}, [](const JVal& v) { return v["hits"].num >= 4; });
  ASSERT_EQ(cw.v["hits"].num, 4) << cw.text.substr(0, 400);
  EXPECT_EQ(cw.v["armed"].num, 0) << "the limit disarms it";
  const auto& hits = cw.v["entries"].arr;
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_GT(hits[i]["cycles"].num, hits[i - 1]["cycles"].num + 100000);
  const uint32_t passes_before_dump = demo_word(s, 0x80030000);
  Said p = client(s, {"pc_probe_dump"});
  const uint32_t passes1 = demo_word(s, 0x80030000);
  const double hits_seen = p.v["slots"].arr.at(0)["count"].num;
  // One hit a pass: no more than the passes around the probe's life, no
  // fewer than the passes inside it.
  EXPECT_LE(hits_seen, double(passes1 - passes0) + 1);
  EXPECT_GE(hits_seen, double(passes_before_dump - passes_armed) - 1);
  EXPECT_GE(hits_seen, 4);

  // Threads: the saves, restores and switches the core's ring shows too.
  Said th = client(s, {"thread_trace", "newest=1", "count=16"});
  std::set<std::string> kinds;
  for (const JVal& e : th.v["entries"].arr) kinds.insert(e["name"].str);
  for (const char* k : {"save", "restore", "switch_to", "change_enter"}) EXPECT_TRUE(kinds.count(k)) << k << th.text.substr(0, 400);
  Said ring = client(s, {"thread_ctx_ring", "count=8"});
  std::set<std::string> ops, tcbs;
  for (const JVal& e : ring.v["entries"].arr) ops.insert(e["op"].str), tcbs.insert(e["tcb"].str);
  EXPECT_EQ(ops, (std::set<std::string>{"save", "restore"}));
  EXPECT_EQ(tcbs.size(), 2u) << "two threads";
  Said saves = client(s, {"thread_trace", "kind=1", "newest=1", "count=8"});
  for (const JVal& e : saves.v["entries"].arr) EXPECT_TRUE(tcbs.count(e["current_tcb"].str)) << e["current_tcb"].str;

  // A watched byte: the next command's reply leads with its change.
  EXPECT_EQ(client(s, {"watch", "addr=0x80030000"}).status, 0);
  std::string line;
  for (uint64_t end = plat_mono_ms() + 30000; plat_mono_ms() < end && line.empty(); plat_sleep_ns(50000000)) {
    const std::string text = client(s, {"wtrace_stats"}).text;
    if (text.rfind("{\"event\":\"watchpoint\"", 0) == 0) line = text.substr(0, text.find('\n'));
  }
  JVal ev;
  std::string err;
  ASSERT_TRUE(json_parse(line, &ev, &err)) << line;
  EXPECT_EQ(ev["addr"].str, "0x80030000");
  EXPECT_NE(ev["old"].str, ev["new"].str);
  client(s, {"unwatch", "addr=0x80030000"});

  const Said sp = client(s, {"stack_profile"});
  EXPECT_GT(sp.v["sp"]["max_kb"].num, 0) << sp.text;
  EXPECT_EQ(sp.v["sp"]["stride"].num, 128) << sp.text;
  EXPECT_EQ(client(s, {"quit"}).status, 0);
  HostRun end = host_wait_program(s.run, 0);
  EXPECT_EQ(end.exit_code, 0) << end.output.substr(0, 2000);
}


// Resident memory of a running program, in KiB (-1 when unreadable).
long rss_kib_of(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// 600 frames of the demo recorded with every store of RAM armed stay within
// the rings' bound, and the clears hand the memory back.
TEST(DebugClientRun, ArmedRecordingOfTheDemoIsBoundedAndAClearHandsItBack) {
  // The thumbnails of presented pictures fill their own bounded ring while
  // the server listens; this measures the trace rings alone.
  Served s = start("debug_watch_rss", {"--demo"}, {"PSX_PRESENT_IMAGE_RING=0"});
  ASSERT_TRUE(s.run);
  const int pid = host_program_pid(s.run);
  ASSERT_GT(pid, 0);
  auto frame = [&] { return client(s, {"frame"}).v["frame"].num; };
  for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end && frame() < 60;) plat_sleep_ns(50000000);
  const long before = rss_kib_of(pid);
  EXPECT_EQ(client(s, {"wtrace_arm", "lo=0x80000000", "hi=0x80200000"}).status, 0);
  const double armed_at = frame();
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end && frame() < armed_at + 600;)
    plat_sleep_ns(50000000);
  ASSERT_GE(frame(), armed_at + 600);
  const long recorded = rss_kib_of(pid);
  const JVal all = client(s, {"wtrace_all_stats"}).v;
  for (const char* c : {"wtrace_disarm_all", "wtrace_clear", "wtrace_all_reset", "wtrace_boot_reset",
                        "wtrace_trans_reset", "mmio_clear", "rtrace_clear"})
    EXPECT_EQ(client(s, {c}).status, 0) << c;
  const long cleared = rss_kib_of(pid);
  std::printf("kelvane: demo resident %ld KiB, after 600 armed frames %ld KiB (%.0f stores), cleared %ld KiB\n",
              before, recorded, all["total"].num, cleared);
  EXPECT_GT(all["total"].num, 0) << "the demo stores to RAM";
  // Within the bound the diagnostics' resident memory keeps (rss_test.cpp):
  // the rings grow only by the records written.
  EXPECT_LT(recorded - before, 64 * 1024);
  EXPECT_LT(cleared - before, 16 * 1024) << "the clears hand the pages back";
  EXPECT_EQ(client(s, {"quit"}).status, 0);
  host_wait_program(s.run, 0);
}

}  // namespace

namespace {

uint64_t frame_now(const Served& s) { return uint64_t(client(s, {"frame"}).v["frame"].num); }

// Waits (bounded) until `done` holds for the reply of `args`.
JVal wait_reply(const Served& s, const std::vector<std::string>& args, bool (*done)(const JVal&)) {
  JVal v;
  for (uint64_t end = plat_mono_ms() + 30000; plat_mono_ms() < end; plat_sleep_ns(20000000))
    if (done(v = client(s, args).v)) break;
  return v;
}

TEST(DebugClientRun, ThePadsAndThePauseAreDrivenFromAClient) {
  Served s = start("debug_client_pads", {"--demo"});
  ASSERT_TRUE(s.run);
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end; plat_sleep_ns(50000000))
    if (demo_word(s, kDemoStatus) == kDemoReady && demo_word(s, kDemoFrameCounter) > 0) break;
  ASSERT_EQ(demo_word(s, kDemoStatus), kDemoReady);

  // A held word reaches the serial port until it is cleared.
  ASSERT_EQ(client(s, {"set_input", "buttons=0xFFF7"}).status, 0);
  JVal held = wait_reply(s, {"pad_status"}, [](const JVal& v) { return v["pad"].str == "0xFFF7"; });
  EXPECT_EQ(held["pad"].str, "0xFFF7");
  EXPECT_EQ(held["slot0"]["buttons"].str, "0xFFF7");
  EXPECT_EQ(held["override"].num, double(0xFFF7));
  ASSERT_EQ(client(s, {"clear_input"}).status, 0);
  JVal clear = wait_reply(s, {"pad_status"}, [](const JVal& v) { return v["pad"].str == "0xFFFF"; });
  EXPECT_EQ(clear["pad"].str, "0xFFFF") << "the demo's own pad, which nobody holds";
  EXPECT_EQ(clear["override"].num, -1);

  // A scripted route plays out frame by frame.
  EXPECT_EQ(client(s, {"input_route_append", "frames=3", "buttons=0xFFBF"}).v["steps"].num, 1);
  EXPECT_EQ(client(s, {"input_route_append", "frames=2", "buttons=0xFFFF"}).v["steps"].num, 2);
  Said started = client(s, {"input_route_start"});
  ASSERT_EQ(started.status, 0) << started.text;
  JVal done = wait_reply(s, {"input_route_status"}, [](const JVal& v) { return v["active"].num == 0; });
  EXPECT_EQ(done["index"].num, 2);
  EXPECT_EQ(done["remaining"].num, 0);

  // A host pause holds the guest while the server still answers.
  Said paused = client(s, {"host_pause", "on=1"});
  EXPECT_TRUE(paused.v["ok"].b) << paused.text;
  EXPECT_EQ(paused.v["depth"].num, 1);
  plat_sleep_ns(100000000);
  const uint64_t at = frame_now(s);
  plat_sleep_ns(400000000);
  EXPECT_EQ(frame_now(s), at) << "no frame runs while paused";
  EXPECT_EQ(client(s, {"ping"}).status, 0);
  JVal menu = client(s, {"menu_host"}).v;
  EXPECT_EQ(menu["pause_depth"].num, 1);
  EXPECT_EQ(menu["paused"].num, 1);
  EXPECT_EQ(menu["netplay"].num, 0);
  EXPECT_EQ(client(s, {"host_pause", "on=0"}).v["depth"].num, 0);
  for (uint64_t end = plat_mono_ms() + 30000; plat_mono_ms() < end && frame_now(s) <= at;) plat_sleep_ns(20000000);
  EXPECT_GT(frame_now(s), at) << "the guest runs again";
}

// The serial port and the card in the running demo: the pad poll's bytes
// in the byte trace (a pressed Start among the pad's replies) with the
// control writes around it, and the demo's save seen four ways that agree:
// the slot, the write transactions, the card image and the card file.
TEST(DebugClientRun, TheSerialPortAndTheCardAreSeenFromAClient) {
  Served s = start("debug_client_sio", {"--demo"});
  ASSERT_TRUE(s.run);
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end; plat_sleep_ns(50000000))
    if (demo_word(s, kDemoStatus) == kDemoReady && demo_word(s, kDemoFrameCounter) > 0) break;
  ASSERT_EQ(demo_word(s, kDemoStatus), kDemoReady);
  const std::string formatted = slurp(s.dir / "cards" / "card1.mcd");
  ASSERT_EQ(formatted.size(), 131072u);

  // Start held for 300 polls: the pad's third data byte answers 0xF7. Each
  // client below is a program of its own, slow to start on a loaded
  // machine: a shorter hold could end, and its polls leave the byte trace,
  // before the first reply is read.
  ASSERT_EQ(client(s, {"press", "buttons=0xFFF7", "frames=300"}).status, 0);
  JVal pressed = wait_reply(s, {"pad_status"}, [](const JVal& v) { return v["pad"].str == "0xFFF7"; });
  EXPECT_EQ(pressed["pad"].str, "0xFFF7");
  const JVal trace = client(s, {"sio_trace", "count=2000"}).v;
  const std::vector<JVal>& bytes = trace["entries"].arr;
  ASSERT_GT(bytes.size(), 5u);
  size_t polls = 0, with_start = 0;
  double poll_seq = -1;
  for (size_t i = 0; i + 3 < bytes.size(); ++i)
    if (bytes[i]["tx"].str == "0x01" && bytes[i + 1]["tx"].str == "0x42" && bytes[i + 1]["seq"].num == bytes[i]["seq"].num + 1) {
      ++polls;
      poll_seq = bytes[i]["seq"].num;
      if (bytes[i + 3]["rx"].str == "0xF7") ++with_start;
    }
  EXPECT_GT(polls, 0u) << trace["total"].num;
  EXPECT_GT(with_start, 0u) << "the pressed word in the pad's reply";
  JVal released = wait_reply(s, {"pad_status"}, [](const JVal& v) { return v["pad"].str == "0xFFFF"; });
  EXPECT_EQ(released["pad"].str, "0xFFFF") << "the real pad again after 300 polls";

  const JVal ctrl = client(s, {"sio_ctrl_reg_window", "byte_seq=" + std::to_string(uint64_t(poll_seq)),
                               "before=2", "after=8"}).v;
  EXPECT_GT(ctrl["emitted"].num, 0) << "the control writes of that poll";
  EXPECT_GT(client(s, {"sio_state"}).v["tx_writes"].num, 0);

  // The save: the slot, its write transactions, the image and the file.
  const JVal mc = client(s, {"mc_status"}).v;
  EXPECT_TRUE(mc["slot0"]["present"].b);
  EXPECT_EQ(mc["slot0"]["magic"].str, "MC");
  const std::string hex = client(s, {"card_buffer_dump", "len=131072"}).v["hex"].str;
  ASSERT_EQ(hex.size(), 262144u);
  DemoCard image(131072);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  const DemoCard want = demo_card_after(DemoCard(formatted.begin(), formatted.end()), 1);
  EXPECT_TRUE(image == want) << "the image holds the save over the formatted card";
  const std::string now = slurp(s.dir / "cards" / "card1.mcd");
  if (!mc["slot0"]["dirty"].b) EXPECT_TRUE(DemoCard(now.begin(), now.end()) == image) << "a published card is the image";

  const JVal txns = client(s, {"card_txn_dump", "count=65536"}).v;
  size_t writes = 0;
  for (const JVal& t : txns["entries"].arr) {
    if (t["cmd"].str != "0x57" || t["end_reason"].str != "success") continue;
    ++writes;
    const std::vector<JVal>& tx = t["tx"].arr;
    // 0x81 'W', two ID bytes, the frame's two bytes, then its 128 data bytes.
    ASSERT_GE(tx.size(), 134u);
    const size_t frame = size_t(std::stoi(tx[4].str, nullptr, 16)) * 256 + size_t(std::stoi(tx[5].str, nullptr, 16));
    EXPECT_EQ(size_t(std::stoi(t["sector"].str, nullptr, 16)), frame);
    for (size_t b = 0; b < 128; ++b)
      ASSERT_EQ(std::stoi(tx[6 + b].str, nullptr, 16), image[frame * 128 + b]) << "frame " << frame << " byte " << b;
  }
  EXPECT_EQ(writes, size_t(DEMO_CARD_WRITES)) << txns["total_closed"].num;
  EXPECT_TRUE(client(s, {"card_read_summary"}).v["ok"].b);
}

TEST(HostPauseStack, HoldsEightPausesThenRefuses) {
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(psx_host_pause_push("test"), 1);
    EXPECT_EQ(psx_host_pause_depth(), i);
  }
  EXPECT_EQ(psx_host_pause_push("test"), 0) << "the ninth";
  EXPECT_EQ(psx_host_pause_depth(), 8);
  for (int i = 0; i < 9; ++i) psx_host_pause_pop();
  EXPECT_EQ(psx_host_pause_depth(), 0) << "a pop with none pushed stays at 0";
}

// The interpreter's views in the running demo: its counters rise and its
// table lists the demo's blocks; a freeze on the hottest block keeps the
// third arrival; the dump files stay inside diag_out.
TEST(DebugClientRun, TheInterpreterViewsOfTheDemo) {
  Served s = start("debug_interp_demo", {"--demo"});
  ASSERT_TRUE(s.run);
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end; plat_sleep_ns(50000000))
    if (demo_word(s, kDemoStatus) == kDemoReady && demo_word(s, kDemoFrameCounter) > 0) break;
  Said a = client(s, {"dirty_ram_stats"});
  ASSERT_EQ(a.status, 0) << a.text.substr(0, 300);
  plat_sleep_ns(500000000);
  Said b = ask_until(s, {"dirty_ram_stats"}, [&](const JVal& v) { return v["blocks_run"].num > a.v["blocks_run"].num; });
  ASSERT_GT(b.v["blocks_run"].num, a.v["blocks_run"].num) << b.text.substr(0, 300);
  ASSERT_FALSE(b.v["per_pc"].arr.empty()) << b.text.substr(0, 300);
  // The block whose arrivals rose most between the two reads: one the
  // demo's loop still reaches.
  std::string pc;
  double best = 0;
  for (const JVal& e : b.v["per_pc"].arr) {
    double before = 0;
    for (const JVal& o : a.v["per_pc"].arr)
      if (o["pc"].str == e["pc"].str) before = o["hits"].num;
    if (e["hits"].num - before > best) best = e["hits"].num - before, pc = e["pc"].str;
  }
  ASSERT_FALSE(pc.empty()) << b.text.substr(0, 600);
  EXPECT_EQ(client(s, {"kernel_bless"}).status, 0);
  EXPECT_EQ(client(s, {"dirty_ram_unsupported"}).status, 0);

  Said armed = client(s, {"insn_freeze", "addr=" + pc, "nth=3"});
  ASSERT_EQ(armed.status, 0) << armed.text;
  Said st = ask_until(s, {"insn_freeze_status"}, [](const JVal& v) { return v["frozen"].num == 1; });
  ASSERT_EQ(st.v["frozen"].num, 1) << st.text;
  const double seq = st.v["insn_log_seq"].num;
  Said later = ask_until(s, {"insn_freeze_status"}, [](const JVal& v) { return v["count"].num > 3; });
  EXPECT_GT(later.v["count"].num, 3) << later.text;
  EXPECT_EQ(later.v["insn_log_seq"].num, seq) << "a later arrival does not replace the frozen record";
  Said log = client(s, {"dirty_insn_log"});
  ASSERT_EQ(log.v["entries"].arr.size(), 1u) << log.text;
  EXPECT_EQ(std::stoul(log.v["entries"].arr[0]["pc"].str, nullptr, 16) & 0x1FFFFFFFu, std::stoul(pc, nullptr, 16));

  Said dump = client(s, {"dirty_insn_dump_file", "path=i.json"});
  ASSERT_EQ(dump.status, 0) << dump.text;
  EXPECT_TRUE(fs::exists(dump.v["file"].str)) << dump.text;
  EXPECT_EQ(client(s, {"dirty_insn_dump_file", "path=../i.json"}).status, 1);
  EXPECT_EQ(client(s, {"dirty_insn_dump_file", "path=/tmp/i.json"}).status, 1);

  for (const char* e : {"enable=0", "enable=1"})
    EXPECT_EQ(client(s, {"data_shards", e}).v["enabled"].num, e[7] == '1' ? 1 : 0);
  EXPECT_EQ(client(s, {"insn_freeze_status"}).status, 0) << "the demo runs on";

  // Devices stepped cycle by cycle from the middle of a run, then back: the
  // interpreter's blocks follow the switch (they once ran on in the old
  // mode and the run aborted), and the frames go on both ways.
  for (const char* mode : {"mode=conservative", "mode=normal"}) {
    ASSERT_EQ(client(s, {"overlay_native_event_granularity", mode}).status, 0) << mode;
    const uint64_t at = frame_now(s);
    for (uint64_t end = plat_mono_ms() + 60000; plat_mono_ms() < end && frame_now(s) <= at + 2;)
      plat_sleep_ns(50000000);
    EXPECT_GT(frame_now(s), at + 2) << mode;
  }
  client(s, {"quit"});
}

}  // namespace

namespace {

// The file of a region overlay_dump listed, found under the run's folder
// (the dump folder sits inside diag_out).
fs::path dumped_file(const fs::path& root, const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == name && it->path().parent_path().filename() == dir) return it->path();
  return {};
}

}  // namespace

// Written pages: a program of ours loads three pages at page 200 from its
// disc by DMA, as a game loads an overlay; the dump writes them as one
// 12,288-byte file holding those sectors' bytes with their CRC-32, and a
// run whose file cannot be written is listed as not written while the
// others are.
TEST(DebugClientRun, OverlayDumpWritesTheThreePagesAProgramLoaded) {
  const fs::path dir = host_test_scratch("debug_overlay_dump_disc");
  const std::string disc = host_make_program_iso(dir, "write_pages", "PAGES.EXE");
  Served s = start("debug_overlay_dump", {"--disc", disc});
  ASSERT_TRUE(s.run);
  for (uint64_t end = plat_mono_ms() + 120000; plat_mono_ms() < end; plat_sleep_ns(50000000))
    if (demo_word(s, 0x80000F80u) != 0 && demo_word(s, 0x80000F80u) != ~0u) break;
  ASSERT_EQ(demo_word(s, 0x80000F80u), 1u) << "the program read its six sectors";
  auto ours = [](const JVal& v) -> const JVal* {
    for (const JVal& r : v["regions"].arr)
      if (r["addr"].str == "0x000C8000") return &r;
    return nullptr;
  };
  Said d = client(s, {"overlay_dump", "dir=pages"});
  ASSERT_EQ(d.status, 0) << d.text;
  ASSERT_NE(ours(d.v), nullptr) << d.text;
  const JVal& region = *ours(d.v);
  EXPECT_EQ(region["size"].num, 12288);
  EXPECT_TRUE(region["written"].b);
  const fs::path file = dumped_file(s.dir, "pages", region["file"].str);
  ASSERT_FALSE(file.empty()) << d.text;
  const std::string bytes = slurp(file);
  ASSERT_EQ(bytes.size(), 12288u);
  EXPECT_TRUE(bytes == slurp(disc).substr(16 * 2048, 12288)) << "the file holds the disc's sectors 16 to 21";
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08lX",
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
  EXPECT_EQ(region["crc32"].str, crc);

  // From page 0 the kernel's and the program's own pages come too; a folder
  // standing where the three pages' file goes makes that one run fail.
  const fs::path pages2 = file.parent_path().parent_path() / "pages2";
  fs::create_directories(pages2 / region["file"].str);
  Said all = client(s, {"overlay_dump", "dir=pages2", "lo=0"});
  ASSERT_EQ(all.status, 0) << all.text;
  ASSERT_GT(all.v["regions"].arr.size(), 1u) << all.text;
  EXPECT_EQ(all.v["failed"].num, 1) << all.text;
  for (const JVal& r : all.v["regions"].arr) {
    const bool ours = r["addr"].str == "0x000C8000";
    EXPECT_EQ(r["written"].b, !ours) << r["addr"].str;
    if (!ours) EXPECT_EQ(fs::file_size(pages2 / r["file"].str), uintmax_t(r["size"].num)) << r["addr"].str;
  }
  client(s, {"quit"});
}

// The call/return watch over branch.S's checks, called through a register
// in a loop: each entry holds the call site, its target and the registers
// before and after the call-out. (The block executor once bypassed the
// watch: nothing was recorded.)
TEST(DebugClientRun, CallRetWatchRecordsARegisterCallIntoBranchChecks) {
  const uint32_t site = guest_symbol("interp_branch_loop", "call_site"),
                 branch_main = guest_symbol("interp_branch_loop", "branch_main");
  ASSERT_NE(site * branch_main, 0u);
  const fs::path dir = host_test_scratch("debug_callret_disc");
  Served s = start("debug_callret", {"--disc", host_make_program_iso(dir, "interp_branch_loop", "BRANCH.EXE")});
  ASSERT_TRUE(s.run);
  Said armed = client(s, {"callret_watch", "lo=" + hex32(site), "hi=" + hex32(site + 4)});
  ASSERT_EQ(armed.status, 0) << armed.text;
  EXPECT_TRUE(armed.v["armed"].b);
  Said rep = ask_until(s, {"callret_watch"}, [](const JVal& v) { return v["total"].num >= 3; });
  ASSERT_GE(rep.v["total"].num, 3) << rep.text;
  ASSERT_FALSE(rep.v["entries"].arr.empty());
  for (const JVal& e : rep.v["entries"].arr) {
    EXPECT_EQ(e["pc"].str, hex32(site));
    EXPECT_EQ(e["tgt"].str, hex32(branch_main));
    // The checks are interpreted code: the call-out walks into them (its
    // "after" part is that hand-over), the link in ra, the stack as it was.
    EXPECT_EQ(e["pc_a"].str, hex32(branch_main)) << rep.text.substr(0, 800);
    EXPECT_EQ(e["ra_b"].str, hex32(site + 8));
    EXPECT_EQ(e["ra_a"].str, hex32(site + 8));
    EXPECT_EQ(e["sp_a"].str, e["sp_b"].str);
    EXPECT_GT(e["cyc"].num, 0);
  }
  // A run after the first finds the registers the checks left: s0 counts
  // their delay slots (12), s3 holds the slot's 7.
  const JVal& last = rep.v["entries"].arr.back();
  EXPECT_EQ(last["s0_b"].str, "0x0000000C") << rep.text.substr(0, 800);
  EXPECT_EQ(last["s3_b"].str, "0x00000007");
  EXPECT_EQ(client(s, {"callret_watch", "disarm=1"}).v["armed"].b, false);
  client(s, {"quit"});
}
