// The "pfx 1" preset parser and its loaders: every message a preset can
// earn, the limits, the folder a relative shader is read from, and the
// built-in presets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/enhance/postfx_preset.h"
#include "tests/scratch_dir.h"

namespace {

// A loader that hands back the argument itself as the shader text.
char* echo_loader(const char* arg, const char*, char*, size_t) { return strdup(arg); }

// The result of one parse. After a success the chain holds shader text allocated by the loader,
// and the test must release it with pfx_chain_free. After a failure the chain is empty and there
// is nothing to free. Copies share the same pointers, so one of them should be freed, not both.
struct Parsed {
  int ok;
  std::string err;
  PfxChain chain;
};

// The default loader accepts any argument as shader text, so errors come from the parser and not
// from missing files. Passing a null loader selects the rule that allows built-in shaders only.
Parsed parse(const std::string& text, PfxShaderLoader loader = echo_loader) {
  Parsed r{};
  char err[256] = "";
  r.ok = pfx_chain_parse(text.c_str(), "t", loader, nullptr, &r.chain, err, sizeof err);
  r.err = err;
  return r;
}

std::string passes(int n) {
  std::string s = "pfx 1\n";
  for (int i = 0; i < n; ++i) s += "pass p" + std::to_string(i) + "\nshader x\n";
  return s;
}

TEST(PostfxPreset, ErrorsCarryTheirLineAndLeaveTheChainEmpty) {
  const std::string head = "pfx 1\npass a\nshader x\n";
  const struct {
    std::string text;
    const char* err;
  } cases[] = {
      {"", "line 0: empty preset"},
      {"# only a comment\n\n   \t# and another\n", "line 3: empty preset"},
      {"pfx 2\n", "line 1: expected 'pfx 1' first"},
      {"\npass a\n", "line 2: expected 'pfx 1' first"},
      {"pfx 1\n# nothing\n", "line 2: no passes"},
      {"pfx 1\nshader x\n", "line 2: 'shader' outside a pass"},
      {"pfx 1\npass a\n", "pass 'a' has no shader"},
      {head + "pfx 1\n", "line 4: unknown directive 'pfx'"},
      {head + "Scale 1\n", "line 4: unknown directive 'Scale'"},
      {head + "pass\n", "line 4: pass needs a name"},
      {head + "pass a\n", "line 4: duplicate pass 'a'"},
      {passes(17), "line 34: more than 16 passes"},
      {head + "shader\n", "line 4: shader needs an argument"},
      {head + "input u_tex\n", "line 4: input <sampler> <source>"},
      {head + "input a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
       "line 8: more than 4 inputs"},
      {"pfx 1\npass a\nshader x\ninput t previous\n", "line 4: the first pass has no previous"},
      {head + "pass b\nshader x\ninput t b\n",
       "line 6: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
      {head + "pass b\nshader x\ninput t c\npass c\nshader x\n",
       "line 6: unknown input 'c' (source, mask, depth, history, previous or an earlier pass)"},
      {head + "scale 0\n", "line 4: scale must be in (0, 4]"},
      {head + "scale 4.01\n", "line 4: scale must be in (0, 4]"},
      {head + "scale\n", "line 4: scale must be in (0, 4]"},
      {head + "format rgb8\n", "line 4: format must be rgba8 or rgba16f"},
      {head + "filter cubic\n", "line 4: filter must be linear or nearest"},
      {head + "blend add\n", "line 4: blend must be replace or screen"},
      {head + "generated skip\n", "line 4: generated must be reuse or run"},
      {head + "uniform\n", "line 4: uniform needs a name"},
      {head + "uniform u_a\n", "line 4: uniform 'u_a' needs 1..4 values"},
      {head + "uniform u_a 1 2x\n", "line 4: bad number '2x'"},
      {head + std::string("uniform u0 1\nuniform u1 1\nuniform u2 1\nuniform u3 1\nuniform u4 1\nuniform u5 1\n"
                          "uniform u6 1\nuniform u7 1\nuniform u8 1\n"),
       "line 12: more than 8 uniforms"},
      {head + "blend screen\npass b\nshader x\n", "pass 'a': only the last pass may blend"},
  };
  for (const auto& c : cases) {
    Parsed r = parse(c.text);
    EXPECT_EQ(r.ok, 0) << c.text;
    EXPECT_EQ(r.err, c.err) << c.text;
    EXPECT_EQ(r.chain.pass_count, 0) << c.text;
    // Walks all the pass slots and not just the counted ones, because a count of 0 would hide a
    // shader pointer left behind in a slot that was already filled.
    for (const PfxPass& p : r.chain.passes) EXPECT_EQ(p.shader, nullptr) << c.text;
  }
}

TEST(PostfxPreset, AcceptedTextFillsTheChain) {
  Parsed r = parse(
      "pfx 1   # header\n"
      "pass first\n shader aa  # comment after the argument\n\tinput u_tex source_down\ninput m mask\n"
      "scale 4\nformat rgba16f\nfilter nearest\ngenerated reuse\nuniform u_v 1 2 3 4 5\nuniform u_s -0.5\n"
      "pass second\nshader bb\ninput a previous\ninput b first\ninput d depth\ninput h history\n"
      "scale 0.5\ngenerated reuse\nblend screen\n");
  ASSERT_EQ(r.ok, 1) << r.err;
  // A reference, not a copy, so the checks at the end see what setting a uniform and freeing the
  // chain do to it.
  const PfxChain& c = r.chain;
  EXPECT_STREQ(c.name, "t");
  ASSERT_EQ(c.pass_count, 2);
  EXPECT_EQ(c.uses_mask, 1);
  EXPECT_EQ(c.uses_depth, 1);
  const PfxPass& a = c.passes[0];
  EXPECT_STREQ(a.shader, "aa");
  // The top of the (0, 4] range is itself accepted; 4.01 is refused in the error table.
  EXPECT_EQ(a.scale, 4.0f);
  EXPECT_EQ(a.format, 1);
  EXPECT_EQ(a.filter, 1);
  EXPECT_EQ(a.generated, 1);
  ASSERT_EQ(a.input_count, 2);
  EXPECT_EQ(a.inputs[0].source, PFX_SRC_SOURCE_DOWN);
  EXPECT_EQ(a.inputs[1].source, PFX_SRC_MASK);
  ASSERT_EQ(a.uniform_count, 2);
  EXPECT_EQ(a.uniforms[0].components, 4);  // the fifth number is dropped
  EXPECT_EQ(a.uniforms[0].values[3], 4.0f);
  EXPECT_EQ(a.uniforms[1].components, 1);
  // The last pass always runs at full size on every frame.
  const PfxPass& b = c.passes[1];
  EXPECT_EQ(b.scale, 1.0f);
  EXPECT_EQ(b.generated, 0);
  EXPECT_EQ(b.blend, 1);
  // Both "previous" and "first" resolve to pass index 0, because the first pass is also the one
  // directly before. Depth and history use their own source codes instead of an index.
  const int want[] = {0, 0, PFX_SRC_DEPTH, PFX_SRC_HISTORY};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.inputs[i].source, want[i]);
  float v[2] = {7, 8};
  // The override brings its own component count: `u_v` shrinks from 4 values to 2, and the second
  // one becomes 8.
  EXPECT_EQ(pfx_chain_set_uniform(&r.chain, "u_v", 2, v), 1);
  EXPECT_EQ(c.passes[0].uniforms[0].components, 2);
  EXPECT_EQ(c.passes[0].uniforms[0].values[1], 8.0f);
  pfx_chain_free(&r.chain);
  EXPECT_EQ(c.pass_count, 0);
}

TEST(PostfxPreset, LongTokensAreCutAndNamesStayBounded) {
  const std::string longname(40, 'n');
  Parsed r = parse("pfx 1\npass " + longname + "\nshader x\n");
  ASSERT_EQ(r.ok, 1);
  // The name is cut to its first 31 characters, and the pass is still accepted.
  EXPECT_EQ(std::string(r.chain.passes[0].name), longname.substr(0, 31));
  pfx_chain_free(&r.chain);
}

TEST(PostfxPreset, BuiltinOnlyLoaderRefusesFilesAndUnknownNames) {
  Parsed r = parse("pfx 1\npass a\nshader fx.glsl\n", nullptr);
  EXPECT_EQ(r.err, "line 3: built-in presets take built-in shaders only: 'fx.glsl'");
  // The message names the shader without its "builtin:" prefix, which shows that the prefix was
  // recognised and the look-up after it failed.
  r = parse("pfx 1\npass a\nshader builtin:sharpen\n", nullptr);
  EXPECT_EQ(r.err, "line 3: unknown built-in shader 'sharpen'");
  r = parse("pfx 1\npass a\nshader builtin:blur\n", nullptr);
  ASSERT_EQ(r.ok, 1);
  EXPECT_STREQ(r.chain.passes[0].shader, pfx_builtin_shader("blur"));
  pfx_chain_free(&r.chain);
}

TEST(PostfxPreset, BuiltinPresetsParse) {
  const struct {
    const char* name;
    int passes, mask;
  } cases[] = {{"bloom", 8, 1}, {"fxaa", 1, 0}, {"fxaa_hq", 1, 0}};
  for (const auto& c : cases) {
    // Not initialised here, so the built-in loader has to set the whole chain itself before the
    // checks below read it.
    PfxChain chain;
    char err[256] = "";
    ASSERT_EQ(pfx_chain_builtin(c.name, &chain, err, sizeof err), 1) << c.name << ": " << err;
    EXPECT_EQ(chain.pass_count, c.passes);
    EXPECT_EQ(chain.uses_mask, c.mask);
    pfx_chain_free(&chain);
  }
  PfxChain chain;
  char err[256] = "";
  EXPECT_EQ(pfx_chain_builtin("crt", &chain, err, sizeof err), 0);
  EXPECT_STREQ(err, "unknown preset 'crt'");
}

TEST(PostfxPreset, FilesResolveBesideThePresetAndFailWithTheirName) {
  ScratchDir dir;
  dir.write("fx/body.glsl", "void main() { o = vec4(1.0); }\n");
  const fs::path abs_body = dir.write("elsewhere/abs.glsl", "void main() { o = vec4(0.0); }\n");
  // The first pass names its shader relative to the preset's folder `fx`, the second by an
  // absolute path in another folder. The two bodies differ, so a mix-up of the paths would show in
  // the loaded text.
  const std::string preset =
      dir.write("fx/p.pfx", "pfx 1\npass a\nshader body.glsl\npass b\nshader " + abs_body.string() + "\n").string();
  PfxChain chain;
  char err[256] = "";
  ASSERT_EQ(pfx_chain_load_file(preset.c_str(), &chain, err, sizeof err), 1) << err;
  EXPECT_STREQ(chain.passes[0].shader, "void main() { o = vec4(1.0); }\n");
  EXPECT_STREQ(chain.passes[1].shader, "void main() { o = vec4(0.0); }\n");
  pfx_chain_free(&chain);

  const std::string missing = (dir.root() / "none.pfx").string();
  EXPECT_EQ(pfx_chain_load_file(missing.c_str(), &chain, err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "cannot open '" + missing + "'");

  // The header line takes 6 bytes, so this file is 6 bytes over PFX_FILE_MAX.
  const std::string big = dir.write("big.pfx", "pfx 1\n" + std::string(PFX_FILE_MAX, '#')).string();
  EXPECT_EQ(pfx_chain_load_file(big.c_str(), &chain, err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "'" + big + "' too large");
  // Exactly the limit still loads (and fails only as a preset).
  const std::string edge = dir.write("edge.pfx", "pfx 1\n#" + std::string(PFX_FILE_MAX - 7, '#')).string();
  EXPECT_EQ(pfx_chain_load_file(edge.c_str(), &chain, err, sizeof err), 0);
  EXPECT_STREQ(err, "line 2: no passes");

  // The length is given because the text contains zero bytes, at which a plain string constructor
  // would stop. The 13 bytes are 8 of binary header and 5 of "pfx 1". The literal is split after
  // \x7f because the E that follows is a hex digit and would be read as part of the escape.
  const std::string binary = dir.write("bin.pfx", std::string("\x7f" "ELF\x02\x01\x00\x00pfx 1", 13)).string();
  EXPECT_EQ(pfx_chain_load_file(binary.c_str(), &chain, err, sizeof err), 0);
  EXPECT_STREQ(err, "line 1: expected 'pfx 1' first");

  const std::string missing_shader = dir.write("fx/m.pfx", "pfx 1\npass a\nshader gone.glsl\n").string();
  EXPECT_EQ(pfx_chain_load_file(missing_shader.c_str(), &chain, err, sizeof err), 0);
  // The line is that of the shader directive, and the path is the resolved one beside the preset,
  // not the bare name from the text.
  EXPECT_EQ(std::string(err), "line 3: cannot open '" + (dir.root() / "fx/gone.glsl").string() + "'");
}

TEST(PostfxPreset, OverlongPathsAreRefusedNotCut) {
  ScratchDir dir;
  // The joined path would be cut to 1023 characters and name another file.
  const std::string deep(1000, 'd');
  char msg[PFX_LOADER_MSG] = "";
  // A folder of 1000 characters, a separator and a name of 40 make 1041, past the limit of 1023,
  // though each part alone would fit.
  EXPECT_EQ(pfx_file_loader(std::string(40, 's').c_str(), deep.c_str(), msg, sizeof msg), nullptr);
  EXPECT_NE(std::strstr(msg, "longer than 1023 characters"), nullptr) << msg;
  PfxChain chain;
  char err[256] = "";
  // Here the preset's own path is too long, at 1101 characters, so the refusal comes before any
  // file content matters.
  const std::string long_path = "/" + std::string(1100, 'p');
  EXPECT_EQ(pfx_chain_load_file(long_path.c_str(), &chain, err, sizeof err), 0);
  EXPECT_NE(std::strstr(err, "longer than 1023 characters"), nullptr) << err;
}

}  // namespace
