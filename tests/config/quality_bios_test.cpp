// Quality presets laid over the game's runtime block, and BIOS profiles.
#include <algorithm>
#include <iterator>

#include "config_test_util.h"
#include "platform/plat_file.h"

using namespace KelvaneV4;

// Writes small TOML documents into scratch projects, loads them, and compares either the resulting
// record or the first line of the error. The preset tests check how [quality.*] tables are laid
// over the game's own runtime settings. The BIOS tests share k_profile and BiosProject: the same
// profile is loaded, changed in memory, saved and read back. Failed saves are checked last, where
// the file already on disk must survive.
TEST(QualityPresets, ListOrderMergeAndKeys) {
  GameProject p;
  EXPECT_TRUE(p.load(game_doc("[quality]\n")).quality_presets.empty());

  // The document names high before low, but the list comes back low first, so position follows the
  // fixed order low, medium, high, ultra and not the file.
  GameConfig c = p.load(game_doc("[video]\nbloom = 1.0\nvsync = \"off\"\n"
                                 "[quality.high]\nbloom = 0.5\ntexture_filtering = \"bilinear\"\n"
                                 "[quality.low]\n"));
  ASSERT_EQ(c.quality_presets.size(), 2u);
  // Both references point into c, so they must not be used after c is assigned again further down.
  const QualityPreset& low = c.quality_presets[0];
  const QualityPreset& high = c.quality_presets[1];
  EXPECT_EQ(low.name, "low");
  // A preset without keys still carries a full runtime record, here the game's bloom of 1.0. The
  // keys list holds just what the preset itself sets.
  EXPECT_TRUE(low.keys.empty());
  EXPECT_EQ(low.runtime.bloom, 1.0f);
  EXPECT_EQ(low.runtime.vsync, 0);
  EXPECT_EQ(high.name, "high");
  EXPECT_EQ(high.runtime.bloom, 0.5f);
  EXPECT_EQ(high.runtime.texture_filtering, 1);
  EXPECT_EQ(high.runtime.vsync, 0);  // the game's own [video] key stays
  // Sorted in a copy, because the order in which keys are recorded is not part of the check.
  std::vector<std::string> keys = high.keys;
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"bloom", "texture_filtering"}));
  EXPECT_EQ(c.runtime.bloom, 1.0f);  // the game's record is untouched

  // Without [video] every preset starts from the defaults; the other runtime
  // tables are parsed again for each preset.
  c = p.load(game_doc("[audio]\nbuffer_ms = 60\n[quality.ultra]\nsupersample = 2\n[quality.medium]\n"));
  ASSERT_EQ(c.quality_presets.size(), 2u);
  EXPECT_EQ(c.quality_presets[0].name, "medium");
  // The factor is stored in thousandths: 2 becomes 2000, and the untouched default in the medium
  // preset reads 1000.
  EXPECT_EQ(c.quality_presets[1].runtime.supersample_milli, 2000);
  EXPECT_EQ(c.quality_presets[1].runtime.buffer_ms, 60u);
  EXPECT_EQ(c.quality_presets[0].runtime.supersample_milli, 1000);
}

TEST(QualityPresets, Refusals) {
  GameProject p;
  const std::string path = p.path_text();
  // Several rows fix the order of the checks. "nope" is an unknown key, but holding a table it
  // gets the table message, so that test comes before the key lookup. Preset names are
  // case-sensitive, as [quality.Low] shows.
  struct Case {
    std::string rest;
    std::string want;
  } cases[] = {
      {"[quality]\nhigh = \"x\"\n", path + ": [quality.high] must be a table of [video] keys"},
      {"[quality.Low]\n", path + ": [quality.Low] is not a preset (low, medium, high, ultra)"},
      {"[quality.extreme]\n", path + ": [quality.extreme] is not a preset (low, medium, high, ultra)"},
      {"[quality.ultra]\ninternal_resolution = \"4k\"\n",
       path + ": [quality.ultra] internal_resolution is not a preset key (docs/QUALITY_PRESETS.md lists the supported "
              "set)"},
      {"[quality.ultra]\nsupersampling = 4\n",
       path + ": [quality.ultra] supersampling is not a preset key (docs/QUALITY_PRESETS.md lists the supported set)"},
      {"[quality.low]\nbloom = {a = 1}\n", path + ": [quality.low] bloom must be a [video] value, not a table"},
      {"[quality.low]\nnope = {a = 1}\n", path + ": [quality.low] nope must be a [video] value, not a table"},
      {"[quality.low]\nbloom = 3.0\n", "[quality.low]: [video] bloom out of range (0.0..2.0): 3"},
      // Names are checked before any preset's keys.
      {"[quality.low]\nvsync = \"on\"\n[quality.huge]\n",
       path + ": [quality.huge] is not a preset (low, medium, high, ultra)"},
  };
  for (const Case& c : cases) EXPECT_EQ(p.error(game_doc(c.rest)), c.want) << c.rest;
  // The bare key goes in front of the document because TOML assigns a key after a table header to
  // that table, where it would no longer be the top-level quality.
  EXPECT_EQ(p.error("quality = 3\n" + game_doc()), path + ": [quality] must be a table");

  // A library error inside a preset names the preset's own line.
  std::string e = p.full_error(game_doc("[video]\nbloom = 1.0\n[quality.low]\nbloom = \"soft\"\n"));
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message comes from the TOML library and is checked just for the offending value.
  EXPECT_EQ(e.rfind("[quality.low]: ", 0), 0u) << e;
  EXPECT_NE(e.find("soft"), std::string::npos) << e;
}

namespace {

// Some keys are left out so that defaults show: the first vector has no table_ram_addr, and the
// first install slot has neither len nor resume. The second entry of each pair sets them. The
// tests depend on these values, so an edit here must be carried into their expectations.
const char* k_profile =
    "[program]\nname = \"Open BIOS\"\nid = \"ob\"\nrom = \"bios/scph1001.bin\"\nload_address = \"0xBFC00000\"\n"
    "text_size = \"0x80000\"\n[program.image]\nsha256 = \"abc\"\nredistributable = true\n"
    "[recompiler]\nseeds = \"bios_seeds.txt\"\n"
    "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC10000\"\n"
    "table_count = 191\n"
    "[[recompiler.bios_vectors]]\nram_addr = \"0xB0\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC10400\"\n"
    "table_count = 94\ntable_ram_addr = \"0x874\"\n"
    "[[recompiler.bios_aliases]]\nram_addr = \"0x500\"\ntarget_key = \"0xBFC04000\"\n"
    "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
    "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"0xBFC10000\"\nrom_hi = \"0xBFC20000\"\n"
    "ram_lo = \"0x500\"\nruntime_base = \"0\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
    "[[recompiler.install_slots]]\nram_addr = \"0x500\"\n"
    "[[recompiler.install_slots]]\nram_addr = \"0x600\"\nlen = \"0x20\"\nresume = \"none\"\n"
    "[recompiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\ndeliver_event_ret = \"0x1234\"\n";

// A scratch project whose profile is written to cfg/bios.toml, one folder below the root. Each
// call to error or load overwrites that same file, so one object can serve many documents.
struct BiosProject {
  ScratchDir dir;
  // The .git folder marks the scratch root as the project root. Without it the search would not
  // stop there, and the expected paths, which are built from dir.root(), would not match.
  BiosProject() { dir.mkdir(".git"); }
  // Returns an empty string when the profile loads, so a refusal case that is wrongly accepted
  // fails its comparison with the expected message.
  std::string error(const std::string& text) const {
    fs::path p = dir.write("cfg/bios.toml", text);
    std::string err;
    return try_load_bios_config(p, &err) ? std::string() : first_line(err);
  }
  BiosConfig load(const std::string& text) const { return load_bios_config(dir.write("cfg/bios.toml", text)); }
  std::string path() const { return (dir.root() / "cfg/bios.toml").string(); }
};

}  // namespace

TEST(BiosProfile, LoadsEveryTableInFileOrder) {
  BiosProject b;
  // The profile asks for bios/scph1001.bin, which does not exist. This file carries the same model
  // token under another name, so the loader has to search for it.
  b.dir.write("bios/PSX-SCPH1001.ROM", "x");
  BiosConfig c = b.load(k_profile);
  EXPECT_EQ(c.project_root, b.dir.root());
  EXPECT_EQ(c.name, "Open BIOS");
  EXPECT_EQ(c.id, "ob");
  EXPECT_EQ(c.rom_path, b.dir.root() / "bios/PSX-SCPH1001.ROM");  // found by its model token
  EXPECT_EQ(c.out_stem, "scph1001");                              // from the name as written
  EXPECT_EQ(c.load_address, 0xBFC00000u);
  // The profile has no entry key, so the entry point takes the load address.
  EXPECT_EQ(c.entry_pc, 0xBFC00000u);
  EXPECT_EQ(c.text_size, 0x80000u);
  EXPECT_EQ(c.image_sha256, "abc");
  EXPECT_TRUE(c.redistributable);
  // Relative paths are resolved against the project root and not against cfg, where the profile
  // lies.
  EXPECT_EQ(c.seeds_path, b.dir.root() / "bios_seeds.txt");
  // Neither an output folder nor strict is given in k_profile, so this value and the strict flag
  // below are defaults.
  EXPECT_EQ(c.out_dir, b.dir.root() / "generated");
  EXPECT_TRUE(c.strict);
  ASSERT_EQ(c.vectors.size(), 2u);
  EXPECT_EQ(c.vectors[0].ram_addr, 0xA0u);
  EXPECT_EQ(c.vectors[0].table_ram_addr, 0u);
  EXPECT_EQ(c.vectors[1].table_count, 94);
  EXPECT_EQ(c.vectors[1].table_ram_addr, 0x874u);
  ASSERT_EQ(c.aliases.size(), 1u);
  EXPECT_EQ(c.aliases[0].target_key, 0xBFC04000u);
  ASSERT_EQ(c.copies.size(), 1u);
  EXPECT_TRUE(c.copies[0].dispatch_ram);
  EXPECT_TRUE(c.copies[0].kernel_bless);
  EXPECT_EQ(c.copies[0].rom_hi, 0xBFC20000u);
  ASSERT_EQ(c.install_slots.size(), 2u);
  // A slot without len gets 16 bytes, and one without resume gets 0. The second slot shows the
  // given values: "0x20" is read as hex, and "none" is stored as 2.
  EXPECT_EQ(c.install_slots[0].len, 16u);
  EXPECT_EQ(c.install_slots[0].resume, 0);
  EXPECT_EQ(c.install_slots[1].len, 0x20u);
  EXPECT_EQ(c.install_slots[1].resume, 2);
  EXPECT_EQ(c.shell_entry_phys, 0x30000u);
  EXPECT_EQ(c.deliver_event_ret, 0x1234u);

  // [game] stands in for [program]; with both, [game] is ignored; rom wins
  // over exe; a minimal [recompiler] leaves every list empty.
  c = b.load("[game]\nname = \"G\"\nexe = \"x.exe\"\nrom = \"r.bin\"\nload_address = \"1000\"\ntext_size = \"10\"\n"
             "[recompiler]\nseeds = \"s\"\n");
  EXPECT_EQ(c.name, "G");
  EXPECT_EQ(c.out_stem, "r");
  EXPECT_TRUE(c.vectors.empty() && c.aliases.empty() && c.copies.empty() && c.install_slots.empty());
  EXPECT_EQ(c.shell_entry_phys, 0u);
  c = b.load("[game]\nname = \"G\"\n[program]\nname = \"P\"\nrom = \"r.bin\"\nload_address = \"0\"\n"
             "text_size = \"0\"\n[recompiler]\nseeds = \"s\"\n");
  EXPECT_EQ(c.name, "P");
}

TEST(BiosProfile, Refusals) {
  BiosProject b;
  const std::string path = b.path();
  // prog and rec together form a small profile that gets past the required-field checks, so each
  // row built on both fails for the one thing it adds.
  const std::string prog = "[program]\nname = \"B\"\nrom = \"b.bin\"\nload_address = \"0\"\ntext_size = \"0\"\n";
  const std::string rec = "[recompiler]\nseeds = \"s\"\n";
  // The index_reg row uses 4294967305, which is 2^32 + 9. Cut to 32 bits it would become 9, a
  // plausible register number, so the range has to be compared before narrowing.
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"runtime = 1\n" + prog + rec,
       path + ": a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options "
              "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
              "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
              "kernel-call HLE tier.)"},
      {"[other]\n", path + ": missing [program] (or [game]) block"},
      {"[game]\nname = \"B\"\n" + rec, path + ": [program] missing 'rom' or 'exe' field"},
      {prog, path + ": missing [recompiler] block"},
      {prog + "[recompiler]\n", path + ": [recompiler] missing 'seeds' field"},
      {prog + rec + "[recompiler.address_model]\nnormalize_mask = \"0xFFFFFFFF\"\n",
       path + ": address_model.normalize_mask must be 0x1FFFFFFF"},
      {prog + rec +
           "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\nram_lo = \"0\"\n"
           "runtime_base = \"0\"\ndispatch_key = \"RAM\"\n",
       path + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
      {prog + rec + "[[recompiler.install_slots]]\nram_addr = \"0x500\"\nresume = \"JALR\"\n",
       path + ": install_slots 0x00000500: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'JALR'"},
      {prog + rec + "[[recompiler.bios_aliases]]\nram_addr = \"g\"\ntarget_key = \"0\"\n",
       "config field 'bios_aliases.ram_addr': expected hex string, got 'g' (stoul)"},
      {prog + rec + "[[recompiler.bios_vectors]]\nram_addr = \"0\"\nindex_reg = 4294967305\ntable_rom_addr = \"0\"\n"
                    "table_count = 1\n",
       "bios_vectors.index_reg out of range (-2147483648..2147483647): 4294967305"},
  };
  for (const Case& c : cases) EXPECT_EQ(b.error(c.doc), c.want) << c.doc;
  std::string err;
  // A missing file is reported through err with a false return, like a bad document.
  EXPECT_FALSE(try_load_bios_config(b.dir.root() / "none.toml", &err));
  EXPECT_EQ(err, "config file not found: " + (b.dir.root() / "none.toml").string());
  EXPECT_NE(b.error(prog + rec + "[[recompiler.install_slots]]\nlen = \"4\"\n"), "");  // ram_addr required
}

// Compares two profiles field by field, leaving out config_path because a saved copy lies
// elsewhere; the caller checks that itself. A field added to BiosConfig has to be added here too,
// or the round trip will not notice its loss.
static void expect_same_profile(const BiosConfig& a, const BiosConfig& b) {
  EXPECT_EQ(a.project_root, b.project_root);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.rom_path, b.rom_path);
  EXPECT_EQ(a.load_address, b.load_address);
  EXPECT_EQ(a.entry_pc, b.entry_pc);
  EXPECT_EQ(a.text_size, b.text_size);
  EXPECT_EQ(a.image_sha256, b.image_sha256);
  EXPECT_EQ(a.redistributable, b.redistributable);
  EXPECT_EQ(a.seeds_path, b.seeds_path);
  EXPECT_EQ(a.out_dir, b.out_dir);
  EXPECT_EQ(a.strict, b.strict);
  // The stem cannot be worked out again from the saved rom path, which names PSX-SCPH1001.ROM
  // while the stem is scph1001, so it has to survive the save on its own.
  EXPECT_EQ(a.out_stem, b.out_stem);
  // ASSERT stops this helper before the loop can index past the shorter list. It returns only from
  // the helper, so the calling test carries on.
  ASSERT_EQ(a.vectors.size(), b.vectors.size());
  for (size_t i = 0; i < a.vectors.size(); i++) {
    EXPECT_EQ(a.vectors[i].ram_addr, b.vectors[i].ram_addr);
    EXPECT_EQ(a.vectors[i].index_reg, b.vectors[i].index_reg);
    EXPECT_EQ(a.vectors[i].table_rom_addr, b.vectors[i].table_rom_addr);
    EXPECT_EQ(a.vectors[i].table_count, b.vectors[i].table_count);
    EXPECT_EQ(a.vectors[i].table_ram_addr, b.vectors[i].table_ram_addr);
  }
  ASSERT_EQ(a.aliases.size(), b.aliases.size());
  for (size_t i = 0; i < a.aliases.size(); i++) {
    EXPECT_EQ(a.aliases[i].ram_addr, b.aliases[i].ram_addr);
    EXPECT_EQ(a.aliases[i].target_key, b.aliases[i].target_key);
  }
  ASSERT_EQ(a.copies.size(), b.copies.size());
  for (size_t i = 0; i < a.copies.size(); i++) {
    EXPECT_EQ(a.copies[i].name, b.copies[i].name);
    EXPECT_EQ(a.copies[i].rom_lo, b.copies[i].rom_lo);
    EXPECT_EQ(a.copies[i].rom_hi, b.copies[i].rom_hi);
    EXPECT_EQ(a.copies[i].ram_lo, b.copies[i].ram_lo);
    EXPECT_EQ(a.copies[i].runtime_base, b.copies[i].runtime_base);
    EXPECT_EQ(a.copies[i].dispatch_ram, b.copies[i].dispatch_ram);
    EXPECT_EQ(a.copies[i].kernel_bless, b.copies[i].kernel_bless);
  }
  ASSERT_EQ(a.install_slots.size(), b.install_slots.size());
  for (size_t i = 0; i < a.install_slots.size(); i++) {
    EXPECT_EQ(a.install_slots[i].ram_addr, b.install_slots[i].ram_addr);
    EXPECT_EQ(a.install_slots[i].len, b.install_slots[i].len);
    EXPECT_EQ(a.install_slots[i].resume, b.install_slots[i].resume);
  }
  EXPECT_EQ(a.shell_entry_phys, b.shell_entry_phys);
  EXPECT_EQ(a.deliver_event_ret, b.deliver_event_ret);
}

TEST(BiosProfile, WriteAndReadBackGiveTheSameRecord) {
  BiosProject b;
  b.dir.write("bios/PSX-SCPH1001.ROM", "x");
  BiosConfig orig = b.load(k_profile);
  // A quote, a tab, a backslash and a line feed each need escaping in a TOML basic string, so a
  // writer that missed one would give a broken or different name.
  orig.name = "Odd \"name\"\twith\\escapes\n";
  orig.out_dir = "/elsewhere/out";  // outside the project: stays absolute
  orig.strict = false;
  // Both flags are false here and true in k_profile's copy, so each value makes the round trip.
  // The slot added next has resume 1, which joins the 0 and 2 already loaded.
  orig.copies.push_back({"rom side", 1, 2, 3, 4, false, false});
  orig.install_slots.push_back({0x700, 8, 1});

  const fs::path copy = b.dir.root() / "other" / "copy.toml";
  // The target folder is new, so it is made before the save.
  fs::create_directories(copy.parent_path());
  std::string err;
  ASSERT_EQ(save_bios_config(orig, copy, &err), 0) << err;
  std::string text = bios_config_to_toml(orig, b.dir.root());
  // The resolved file name is written, relative to the project root, and not the name the first
  // profile asked for.
  EXPECT_NE(text.find("rom = \"bios/PSX-SCPH1001.ROM\""), std::string::npos) << text;
  BiosConfig back = load_bios_config(copy);
  EXPECT_EQ(back.config_path, copy);
  expect_same_profile(orig, back);

  // Saving over a valid profile replaces it.
  orig.id = "second";
  ASSERT_EQ(save_bios_config(orig, copy, &err), 0) << err;
  EXPECT_EQ(load_bios_config(copy).id, "second");
}

TEST(BiosProfile, DamagedOrUnwritableTargetKeepsTheOldFile) {
  BiosProject b;
  BiosConfig cfg = b.load(k_profile);
  // The name string is never closed, so this is not valid TOML and cannot be loaded as a profile.
  const std::string damaged = "[program]\nname = \"half edited\nrom = \n";
  fs::path target = b.dir.write("cfg/mine.toml", damaged);
  std::string err;
  // -1 means the save declined to replace a target it could not read as a profile. The byte
  // comparison below proves that the half-edited text was left alone.
  EXPECT_EQ(save_bios_config(cfg, target, &err), -1);
  EXPECT_EQ(err.rfind(target.string() + ": not overwritten: ", 0), 0u) << err;
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);

  // A failed replacement leaves the previous profile loadable.
  fs::path good = b.dir.root() / "cfg" / "good.toml";
  // This first save must succeed before the fault is set, since it creates the profile that the
  // failed one has to preserve.
  ASSERT_EQ(save_bios_config(cfg, good, &err), 0) << err;
  cfg.id = "changed";
  plat_file_inject_fault(PLAT_FAULT_RENAME);
  // -2 marks a failed write, as opposed to the -1 for a declined target.
  EXPECT_EQ(save_bios_config(cfg, good, &err), -2);
  EXPECT_EQ(err.rfind("cannot write ", 0), 0u) << err;
  // The id is still "ob" from the first save, not the "changed" held in memory, so the old file
  // remained whole.
  EXPECT_EQ(load_bios_config(good).id, "ob");
}
