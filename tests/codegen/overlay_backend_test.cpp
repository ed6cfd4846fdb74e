// The compiler backend choice and the cache path helpers: canonical final
// paths (links resolved), byte-for-byte comparison of canonical paths, the
// folder-name test that ignores case, and the cache-root test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "codegen/overlay_backend.h"
#include "codegen/overlay_loader.h"
#include "tests/scratch_dir.h"

namespace {

// Each row gives a wish, an override from the environment and whether a gcc toolchain exists, and
// expects a kind, the same kind as the active one, and an exact message. A known override replaces
// the wish: gcc overridden by tcc gives 3 although a toolchain is present. An unknown or empty
// override leaves the wish standing, and an unknown, empty or null wish counts as auto.
TEST(OverlayBackend, TheWishTheOverrideAndTheToolchainDecide) {
  struct {
    const char* want;
    const char* env;  // null: unset
    // Matters to the auto rows only: 1 gives gcc (kind 1), 0 gives tcc (kind 3). A gcc wish stays
    // gcc at 0, and auto-no-gcc gives tcc even at 1.
    int gcc_toolchain;
    int kind;
    const char* msg;
  } cases[] = {
      {"gcc", nullptr, 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
      {"gcc", "tcc", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
      {"gcc", "clang", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
      {"gcc", "", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
      {"tcc", "auto", 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
      {"auto", nullptr, 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
      {nullptr, nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
      {"", nullptr, 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
      {"auto-no-gcc", nullptr, 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
      {"GCC", nullptr, 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want ? c.want : "(null)") + " / " + (c.env ? c.env : "(unset)"));
    // The variable belongs to the whole process, so a row without an override has to remove what
    // the row before it set.
    if (c.env)
      setenv("PSX_OVERLAY_BACKEND", c.env, 1);
    else
      unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_EQ(overlay_backend_resolve(c.want, c.gcc_toolchain), c.kind);
    // The active kind and the message are what the resolve call above left behind, so they are
    // read after it.
    EXPECT_EQ(overlay_backend_active(), c.kind);
    EXPECT_EQ(std::string(overlay_backend_last_msg()), c.msg);
  }
  unsetenv("PSX_OVERLAY_BACKEND");
  EXPECT_STREQ(overlay_backend_name(1), "gcc");
  EXPECT_STREQ(overlay_backend_name(3), "tcc");
  // Kind 4 has a name of its own although resolving "auto-no-gcc" answers 3. Numbers without a
  // name, such as 0 and 2, read as auto.
  EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
  EXPECT_STREQ(overlay_backend_name(0), "auto");
  EXPECT_STREQ(overlay_backend_name(2), "auto");
}

TEST(OverlayBackend, CanonicalPathsResolveLinksAndCompareByteForByte) {
  ScratchDir scratch;
  // The scratch folder may itself lie behind a link. Without resolving it first, the expected path
  // would differ from the canonical answer.
  const fs::path dir = fs::canonical(scratch.root());
  fs::create_directories(dir / "cache" / "gcc");
  std::ofstream(dir / "cache" / "gcc" / "a.so") << "x";
  fs::create_directory_symlink(dir / "cache", dir / "link");
  const std::string real = (dir / "cache" / "gcc" / "a.so").string();
  char out[1024];
  struct {
    std::string path;
    int ok;
  } cases[] = {
      {real, 1},
      {(dir / "cache" / "." / "gcc" / ".." / "gcc" / "a.so").string(), 1},
      {dir.string() + "//cache///gcc/a.so", 1},
      {(dir / "link" / "gcc" / "a.so").string(), 1},
      {(dir / "cache" / "GCC" / "a.so").string(), 0},  // another name on this file system
      {(dir / "cache" / "gcc" / "missing.so").string(), 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Fatal on a mismatch, since the comparison below would otherwise read a buffer this row did
    // not fill.
    ASSERT_EQ(overlay_path_canonicalize(c.path.c_str(), out, sizeof out), c.ok);
    if (c.ok) EXPECT_EQ(std::string(out), real);
  }
  EXPECT_EQ(overlay_path_canonicalize(nullptr, out, sizeof out), 0);
  // The size counts the terminator: a path of N characters is refused with N bytes and accepted
  // with N + 1.
  EXPECT_EQ(overlay_path_canonicalize(real.c_str(), out, real.size()), 0) << "no room for the terminator";
  EXPECT_EQ(overlay_path_canonicalize(real.c_str(), out, real.size() + 1), 1);

  // The file is opened through the link, yet the descriptor must lead back to the path with the
  // link resolved.
  const int fd = open((dir / "link" / "gcc" / "a.so").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(overlay_path_canonicalize_handle(fd, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), real);
  EXPECT_EQ(overlay_path_canonicalize_handle(fd, out, 1), 0);
  EXPECT_EQ(overlay_path_canonicalize_handle(fd, nullptr, sizeof out), 0);
  close(fd);
  EXPECT_EQ(overlay_path_canonicalize_handle(-1, out, sizeof out), 0);

  // Two files that differ only in case are two files here.
  EXPECT_EQ(cache_path_equal("/c/GCC/a.so", "/c/gcc/a.so"), 0);
  // A backslash is an ordinary character in this comparison, whereas the folder-name test below
  // splits at it.
  EXPECT_EQ(cache_path_equal("/c/gcc\\a.so", "/c/gcc/a.so"), 0);
  EXPECT_EQ(cache_path_equal("/c/gcc/a.so", "/c/gcc/a.so"), 1);
}

// The name must equal a whole path component, so neither gccx nor xgcc matches gcc. Both kinds of
// slash separate components, repeated ones do no harm, and an empty name matches nothing.
TEST(OverlayBackend, FolderNamesIgnoreCase) {
  struct {
    const char* path;
    const char* name;
    int want;
  } cases[] = {
      {"/cache/ZR/GCC/linux-x64/cg/x.so", "gcc", 1}, {"/cache/ZR/tcc/linux-x64", "TCC", 1},
      {"a\\seg-KUSEG\\b.so", "seg-kuseg", 1},        {"//gcc//", "gcc", 1},
      {"/cache/gccx/a.so", "gcc", 0},                {"/cache/xgcc/a.so", "gcc", 0},
      {"", "gcc", 0},                                {"/gcc", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(path_component_eq(c.path, c.name), c.want) << c.path << " " << c.name;
}

// Separators at the end of the root are dropped before the comparison, so "//" stands for the file
// system's root and holds an absolute path but no relative one. The root is not inside itself,
// overlays2 is not inside overlays, and an empty root holds nothing.
TEST(OverlayBackend, APathIsInsideTheRootOnlyBelowASeparator) {
  struct {
    const char* path;
    const char* root;
    int want;
  } cases[] = {
      {"/c/overlays/ZR/gcc/a.so", "/c/overlays", 1}, {"/c/overlays/ZR/gcc/a.so", "/c/overlays///", 1},
      {"/c/overlays2/a.so", "/c/overlays", 0},       {"/c/overlays", "/c/overlays", 0},
      {"/c/OVERLAYS/a.so", "/c/overlays", 0},        {"/anything", "//", 1},
      {"relative/a.so", "/", 0},                     {"/c/a.so", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_path_under(c.path, c.root), c.want) << c.path << " in " << c.root;
}

TEST(OverlayBackend, TheLoadersRootIsCanonicalThroughALink) {
  ScratchDir scratch;
  const fs::path dir = fs::canonical(scratch.root());
  fs::create_directories(dir / "real" / "ZR");
  fs::create_directory_symlink(dir / "real", dir / "root");
  // Reset comes before each initialisation so that no root from an earlier one is left to answer.
  overlay_loader_reset();
  overlay_loader_init((dir / "root").c_str(), "ZR", 0);
  ASSERT_NE(overlay_loader_canonical_root(), nullptr);
  EXPECT_EQ(std::string(overlay_loader_canonical_root()), (dir / "real").string());
  EXPECT_EQ(cache_path_has_root((dir / "real" / "ZR" / "a.so").c_str()), 1);
  EXPECT_EQ(cache_path_has_root((dir / "root" / "ZR" / "a.so").c_str()), 0) << "callers canonicalise first";
  EXPECT_EQ(cache_path_has_root((dir / "realx" / "a.so").c_str()), 0);
  overlay_loader_reset();
  // A plain file stands where a parent folder is needed, so the root below it cannot be made. The
  // canonical root is then null and no path counts as lying under it.
  std::ofstream(dir / "file") << "x";  // a root that cannot exist
  overlay_loader_init((dir / "file" / "root").c_str(), "ZR", 0);
  EXPECT_EQ(overlay_loader_canonical_root(), nullptr);
  EXPECT_EQ(cache_path_has_root((dir / "file" / "root" / "a.so").c_str()), 0);
  overlay_loader_reset();
}

// Each call must answer zero or null even for "/", which exists, and closing a null handle must
// simply return.
TEST(OverlayBackend, TheOtherPlatformsEntryPointsAnswerNothing) {
  char buf[8] = "x";
  EXPECT_EQ(psx_overlay_posix_scan_cache_dir("/"), 0);
  EXPECT_EQ(psx_overlay_posix_find_other_cache_tag("/", buf, sizeof buf), 0);
  EXPECT_EQ(psx_overlay_posix_library_open("/"), nullptr);
  EXPECT_EQ(psx_overlay_posix_library_symbol(nullptr, "x"), nullptr);
  EXPECT_EQ(psx_overlay_posix_library_entry(nullptr, 0), nullptr);
  psx_overlay_posix_library_close(nullptr);
}

}  // namespace
