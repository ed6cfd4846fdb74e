// The PGXP and GTE commands against rings, shadows and switches of the
// test's own: which settings a request changes (and which it leaves), the
// tolerance read the same whatever its spelling, and the ring listings'
// filters, newest-taken-oldest-listed order and bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/frame_trace.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_neighbours.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "tests/diag/command_machine.h"

namespace {

struct FakePgxp {
  std::string calls;
  int geometry = 0, texture = 1;
  float tolerance = 2.0f;
  std::vector<uint8_t> tris;  // PGXP_TRI_RECORD bytes per record
  uint64_t tri_total = 0;
  std::vector<uint8_t> stores;
  bool store_ring = false;
};
FakePgxp s_px;

GpuTriangleDetail tri(uint32_t frame, int x, int y, uint8_t pass = 0) {
  GpuTriangleDetail d{};
  d.packet = 0x80100000u + frame * 16;
  d.opcode = 0x24;
  d.pass = pass;
  d.precise_mask = 1;
  d.z[0] = 300.0f;
  d.word_index = 1 | 3 << 4 | 5 << 8;
  for (int k = 0; k < 3; ++k) {
    d.x[k] = x + k;
    d.y[k] = y + k;
    d.px[k] = (x + k) << 16;
    d.py[k] = (y + k) << 16;
    d.words[k] = uint32_t(y + k) << 16 | uint16_t(x + k);
  }
  d.frame = frame;
  return d;
}

constexpr uint32_t kTriSlots = 8;  // a small ring: older records are written over

void push_tri(GpuTriangleDetail d) {
  d.seq = s_px.tri_total++;
  s_px.tris.resize(kTriSlots * PGXP_TRI_RECORD);
  std::memcpy(s_px.tris.data() + (d.seq % kTriSlots) * PGXP_TRI_RECORD, &d, sizeof d);
}

}  // namespace

void gte_geometry_correction_set(int on) {
  s_px.calls += "geometry(" + std::to_string(on) + ")";
  s_px.geometry = on;
}
int gte_geometry_correction_enabled() { return s_px.geometry; }
void gpu_texture_correction_set(int on) {
  s_px.calls += "texture(" + std::to_string(on) + ")";
  s_px.texture = on;
}
int gpu_texture_correction_enabled() { return s_px.texture; }
void pgxp_set_tolerance(float pixels) {
  s_px.calls += "tolerance";
  s_px.tolerance = pixels;
}
float pgxp_tolerance() { return s_px.tolerance; }
uint64_t pgxp_tri_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = s_px.tris.data();
  *capacity = kTriSlots;
  return s_px.tri_total;
}
uint64_t pgxp_store_ring(const uint8_t** ring, uint32_t* capacity) {
  *ring = s_px.store_ring ? s_px.stores.data() : nullptr;
  *capacity = s_px.store_ring ? uint32_t(s_px.stores.size() / 40) : 0;
  return s_px.store_ring ? 4 : 0;
}
int pgxp_debug_shadow(int kind, uint32_t index, int* live, int* raw, int* flags, int* x, int* y, short* z) {
  if (kind != 1 || index > 33) return 0;  // registers 0..33 only, no memory shadows
  *live = 1, *raw = int(index * 0x10001u), *flags = 3, *x = int(index) << 16, *y = -1, *z = 7;
  return 1;
}

namespace {

class PgxpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    s_px = FakePgxp{};
  }
};

TEST_F(PgxpCommands, SettingsChangeOnlyWhatTheRequestGives) {
  struct Case {
    const char* request;
    const char* calls;
    float tolerance;
  } cases[] = {
      {R"({"cmd":"pgxp","id":1})", "", 2.0f},
      // Geometry on its own re-applies the texture correction as it is.
      {R"({"cmd":"pgxp","id":1,"geometry":1})", "geometry(1)texture(1)", 2.0f},
      {R"({"cmd":"pgxp","id":1,"geometry":1,"texture":0})", "geometry(1)texture(0)", 2.0f},
      {R"({"cmd":"pgxp","id":1,"texture":0,"geometry":-1})", "texture(0)", 2.0f},
      {R"({"cmd":"pgxp","id":1,"tolerance":"0.5"})", "tolerance", 0.5f},
      {R"({"cmd":"pgxp","id":1,"tolerance":0.5})", "tolerance", 0.5f},
      {R"({"cmd":"pgxp","id":1,"tolerance":".25"})", "tolerance", 0.25f},
      {R"({"cmd":"pgxp","id":1,"tolerance":3})", "tolerance", 3.0f},
      {R"({"cmd":"pgxp","id":1,"tolerance":-1})", "tolerance", -1.0f},
      {R"({"cmd":"pgxp","id":1,"tolerance":"abc"})", "", 2.0f},
      {R"({"cmd":"pgxp","id":1,"tolerance":"+1"})", "", 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    SetUp();
    const JVal r = run_json(c.request);
    EXPECT_TRUE(r["ok"].b);
    EXPECT_EQ(s_px.calls, c.calls);
    EXPECT_FLOAT_EQ(s_px.tolerance, c.tolerance);
    EXPECT_TRUE(r["snap"].has("us"));
    EXPECT_TRUE(r["depth_clear_reasons"].has("present"));
  }
}

TEST_F(PgxpCommands, ShadowListStopsAtTheFirstKeyWithoutASlot) {
  const JVal r = run_json(R"({"cmd":"pgxp_shadow","id":2,"space":"gpr","index":30,"count":10})");
  ASSERT_EQ(r["slots"].arr.size(), 4u) << "registers 30..33";
  EXPECT_EQ(r["slots"].arr[0]["key"].str, "0x0000001E");
  EXPECT_EQ(r["slots"].arr[3]["value"].str, "0x00210021");
  EXPECT_EQ(r["slots"].arr[3]["x16"].num, 33 << 16);
  EXPECT_EQ(run_json(R"({"cmd":"pgxp_shadow","id":3,"addr":"0x80010000","count":5})")["slots"].arr.size(), 0u);
}

TEST_F(PgxpCommands, TriangleRingFiltersTheNewestAndListsThemOldestFirst) {
  for (uint32_t f = 0; f < 12; ++f) push_tri(tri(f, f < 6 ? 10 : 500, 20, f == 11 ? 1 : 0));
  // Twelve written into a ring of eight: frames 4..11 are held.
  JVal r = run_json(R"({"cmd":"pgxp_tri_ring","id":4,"y0":1000,"x1":-5})");
  EXPECT_EQ(r["total"].num, 12);
  ASSERT_EQ(r["tris"].arr.size(), 8u) << "without x0 the region keys are ignored";
  EXPECT_EQ(r["tris"].arr[0]["f"].num, 4);
  EXPECT_EQ(r["tris"].arr[7]["f"].num, 11);
  const JVal& v = r["tris"].arr[0]["v"].arr[0];
  ASSERT_EQ(v.arr.size(), 8u);
  EXPECT_EQ(v.arr[0].num, 1);
  EXPECT_EQ(v.arr[1].str, "0x0014000A");
  EXPECT_EQ(v.arr[4].num, 10 << 16);
  EXPECT_EQ(v.arr[6].num, 1);
  EXPECT_EQ(v.arr[7].num, 300);
  EXPECT_EQ(r["tris"].arr[0]["v"].arr[1].arr[7].num, 0xFFFF) << "no precise value, no depth";
  r = run_json(R"({"cmd":"pgxp_tri_ring","id":5,"x0":0,"y0":0,"x1":100,"y1":100})");
  ASSERT_EQ(r["tris"].arr.size(), 2u);
  EXPECT_EQ(r["tris"].arr[0]["f"].num, 4);
  r = run_json(R"({"cmd":"pgxp_tri_ring","id":6,"count":3})");
  ASSERT_EQ(r["tris"].arr.size(), 3u);
  EXPECT_EQ(r["tris"].arr[0]["f"].num, 9) << "the newest three";
  EXPECT_EQ(run_json(R"({"cmd":"pgxp_tri_ring","id":7,"frame":7})")["tris"].arr.size(), 1u);
  EXPECT_EQ(run_json(R"({"cmd":"pgxp_tri_ring","id":8,"pass":1})")["tris"].arr.size(), 1u);
}

// The listing is made by hand: each field reads as printf's format for it
// would write it, at the ends of its range too.
TEST_F(PgxpCommands, TriangleRingTextAtTheEndsOfEachField) {
  GpuTriangleDetail d = tri(0xFFFFFFFFu, 0, 0, 2);
  d.packet = 0x0000000Au;
  d.opcode = 0x0B;
  d.word_index = 0xFA0;
  d.precise_mask = 6;
  d.z[1] = 70000.0f;  // beyond the depth's 16 bits
  d.z[2] = 12.7f;
  const int32_t ends[3][4] = {{INT32_MIN, -1, INT32_MAX, 0}, {-2048, 2047, -65536, 65535}, {7, -7, 1 << 30, -(1 << 30)}};
  const uint32_t words[3] = {0, 0xFFFFFFFFu, 0x00010000u};
  for (int k = 0; k < 3; ++k) {
    d.x[k] = ends[k][0], d.y[k] = ends[k][1], d.px[k] = ends[k][2], d.py[k] = ends[k][3];
    d.words[k] = words[k];
  }
  push_tri(d);
  const unsigned depth[3] = {0xFFFF, 65535, 12};
  std::string want = "{\"seq\":0,\"f\":4294967295,\"a\":\"0x0000000A\",\"op\":\"0x0B\",\"pass\":2,\"v\":[";
  for (int k = 0; k < 3; ++k) {
    char v[112];
    std::snprintf(v, sizeof v, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", k ? "," : "", (0xFA0u >> (4 * k)) & 15u,
                  words[k], ends[k][0], ends[k][1], ends[k][2], ends[k][3], k ? 1u : 0u, depth[k]);
    want += v;
  }
  want += "]}";
  EXPECT_NE(run(R"({"cmd":"pgxp_tri_ring","id":10})").find("\"tris\":[" + want + "]}"), std::string::npos) << want;
}

TEST_F(PgxpCommands, StoreAndMissRingsAnswerTheirBounds) {
  EXPECT_EQ(run_json(R"({"cmd":"pgxp_store_ring","id":9})")["error"].str,
            "pgxp store ring not allocated (engine never armed)");
  s_px.store_ring = true;
  s_px.stores.assign(8 * 40, 0);
  for (int i = 0; i < 4; ++i) {
    const uint64_t seq = uint64_t(i);
    const uint32_t addr = 0x100 + 4 * uint32_t(i);
    std::memcpy(&s_px.stores[size_t(i) * 40], &seq, 8);
    std::memcpy(&s_px.stores[size_t(i) * 40 + 16], &addr, 4);
  }
  EXPECT_EQ(run_json(R"({"cmd":"pgxp_store_ring","id":10,"addr_lo":"0x104","addr_hi":"0x104"})")["stores"].arr.size(),
            0u);
  const JVal r = run_json(R"({"cmd":"pgxp_store_ring","id":11,"addr_lo":"0x104","addr_hi":"0x10C"})");
  ASSERT_EQ(r["stores"].arr.size(), 2u);
  EXPECT_EQ(r["stores"].arr[0]["a"].str, "0x00000104");
  const JVal m = run_json(R"({"cmd":"pgxp_miss_ring","id":12,"count":-1})");
  EXPECT_TRUE(m["ok"].b);
  EXPECT_EQ(m["entries"].arr.size(), 0u);
}

TEST_F(PgxpCommands, GteDumpsAndQuadsAnswerEmptyWhenNothingRecorded) {
  for (const char* request :
       {R"({"cmd":"gte_ring_dump","id":13,"count":0})", R"({"cmd":"gte_intpl_dump","id":13,"offset":-4})",
        R"({"cmd":"gte_latch_dump","id":13})", R"({"cmd":"gte_frame_stats","id":13,"frames":9999})"}) {
    SCOPED_TRACE(request);
    const JVal r = run_json(request);
    EXPECT_TRUE(r["ok"].b);
    EXPECT_EQ(r["emitted"].num, 0);
    EXPECT_EQ((r.has("frames") ? r["frames"] : r["entries"]).arr.size(), 0u);
  }
  EXPECT_EQ(run_json(R"({"cmd":"gte_intpl_dump","id":14,"offset":-4})")["offset"].num, 0);
  EXPECT_EQ(run_json(R"({"cmd":"get_quads","id":15})")["count"].num, 0);
  EXPECT_EQ(run(R"({"cmd":"capture_quads","id":16})"), "{\"id\":16,\"ok\":true}\n");
}

TEST(FrameTraceCommand, ExportsTheFormItNamesAndClampsMax) {
  psx_frame_trace_set_enabled(0);
  psx_frame_trace_reset();
  JVal r = run_json(R"({"cmd":"frame_trace","id":20})");
  ASSERT_TRUE(r["ok"].b) << r["error"].str;
  EXPECT_EQ(r["enabled"].num, 0) << "a trace that is off still exports";
  EXPECT_EQ(r["max"].num, 240);
  EXPECT_EQ(r["format"].str, "json");
  EXPECT_EQ(r["trace"].type, JVal::OBJ);
  psx_frame_trace_set_enabled(1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(FT_PAIR_TOTAL, 10);
    psx_frame_trace_result(1, 5, -1, nullptr);
    psx_frame_trace_commit();
  }
  struct Case {
    const char* request;
    const char* format;  // the form the reply says it carries
    int max;
  } cases[] = {
      {R"({"cmd":"frame_trace","id":21,"format":"chrome"})", "chrome", 240},
      // The CSV form is not served: the JSON document comes back, named so.
      {R"({"cmd":"frame_trace","id":22,"format":"csv"})", "json", 240},
      {R"({"cmd":"frame_trace","id":23,"max":-5})", "json", 0},
  };
  std::string json_doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    r = run_json(c.request);
    ASSERT_TRUE(r["ok"].b);
    EXPECT_EQ(r["enabled"].num, 1);
    EXPECT_EQ(r["count"].num, 3);
    EXPECT_EQ(r["format"].str, c.format);
    EXPECT_EQ(r["max"].num, c.max);
    EXPECT_NE(r["trace"].type, JVal::NUL);
  }
  const std::string csv = run(R"({"cmd":"frame_trace","id":24,"format":"csv"})");
  const std::string json = run(R"({"cmd":"frame_trace","id":24})");
  EXPECT_EQ(csv.substr(csv.find("\"trace\"")), json.substr(json.find("\"trace\"")));
  psx_frame_trace_set_enabled(0);
  psx_frame_trace_reset();
}

}  // namespace
