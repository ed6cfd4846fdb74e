// Overlay capture on a fresh 2 MiB machine: evidence bits set as the
// interpreter sets them, then the captures file, the snapshot folder and the
// history as a compiler (or a developer) reads them.
#include "codegen/overlay_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "codegen/autocompile.h"
#include "diag/fntrace.h"
#include "platform/plat_file.h"
#include "platform/plat_time.h"
#include "runtime/devices/psx_hash.h"
#include "tests/interp/interp_fixture.h"
#include "tests/scratch_dir.h"

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

size_t files_in(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Base64 as RFC 4648 gives it, written out independently of the module.
std::string b64(const uint8_t* p, size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string o;
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    o += a[p[i] >> 2];
    o += a[((p[i] & 3) << 4) | (p[i + 1] >> 4)];
    o += a[((p[i + 1] & 15) << 2) | (p[i + 2] >> 6)];
    o += a[p[i + 2] & 63];
  }
  if (n - i == 1) {
    o += a[p[i] >> 2];
    o += a[(p[i] & 3) << 4];
    o += "==";
  } else if (n - i == 2) {
    o += a[p[i] >> 2];
    o += a[((p[i] & 3) << 4) | (p[i + 1] >> 4)];
    o += a[(p[i + 1] & 15) << 2];
    o += '=';
  }
  return o;
}

int g_requests = 0, g_busy = 0, g_accept = 1;
int fake_configured() { return 1; }
int fake_request() {
  g_requests++;
  return g_accept;
}
int fake_busy() { return g_busy; }
void fake_poll() {}
const KelvaneCodeProvider kFake = {"fake", fake_configured, fake_request, fake_busy, fake_poll};

uint64_t g_now = 1000;
uint64_t test_clock() { return g_now; }

class Capture : public InterpMachine {
 protected:
  std::unique_ptr<ScratchDir> scratch;
  fs::path path;

  void SetUp() override {
    InterpMachine::SetUp();
    overlay_capture_reset();
    scratch = std::make_unique<ScratchDir>();
    path = scratch->root() / "overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);
    overlay_capture_set_enabled(1);
    clear_all();
    g_dirty_window_dispatches = 0;
    g_dirty_ram_insns_run = 0;
    g_requests = g_busy = 0;
    g_accept = 1;
    g_now = 1000;
  }
  void TearDown() override {
    overlay_capture_reset();
    code_provider_override(nullptr);
    fntrace_restore_game_started(0);
    scratch.reset();
    InterpMachine::TearDown();
  }

  static void clear_all() {
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  }
  static void set(uint32_t* bm, uint32_t off) { bm[off >> 7] |= 1u << ((off >> 2) & 31); }
  static bool has(const uint32_t* bm, uint32_t off) { return (bm[off >> 7] >> ((off >> 2) & 31)) & 1; }
  // One executed word; entered (in segment plane seg 0..2) when seg >= 0.
  static void ran(uint32_t off, int seg = -1) {
    set(g_dirty_ram_exec_pc_bitmap, off);
    g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
    if (seg >= 0) {
      set(g_dirty_ram_dispatch_pc_bitmap, off);
      set(g_dirty_ram_dispatch_seg_bitmap + seg * DIRTY_RAM_WORD_BITMAP_WORDS, off);
    }
  }
  static void fill(uint32_t off, uint32_t len, uint8_t seed) {
    for (uint32_t i = 0; i < len; i++) memory_get_ram_ptr()[off + i] = uint8_t(seed + i * 7);
  }
  fs::path folder() const { return fs::path(path.string() + ".d"); }
  fs::path history() const { return scratch->root() / "overlay_captures.addendum.jsonl"; }
};

TEST_F(Capture, TheCapturesFileIsWrittenByteForByte) {
  overlay_capture_force_active();
  fill(0xA0000, 0x2000, 3);
  ran(0xA0000, 1);  // entered through kseg0
  ran(0xA0004);
  ran(0xA1FFC, 0);  // entered through kuseg, on the second page of the run
  ran(0xA1FF8, 2);
  ran(0x1FFFF0, 1);  // the last page of RAM: no room for guard bytes
  ran(0x8000);       // the kernel area: a window of its own
  fill(0x8000, 0x1000, 9);
  overlay_capture_write_json();

  const uint8_t* ram = memory_get_ram_ptr();
  const std::string expect =
      "[\n"
      "  {\n"
      "    \"schema\": \"kelvane overlay capture v3\",\n"
      "    \"load_addr\": \"0x80008000\",\n"
      "    \"size\": 4100,\n"
      "    \"guard_bytes\": 4,\n"
      "    \"bytes_b64\": \"" +
      b64(ram + 0x8000, 4100) +
      "\",\n"
      "    \"executed_pcs\": [\"0x80008000\"],\n"
      "    \"dispatch_entry_pcs\": [],\n"
      "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [], \"kseg1\": []},\n"
      "    \"function_entry_pcs\": [],\n"
      "    \"seeds\": []\n"
      "  },\n"
      "  {\n"
      "    \"schema\": \"kelvane overlay capture v3\",\n"
      "    \"load_addr\": \"0x800A0000\",\n"
      "    \"size\": 8196,\n"
      "    \"guard_bytes\": 4,\n"
      "    \"bytes_b64\": \"" +
      b64(ram + 0xA0000, 8196) +
      "\",\n"
      "    \"executed_pcs\": [\"0x800A0000\", \"0x800A0004\", \"0x800A1FF8\", \"0x800A1FFC\"],\n"
      "    \"dispatch_entry_pcs\": [\"0x800A0000\", \"0x800A1FF8\", \"0x800A1FFC\"],\n"
      "    \"dispatch_entry_segments\": {\"kuseg\": [\"0x000A1FFC\"], \"kseg0\": [\"0x800A0000\"], \"kseg1\": "
      "[\"0xA00A1FF8\"]},\n"
      "    \"function_entry_pcs\": [],\n"
      "    \"seeds\": [\"0x800A0000\", \"0x800A1FF8\", \"0x800A1FFC\"]\n"
      "  },\n"
      "  {\n"
      "    \"schema\": \"kelvane overlay capture v3\",\n"
      "    \"load_addr\": \"0x801FF000\",\n"
      "    \"size\": 4096,\n"
      "    \"guard_bytes\": 0,\n"
      "    \"bytes_b64\": \"" +
      b64(ram + 0x1FF000, 4096) +
      "\",\n"
      "    \"executed_pcs\": [\"0x801FFFF0\"],\n"
      "    \"dispatch_entry_pcs\": [\"0x801FFFF0\"],\n"
      "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [\"0x801FFFF0\"], \"kseg1\": []},\n"
      "    \"function_entry_pcs\": [],\n"
      "    \"seeds\": [\"0x801FFFF0\"]\n"
      "  }\n"
      "]\n";
  EXPECT_EQ(slurp(path), expect);
  // The snapshot folder holds the same bytes under their signature.
  uint64_t h = 0x14650FB0739D0383ull;
  for (unsigned char c : expect) h = (h ^ c) * 0x100000001B3ull;
  char name[40];
  std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)h);
  EXPECT_EQ(slurp(folder() / name), expect);
  // No temporary file stays behind.
  EXPECT_EQ(files_in(scratch->root()), 2u);
}

TEST_F(Capture, NothingIsCapturedBeforeTheGameStartsAndReloadsReplaceOnlyChangedWindows) {
  uint8_t a[64], b[64];
  for (int i = 0; i < 64; i++) a[i] = uint8_t(i), b[i] = uint8_t(255 - i);
  overlay_capture_on_dma(0xA0000, 64, a);
  EXPECT_EQ(overlay_capture_count(), 0u);
  int active = 1;
  overlay_autocapture_get_gates(&active, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(active, 0) << "a DMA before the game started activates nothing";

  fntrace_restore_game_started(1);
  overlay_capture_on_dma(0xA0000, 64, a);
  overlay_capture_on_dma(0xA0000, 64, a);
  overlay_capture_on_dma(0xB0000, 32, b);
  EXPECT_EQ(overlay_capture_count(), 2u);
  std::vector<uint8_t> region(0x20000, 0);
  std::memcpy(region.data(), a, 64);
  std::memcpy(region.data() + 0x10000, b, 32);
  EXPECT_EQ(overlay_capture_get_region_crc(0xA0000, 0x20000), crc32_compute(region.data(), region.size()));
  // Windows starting outside the region are not in it; one running past its
  // end is cut there.
  EXPECT_EQ(overlay_capture_get_region_crc(0xA0010, 16), crc32_compute(std::vector<uint8_t>(16, 0).data(), 16));
  EXPECT_EQ(overlay_capture_get_region_crc(0xB0000, 8), crc32_compute(b, 8));

  overlay_capture_on_dma(0xA0000, 64, b);
  EXPECT_EQ(overlay_capture_count(), 2u) << "a load at a known address replaces its window";
  EXPECT_EQ(overlay_capture_get_region_crc(0xA0000, 64), crc32_compute(b, 64));
}

TEST_F(Capture, ADmaOverExecutedCodePreservesItAndClearsOnlyItsPages) {
  overlay_capture_force_active();
  overlay_capture_configure_history(1, nullptr, "OVL");
  ran(0xC0000, 1);
  overlay_capture_before_dma(0x800A0000u, 0x800);  // no executed word there
  overlay_capture_wait_pending();
  EXPECT_FALSE(fs::exists(path)) << "nothing is written for pages without executed code";
  EXPECT_TRUE(has(g_dirty_ram_exec_pc_bitmap, 0xC0000));

  ASSERT_EQ(overlay_capture_set_path(path.c_str()), 1);  // restarts the writer
  ran(0xA0100, 1);
  ran(0xA1000);  // the next page: inside the margin, outside the target
  overlay_capture_before_dma(0x800A0000u, 0x800);
  EXPECT_FALSE(has(g_dirty_ram_exec_pc_bitmap, 0xA0100));
  EXPECT_FALSE(has(g_dirty_ram_dispatch_pc_bitmap, 0xA0100));
  EXPECT_FALSE(has(g_dirty_ram_dispatch_seg_bitmap + DIRTY_RAM_WORD_BITMAP_WORDS, 0xA0100));
  EXPECT_EQ((g_dirty_ram_exec_page_bitmap[0xA0 / 32] >> (0xA0 % 32)) & 1, 0u);
  EXPECT_TRUE(has(g_dirty_ram_exec_pc_bitmap, 0xA1000));
  EXPECT_TRUE(has(g_dirty_ram_exec_pc_bitmap, 0xC0000));
  overlay_capture_wait_pending();

  const std::string text = slurp(path);
  EXPECT_NE(text.find("\"load_addr\": \"0x800A0000\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"executed_pcs\": [\"0x800A0100\", \"0x800A1000\"]"), std::string::npos) << text.substr(0, 300);
  EXPECT_EQ(text.find("0x800C0000"), std::string::npos) << "pages beyond the margin are not written";
  const std::vector<std::string> h = lines_of(history());
  ASSERT_EQ(h.size(), 1u);
  EXPECT_NE(h[0].find("\"reason\":\"preserve-outgoing\""), std::string::npos) << h[0];
}

TEST_F(Capture, IdenticalSnapshotsShareOneFileAndOneHistoryLine) {
  overlay_capture_force_active();
  overlay_capture_configure_history(1, nullptr, "OVL game/1");
  fill(0xA0000, 0x1000, 1);
  ran(0xA0000, 1);
  overlay_capture_write_json();
  overlay_capture_write_json();
  EXPECT_EQ(files_in(folder()), 1u);
  std::vector<std::string> h = lines_of(history());
  ASSERT_EQ(h.size(), 1u);
  const std::regex v1(
      "\\{\"schema\":\"kelvane overlay capture addendum v1\",\"game\":\"OVL_game_1\",\"session\":\"\\d{8}T\\d{6}Z-p\\d+"
      "\",\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"[0-9A-F]{16}\",\"captures\":\\[\\{\"schema\":"
      "\"kelvane overlay capture v3\",\"load_addr\":\"0x800A0000\",.*\"seeds\":\\[\"0x800A0000\"\\]\\}\\]\\}");
  EXPECT_TRUE(std::regex_match(h[0], v1)) << h[0];

  ran(0xA0008, 1);
  overlay_capture_write_json();
  EXPECT_EQ(files_in(folder()), 2u);
  h = lines_of(history());
  ASSERT_EQ(h.size(), 2u);
  EXPECT_NE(h[1].find("\"sequence\":2"), std::string::npos);
}

TEST_F(Capture, APersistFolderKeepsEachSnapshotUnderItsOwnName) {
  overlay_capture_force_active();
  const fs::path persist = scratch->root() / "keep";
  overlay_capture_configure_history(1, persist.c_str(), "");
  ran(0xA0000, 1);
  overlay_capture_write_json();
  const std::vector<std::string> h = lines_of(history());
  ASSERT_EQ(h.size(), 1u);
  std::smatch m;
  const std::regex v2(
      "\\{\"schema\":\"kelvane overlay capture addendum v2\",\"game\":\"UNKNOWN\",\"session\":\"([^\"]+)"
      "\",\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"([0-9A-F]{16})\","
      "\"snapshot\":\"([^\"]+)\"\\}");
  ASSERT_TRUE(std::regex_match(h[0], m, v2)) << h[0];
  EXPECT_EQ(m[3].str(), (persist / ("UNKNOWN_" + m[1].str() + "_0001_" + m[2].str() + ".json")).string());
  EXPECT_EQ(slurp(m[3].str()), slurp(path));
}

TEST_F(Capture, ALateSnapshotNeverReplacesANewerOne) {
  overlay_capture_force_active();
  ran(0xA0000, 1);
  overlay_capture_hold_preserve(1);
  overlay_capture_before_dma(0x800A0000u, 0x1000);  // sequence 1, queued
  ran(0xB0000, 1);
  overlay_capture_write_json();  // sequence 2, committed now
  const std::string newer = slurp(path);
  ASSERT_NE(newer.find("0x800B0000"), std::string::npos);
  overlay_capture_hold_preserve(0);
  overlay_capture_wait_pending();
  EXPECT_EQ(slurp(path), newer);
  EXPECT_EQ(files_in(folder()), 2u) << "the late snapshot is still kept in the folder";
}

TEST_F(Capture, AFailedWriteKeepsTheOldFileAndSaysSo) {
  overlay_capture_force_active();
  ran(0xA0000, 1);
  overlay_capture_write_json();
  const std::string before = slurp(path);
  ran(0xA0004, 1);
  for (PlatFileFault f : {PLAT_FAULT_WRITE, PLAT_FAULT_FSYNC, PLAT_FAULT_CREATE}) {
    plat_file_inject_fault(f);
    ::testing::internal::CaptureStderr();
    overlay_capture_write_json();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kelvane: overlay capture not written: cannot write " + path.string()), std::string::npos)
        << err;
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(files_in(scratch->root()), 2u) << "no temporary file is left";
  }
  // The same snapshot again: its folder copy exists, so the one rename left
  // is the captures file's.
  plat_file_inject_fault(PLAT_FAULT_NONE);
  overlay_capture_write_json();
  const std::string after = slurp(path);
  ASSERT_NE(after, before);
  overlay_capture_write_json();
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  ::testing::internal::CaptureStderr();
  overlay_capture_write_json();
  const std::string err = ::testing::internal::GetCapturedStderr();
  plat_file_inject_fault(PLAT_FAULT_NONE);
  EXPECT_NE(err.find("kelvane: ERROR: latest capture write failed: "), std::string::npos) << err;
  EXPECT_EQ(files_in(scratch->root()), 2u);
}

TEST_F(Capture, APreservationQueueOfEightSendsTheNinthStraightToDisk) {
  overlay_capture_force_active();
  overlay_capture_configure_history(1, nullptr, "OVL");
  overlay_capture_hold_preserve(1);
  for (int i = 0; i < 9; i++) {
    ran(0xA0000 + 4 * i, 1);
    overlay_capture_before_dma(0x800A0000u, 0x1000);
  }
  EXPECT_EQ(overlay_capture_preserve_queued(), 8);
  std::vector<std::string> h = lines_of(history());
  ASSERT_EQ(h.size(), 1u);
  EXPECT_NE(h[0].find("\"reason\":\"preserve-sync-fallback\""), std::string::npos);
  overlay_capture_hold_preserve(0);
  overlay_capture_wait_pending();
  EXPECT_EQ(lines_of(history()).size(), 9u);
  EXPECT_EQ(overlay_capture_preserve_queued(), 0);
}

// The tick: sampling, the writer, the hand-off to the provider and the
// futility back-off when the same evidence comes back.
class Autocapture : public Capture {
 protected:
  void SetUp() override {
    Capture::SetUp();
    overlay_capture_set_clock(test_clock);
    code_provider_override(&kFake);
    overlay_autocapture_set_enabled(1);
    overlay_capture_force_active();
  }
  // Ticks until the writer has finished and its result was handed on.
  void tick_until_written() {
    for (int i = 0; i < 2000; i++) {
      int state = 0;
      overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
      if (state == 2) {
        overlay_autocapture_tick();
        return;
      }
      plat_sleep_ns(1000000);
    }
    FAIL() << "the writer never finished";
  }
  // Busy evidence, then ticks and time up to the next sample.
  void busy_until_sample() {
    fill(0xA0000, 0x1000, 5);
    ran(0xA0000, 1);
    g_dirty_window_dispatches += 500;
    g_now += 5000;
    overlay_autocapture_tick();
  }
};

TEST_F(Autocapture, BusyEvidenceIsWrittenAndRequestedOnceThenBacksOffWhileNothingNewComes) {
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
  busy_until_sample();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
  EXPECT_FALSE(has(g_dirty_ram_exec_pc_bitmap, 0xA0000)) << "a started writer takes the live evidence";
  tick_until_written();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  EXPECT_EQ(g_requests, 1);
  uint32_t enabled = 0, triggers = 0, backoff = 0, futile = 0;
  overlay_autocapture_get_status(&enabled, &triggers, nullptr);
  EXPECT_EQ(triggers, 1u);
  EXPECT_TRUE(fs::exists(path));

  // The same evidence again, nothing registered meanwhile: not requested,
  // and the rate limit grows with each futile round, up to 64 times.
  const uint32_t expect_backoff[] = {2, 4, 8, 16, 32, 64, 64};
  for (uint32_t want : expect_backoff) {
    g_now += 400000;
    busy_until_sample();
    tick_until_written();
    overlay_autocapture_get_futility(&backoff, &futile);
    EXPECT_EQ(backoff, want);
  }
  EXPECT_EQ(futile, 7u);
  EXPECT_EQ(g_requests, 1);

  // New evidence is requested again and resets the back-off.
  g_now += 400000;
  ran(0xA0010, 1);
  busy_until_sample();
  tick_until_written();
  EXPECT_EQ(g_requests, 2);
  overlay_autocapture_get_futility(&backoff, nullptr);
  EXPECT_EQ(backoff, 1u);
}

TEST_F(Autocapture, ARefusedOrBusyProviderIsAskedAgainLater) {
  g_accept = 0;
  busy_until_sample();
  tick_until_written();
  EXPECT_EQ(g_requests, 1);
  int pending = 0, attempts = 0;
  overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(attempts, 1);
  for (int i = 0; i < 5; i++) overlay_autocapture_tick();
  EXPECT_EQ(g_requests, 1) << "the retry waits 6 frames after the first refusal";
  EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
  g_busy = 1;
  overlay_autocapture_tick();
  overlay_autocapture_tick();
  EXPECT_EQ(g_requests, 1) << "a busy provider is not asked";
  g_busy = 0;
  g_accept = 1;
  overlay_autocapture_tick();
  EXPECT_EQ(g_requests, 2);
  overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, nullptr);
  EXPECT_EQ(pending, 0);
}

TEST_F(Autocapture, QuietOrDisabledTicksWriteNothing) {
  g_now += 5000;
  overlay_autocapture_tick();  // a sample, but the interpreter was quiet
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
  int state = -1;
  overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(state, 0);
  overlay_autocapture_set_enabled(0);
  overlay_autocapture_tick();
  EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
