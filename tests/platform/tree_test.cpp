// Whole-folder removal and copies never go through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/plat_tree.h"
#include "tests/scratch_dir.h"

// Each test builds a small tree in its own scratch folder, calls plat_tree_remove or
// plat_tree_copy on it, then checks both the return code and what is left on disk.
TEST(PlatTree, RemoveTakesLinksNotWhatTheyName) {
  ScratchDir d;
  fs::path keep = d.write("keep/precious.txt", "x").parent_path();
  d.write("doomed/sub/file", "y");
  fs::create_directory_symlink(keep, d.root() / "doomed/sub/link");
  // Here the link is the very path to be removed, while the one above is met during the walk.
  fs::create_directory_symlink(keep, d.root() / "latest");
  char err[512];
  ASSERT_EQ(plat_tree_remove((d.root() / "latest").c_str(), err, sizeof err), 0) << err;
  ASSERT_EQ(plat_tree_remove((d.root() / "doomed").c_str(), err, sizeof err), 0) << err;
  EXPECT_FALSE(fs::exists(d.root() / "doomed"));
  // A plain exists follows the link, so symlink_status is needed to see the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.root() / "latest")));
  EXPECT_TRUE(fs::exists(keep / "precious.txt"));
  // Removing a missing path counts as success.
  EXPECT_EQ(plat_tree_remove((d.root() / "missing").c_str(), err, sizeof err), 0);
}

TEST(PlatTree, CopyKeepsLinksAsLinksAndModes) {
  ScratchDir d;
  fs::path f = d.write("src/bin/tool", "#!/bin/sh\n");
  chmod(f.c_str(), 0755);
  fs::create_symlink("tool", d.root() / "src/bin/alias");
  char err[512];
  // Neither a nor a/b exists yet, so the copy has to create the parents too.
  ASSERT_EQ(plat_tree_copy((d.root() / "src").c_str(), (d.root() / "a/b/dst").c_str(), err, sizeof err), 0) << err;
  EXPECT_TRUE(fs::is_symlink(d.root() / "a/b/dst/bin/alias"));
  EXPECT_EQ(fs::read_symlink(d.root() / "a/b/dst/bin/alias"), "tool");
  EXPECT_TRUE(plat_path_is_executable((d.root() / "a/b/dst/bin/tool").c_str()));
  EXPECT_EQ(plat_tree_copy((d.root() / "nope").c_str(), (d.root() / "x").c_str(), err, sizeof err) < 0, true);
}
