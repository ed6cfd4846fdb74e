// The host-profiling commands on samples the test records itself: the
// guest cycle profile's aggregation by a chosen column (its probe limit
// sending colliding addresses to drops, top clamped), its CSV export
// confined to diag_out, the fingerprint ring read oldest first, the
// capture mark freezing once, and the rings that answer empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "diag/debug_server/debug_server.h"
#include "diag/debug_server/debug_server_state.h"
#include "diag/guest_cycle_profile.h"
#include "platform/plat_paths.h"
#include "tests/diag/command_machine.h"

namespace fs = std::filesystem;

namespace {

// Samples at `frame`, one per function entry given, each of weight `w`.
void record(uint32_t frame, std::initializer_list<uint32_t> fns, uint32_t w = 1) {
  s_frame_count = frame;
  for (uint32_t fn : fns) {
    g_psx_last_fn_entry = fn;
    gcp_record(1000, w, 0);
  }
}

}  // namespace

TEST(HostProfileCommands, GcpRingAggregatesTheChosenColumnWithinTheFrames) {
  machine_reset();
  // Frames 9000+ are this test's own: the ring only grows in this process.
  record(9000, {0x80010000, 0x80010000, 0x80020000}, 2);
  record(9001, {0x80020000});
  JVal fn = run_json(R"({"cmd":"gcp_ring","id":1,"key":"x","frame_lo":9000,"frame_hi":9001})");
  ASSERT_TRUE(fn["ok"].b) << fn["error"].str;
  EXPECT_EQ(fn["capacity"].num, GCP_RING_SIZE);
  EXPECT_EQ(fn["rows"].num, 4);
  EXPECT_EQ(fn["weight"].num, 7);
  ASSERT_EQ(fn["top"].arr.size(), 2u);
  EXPECT_EQ(fn["top"].arr[0]["addr"].str, "0x80010000");
  EXPECT_EQ(fn["top"].arr[0]["weight"].num, 4);
  EXPECT_NEAR(fn["top"].arr[1]["share"].num, 3.0 / 7, 1e-4);
  JVal block = run_json(R"({"cmd":"gcp_ring","id":2,"key":"block","frame_lo":9000,"frame_hi":9001,"top":0})");
  ASSERT_EQ(block["top"].arr.size(), 1u);  // top 0 lists one; the block column is always 0
  EXPECT_EQ(block["top"].arr[0]["share"].num, 1.0);
  JVal head = run_json(R"({"cmd":"gcp_ring","id":3})");
  EXPECT_FALSE(head.obj.count("rows")) << "no key: the head alone";
  EXPECT_GE(head["newest_frame"].num, 9001);
  JVal none = run_json(R"({"cmd":"gcp_ring","id":4,"key":"fn","frame_lo":123456})");
  EXPECT_EQ(none["rows"].num, 0);
  EXPECT_TRUE(none["top"].arr.empty());
}

TEST(HostProfileCommands, GcpRingListsEqualWeightsInSlotOrder) {
  machine_reset();
  // Four functions of one weight each, recorded highest slot first.
  std::vector<uint32_t> fns = {0x80040000, 0x80040010, 0x80040020, 0x80040030};
  auto slot = [](uint32_t a) { return ((a >> 2) * 0x9E3779B1u) % 16384u; };
  std::sort(fns.begin(), fns.end(), [&](uint32_t a, uint32_t b) { return slot(a) > slot(b); });
  s_frame_count = 9050;
  for (uint32_t fn : fns) {
    g_psx_last_fn_entry = fn;
    gcp_record(1500, 1, 0);
  }
  JVal v = run_json(R"({"cmd":"gcp_ring","id":1,"key":"fn","frame_lo":9050,"frame_hi":9050,"top":3})");
  ASSERT_EQ(v["top"].arr.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    char want[16];
    std::snprintf(want, sizeof want, "0x%08X", fns[3 - i]);
    EXPECT_EQ(v["top"].arr[size_t(i)]["addr"].str, want) << "place " << i;
  }
}

TEST(HostProfileCommands, GcpRingSendsWeightPastTheProbeLimitToDrops) {
  machine_reset();
  // Addresses 0x10000 apart start their probe at the same slot.
  s_frame_count = 9100;
  for (uint32_t i = 0; i < 70; ++i) {
    g_psx_last_fn_entry = 0x80000000u + i * 0x10000u;
    gcp_record(2000, 1, 0);
  }
  JVal v = run_json(R"({"cmd":"gcp_ring","id":5,"key":"fn","frame_lo":9100,"frame_hi":9100,"top":1000})");
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_EQ(v["rows"].num, 70);
  EXPECT_EQ(v["drops"].num, 6);
  EXPECT_EQ(v["top"].arr.size(), 64u);  // 1,000 is clamped to 256; only 64 were placed
}

TEST(HostProfileCommands, GcpRingExportsItsCsvInsideDiagOut) {
  machine_reset();
  fs::remove_all(fs::path(plat_diag_dir()) / "diag_out");
  record(9200, {0x80030000, 0x80030004});
  JVal v = run_json(R"({"cmd":"gcp_ring","id":6,"key":"fn","frame_lo":9200,"frame_hi":9200,"path":"g.csv"})");
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_EQ(v["rows"].num, 2);
  EXPECT_FALSE(v.obj.count("top")) << "a path exports and ignores the key";
  std::ifstream f(v["path"].str);
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
  int rows = 0;
  while (std::getline(f, line)) rows += line.find(",9200,") != std::string::npos;
  EXPECT_EQ(rows, 2);
  EXPECT_FALSE(run_json(R"({"cmd":"gcp_ring","id":7,"path":"../g.csv"})")["ok"].b);
  EXPECT_FALSE(fs::exists(fs::path(plat_diag_dir()) / ".gcp_ring.part.csv"));
}

TEST(HostProfileCommands, FingerprintsListTheOldestFirstAndResetOnlyArms) {
  machine_reset();
  s_fp_reset_on_load = 0;
  EXPECT_EQ(run_json(R"({"cmd":"frame_fingerprint","id":8,"reset_on_load":1})")["armed"].num, 1);
  EXPECT_EQ(s_fp_reset_on_load, 1);
  // A wrapped ring: the oldest entry sits at the head.
  for (uint32_t i = 0; i < DEBUG_FP_RING; ++i) s_fp_ring[i] = DebugFpEntry{100000 + i, kFingerprintStart, i};
  for (uint32_t i = 0; i < 10; ++i) s_fp_ring[i].frame = 200000 + i;
  s_fp_head = 10;
  s_fp_total = DEBUG_FP_RING + 10;
  JVal v = run_json(R"({"cmd":"frame_fingerprint","id":9,"count":3})");
  ASSERT_TRUE(v["ok"].b) << v["error"].str;
  EXPECT_EQ(v["available"].num, DEBUG_FP_RING);
  ASSERT_EQ(v["entries"].arr.size(), 3u);
  EXPECT_EQ(v["entries"].arr[0]["frame"].num, 100010);
  EXPECT_EQ(v["entries"].arr[0]["wr"].str, "0x14650fb0739d0383");
  JVal hi = run_json(R"({"cmd":"frame_fingerprint","id":10,"frame_lo":200008,"count":5})");
  ASSERT_EQ(hi["entries"].arr.size(), 2u);
  EXPECT_EQ(hi["entries"].arr[1]["frame"].num, 200009);
  s_fp_total = 0, s_fp_head = 0;
}

TEST(HostProfileCommands, CaptureMarkFreezesOnceUntilReleased) {
  machine_reset();
  run_json(R"({"cmd":"capture_mark","id":11,"op":"release"})");
  const double before = run_json(R"({"cmd":"capture_mark","id":12})")["count"].num;
  JVal first = run_json(R"({"cmd":"capture_mark","id":13,"op":"mark"})");
  EXPECT_EQ(first["frozen"].num, 1);
  EXPECT_EQ(first["count"].num, before + 1);
  EXPECT_EQ(run_json(R"({"cmd":"capture_mark","id":14,"op":"mark"})")["count"].num, before + 1) << "already frozen";
  EXPECT_EQ(run_json(R"({"cmd":"capture_mark","id":15,"op":"release"})")["frozen"].num, 0);
  EXPECT_EQ(run_json(R"({"cmd":"capture_mark","id":16,"op":"mark"})")["count"].num, before + 2);
  run_json(R"({"cmd":"capture_mark","id":17,"op":"release"})");
  EXPECT_EQ(run_json(R"({"cmd":"capture_mark","id":18,"op":"stop"})")["error"].str, "op must be status|mark|release");
}

TEST(HostProfileCommands, EmptyRingsAndReportsKeepTheirShape) {
  machine_reset();
  JVal starv = run_json(R"({"cmd":"starv_ring","id":19,"count":99999})");
  EXPECT_EQ(starv["total"].num, 0);
  EXPECT_TRUE(starv["entries"].arr.empty());
  JVal lat = run_json(R"({"cmd":"latency","id":20,"window":-1,"raw":1})");
  ASSERT_TRUE(lat["ok"].b);
  EXPECT_TRUE(lat.obj.count("summary"));
  EXPECT_TRUE(lat.obj.count("frames"));
  EXPECT_FALSE(run_json(R"({"cmd":"latency","id":21})").obj.count("frames"));
  JVal spans = run_json(R"({"cmd":"host_span_ring","id":22,"from":1000000000})");
  EXPECT_TRUE(spans["events"].arr.empty());
  JVal wall = run_json(R"({"cmd":"frame_wall_ring","id":23})");
  EXPECT_EQ(wall["stride"].num, 6);
  EXPECT_EQ(wall["f"].arr.size() % 6, 0u);
  EXPECT_TRUE(run_json(R"({"cmd":"vk_perf","id":24})")["vk_perf"].arr.empty());
  JVal prof = run_json(R"({"cmd":"host_profile","id":25})");
  EXPECT_EQ(prof["supported"].num, 0);
  EXPECT_TRUE(prof["top"].arr.empty());
}
