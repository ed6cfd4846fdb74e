// The overlay module cache: range manifests line by line, module names, the
// structural check, and modules of ours (compiled here with the overlay
// toolchain's headers) in a cache folder the test lays out, loaded lazily
// by dispatch, refused for what is wrong with them and never deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "codegen/overlay_cache.h"
#include "tests/codegen/overlay_fixture.h"
#include "tests/codegen/sum_routine.h"
#include "tests/scratch_dir.h"
#include "runtime/core/psx_match.h"

// Read at every query, so a test switches resimulation on by setting it to 1. SetUp puts it back
// to 0.
int g_test_resimulating = 0;
int psx_netplay_is_resimulating() { return g_test_resimulating; }
// The machine asks about a match through its table: these fakes answer.
static const bool s_match_fakes = [] {
  // Runs during static initialisation, so the table is set before the first test starts. The
  // queries not filled in here stay null.
  PsxMatchQueries q = {};
  q.resimulating = psx_netplay_is_resimulating;
  psx_match_set(&q);
  return true;
}();


namespace {

// ---- manifests ---------------------------------------------------------------------------

struct ManifestCase {
  const char* what;
  std::string text;
  bool valid;
  int functions;  // when valid
  // What the parser should report: 0 without a provenance line, 1 for hosted-v1, 2 for orphan-v1,
  // and -1 for an unknown value or a repeated line. A -1 does not make the manifest invalid.
  int provenance;
};

TEST(OverlayManifest, LinesAndTheirRules) {
  // Range lengths are hexadecimal: 28 is 40 bytes, so this range runs from 800A0000 up to, but not
  // including, 800A0028.
  const std::string ok = "F 800A0000 12345678\nR 800A0000 28\n";
  // The mark and 127 letters make 128 characters, the longest line accepted. The newline is not
  // counted, and one row shows that a carriage return before it is not either.
  const std::string long_comment = "#" + std::string(127, 'x') + "\n";
  const ManifestCase cases[] = {
      {"one function", ok, true, 1, 0},
      {"a 128-character line", long_comment + ok, true, 1, 0},
      {"a 129-character line", "#" + std::string(128, 'x') + "\n" + ok, false, 0, 0},
      {"a carriage return is not counted", "#" + std::string(127, 'x') + "\r\n" + ok, true, 1, 0},
      {"'F' followed by a letter is no item", "Fx 1 2\nFOO\n" + ok, true, 1, 0},
      {"ranges before the first function are ignored", "R 80100000 4\n" + ok, true, 1, 0},
      {"blanks and tabs around numbers", " \tF\t800a0000   12345678 \nR 800A0000\t28\t\n", true, 1, 0},
      {"a segment line before the functions", "S 80000000\n" + ok, true, 1, 0},
      {"two segment lines", "S 80000000\nS 80000000\n" + ok, false, 0, 0},
      {"a segment line after a function", ok + "S 80000000\n", false, 0, 0},
      {"a segment that is none", "S 40000000\n" + ok, false, 0, 0},
      {"an entry of another segment", "S A0000000\n" + ok, false, 0, 0},
      {"a pair line", "P 123456789ABCDEF0\n" + ok, true, 1, 0},
      {"two pair lines", "P 1\nP 2\n" + ok, false, 0, 0},
      {"a pair id of 17 digits", "P 12345678901234567\n" + ok, false, 0, 0},
      {"an entry of 9 digits", "F 0800A0000 1\nR 800A0000 28\n", false, 0, 0},
      {"a stray word after the numbers", "F 800A0000 12345678 x\nR 800A0000 28\n", false, 0, 0},
      {"a missing CRC", "F 800A0000\nR 800A0000 28\n", false, 0, 0},
      {"a range of length 0", "F 800A0000 1\nR 800A0000 0\n", false, 0, 0},
      {"a function without ranges", ok + "F 800A0100 1\n", false, 0, 0},
      {"no function", "S 80000000\n# nothing\n", false, 0, 0},
      {"a range past 8 MiB", "F 807FFFF0 1\nR 807FFFF0 20\n", false, 0, 0},
      {"a range starting past 8 MiB", "F 800A0000 1\nR 800A0000 28\nR 80800000 4\n", false, 0, 0},
      {"overlapping ranges (the record's own check refuses them)", "F 800A0000 1\nR 800A0000 28\nR 800A0020 10\n",
       true, 1, 0},
      {"two functions at one entry", ok + ok, false, 0, 0},
      {"an entry outside its ranges", "F 800A0100 1\nR 800A0000 28\n", false, 0, 0},
      {"seventeen ranges", [] {
         std::string t = "F 800A0000 1\n";
         for (int i = 0; i < 17; i++) t += "R 800A00" + std::to_string(10 + i) + " 4\n";
         return t;
       }(), false, 0, 0},
      {"a byte above 0x7F", "# caf\xC3\xA9\n" + ok, false, 0, 0},
      {"a NUL byte", std::string("#\0x\n", 4) + ok, false, 0, 0},
      {"hosted provenance", "# kelvane overlay provenance hosted-v1\n" + ok, true, 1, 1},
      {"orphan provenance", "# kelvane overlay provenance orphan-v1\n" + ok, true, 1, 2},
      {"another provenance", "# kelvane overlay provenance hosted-v2\n" + ok, true, 1, -1},
      {"two provenance lines", "# kelvane overlay provenance hosted-v1\n# kelvane overlay provenance hosted-v1\n" + ok,
       true, 1, -1},
      {"a function that fails the structural check is kept for its own check",
       ok + "F 800A0100 1\nR A00A0100 8\n", true, 2, 0},
      {"two functions", ok + "F 800A0100 9\nR 800A0100 10\nR 800A0200 4\n", true, 2, 0},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.what);
    OverlayManifest m;
    // The size is passed along with the text because one row holds a NUL byte, which would end a C
    // string early and hide the lines after it.
    EXPECT_EQ(overlay_manifest_parse(c.text.data(), c.text.size(), &m), c.valid ? 1 : 0);
    if (!c.valid) {
      // A refusal late in the text must also drop the functions read before it, as in the row
      // where a sound function is followed by one without ranges.
      EXPECT_TRUE(m.recs.empty());
      continue;
    }
    EXPECT_EQ(int(m.recs.size()), c.functions);
    EXPECT_EQ(m.provenance, c.provenance);
  }
  OverlayManifest m;
  // The entry is in segment 0 while its ranges are written as kseg0 addresses. The parser holds
  // only the entry to the manifest's segment, so this is valid. The pair id and lengths are
  // hexadecimal too, hence 0xABC and 12 for C.
  const std::string two = "S 0\nP abc\nF 000A0000 DEADBEEF\nR 800A0000 8\nR 800B0000 C\n";
  ASSERT_EQ(overlay_manifest_parse(two.data(), two.size(), &m), 1);
  EXPECT_EQ(m.seg, 0u);
  EXPECT_TRUE(m.paired);
  EXPECT_EQ(m.pair, 0xABCu);
  EXPECT_EQ(m.recs[0].f.crc, 0xDEADBEEFu);
  EXPECT_EQ(m.recs[0].f.nranges, 2);
  EXPECT_EQ(m.recs[0].f.lengths[1], 12u);
}

// A name is eight hex digits of region, an underscore, eight of CRC, and the extension .so. The
// digits may be in either case, the extension may not. A third group is allowed and must be
// hexadecimal, but it does not come back to the caller.
TEST(OverlayManifest, NamesAndTheStructuralCheck) {
  struct Name {
    const char* name;
    bool ok;
    uint32_t region, crc;
  } names[] = {
      {"000a0000_fdaa7b41.so", true, 0xA0000, 0xFDAA7B41},
      {"000A0000_FDAA7B41.so", true, 0xA0000, 0xFDAA7B41},
      {"00010000_00000001_0000abcd.so", true, 0x10000, 1},
      {"000a0000_fdaa7b41.dll", false, 0, 0},
      {"000a0000_fdaa7b41.SO", false, 0, 0},
      {"000a0000-fdaa7b41.so", false, 0, 0},
      {"000a000_fdaa7b41.so", false, 0, 0},
      {"000a0000_fdaa7b4g.so", false, 0, 0},
      {"00010000_00000001_0000abcx.so", false, 0, 0},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.name);
    uint32_t region = 0, crc = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse(n.name, &region, &crc), n.ok ? 1 : 0);
    if (n.ok) {
      EXPECT_EQ(region, n.region);
      EXPECT_EQ(crc, n.crc);
    }
  }
  // Only the folder directly holding the file names the segment, in any case. In the third line
  // seg-kuseg lies one level higher, so the answer is the default, kseg0.
  EXPECT_EQ(overlay_dir_segment("/c/cg/SEG-KUSEG/a.so"), 0u);
  EXPECT_EQ(overlay_dir_segment("/c/cg/seg-kseg1/a.so"), 0xA0000000u);
  EXPECT_EQ(overlay_dir_segment("/c/seg-kuseg/cg/a.so"), 0x80000000u);

  // Builds a record directly, without the parser, so that the check can be given shapes the parser
  // would refuse, such as an entry outside its ranges.
  auto rec = [](uint32_t entry, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
    OverlayManifestRecord r{};
    r.valid = 1;
    r.f.entry = entry;
    for (auto [s, n] : ranges) {
      // The start is stored at the current count, and the line below stores the length there and
      // then raises the count. Swapping the two would put start and length in different slots.
      r.f.starts[r.f.nranges] = s;
      r.f.lengths[r.f.nranges++] = n;
    }
    return r;
  };
  // With a range of 40 bytes at 800A0000, entry 800A0024 is its last word and passes, while
  // 800A0028 is the first address beyond and fails. The range of 32 bytes at 807FFFF0 runs 16
  // bytes past 8 MiB. Ranges must be written in kseg0, but the entry may also be the kuseg address
  // of the same memory.
  struct Structure {
    const char* what;
    OverlayManifestRecord r;
    int ok;
  } checks[] = {
      {"plain", rec(0x800A0000, {{0x800A0000, 40}}), 1},
      {"kuseg entry over kseg0 ranges", rec(0x000A0000, {{0x800A0000, 40}}), 1},
      {"kseg2 entry", rec(0xC00A0000, {{0x800A0000, 40}}), 0},
      {"unaligned entry", rec(0x800A0002, {{0x800A0000, 40}}), 0},
      {"range written as kseg1", rec(0x800A0000, {{0xA00A0000, 40}}), 0},
      {"unaligned length", rec(0x800A0000, {{0x800A0000, 42}}), 0},
      {"entry on the last byte", rec(0x800A0024, {{0x800A0000, 40}}), 1},
      {"entry past the last word", rec(0x800A0028, {{0x800A0000, 40}}), 0},
      {"overlap", rec(0x800A0000, {{0x800A0000, 40}, {0x800A0010, 4}}), 0},
      {"range past 8 MiB", rec(0x807FFFF0, {{0x807FFFF0, 32}}), 0},
  };
  for (const Structure& s : checks) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(man_structurally_valid(s.r), s.ok);
  }
  // The same record as the plain row, which passes. Only the valid flag differs, so the flag alone
  // must be enough to refuse it.
  OverlayManifestRecord invalid = rec(0x800A0000, {{0x800A0000, 40}});
  invalid.valid = 0;
  EXPECT_EQ(man_structurally_valid(invalid), 0);
}

// ---- modules in a cache --------------------------------------------------------------------

constexpr uint32_t kHash = 0x00001234u;
// The manifests in the tests spell this address out as 800A0000, so the routine cannot move
// without changing them too.
constexpr uint32_t SUM = sum_routine::kAt;

// Eight capital digits with leading zeros. Both the CRCs in the manifests and the func_ export
// names are made with it, and the export has to match the entry the manifest promises.
std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A module of ours: func_<entry> for each entry (it returns at once with
// v0 = the entry's low half); the three exports unless left out.
struct ModuleSpec {
  // The defaults make a module that loads. A refusal test changes one field at a time, so the
  // message it expects can only come from that fault.
  std::vector<uint32_t> entries;
  uint32_t abi = OVERLAY_ABI_WORD;
  bool init = true, flush = true;
  // Pasted into the C source as it stands, so it carries its own prefix and suffix, as in
  // 0x5EEDull. Null leaves the export out.
  const char* pair = nullptr;  // overlay_pair_id's value, C notation
};

// Gives each test a machine with two small routines in its memory and an empty cache folder. A
// test lays out modules with module(), then calls init() so that the loader indexes them, then
// dispatch() to have them loaded. Modules written after init() are not seen until a rescan or a
// new start, unless loaded by path.
class OverlayCache : public OverlayMachine {
 protected:
  std::unique_ptr<ScratchDir> scratch;
  fs::path root;

  void SetUp() override {
    OverlayMachine::SetUp();
    overlay_loader_reset();  // the fixture's init had no cache
    scratch = std::make_unique<ScratchDir>();
    // Canonical from the start, because tests compare the loader's messages with paths built from
    // this root.
    root = fs::canonical(scratch->root()) / "overlays";
    fs::create_directories(root);
    // The routine has to be in memory before a manifest is made, since sum_manifest() takes its
    // CRC from there.
    for (uint32_t i = 0; i < 10; i++) psx_host_write_word(SUM + 4 * i, sum_routine::words()[i]);
    // A second routine (jr ra; nop) for the two-function manifests.
    psx_host_write_word(0x800A0100u, sum_routine::words()[8]);
    psx_host_write_word(0x800A0104u, sum_routine::words()[9]);
    // The compiled functions end by setting pc to this register, so it must hold a known return
    // address.
    cpu.gpr[31] = 0x80100000u;
    g_test_resimulating = 0;
  }
  // The folder is removed last, so the files still exist while the base class takes the machine
  // down. Tests with tables call this and SetUp for every row, so the pair must stand being
  // repeated within one test.
  void TearDown() override {
    OverlayMachine::TearDown();
    scratch.reset();
  }

  // Only builds the path; module() creates the folder. The digits 00001234 are kHash in
  // hexadecimal, the value init() gives the loader, so the two should be changed together.
  fs::path version(const char* tier = "gcc") const {
    return root / "T" / tier / "linux-x64" / ("cg18_01c54024_gc" + std::string("00001234") + "_f2");
  }
  // The extra lines go before the function because a segment line after a function is refused. The
  // mask turns the address into an offset in RAM, 800A0000 into A0000, and the CRC covers the
  // bytes as they are at the moment of the call. Length 28 is 40 bytes, the ten words SetUp
  // writes.
  static std::string sum_manifest(const char* extra = "") {
    return std::string("# kelvane overlay provenance hosted-v1\n") + extra + "F 800A0000 " +
           hex8(crc32_compute(memory_get_ram_ptr() + (SUM & 0x1FFFFFu), sum_routine::kBytes)) +
           "\nR 800A0000 28\n";
  }
  // Compiles the module and writes its manifest beside it.
  fs::path module(const fs::path& dir, const std::string& name, const ModuleSpec& spec, const std::string& manifest) {
    fs::create_directories(dir);
    // Module and manifest share one stem, because the loader looks for the manifest beside the
    // module under the same name.
    const fs::path so = dir / (name + ".so"), c = dir / (name + ".c");
    std::string src = "#include \"overlay_module_support.h\"\n";
    for (uint32_t e : spec.entries)
      src += "OV_EXPORT void func_" + hex8(e) + "(CPUState* cpu) { PsxModuleCpu* c = (PsxModuleCpu*)cpu; c->gpr[2] = " +
             std::to_string(e & 0xFFFFu) + "u; c->pc = c->gpr[31]; }\n";
    // Returned as a plain number, so a test can build a module that claims another ABI without
    // other headers.
    src += "OV_EXPORT uint32_t overlay_abi(void) { return " + std::to_string(spec.abi) + "u; }\n";
    if (spec.init) src += "OV_EXPORT void overlay_init(const KelvaneOverlayHostCallbacks* t) { OV_CB = t; }\n";
    if (spec.flush) src += "OV_EXPORT void overlay_flush_cycles(void) {}\n";
    if (spec.pair) src += std::string("OV_EXPORT uint64_t overlay_pair_id(void) { return ") + spec.pair + "; }\n";
    std::ofstream(c) << src;
    // Symbols are hidden by default so that helpers from the included header do not turn up as
    // exports beside the functions written here.
    const std::string cmd = "gcc -shared -fPIC -O1 -Wno-unused-function -fvisibility=hidden -I " +
                            std::string(KELVANE_OVERLAY_TOOLCHAIN) + "/overlay_module -o " + so.string() + " " +
                            c.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // The source goes, so that the folder holds only what a cache would: the module and its
    // manifest.
    fs::remove(c);
    // Opening the file this way empties an earlier one, so calling module() again with the same
    // name replaces both files. The stale-module test relies on that.
    std::ofstream(dir / (name + ".ranges")) << manifest;
    return so;
  }
  void init(const char* id = "T") { overlay_loader_init(root.c_str(), id, kHash); }
  // Clears pc and v0 so that nothing from an earlier dispatch is taken for the result of this one.
  // The answer is 1 when native code took the address and 0 when it is left to the interpreter.
  int dispatch(uint32_t pc) {
    cpu.pc = 0;
    cpu.gpr[2] = 0;
    return overlay_loader_dispatch(&cpu, pc);
  }
  std::string msg() const { return overlay_loader_last_msg(); }
};

TEST_F(OverlayCache, AModuleLoadsWhenItsEntryIsDispatchedAndRuns) {
  const fs::path so = module(version(), "000a0000_00000001", {{SUM}}, sum_manifest());
  init();
  // Initialisation reads names and manifests only. The module is in the index and its function is
  // a promised record, but nothing is loaded until the first dispatch.
  EXPECT_EQ(overlay_cache_entry_count(), 1);
  EXPECT_EQ(overlay_lazy_record_count(), 1);
  EXPECT_TRUE(overlay_loader_is_candidate(SUM & 0x1FFFFFFFu)) << "promised entries are exact entries";
  // The marker is there before any dispatch, so it comes from the ABI check at initialisation and
  // not from loading the module.
  EXPECT_TRUE(fs::exists(version() / ".abi_00020022.ok"));
  EXPECT_EQ(dispatch(SUM), 1);
  EXPECT_EQ(cpu.gpr[2], SUM & 0xFFFFu) << "the module's function ran";
  EXPECT_NE(msg().find("loaded " + so.string() + " -> 1 candidates (0 no-manifest)"), std::string::npos) << msg();
  EXPECT_EQ(counters().modules, 1);
  // The second dispatch must find the registered function. Had it loaded the module again, the
  // count below would be 2.
  EXPECT_EQ(dispatch(SUM), 1) << "registered once, it stays";
  EXPECT_EQ(counters().modules, 1);
}

TEST_F(OverlayCache, AnInteriorPcLoadsTheModuleCoveringIt) {
  module(version(), "000a0000_00000001", {{SUM}}, sum_manifest());
  init();
  // Offset 0x0C is the fourth word, inside the 40-byte range but no entry. The module is found
  // through its range, and its function at the start of that range is the one that serves the
  // address.
  EXPECT_EQ(dispatch(SUM + 0x0C), 1);
  EXPECT_EQ(counters().modules, 1);
  EXPECT_EQ(cpu.gpr[2], SUM & 0xFFFFu);
}

// Both modules promise the same function with the same CRC, so nothing but the order of preference
// decides. Tier comes first, which is why the older gcc beats a tcc 100 seconds newer; then the
// file time; then the path, where a name ending in 2 beats one ending in 1.
TEST_F(OverlayCache, TheBestModuleForARegionIsChosen) {
  // gcc over tcc; among equals the newer file; at equal times the greater path.
  struct Case {
    const char* what;
    const char* tiers[2];
    int age[2];  // seconds before now
    const char* names[2];
    // Index into the arrays above, telling which of the two modules must be loaded.
    int winner;
  } cases[] = {
      {"gcc over an equal, newer tcc", {"tcc", "gcc"}, {0, 100}, {"000a0000_00000001", "000a0000_00000001"}, 1},
      {"the newer of two gcc", {"gcc", "gcc"}, {100, 0}, {"000a0000_00000001", "000a0000_00000002"}, 1},
      {"the greater path at the same time", {"gcc", "gcc"}, {50, 50}, {"000a0000_00000002", "000a0000_00000001"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each row on an empty cache, since modules from the row before would compete as well.
    TearDown();
    SetUp();
    fs::path so[2];
    // Taken once for both files: two readings of the clock would differ, and the row with equal
    // ages would not test a tie.
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 2; i++) {
      so[i] = module(version(c.tiers[i]), c.names[i], {{SUM}}, sum_manifest());
      // Set after the module is built, because compiling gives the file the current time.
      fs::last_write_time(so[i], now - std::chrono::seconds(c.age[i]));
    }
    init();
    ASSERT_EQ(dispatch(SUM), 1);
    // Both modules export the same function, so running it could not tell them apart. The path in
    // the load message does.
    EXPECT_EQ(overlay_module_last_load(), "loaded " + so[c.winner].string() + " -> 1 candidates (0 no-manifest)");
  }
}

TEST_F(OverlayCache, ModulesThatDoNotFitAreRefusedWholeAndKept) {
  // The second function is the eight bytes at 800A0100 that SetUp writes, with their true CRC. The
  // missing export is therefore the only thing wrong in the row that uses this manifest.
  const std::string two = sum_manifest() + "F 800A0100 " +
                          hex8(crc32_compute(memory_get_ram_ptr() + 0xA0100, 8)) + "\nR 800A0100 8\n";
  struct Case {
    const char* what;
    ModuleSpec spec;
    std::string manifest;
    const char* message;
    // False only for the wrong ABI word, which is found at initialisation. The other faults show
    // when the module is opened for a dispatch, after its folder has passed the ABI check.
    bool marker;  // the folder gets its ABI marker
  } cases[] = {
      {"a manifest function without its export", {{SUM}}, two, "manifest/export mismatch in ", true},
      {"another ABI word", {{SUM}, 0x00020021u}, sum_manifest(), "abi preflight: rejected 1 stale DLL(s), kept 0 in ",
       false},
      {"no initialisation export", {{SUM}, OVERLAY_ABI_WORD, false}, sum_manifest(), "no overlay_init in ", true},
      {"no cycle flush export", {{SUM}, OVERLAY_ABI_WORD, true, false}, sum_manifest(),
       "no ABI-v11 cycle flush export in ", true},
      {"a pair line the module does not answer", {{SUM}}, sum_manifest("P 77\n"), "DLL/manifest pair mismatch in ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const fs::path so = module(version(), "000a0000_00000001", c.spec, c.manifest);
    init();
    // A refusal is not an error for the machine: dispatch answers 0 and the address is left to the
    // interpreter.
    EXPECT_EQ(dispatch(SUM), 0) << "interpreted";
    EXPECT_EQ(counters().modules, 0);
    EXPECT_NE(msg().find(c.message), std::string::npos) << msg();
    EXPECT_TRUE(fs::exists(so)) << "never deleted";
    EXPECT_EQ(fs::exists(version() / ".abi_00020022.ok"), c.marker);
  }
}

TEST_F(OverlayCache, AStrayExportIsNoManifestAndNeverRuns) {
  // The module exports two functions and the manifest names one. The unnamed export has no ranges
  // or CRC to compare with memory, so it is counted in the message but never becomes a candidate.
  module(version(), "000a0000_00000001", {{SUM, 0x800A0100u}}, sum_manifest());
  init();
  EXPECT_EQ(dispatch(SUM), 1);
  EXPECT_NE(msg().find("-> 1 candidates (1 no-manifest)"), std::string::npos) << msg();
  EXPECT_EQ(dispatch(0x800A0100u), 0);
}

TEST_F(OverlayCache, AModuleWhoseFunctionsAllFailTheStructuralCheckIsReleased) {
  // A manifest that reads well, each range written as a kseg1 address.
  const fs::path so = module(version(), "000a0000_00000001", {{SUM, 0x800A0100u}},
                             "F 800A0000 1\nR A00A0000 28\nF 800A0100 2\nR A00A0100 8\n");
  init();
  // The parser accepts kseg1 ranges, so both records are counted here. The structural check, which
  // wants kseg0, is what later refuses them.
  EXPECT_EQ(overlay_lazy_record_count(), 2);
  EXPECT_EQ(dispatch(SUM), 0) << "a record failing the check is never loadable";
  // Dispatch never tries this module, so it is loaded by path to reach the case where every
  // function of an opened module fails.
  EXPECT_EQ(load_one_dll_impl(so.c_str(), nullptr), 0);
  EXPECT_NE(msg().find("-> 0 candidates"), std::string::npos) << msg();
  EXPECT_EQ(counters().modules, 0);
  EXPECT_EQ(overlay_loader_candidate_count(), 0);
  // A module that gave no candidates must not be remembered as loaded.
  EXPECT_EQ(overlay_loader_path_loaded(so.c_str()), 0);
}

TEST_F(OverlayCache, APairedModuleInTwoFoldersRegistersOnce) {
  // The id after P is hexadecimal, so it equals the 0x5EED that both modules return. If they
  // differed, the load would be refused as a pair mismatch.
  const std::string man = sum_manifest("P 5EED\n");
  const fs::path a = module(version("gcc"), "000a0000_00000001", {{SUM}, OVERLAY_ABI_WORD, true, true, "0x5EEDull"}, man);
  const fs::path b = module(root / "elsewhere" / "gcc", "000a0000_00000001", {{SUM}, OVERLAY_ABI_WORD, true, true,
                                                                              "0x5EEDull"}, man);
  init();
  EXPECT_EQ(load_one_dll_impl(a.c_str(), nullptr), 1);
  // -1 tells an alias apart from 0, a refusal, and from 1, the number of candidates the first copy
  // registered.
  EXPECT_EQ(load_one_dll_impl(b.c_str(), nullptr), -1);
  OverlayModuleStats s;
  overlay_module_stats(&s);
  EXPECT_EQ(s.pair_aliases, 1u);
  EXPECT_EQ(overlay_loader_candidate_count(), 1);
  EXPECT_EQ(overlay_loader_path_loaded(b.c_str()), 1) << "the alias is never loaded again";
}

TEST_F(OverlayCache, ASegmentFolderInCapitalsRefusesAKseg0Manifest) {
  // The folder name stands for segment 0 in spite of its capitals, while the manifest and its
  // entry are in kseg0. The module stays in the index, but no function is promised from it.
  module(version() / "SEG-KUSEG", "000a0000_00000001", {{SUM}}, sum_manifest("S 80000000\n"));
  init();
  EXPECT_EQ(overlay_cache_entry_count(), 1);
  EXPECT_EQ(overlay_lazy_record_count(), 0);
  EXPECT_NE(msg().find("names segment 0x80000000, its directory 0x00000000"), std::string::npos) << msg();
  // Asks with the kuseg address of the same routine, the segment the folder names, which must not
  // reach the module either.
  EXPECT_EQ(dispatch(SUM & 0x1FFFFFFFu), 0);
}

TEST_F(OverlayCache, BadFilesAreRefusedAndKept) {
  struct Case {
    const char* what;
    std::string manifest;  // empty: the module's own, sound one
    // Runs after the files are written and before init(), so the loader meets the damage at its
    // first look. Null when the manifest itself is the fault.
    void (*spoil)(const fs::path& so);
    // Shows how far each file gets. A manifest the parser refuses gives "no/empty manifest", while
    // overlapping ranges pass the parser and fail the structural check, so the module is opened
    // and ends with 0 candidates.
    const char* message;  // of loading the module by its path
  } cases[] = {
      {"a range past 8 MiB", "F 800A0000 1\nR 800A0000 28\nF 807FFFF0 2\nR 807FFFF0 20\n", nullptr,
       "no/empty manifest "},
      {"overlapping ranges", "F 800A0000 1\nR 800A0000 28\nR 800A0010 8\n", nullptr, "-> 0 candidates"},
      {"equal entries", "F 800A0000 1\nR 800A0000 28\nF 800A0000 1\nR 800A0000 28\n", nullptr, "no/empty manifest "},
      {"an entry outside its ranges", "F 800A0000 1\nR 800A0100 28\n", nullptr, "no/empty manifest "},
      {"two segment lines", "S 80000000\nS 80000000\nF 800A0000 1\nR 800A0000 28\n", nullptr, "no/empty manifest "},
      {"a truncated module", "", [](const fs::path& so) { fs::resize_file(so, 100); }, "dlopen("},
      {"a module that is a link", "",
       [](const fs::path& so) {
         // The module is moved aside first because a link cannot be created under a name still in
         // use. Its target is sound, so being a link is the only fault.
         fs::rename(so, so.string() + ".real");
         fs::create_symlink(so.string() + ".real", so);
       },
       "it is a symbolic link"},
      {"a folder others may write", "",
       [](const fs::path& so) { fs::permissions(so.parent_path(), fs::perms::others_write, fs::perm_options::add); },
       "its folder is writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const fs::path so = module(version(), "000a0000_00000001", {{SUM}}, c.manifest.empty() ? sum_manifest() : c.manifest);
    if (c.spoil) c.spoil(so);
    init();
    EXPECT_EQ(dispatch(SUM), 0) << "interpreted";
    // Dispatch may pass over a bad file without trying it, so the load by path is what brings out
    // the message for this fault.
    EXPECT_EQ(load_one_dll_impl(so.c_str(), nullptr), 0);
    EXPECT_NE(msg().find(c.message), std::string::npos) << msg();
    EXPECT_EQ(counters().modules, 0);
    // Looks at the directory entry itself without following it, so in the link row it is the link
    // that must still be there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(so))) << "never deleted";
    EXPECT_TRUE(fs::exists(overlay_sibling(so.string(), ".ranges")));
  }
}

TEST_F(OverlayCache, AGameIdOrRootThatIsNoPlainFolderLeavesTheLoaderOff) {
  // These would climb out of the root, name the root itself, add a folder level, hold a blank, or
  // be empty or too long. Each must stop the loader before it uses the id as a folder name.
  for (const char* id : {"../x", "..", ".", "a/b", "", "x y", "0123456789012345678901234567890123456789012345678901234567890123"}) {
    SCOPED_TRACE(id);
    overlay_loader_reset();
    init(id);
    EXPECT_EQ(overlay_loader_active(), 0);
    EXPECT_NE(msg().find("native overlays stay off"), std::string::npos) << msg();
  }
  overlay_loader_reset();
  // Letters, digits, a dash, a dot and an underscore are all fine: a dot is refused only when the
  // id is nothing but "." or "..".
  init("Zephrun-1.0_EU");
  EXPECT_EQ(overlay_loader_active(), 1);
  overlay_loader_reset();
  // A sound id does not help when the root is too long, here 512 characters.
  overlay_loader_init(std::string(512, 'r').c_str(), "T", kHash);
  EXPECT_EQ(overlay_loader_active(), 0);
}

TEST_F(OverlayCache, AStaleModuleLeavesNoMarkerAndIsCheckedAgainAtTheNextStart) {
  // The word differs from the runtime's, so the module is dropped at initialisation without a
  // dispatch. The missing marker is what makes the next start check the folder again.
  const fs::path so = module(version(), "000a0000_00000001", {{SUM}, 0x00020021u}, sum_manifest());
  init();
  EXPECT_EQ(overlay_cache_entry_count(), 0) << "dropped from the index";
  EXPECT_FALSE(fs::exists(version() / ".abi_00020022.ok"));
  // Rebuilt for this runtime, it is taken at the next start.
  module(version(), "000a0000_00000001", {{SUM}}, sum_manifest());
  // Reset followed by init() stands in for a new start of the program.
  overlay_loader_reset();
  init();
  EXPECT_EQ(overlay_cache_entry_count(), 1);
  EXPECT_TRUE(fs::exists(version() / ".abi_00020022.ok"));
  EXPECT_EQ(dispatch(SUM), 1);
}

// A rescan of a folder that has not changed since well before its last
// listing reads none of its files again; whatever is published into it by
// rename (which moves the folder's time) is read at the next rescan.
TEST_F(OverlayCache, ARescanReadsASettledFolderFromMemoryAndSeesWhatIsPublishedByRename) {
  module(version(), "000a0000_00000001", {{SUM}}, sum_manifest());
  init();  // writes the folder's marker
  overlay_loader_reset();
  // Writing the marker has just changed the folder's time, and a folder changed so recently is not
  // yet taken as settled. Moving the time back a minute makes the next listing one that can be
  // trusted for later rescans.
  fs::last_write_time(version(), fs::file_time_type::clock::now() - std::chrono::minutes(1));
  init();
  ASSERT_EQ(overlay_lazy_record_count(), 1);
  const fs::path man = version() / "000a0000_00000001.ranges";
  // Takes away the right to read the manifest. A rescan that opened it again would fail, and the
  // record would be lost from the count below.
  fs::permissions(man, fs::perms::none);
  overlay_loader_rescan();
  EXPECT_EQ(overlay_lazy_record_count(), 1) << "the settled folder's manifest was not read again";
  fs::permissions(man, fs::perms::owner_read | fs::perms::owner_write);

  // A second module, written under other names and renamed into place.
  const fs::path staging = root / "staging";
  const fs::path so = module(staging, "000a0100_00000002", {{0x800A0100u}},
                             "F 800A0100 " +
                                 hex8(crc32_compute(memory_get_ram_ptr() + 0xA0100u, 8)) + "\nR 800A0100 8\n");
  // The manifest is moved in before the module, so the module is never in the folder without it.
  fs::rename(staging / "000a0100_00000002.ranges", version() / "000a0100_00000002.ranges");
  fs::rename(so, version() / "000a0100_00000002.so");
  overlay_loader_rescan();
  EXPECT_EQ(overlay_cache_entry_count(), 2);
  EXPECT_EQ(overlay_lazy_record_count(), 2);
  EXPECT_EQ(dispatch(0x800A0100u), 1);

  // The first module's manifest replaced by one that promises nothing.
  std::ofstream(staging / "empty.ranges") << "# nothing\n";
  // Renaming over the old manifest changes the folder's time, which is how the rescan notices.
  // Writing into the existing file would leave that time as it was.
  fs::rename(staging / "empty.ranges", man);
  overlay_loader_rescan();
  // The record left is the second module's. The first was never dispatched, so nothing of it was
  // loaded and its address now falls to the interpreter.
  EXPECT_EQ(overlay_lazy_record_count(), 1);
  EXPECT_EQ(dispatch(SUM), 0);
}

TEST_F(OverlayCache, PublicationPreparesOffTheMainThreadAndDropsACommitDuringResimulation) {
  const fs::path so = module(version(), "000a0000_00000001", {{SUM}}, sum_manifest());
  init();
  std::atomic<OverlayPreparedModule*> rec{nullptr};
  // Preparation runs on another thread and commits stay on the test's own. The join makes sure the
  // result is stored before it is read.
  std::thread t([&] { rec = overlay_loader_prepare_published(so.c_str()); });
  t.join();
  ASSERT_NE(rec.load(), nullptr);
  g_test_resimulating = 1;
  // The commit is dropped, not put off: nothing is registered, and the later commit uses a new
  // preparation instead of this record.
  EXPECT_EQ(overlay_loader_commit_published(rec.load()), 0);
  EXPECT_EQ(counters().modules, 0);
  g_test_resimulating = 0;
  EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(so.c_str())), 1);
  EXPECT_EQ(counters().modules, 1);
  EXPECT_EQ(overlay_loader_commit_published(overlay_loader_prepare_published(so.c_str())), 0) << "loaded already";
  // Outside the cache root, or not named as a module: refused at prepare.
  const fs::path outside = module(root.parent_path() / "elsewhere", "000a0000_00000001", {{SUM}}, sum_manifest());
  EXPECT_EQ(overlay_loader_prepare_published(outside.c_str()), nullptr);
  // A copy of a module that loads, under a name without region and CRC, so only the name can be at
  // fault.
  fs::copy_file(so, version() / "module.so");
  EXPECT_EQ(overlay_loader_prepare_published((version() / "module.so").c_str()), nullptr);
  // Null is accepted, so the result of a refused preparation can be handed over without testing it
  // first.
  overlay_loader_discard_prepared(nullptr);
  overlay_loader_discard_prepared(overlay_loader_prepare_published(so.c_str()));
}

TEST_F(OverlayCache, BiosResidentModulesArePreloadedAndBootModulesWarmed) {
  const fs::path so = module(version(), "000a0000_00000001", {{SUM}}, sum_manifest());
  // A file with the module's stem and the ending .resident marks it for loading at initialisation,
  // without waiting for a dispatch.
  std::ofstream(overlay_sibling(so.string(), ".resident")) << "kelvane bios resident shard v1\n";
  // A second routine, jr ra and a nop, placed at 80010000. It is written before the manifest
  // below, whose CRC is taken from these eight bytes.
  psx_host_write_word(0x80010000u, sum_routine::words()[8]);
  psx_host_write_word(0x80010004u, sum_routine::words()[9]);
  const fs::path boot = module(version(), "00010000_00000002", {{0x80010000u}},
                               "F 80010000 " + hex8(crc32_compute(memory_get_ram_ptr() + 0x10000, 8)) + "\nR 80010000 8\n");
  g_text_image_lo = 0x20000u;  // the boot module's page is code of the dirty kind
  init();
  // Only the resident module counts here. The boot module is queued for warming and is not
  // registered yet.
  EXPECT_EQ(counters().modules, 1) << "preloaded at initialisation";
  EXPECT_NE(msg().find("preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates"), std::string::npos) << msg();
  // The warm-up may finish at any moment, so the module is either still pending or already warmed.
  // The sum is 1 both ways, while either number alone would depend on timing.
  EXPECT_EQ(g_overlay_image_warm_pending.load() + g_overlay_image_warm_loaded.load(), 1);
  const int entry = overlay_cache_find(boot.c_str());
  ASSERT_GE(entry, 0);
  // The lazy load cancels the warm-up of the module it loads.
  EXPECT_EQ(dispatch(0x80010000u), 1);
  EXPECT_NE(overlay_image_warm_state(entry), 1);
}

}  // namespace
