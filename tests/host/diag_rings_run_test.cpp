// The diagnostics rings on a real run: the demo disc booted from its CHD
// image on the program's machine (every subsystem linked whole, as the
// program links them), headless, for 120 frames. The host frame stamps every
// frame, the disc reads leave spans with their sectors, the GPU notes its
// vblanks, fills and drawing areas on the timeline, the latency ring holds a
// paced mark for every frame, and the guest cycle profile samples the
// interpreter's phase in the frames the stamps name; its CSV export reads
// back as the ring holds it. The demo's card read (of a card that already
// holds its tag) is in the read summary, and the first store of its data
// into RAM in the data-write watch; the serial port's records hold the
// read and every sector write of the save as whole transactions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "diag/card_data_writes.h"
#include "diag/card_read_summary.h"
#include "diag/debug_server/debug_server.h"
#include "diag/event_ring.h"
#include "diag/gpu_timeline.h"
#include "diag/guest_cycle_profile.h"
#include "diag/host_span_ring.h"
#include "diag/latency_ring.h"
#include "host/host_boot.h"
#include "host/host_frame.h"
#include "host/host_startup.h"
#include "runtime/core/cpu_state.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/audio_trace.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/input/memcard.h"
#include "runtime/input/sio.h"
#include "runtime/input/sio_diag.h"
#include "guest/demo/demo_frame.h"
#include "tests/host/host_run.h"

namespace {

constexpr uint32_t kFrames = 120;
// The demo disc is a few hundred sectors; no read goes past this.
constexpr uint32_t kDiscSectors = 4096;

CPUState s_cpu;

struct Before {
  uint64_t stamps, spans, timeline, latency, gcp;
};

// Boots the demo's CHD image headless and runs it for kFrames host frames.
Before run_demo(const std::filesystem::path& dir) {
  Before b{host_frame_stamp_total(), host_span_total(), gpu_timeline_total(), latency_ring_frames(),
           guest_cycle_profile_total()};
  HostFrameConfig fc;
  fc.headless = true;
  char err[512] = "";
  EXPECT_EQ(host_frame_open(fc, err, sizeof err), 0) << err;
  host_machine_init(&s_cpu, (std::string(KELVANE_DEMO_DISC_DIR) + "/demo.chd").c_str());
  memcard_init((dir / "cards").string().c_str());
  // The card holds the demo's tag from an earlier run.
  uint8_t tagged[128] = DEMO_CARD_MAGIC;
  tagged[8] = 7;
  EXPECT_EQ(memcard_write_sector(0, DEMO_CARD_DATA_FRAME, tagged), 0);
  card_read_summary_reset();
  card_data_writes_reset();
  sio_diag_reset();
  debug_server_set_cpu(&s_cpu);  // installs the cycle profile, as every boot does
  gpu_set_vblank_callback(sdl_vblank_present);
  host_frame_reset_for_boot();
  host_frame_set_exit(kFrames, nullptr);
  HostBoot hb;
  EXPECT_EQ(host_boot_disc(&s_cpu, nullptr, nullptr, &hb, err, sizeof err), 0) << err;
  psx_scheduler_run(&s_cpu);
  psx_clear_return_to_lobby();
  host_frame_close();
  return b;
}

TEST(DiagRingsRun, TheHeadlessDemoFillsTheRings) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  const auto dir = host_test_scratch("diag_rings_run");
  const Before b = run_demo(dir);

  // One stamp a frame, frames 1..120, the clock rising, the KiB read above 0
  // and never falling.
  ASSERT_EQ(host_frame_stamp_total() - b.stamps, kFrames);
  uint64_t last_t = 0;
  uint32_t last_kib = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    uint32_t frame = 0, a = 0, bb = 0, faults = 0, kib = 0;
    uint64_t t = 0;
    ASSERT_EQ(host_frame_stamp_get(b.stamps + i, &frame, &t, &a, &bb, &faults, &kib), 1) << i;
    EXPECT_EQ(frame, i + 1);
    if (i) {
      EXPECT_GT(t, last_t) << "stamp " << i;
    }
    EXPECT_GT(kib, 0u) << "stamp " << i;
    EXPECT_GE(kib, last_kib) << "stamp " << i;
    EXPECT_GT(faults, 0u);
    last_t = t;
    last_kib = kib;
  }

  // The disc reads that took 50 us or more, each with its sector.
  int disc_spans = 0;
  for (uint64_t s = b.spans; s < host_span_total(); ++s) {
    HostSpanRecord r;
    if (!host_span_get(s, &r) || r.kind != HOST_SPAN_DISC_READ) continue;
    ++disc_spans;
    EXPECT_LT(r.arg, kDiscSectors);
    EXPECT_GE(r.dur_us, HOST_SPAN_MIN_US);
  }
  std::printf("kelvane: %d disc-read spans\n", disc_spans);
  EXPECT_GT(disc_spans, 0) << "booting from the CHD leaves disc-read spans";

  // The timeline: one vblank a frame, in frame order, with fills and
  // drawing areas among the notes. 120 frames of the demo stay well inside
  // the ring.
  const uint64_t notes = gpu_timeline_total() - b.timeline;
  ASSERT_LT(notes, uint64_t(GPU_TIMELINE_SIZE));
  std::map<int, int> kinds;
  std::vector<uint32_t> vblank_frames;
  for (uint64_t n = b.timeline; n < gpu_timeline_total(); ++n) {
    GpuTimelineEntry e;
    ASSERT_EQ(gpu_timeline_get(n, &e), 1) << n;
    ++kinds[e.kind];
    if (e.kind == GPU_TL_VBLANK) vblank_frames.push_back(e.frame);
  }
  ASSERT_EQ(vblank_frames.size(), size_t(kFrames));
  for (uint32_t i = 0; i < kFrames; ++i) EXPECT_EQ(vblank_frames[i], i) << "vblank " << i;
  EXPECT_GT(kinds[GPU_TL_FILL], 0);
  EXPECT_GT(kinds[GPU_TL_DRAW_AREA], 0);
  EXPECT_EQ(kinds[GPU_TL_PRESENT], 0) << "a headless run presents nothing";

  // Every frame's latency record has its paced mark; nothing was swapped.
  ASSERT_EQ(latency_ring_frames() - b.latency, kFrames);
  for (uint64_t f = b.latency; f < latency_ring_frames(); ++f) {
    LatencyFrameRecord r;
    ASSERT_EQ(latency_ring_get(f, &r), 1);
    EXPECT_NE(r.input, 0u);
    EXPECT_GE(r.paced, r.input) << "frame " << f;
    EXPECT_EQ(r.swap_begin, 0u);
  }
  char summary[2048];
  latency_ring_summary_json(summary, sizeof summary, int(kFrames));
  const std::string text(summary);
  EXPECT_NE(text.find("{\"backend\":\"software\",\"present_mode\":0,"), std::string::npos) << text;
  const size_t paced = text.find("\"input_to_paced\"");
  ASSERT_NE(paced, std::string::npos) << text;
  EXPECT_NE(text.find("\"n\":120}", paced), std::string::npos) << text;
  EXPECT_NE(text.find("\"input_to_swap\":{\"mean_us\":0.0"), std::string::npos) << text;

  // The profile: about 138 samples a frame, in the interpreter's phase or
  // in translated code (the demo runs in them: its vblank waits are
  // translated), each in a frame the stamps name.
  const uint64_t samples = guest_cycle_profile_total() - b.gcp;
  EXPECT_GT(samples, uint64_t(kFrames) * 100);
  uint64_t weight = 0, interp = 0, translated = 0;
  for (uint64_t s = b.gcp; s < guest_cycle_profile_total(); ++s) {
    GcpSample g;
    ASSERT_EQ(guest_cycle_profile_get(s, &g), 1);
    EXPECT_LE(g.frame, kFrames);
    EXPECT_EQ(g.block, 0u);
    interp += g.phase == 1;
    translated += g.phase == 0 || g.phase == 3;  // 3: a translated call the interpreter makes
    weight += g.weight;
  }
  EXPECT_GT(interp, 0u);
  EXPECT_GT(translated, 0u);
  EXPECT_GT((interp + translated) * 10, samples * 9)
      << interp << " interpreted and " << translated << " translated of " << samples << " samples";

  const std::string csv = (dir / "gcp.csv").string();
  uint64_t rows = 0, csv_weight = 0;
  ASSERT_EQ(guest_cycle_profile_write_csv(csv.c_str(), 0, kFrames, &rows, &csv_weight), 1);
  EXPECT_EQ(rows, guest_cycle_profile_total() - guest_cycle_profile_oldest());
  std::ifstream in(csv);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
  uint64_t read_rows = 0, read_weight = 0;
  while (std::getline(in, line)) {
    unsigned long long seq = 0, cycle = 0;
    unsigned frame = 0, w = 0, phase = 0, flags = 0, block = 0, fn = 0, ra = 0, native = 0, disp = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%llu,%llu,%u,%u,%u,%u,%X,%X,%X,%X,%X", &seq, &cycle, &frame, &w, &phase,
                          &flags, &block, &fn, &ra, &native, &disp),
              11)
        << line;
    GcpSample g;
    ASSERT_EQ(guest_cycle_profile_get(seq, &g), 1);
    EXPECT_EQ(cycle, g.cycle);
    EXPECT_EQ(frame, g.frame);
    EXPECT_EQ(phase, g.phase);
    EXPECT_EQ(fn, g.fn);
    EXPECT_EQ(disp, g.disp);
    ++read_rows;
    read_weight += w;
  }
  EXPECT_EQ(read_rows, rows);
  EXPECT_EQ(read_weight, csv_weight);

  // The card: one sector read, and the first byte it sent ('K' of the tag)
  // stored into RAM as a byte.
  const CardReadSummaryEntry* reads = nullptr;
  ASSERT_EQ(card_read_summary_get(&reads), 1u);
  EXPECT_EQ(reads[0].seq, 0u);
  EXPECT_EQ(reads[0].sector, DEMO_CARD_DATA_FRAME);
  EXPECT_EQ(reads[0].slot, 0);
  EXPECT_EQ(reads[0].cmd, 'R');
  EXPECT_EQ(reads[0].data_idx, 128);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reads[0].data_peek), 8), DEMO_CARD_MAGIC);
  EXPECT_GT(reads[0].cyc, 0u);
  const CardDataWriteEntry* writes = nullptr;
  uint64_t total = 0;
  const uint32_t held = card_data_writes_get(&writes, &total, nullptr);
  ASSERT_GT(held, 0u);
  EXPECT_EQ(writes[0].seq, 0u);
  EXPECT_EQ(writes[0].value, uint32_t('K'));
  EXPECT_EQ(writes[0].width, 1);
  EXPECT_LT(writes[0].addr, 0x200000u);
  EXPECT_GE(writes[0].mc_state, 10);
  EXPECT_LE(writes[0].mc_state, 12);
  EXPECT_GE(writes[0].cyc, reads[0].cyc - 1000000) << "the store came during the read";

  // The serial port's transaction ring: the tag's read, then one whole
  // write per sector of the save, in the order the demo writes them.
  const SioCardTxn* txns = nullptr;
  uint32_t index = 0;
  const uint32_t closed = sio_get_card_txns(&txns, &index, nullptr);
  ASSERT_LT(closed, uint32_t(SIO_TXN_CAP));
  std::vector<uint16_t> written;
  int tag_reads = 0;
  for (uint32_t i = 0; i < closed; ++i) {
    const SioCardTxn& t = txns[i];
    EXPECT_EQ(t.end_reason, SIO_TXN_SUCCESS) << "transaction " << i;
    if (t.cmd == 0x57) {
      EXPECT_EQ(t.terminal_state, 18);
      EXPECT_EQ(t.bytes, 137);
      written.push_back(t.sector);
    } else if (t.cmd == 0x52 && t.sector == DEMO_CARD_DATA_FRAME) {
      EXPECT_EQ(t.bytes, 139);
      ++tag_reads;
    }
  }
  EXPECT_EQ(tag_reads, 1);
  ASSERT_EQ(written.size(), size_t(DEMO_CARD_WRITES));
  for (unsigned k = 0; k < DEMO_CARD_WRITES; ++k) EXPECT_EQ(written[k], demo_card_write_frame(k)) << "write " << k;
}

// A run whose debug server does not listen: the traces only its commands
// read stay empty (their pages never written), while the rings that record
// in every run and the port's own counters go on as before.
TEST(DiagRingsRun, WithoutTheServerItsTracesRecordNothing) {
  if (!KELVANE_HAVE_INTERPRETER) GTEST_SKIP() << "the interpreter is not in this build";
  struct Row {
    const char* name;
    uint64_t (*total)();
    uint64_t before;
  };
  Row rows[] = {
      {"event ring", [] { return event_ring_total(); }, 0},
      {"cdrom trace", [] { return cdrom_debug_get_trace(nullptr); }, 0},
      {"dma trace", [] { return dma_debug_get_trace(nullptr); }, 0},
      {"spu events", [] { return spu_event_total(); }, 0},
      {"audio events", [] { return audio_trace_events_total(); }, 0},
      {"gpu timeline", [] { return gpu_timeline_total(); }, 0},
      {"sio byte ring", [] {
         uint32_t next = 0;
         sio_get_trace(nullptr, &next);
         return uint64_t(next);
       }, 0},
      {"sio irq ring", [] { return uint64_t(sio_get_irq_ring(nullptr, nullptr)); }, 0},
      {"sio card transactions", [] { return uint64_t(sio_get_card_txns(nullptr, nullptr, nullptr)); }, 0},
  };
  host_select_server_rings(false);
  for (Row& r : rows) r.before = r.total();
  const uint32_t bytes_before = sio_get_seq();
  const auto dir = host_test_scratch("diag_rings_run_off");
  const Before b = run_demo(dir);
  for (const Row& r : rows) EXPECT_EQ(r.total(), r.before) << r.name << " recorded without the server";
  EXPECT_GT(sio_get_seq(), bytes_before) << "the port counts its bytes in every run";
  EXPECT_EQ(host_frame_stamp_total() - b.stamps, kFrames) << "frame stamps record in every run";
  EXPECT_GT(guest_cycle_profile_total(), b.gcp) << "the cycle profile records in every run";
  EXPECT_EQ(latency_ring_frames() - b.latency, kFrames);

  // With the server listening they record again (the demo touches each).
  host_select_server_rings(true);
  for (Row& r : rows) r.before = r.total();
  run_demo(host_test_scratch("diag_rings_run_on"));
  for (const Row& r : rows) {
    if (std::string(r.name) == "audio events") continue;  // a headless run has no audio device
    EXPECT_GT(r.total(), r.before) << r.name << " recorded nothing with the server";
  }
}

}  // namespace
