// The HD texture command against a session of the test's own: the reply's
// keys in order with its texts escaped, the request's checks, which change
// each request makes, and a configure that replaces the record the root
// was read from. The post effects' switches and interpolation's status
// against a renderer of the test's own: which setter each key reaches and
// the reply read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/render_diag_types.h"
#include "render/gl/gl_interp.h"
#include "render/gl/gl_postfx.h"
#include "runtime/gpu/gpu_render.h"
#include "tests/diag/command_machine.h"
#include "textures/hd_textures.h"

namespace {

// The root is a buffer inside the session because the diag record hands out a pointer to it and
// configure overwrites it in place. calls logs the changes in order. fail is read by configure and
// reload, and stays set until the test changes it.
struct FakeSession {
  char root[64] = "";
  int replacements = 0, dump = 0;
  std::string calls;
  const char* fail = nullptr;  // the next change fails with this text
} s_hd;

}  // namespace

int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* err, size_t size) {
  // As the session does: the record the old root lived in goes first, so
  // a root read from it would arrive spoiled.
  std::memset(s_hd.root, 'X', sizeof s_hd.root - 1);
  // Copied after the old root was spoiled. If the caller passed a pointer into the record, the log
  // shows a run of X instead of the path, so the command has to copy the root before it calls.
  const std::string given = root;
  s_hd.calls += "configure(" + given + "," + std::to_string(replacements) + "," + std::to_string(dump) + ")";
  // A failed configure returns before anything is stored, with the root still spoiled; the fixture
  // renews the session for the next test.
  if (s_hd.fail) {
    std::snprintf(err, size, "%s", s_hd.fail);
    return 0;
  }
  std::snprintf(s_hd.root, sizeof s_hd.root, "%s", given.c_str());
  s_hd.replacements = replacements;
  s_hd.dump = dump;
  return 1;
}
int gpu_hd_textures_reload(char* err, size_t size) {
  // Logged before the failure check, so an attempt that fails is in the log as well.
  s_hd.calls += "reload";
  if (s_hd.fail) std::snprintf(err, size, "%s", s_hd.fail);
  return s_hd.fail ? 0 : 1;
}
void gpu_hd_textures_set_dump_enabled(int on) {
  s_hd.calls += "dump(" + std::to_string(on) + ")";
  s_hd.dump = on;
}
// The counters not set here report 0 from the memset. The root is a pointer to the live buffer and
// not a copy, so it changes under the holder at the next configure.
void gpu_hd_textures_get_diag(GpuHdTextureDiag* d) {
  std::memset(d, 0, sizeof *d);
  d->root = s_hd.root;
  d->active = s_hd.replacements || s_hd.dump;
  d->replacements = s_hd.replacements;
  d->dump = s_hd.dump;
  d->format = 2;
  d->draw_queries = 9;
  d->applied_draws = 4;
  // 2 to the power of 40, which does not fit in 32 bits, so a counter cut short in the reply would
  // show.
  d->decoded_bytes = 1ull << 40;
  // Quotes and a line break, so the reply is valid JSON only if the text is escaped.
  d->diagnostic = "note \"one\"\n";
}
int gr_backend() { return 1; }

// The renderer's post effects and interpolation, as far as the commands see
// them.
namespace {
struct FakeRenderer {
  int post_aa = 0;
  std::string shader_calls;
  float strength = 0.0f, threshold = 0.55f;
  int bloom_calls = 0;
} s_gl;
}  // namespace
// A mode outside 0 to 2 turns the effect off instead of keeping the old mode: 7 is stored as 0.
// The call succeeds either way, so the reply's mode is where the caller sees it.
int gl_renderer_set_post_aa(int mode) {
  s_gl.post_aa = mode >= 0 && mode <= 2 ? mode : 0;
  return 1;
}
int gl_renderer_post_aa() { return s_gl.post_aa; }
uint64_t gl_renderer_post_aa_passes() { return 12; }
double gl_renderer_post_aa_gpu_us() { return 0.0; }
void gl_renderer_set_post_shader(const char* path) { s_gl.shader_calls += std::string("set(") + path + ")"; }
int gl_renderer_post_shader_loaded() { return 1; }
// Returns a run of keys without the outer braces, because the command places it inside its own
// reply.
int gl_renderer_post_shader_debug(char* buf, size_t size) {
  return std::snprintf(buf, size, "\"path\":\"/fx/a.pfx\",\"status\":\"parsed: 2 passes\",\"uniforms\":{}");
}
// A value out of range leaves the setting alone, and that is how a key can be left out. Strength 0
// is a real value, so its range includes 0, while the threshold must be above 0. The stats are
// filled after the changes, so the reply shows the new settings.
void gl_renderer_bloom_debug(float strength, float threshold, PfxBloomStats* stats) {
  ++s_gl.bloom_calls;
  if (strength >= 0.0f && strength <= 2.0f) s_gl.strength = strength;
  if (threshold > 0.0f) s_gl.threshold = threshold;
  if (stats) *stats = PfxBloomStats{s_gl.strength, s_gl.threshold, 7, 0, 0.0, 0.0, 0, 3};
}
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
  *enabled = 1, *suspended = 0, *history = 2, *host_hz = 60.0, *target_hz = 120.0, *swaps = 240;
}
void gl_renderer_interpolation_source_diag(int* flip_source, int* flip_period, uint64_t* captures,
                                           uint64_t* duplicates) {
  *flip_source = 1, *flip_period = 2, *captures = 60, *duplicates = 60;
}

namespace {

// Both fakes are renewed before each test, so the call logs start empty and settings do not carry
// over from one test to the next.
class RenderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    s_hd = FakeSession{};
    s_gl = FakeRenderer{};
  }
};

TEST_F(RenderCommands, HdTexturesReportsEveryCounterInOrder) {
  std::snprintf(s_hd.root, sizeof s_hd.root, "%s", "/packs/a \"b\"");
  s_hd.replacements = 1;
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":1})"),
            "{\"id\":1,\"ok\":true,\"root\":\"/packs/a \\\"b\\\"\",\"active\":true,\"replacements\":true,"
            "\"dump\":false,\"format\":2,\"backend\":\"opengl\",\"replacement_backend_supported\":true,"
            "\"replacement_count\":0,\"draw_queries\":9,\"matched_draws\":0,\"ready_draws\":0,\"applied_draws\":4,"
            "\"dumped_textures\":0,\"pending_dump_sources\":0,\"composition_hits\":0,\"composition_builds\":0,"
            "\"composition_pixels\":0,\"gl_uploads\":0,\"gl_evictions\":0,\"decoded_images\":0,"
            "\"decode_evictions\":0,\"decoded_bytes\":1099511627776,\"diagnostic\":\"note \\\"one\\\"\\u000A\"}\n");
  EXPECT_EQ(s_hd.calls, "") << "a report changes nothing";
}

TEST_F(RenderCommands, HdTexturesChanges) {
  const std::string none = "{\"id\":2,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}\n";
  // With no root set, both changes are refused by the command itself.
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":2,"reload":1})"), none);
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":2,"dump":1})"), none);
  std::snprintf(s_hd.root, sizeof s_hd.root, "%s", "/packs/a");
  s_hd.replacements = 1;
  // The last request has a valid replacements next to a bad dump. The empty call log afterwards
  // shows that both are checked before either is used.
  for (const char* bad : {R"("replacements":2)", R"("dump":-2)", R"("replacements":1,"dump":5)"})
    EXPECT_EQ(run(std::string(R"({"cmd":"hd_textures","id":3,)") + bad + "}"),
              "{\"id\":3,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}\n")
        << bad;
  EXPECT_EQ(s_hd.calls, "");

  // The cases share one session and run in this order. The third configure keeps dump at 1 because
  // the second one set it; the first saw the 0 left by the dump case. A request with replacements
  // makes one configure call and no separate reload, even when reload is given.
  const struct {
    const char* keys;
    const char* calls;
  } cases[] = {
      {R"("dump":1)", "dump(1)"},
      {R"("dump":0,"reload":1)", "dump(0)reload"},
      {R"("reload":1)", "reload"},
      // Configure takes the root it was given, though it replaces the
      // record that root was read from; dump keeps the current switch.
      {R"("replacements":0)", "configure(/packs/a,0,0)"},
      {R"("replacements":1,"dump":1,"reload":1)", "configure(/packs/a,1,1)"},
      {R"("replacements":0)", "configure(/packs/a,0,1)"},
  };
  for (const auto& c : cases) {
    s_hd.calls.clear();
    const std::string reply = run(std::string(R"({"cmd":"hd_textures","id":4,)") + c.keys + "}");
    // Finding the text at position 0 is a prefix check. It also proves that the root survived the
    // configure, since a spoiled one would not match.
    EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"root\":\"/packs/a\"", 0), 0u) << c.keys << reply;
    EXPECT_EQ(s_hd.calls, c.calls) << c.keys;
  }
  s_hd.fail = "No texture-pack session is active.";
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":5,"reload":1})"),
            "{\"id\":5,\"ok\":false,\"error\":\"No texture-pack session is active.\"}\n");
  // The session's own text is passed on as the error, for configure as for reload.
  s_hd.fail = "texture pack root is not a directory";
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":6,"replacements":1})"),
            "{\"id\":6,\"ok\":false,\"error\":\"texture pack root is not a directory\"}\n");
}

TEST_F(RenderCommands, PostEffectSwitchesReachTheirSetters) {
  EXPECT_EQ(run(R"({"cmd":"post_aa","id":1})"), "{\"id\":1,\"ok\":true,\"mode\":0,\"passes\":12,\"gpu_us\":0.0}\n");
  EXPECT_EQ(run(R"({"cmd":"post_aa","id":2,"mode":7})"), "{\"id\":2,\"ok\":true,\"mode\":0,\"passes\":12,\"gpu_us\":0.0}\n");
  EXPECT_EQ(run(R"({"cmd":"post_aa","id":3,"mode":2})"), "{\"id\":3,\"ok\":true,\"mode\":2,\"passes\":12,\"gpu_us\":0.0}\n");

  const std::string shader =
      "{\"id\":4,\"ok\":true,\"loaded\":1,\"path\":\"/fx/a.pfx\",\"status\":\"parsed: 2 passes\",\"uniforms\":{}}\n";
  EXPECT_EQ(run(R"({"cmd":"post_shader","id":4})"), shader);
  EXPECT_EQ(s_gl.shader_calls, "") << "no path, no change";
  // The replies of these two are not looked at; the log below shows that each reached the setter
  // once and in order.
  run(R"({"cmd":"post_shader","id":4,"path":"/fx/b.pfx"})");
  run(R"({"cmd":"post_shader","id":4,"path":""})");
  EXPECT_EQ(s_gl.shader_calls, "set(/fx/b.pfx)set()");

  // Numbers in the C locale; an absent key leaves its value.
  EXPECT_EQ(run(R"({"cmd":"bloom","id":5,"strength": 1.25})"),
            "{\"id\":5,\"ok\":true,\"strength\":1.250,\"threshold\":0.550,\"passes\":7,\"timed\":0,"
            "\"us_mean\":0.0,\"gen_timed\":0,\"gen_us_mean\":0.0,\"reused\":3}\n");
  // A strength that is not a number counts as absent, so 1.25 stays while the threshold in the
  // same request is changed.
  run(R"({"cmd":"bloom","id":6,"threshold":0.7,"strength":"x"})");
  EXPECT_FLOAT_EQ(s_gl.strength, 1.25f);
  EXPECT_FLOAT_EQ(s_gl.threshold, 0.7f);
  // Zero has to reach the setter as a value and must not be taken for a missing key.
  run(R"({"cmd":"bloom","id":7,"strength":0})");
  EXPECT_EQ(s_gl.strength, 0.0f);
}

// The rates are written with three decimals, and the flip source, 1 in the fake, is reported by
// name.
TEST_F(RenderCommands, GlInterpReportsTheRendererState) {
  EXPECT_EQ(run(R"({"cmd":"gl_interp","id":8})"),
            "{\"id\":8,\"ok\":true,\"enabled\":1,\"suspended\":0,\"history\":2,\"host_hz\":60.000,"
            "\"target_hz\":120.000,\"swaps\":240,\"source\":\"flip\",\"flip_period\":2,\"captures\":60,"
            "\"duplicates\":60}\n");
}

}  // namespace
