// Project root search, output stems, relative paths and BIOS image search.
#include "config_test_util.h"

using namespace KelvaneV4;

TEST(ProjectRoot, MarkerInAnAncestor) {
  ScratchDir d;
  d.mkdir("proj/.git");
  fs::path file = d.write("proj/cfg/game.toml", "");
  EXPECT_EQ(find_project_root(file), d.root() / "proj");
}

TEST(ProjectRoot, LicenceMarkerOnlyInTheStartingFolder) {
  ScratchDir d;
  d.mkdir("proj/.git");
  d.write("proj/cfg/licenses/kelvane-LICENSE", "");
  fs::path file = d.write("proj/cfg/game.toml", "");
  EXPECT_EQ(find_project_root(file), d.root() / "proj" / "cfg");

  // A licence marker in the parent is not looked for: the .git above wins.
  ScratchDir e;
  e.mkdir(".git");
  e.write("top/licenses/kelvane-LICENSE", "");
  fs::path inner = e.write("top/cfg/game.toml", "");
  EXPECT_EQ(find_project_root(inner), e.root());
}

TEST(ProjectRoot, SearchDepthIsEightFolders) {
  ScratchDir d;
  const fs::path deep = "a/b/c/d/e/f/g/h";
  fs::path file = d.write(deep / "game.toml", "");
  // Marker in the seventh ancestor of h (h -> g f e d c b a): found.
  d.write("a/CMakeLists.txt", "");
  EXPECT_EQ(find_project_root(file), d.root() / "a");
  fs::remove(d.root() / "a/CMakeLists.txt");
  // Marker in the eighth ancestor (the scratch root): beyond the search, so
  // the file's folder comes back.
  d.write(".gitignore", "");
  EXPECT_EQ(find_project_root(file), d.root() / deep);
}

TEST(ProjectRoot, RelativeFileWithNoMarkerIsTheWorkingFolder) {
  ScratchDir d;
  const fs::path deep = "1/2/3/4/5/6/7/8/9";
  d.mkdir(deep);
  fs::path old = fs::current_path();
  fs::current_path(d.root() / deep);
  fs::path got = find_project_root("game.toml");
  fs::current_path(old);
  EXPECT_EQ(got, d.root() / deep);
}

TEST(OutStem, DropsBinOrExeInAnyCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"GAME.EXE", "GAME"}, {"game.bin", "game"}, {"GAME.Bin", "GAME"}, {"game.bin.bak", "game.bin.bak"},
               {".bin", ""},         {"bin", "bin"},       {"SLUS_099.99", "SLUS_099.99"}, {"a.iso", "a.iso"}};
  for (const Case& c : cases) EXPECT_EQ(derive_out_stem(c.in), c.out) << c.in;
}

TEST(RelativeToFolder, InsideBecomesRelativeOutsideStays) {
  ScratchDir d;
  fs::path app = d.mkdir("app");
  EXPECT_EQ(relative_to_folder(app / "discs" / "zephrun.cue", app), fs::path("discs/zephrun.cue"));
  EXPECT_EQ(relative_to_folder(app, app), fs::path("."));
  fs::path outside = d.root() / "other" / "zephrun.cue";
  EXPECT_EQ(relative_to_folder(outside, app), outside);
  EXPECT_EQ(relative_to_folder("discs/x.cue", app), fs::path("discs/x.cue"));
  EXPECT_EQ(relative_to_folder("", app), fs::path(""));
  EXPECT_EQ(relative_to_folder(outside, ""), outside);
  // A sibling whose name starts with the folder's name is outside it.
  fs::path sibling = d.root() / "app2" / "x.cue";
  EXPECT_EQ(relative_to_folder(sibling, app), sibling);
}

TEST(HostResolve, AbsoluteStaysRelativeJoins) {
  EXPECT_EQ(host_resolve("/proj", "/abs/x.bin"), fs::path("/abs/x.bin"));
  EXPECT_EQ(host_resolve("/proj", "bin/x.bin"), fs::path("/proj/bin/x.bin"));
  EXPECT_EQ(host_resolve("/proj", "\\\\server\\share"), fs::path("\\\\server\\share"));
  EXPECT_TRUE(host_resolve("rel", "x").is_absolute());
}

TEST(BiosImageSearch, ModelTokenBesideAndInBiosFolder) {
  EXPECT_EQ(bios_model_token("bios/scph1001.bin"), "SCPH1001");
  EXPECT_EQ(bios_model_token("PSX-SCPH1001.ROM"), "SCPH1001");
  EXPECT_EQ(bios_model_token("dir/"), "");
  EXPECT_EQ(bios_model_token(""), "");

  ScratchDir d;
  d.write("roms/bios/PSX-SCPH1001.ROM", "x");
  d.write("roms/bios/scph1001.txt", "x");
  d.mkdir("roms/bios/sub-SCPH7502.bin");  // a folder never matches
  EXPECT_EQ(resolve_bios_rom(d.root() / "roms" / "scph1001.bin"), d.root() / "roms/bios/PSX-SCPH1001.ROM");
  // Existing files come back unchanged; nothing found gives the path back.
  fs::path real = d.write("roms/real.bin", "x");
  EXPECT_EQ(resolve_bios_rom(real), real);
  EXPECT_EQ(resolve_bios_rom(d.root() / "roms" / "scph7502.bin"), d.root() / "roms" / "scph7502.bin");
  EXPECT_EQ(resolve_bios_rom(""), fs::path());
  EXPECT_EQ(bios_search_folder("", d.root() / "roms/bios"), fs::path());
  EXPECT_EQ(bios_search_folder("SCPH1001", d.root() / "missing"), fs::path());
}
