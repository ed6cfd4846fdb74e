// The HD texture command against a session of the test's own: the reply's
// keys in order with its texts escaped, the request's checks, which change
// each request makes, and a configure that replaces the record the root
// was read from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/diag_links.h"
#include "tests/diag/command_machine.h"

namespace {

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
  const std::string given = root;
  s_hd.calls += "configure(" + given + "," + std::to_string(replacements) + "," + std::to_string(dump) + ")";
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
  s_hd.calls += "reload";
  if (s_hd.fail) std::snprintf(err, size, "%s", s_hd.fail);
  return s_hd.fail ? 0 : 1;
}
void gpu_hd_textures_set_dump_enabled(int on) {
  s_hd.calls += "dump(" + std::to_string(on) + ")";
  s_hd.dump = on;
}
void gpu_hd_textures_get_diag(GpuHdTextureDiag* d) {
  std::memset(d, 0, sizeof *d);
  d->root = s_hd.root;
  d->active = s_hd.replacements || s_hd.dump;
  d->replacements = s_hd.replacements;
  d->dump = s_hd.dump;
  d->format = 2;
  d->draw_queries = 9;
  d->applied_draws = 4;
  d->decoded_bytes = 1ull << 40;
  d->diagnostic = "note \"one\"\n";
}
int gr_backend() { return 1; }

namespace {

class RenderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_reset();
    s_hd = FakeSession{};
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
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":2,"reload":1})"), none);
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":2,"dump":1})"), none);
  std::snprintf(s_hd.root, sizeof s_hd.root, "%s", "/packs/a");
  s_hd.replacements = 1;
  for (const char* bad : {R"("replacements":2)", R"("dump":-2)", R"("replacements":1,"dump":5)"})
    EXPECT_EQ(run(std::string(R"({"cmd":"hd_textures","id":3,)") + bad + "}"),
              "{\"id\":3,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}\n")
        << bad;
  EXPECT_EQ(s_hd.calls, "");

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
    EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"root\":\"/packs/a\"", 0), 0u) << c.keys << reply;
    EXPECT_EQ(s_hd.calls, c.calls) << c.keys;
  }
  s_hd.fail = "No texture-pack session is active.";
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":5,"reload":1})"),
            "{\"id\":5,\"ok\":false,\"error\":\"No texture-pack session is active.\"}\n");
  s_hd.fail = "texture pack root is not a directory";
  EXPECT_EQ(run(R"({"cmd":"hd_textures","id":6,"replacements":1})"),
            "{\"id\":6,\"ok\":false,\"error\":\"texture pack root is not a directory\"}\n");
}

}  // namespace
