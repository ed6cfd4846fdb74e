/*
 * Tests the file and folder helpers against real files in a temporary folder made for the test,
 * mostly by comparing return codes, message text, file content and the names left in the folder.
 * Replacement tests first write known content, then run the call, often with a fault armed for one
 * step, and look for three things: which content is visible, whether a temporary file stayed
 * behind, and what the message says. An armed fault is state shared by later calls, so a test must
 * use it up or disarm it before going on. The umask is shared by the whole process too, and the
 * tests that change it put it back.
 */
#include "platform/plat_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plat_dir.h"

namespace {
// A fresh folder per test, removed with its files afterwards.
class TempDir : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
  // not a string literal. dir is set only after the folder exists; path() and names() rely on it.
  void SetUp() override {
    char tmpl[] = "/tmp/kv-plat-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // unlink does not remove folders, and rmdir needs an empty one. A test that makes subfolders
  // must therefore remove them itself, or the temporary folder stays behind.
  void TearDown() override {
    for (const std::string& n : names()) unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }
  // Lists the direct entries without the two dot names. The order is whatever readdir gives, so
  // callers compare with a one-element list, count, or take the size. A folder that cannot be
  // opened gives an empty list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
    return out;
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  // A missing file also reads as an empty string, so comparing with "" does not prove that the
  // file exists; names() has to show that.
  static std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The stream is a temporary object, so it is flushed and closed at the end of the statement and
  // the next line already sees the content.
  static void put(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  std::string dir;
};
using PlatFileReplace = TempDir;
using PlatFileRead = TempDir;
using PlatFileInfoOf = TempDir;
using PlatDirReading = TempDir;
}  // namespace

TEST_F(PlatFileReplace, WritesNewAndReplacesExistingKeepingPermissions) {
  std::string p = path("card1.mcd");
  char err[512] = "";
  std::string big(300000, '\0');
  // 7 and 256 share no factor, so the pattern runs through all 256 byte values, zero included: i =
  // 37 gives 259, stored as 3. Text handling or a stop at a zero byte would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  ASSERT_EQ(plat_file_replace_atomic(p.c_str(), big.data(), big.size(), err, sizeof err), 0) << err;
  EXPECT_EQ(slurp(p), big);

  // chmod is not cut by the umask, so the file has exactly 0640 before the second replacement. The
  // new file takes over the name, so the mode has to be carried across to it.
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  ASSERT_EQ(plat_file_replace_atomic(p.c_str(), "v2", 2, err, sizeof err), 0) << err;
  EXPECT_EQ(slurp(p), "v2");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Zero bytes are valid content: the file becomes empty but stays, which the list of names below
  // confirms.
  ASSERT_EQ(plat_file_replace_atomic(p.c_str(), "", 0, err, sizeof err), 0) << err;
  EXPECT_EQ(slurp(p), "");
  EXPECT_EQ(names(), std::vector<std::string>{"card1.mcd"});
}

// The piecewise replacement: small pieces, and pieces larger than its
// buffer, land in order; an abort or a failing step keeps the old file and
// leaves no temporary one, and a write fault sticks for the later writes.
TEST_F(PlatFileReplace, PieceByPieceWritesTheSameBytesOrNothing) {
  std::string p = path("profile.csv");
  std::string want;
  char err[512] = "";
  PlatAtomicFile* f = plat_atomic_file_open(p.c_str(), err, sizeof err);
  ASSERT_NE(f, nullptr) << err;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = std::to_string(i) + ",row\n";
    ASSERT_EQ(plat_atomic_file_write(f, piece.data(), piece.size()), 0);
    want += piece;
    if (i == 2500) {
      // The large piece arrives after 2501 short ones. Whatever is still buffered from those must
      // go out first, or the bytes would land out of order. The small pieces make 43890 bytes, so
      // the whole file is 243890.
      const std::string large(200000, 'x');
      ASSERT_EQ(plat_atomic_file_write(f, large.data(), large.size()), 0);
      want += large;
    }
  }
  // Commit ends the handle whether it succeeds or fails: f is reused afterwards without an abort,
  // here and in the fault loop below.
  ASSERT_EQ(plat_atomic_file_commit(f, err, sizeof err), 0) << err;
  EXPECT_EQ(slurp(p), want);

  put(p, "old content");
  f = plat_atomic_file_open(p.c_str(), err, sizeof err);
  ASSERT_NE(f, nullptr) << err;
  plat_atomic_file_write(f, "new", 3);
  plat_atomic_file_abort(f);
  EXPECT_EQ(slurp(p), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"profile.csv"});

  // These faults are armed after the open, so they strike in the write or the commit. A create
  // fault would already strike in the open and is tested after the loop; a folder flush fails only
  // once the new content is in place, so "old content" would not hold for it.
  for (PlatFileFault step : {PLAT_FAULT_WRITE, PLAT_FAULT_FSYNC, PLAT_FAULT_RENAME}) {
    SCOPED_TRACE(int(step));
    f = plat_atomic_file_open(p.c_str(), err, sizeof err);
    ASSERT_NE(f, nullptr) << err;
    plat_file_inject_fault(step);
    const std::string large(100000, 'y');
    const int rc = plat_atomic_file_write(f, large.data(), large.size());
    if (step == PLAT_FAULT_WRITE) {
      EXPECT_LT(rc, 0);
      // The injected fault fires once and is already spent, so this one-byte write fails because
      // the handle remembers the earlier failure. Otherwise a commit could install a file with a
      // gap.
      EXPECT_LT(plat_atomic_file_write(f, "z", 1), 0) << "the first failure sticks";
    }
    // Commit must fail in all three rounds, also when the writes went well, and must remove its
    // temporary file itself, as no abort follows.
    EXPECT_LT(plat_atomic_file_commit(f, err, sizeof err), 0);
    EXPECT_NE(std::string(err).find("cannot write " + p), std::string::npos) << err;
    EXPECT_EQ(slurp(p), "old content");
    EXPECT_EQ(names(), std::vector<std::string>{"profile.csv"});
  }
  // With no handle returned there is nothing to abort, so the open itself must leave the folder as
  // it was.
  plat_file_inject_fault(PLAT_FAULT_CREATE);
  EXPECT_EQ(plat_atomic_file_open(p.c_str(), err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("create temporary file"), std::string::npos) << err;
  EXPECT_EQ(names(), std::vector<std::string>{"profile.csv"});
}

TEST_F(PlatFileReplace, NewFileFollowsTheUmask) {
  // A new file has no earlier mode to keep, so it gets 0666 without the umask bits: 0666 & ~027 =
  // 0640. The old umask returns before the first assertion, because a failed ASSERT leaves the
  // test at once.
  mode_t old = umask(027);
  char err[256] = "";
  int rc = plat_file_replace_atomic(path("fresh").c_str(), "x", 1, err, sizeof err);
  umask(old);
  ASSERT_EQ(rc, 0) << err;
  struct stat st;
  ASSERT_EQ(stat(path("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PlatFileReplace, EachFailingStepKeepsOldContentAndLeavesNoTemporaryFile) {
  struct Case {
    PlatFileFault step;
    const char* what;   // step named in the message
    bool new_in_place;  // only the folder flush comes after the rename
  } cases[] = {
      {PLAT_FAULT_CREATE, "create temporary file", false},
      {PLAT_FAULT_WRITE, "write", false},
      {PLAT_FAULT_FSYNC, "flush", false},
      {PLAT_FAULT_RENAME, "rename", false},
      {PLAT_FAULT_DIRSYNC, "flush folder", true},
  };
  for (const Case& c : cases) {
    // Each round starts again from the old content, since the end of the previous round left
    // "after" in the file.
    std::string p = path("settings.toml");
    put(p, "old content");
    plat_file_inject_fault(c.step);
    char err[512] = "";
    int rc = plat_file_replace_atomic(p.c_str(), "new content", 11, err, sizeof err);
    EXPECT_LT(rc, 0) << c.what;
    std::string msg = err;
    EXPECT_NE(msg.find("cannot write " + p + ": " + c.what + ": "), std::string::npos) << msg;
    // A failed folder flush returns an error although the rename has already happened. A caller
    // must not read a negative result as proof that the old content is still there.
    EXPECT_EQ(slurp(p), c.new_in_place ? "new content" : "old content") << c.what;
    EXPECT_EQ(names(), std::vector<std::string>{"settings.toml"}) << c.what;
    // The fault is one shot: the next write goes through.
    ASSERT_EQ(plat_file_replace_atomic(p.c_str(), "after", 5, err, sizeof err), 0) << err;
    EXPECT_EQ(slurp(p), "after");
  }
}

TEST_F(PlatFileReplace, RealFailuresAreReported) {
  char err[512] = "";
  // Folder missing.
  EXPECT_LT(plat_file_replace_atomic(path("no/such/dir/file").c_str(), "x", 1, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("create temporary file"), std::string::npos) << err;
  // Target is a folder: rename fails, nothing is left behind.
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  // The temporary file is created beside the target, which works here; the failure comes only when
  // a file is to be renamed over a folder. The list of names then shows that the temporary file
  // was removed.
  EXPECT_LT(plat_file_replace_atomic(path("sub").c_str(), "x", 1, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("rename"), std::string::npos) << err;
  EXPECT_EQ(names(), std::vector<std::string>{"sub"});
  rmdir(path("sub").c_str());
}

TEST_F(PlatFileReplace, SymbolicLinkStaysALink) {
  std::string real = path("real.mcd");
  std::string link = path("link.mcd");
  put(real, "old");
  // The link text is relative, so it counts from the link's own folder, not from the working
  // directory. The replacement has to resolve it that way to reach real.mcd.
  ASSERT_EQ(symlink("real.mcd", link.c_str()), 0);
  char err[256] = "";
  ASSERT_EQ(plat_file_replace_atomic(link.c_str(), "new", 3, err, sizeof err), 0) << err;
  struct stat st;
  // lstat looks at the link itself. stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(real), "new");
}

TEST_F(PlatFileRead, ReadsWholeFilesAndRefusesTheRest) {
  std::string p = path("data.bin");
  std::string content(100000, 'k');
  put(p, content);
  void* data = nullptr;
  size_t len = 0;
  char err[512] = "";
  // A limit of 0 means no limit, as 100000 bytes come back with it.
  ASSERT_EQ(plat_file_read_all(p.c_str(), &data, &len, 0, err, sizeof err), 0) << err;
  EXPECT_EQ(std::string(static_cast<char*>(data), len), content);
  plat_file_free(data);
  // A limit equal to the size is fine.
  ASSERT_EQ(plat_file_read_all(p.c_str(), &data, &len, content.size(), err, sizeof err), 0) << err;
  EXPECT_EQ(len, content.size());
  plat_file_free(data);
  put(path("empty"), "");
  // An empty file is a success with length 0, not an error, and its result is released like the
  // others.
  ASSERT_EQ(plat_file_read_all(path("empty").c_str(), &data, &len, 0, err, sizeof err), 0) << err;
  EXPECT_EQ(len, 0u);
  plat_file_free(data);

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    size_t limit;
    int code;
    const char* what;
  } cases[] = {
      {path("missing"), 0, -ENOENT, "open"},
      {dir, 0, -EISDIR, "not a regular file"},
      {path("fifo"), 0, -EINVAL, "not a regular file"},  // must not hang on open
      {p, content.size() - 1, -EFBIG, "file too large"},
  };
  for (const Case& c : cases) {
    // Both outputs start with values that no failure should leave, so the checks below prove that
    // a failed read clears them and a caller cannot use or free a stale pointer.
    data = reinterpret_cast<void*>(1);
    len = 7;
    EXPECT_EQ(plat_file_read_all(c.path.c_str(), &data, &len, c.limit, err, sizeof err), c.code) << c.path;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_NE(std::string(err).find("cannot read " + c.path + ": " + c.what), std::string::npos) << err;
  }
}

TEST(PlatFileReadProc, ReadsFilesThatReportNoSize) {
  // /proc files say 0 bytes; the content is still there.
  void* data = nullptr;
  size_t len = 0;
  char err[256] = "";
  // The reported size cannot be used to decide how much to read; the reader has to go on until the
  // end of the data, here up to 1048576 bytes.
  ASSERT_EQ(plat_file_read_all("/proc/self/status", &data, &len, 1 << 20, err, sizeof err), 0) << err;
  std::string s(static_cast<char*>(data), len);
  plat_file_free(data);
  EXPECT_NE(s.find("Name:"), std::string::npos);
}

TEST_F(PlatFileRead, OpensOnlyRegularFilesAndNeverBlocks) {
  put(path("file.bin"), "bytes");
  // The FIFO has no writer, so an ordinary blocking open for reading would wait for ever and hang
  // the test.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(path("file.bin").c_str(), path("link").c_str()), 0);
  char err[512] = "";
  for (const char* name : {"file.bin", "link"}) {
    std::FILE* f = plat_file_open_regular(path(name).c_str(), err, sizeof err);
    ASSERT_NE(f, nullptr) << name << ": " << err;
    char buf[8] = {};
    // The file has 5 bytes and the read asks for 8, so a short count is expected. The zeroed
    // buffer supplies the terminator that the string comparison needs.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
    EXPECT_STREQ(buf, "bytes");
    std::fclose(f);
  }
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {path("fifo"), "is a FIFO (named pipe), not a regular file"},
      {dir, "is a folder, not a file"},
      {"/dev/null", "is a device, not a regular file"},
      {path("missing"), "No such file or directory"},
      {"", "no file named"},
  };
  for (const Case& c : cases) {
    // The message is cleared each time so that text from the previous case cannot satisfy the
    // search.
    err[0] = 0;
    EXPECT_EQ(plat_file_open_regular(c.path.c_str(), err, sizeof err), nullptr) << c.path;
    EXPECT_NE(std::string(err).find(c.says), std::string::npos) << err;
    if (!c.path.empty()) {
      // rfind with position 0 can match only at the start, so this demands that the message begins
      // with the path. The empty path is left out, having no name to give.
      EXPECT_EQ(std::string(err).rfind(c.path + ": ", 0), 0u) << "names the path: " << err;
    }
  }
}

TEST_F(PlatFileReplace, ReadOnlyFilesAreNotReplaceable) {
  char err[512] = "";
  // A file that does not exist yet counts as replaceable, since a first save has to pass this
  // check too.
  EXPECT_EQ(plat_file_check_replaceable(path("new.mcd").c_str(), err, sizeof err), 0) << err;
  put(path("card.mcd"), "card");
  EXPECT_EQ(plat_file_check_replaceable(path("card.mcd").c_str(), err, sizeof err), 0) << err;
  // No write permission for anyone: refused even for root.
  ASSERT_EQ(chmod(path("card.mcd").c_str(), 0444), 0);
  EXPECT_EQ(plat_file_check_replaceable(path("card.mcd").c_str(), err, sizeof err), -1);
  EXPECT_EQ(std::string(err), path("card.mcd") + " is read-only");
  put(path("file"), "x");
  // Here the parent is a regular file, so nothing can be created below it. That must not be taken
  // for the harmless case of a file that is merely missing.
  EXPECT_EQ(plat_file_check_replaceable((path("file") + "/card.mcd").c_str(), err, sizeof err), -1);
  EXPECT_EQ(plat_file_check_replaceable("", err, sizeof err), -1);
  chmod(path("card.mcd").c_str(), 0644);
}

TEST_F(PlatFileReplace, StaleTemporaryFilesOfDeadProcessesGo) {
  const std::string target = path("card1.mcd");
  put(target, "card");
  // A replacement's own temporary name, for a pid that does not run and for
  // ours; and names that only look alike.
  const std::string dead = "card1.mcd.tmp2147483646.3.ab", mine = "card1.mcd.tmp" + std::to_string(getpid()) + ".0.1";
  for (const std::string& n : {dead, mine, std::string("card1.mcd.tmp"), std::string("card1.mcd.tmpx.1.2"),
                               std::string("card1.mcd.tmp1.2.XYZ"), std::string("card2.mcd.tmp2147483646.1.1")})
    put(path(n.c_str()), "partial");
  // Of the seven files, one goes. The card2 leftover has a dead pid as well but belongs to another
  // target, so this call must leave it. The pid 2147483646 lies far above the highest that Linux
  // hands out.
  EXPECT_EQ(plat_file_remove_stale_temps(target.c_str()), 1);
  std::vector<std::string> left = names();
  EXPECT_EQ(std::count(left.begin(), left.end(), dead), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), mine), 1);
  EXPECT_EQ(left.size(), 6u);  // the card and five that stay
  EXPECT_EQ(slurp(target), "card");
  EXPECT_EQ(plat_file_remove_stale_temps(target.c_str()), 0);
  EXPECT_EQ(plat_file_remove_stale_temps(""), 0);

  // A whole folder: a dead run's temporary of any name goes, in the folder
  // and as deep below it as asked; the rest stays.
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("sub/deeper").c_str(), 0700), 0);
  // No file x.pst exists: the folder-wide call judges by the temporary name alone and needs no
  // target beside it.
  const std::string any = "x.pst.tmp2147483646.3.ab";
  for (const char* rel : {"sub/deeper/", "sub/", ""}) put(path(rel) + any, "partial");
  put(path("sub/card2.tmp"), "keep");
  // card2's dead temporary of above, and one each in the folder and in sub.
  EXPECT_EQ(plat_file_remove_stale_temps_in(dir.c_str(), 1), 3);
  // access returns 0 when the file exists, so these three checks say what must survive: the
  // temporary file one level too deep, a name that merely ends in .tmp, and the one with our own
  // running pid.
  EXPECT_EQ(access((path("sub/deeper/") + any).c_str(), F_OK), 0);
  EXPECT_EQ(access(path("sub/card2.tmp").c_str(), F_OK), 0);
  EXPECT_EQ(access(path(mine.c_str()).c_str(), F_OK), 0);
  // Depth 2 reaches sub/deeper, where the last dead temporary file is left, hence 1.
  EXPECT_EQ(plat_file_remove_stale_temps_in(dir.c_str(), 2), 1);
  EXPECT_EQ(plat_file_remove_stale_temps_in("", 1), 0);
  // Removed from the inside out, since rmdir takes only empty folders and TearDown does not go
  // into subfolders.
  unlink(path("sub/card2.tmp").c_str());
  rmdir(path("sub/deeper").c_str());
  rmdir(path("sub").c_str());
}

TEST_F(PlatFileReplace, PrivateFilesAreTheUsersAloneAndReplaceLinks) {
  mode_t old = umask(0);  // a permissive umask must not widen a secret
  char err[256] = "";
  ASSERT_EQ(plat_file_write_private(path("secret").c_str(), "abc\n", 4, err, sizeof err), 0) << err;
  umask(old);
  struct stat st;
  ASSERT_EQ(lstat(path("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(path("secret")), "abc\n");
  // A link planted at the name is replaced by the file, its target untouched.
  put(path("target"), "keep");
  ASSERT_EQ(symlink(path("target").c_str(), path("planted").c_str()), 0);
  ASSERT_EQ(plat_file_write_private(path("planted").c_str(), "new", 3, err, sizeof err), 0) << err;
  // lstat shows what now stands at the name itself. This is the opposite of
  // plat_file_replace_atomic, which keeps a link and writes to the file behind it.
  ASSERT_EQ(lstat(path("planted").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(path("planted")), "new");
  EXPECT_EQ(slurp(path("target")), "keep");
  EXPECT_EQ(names().size(), 3u) << "no temporary file left";
  EXPECT_LT(plat_file_write_private((dir + "/missing/x").c_str(), "x", 1, err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("missing/x"), std::string::npos) << err;
}

TEST_F(PlatFileReplace, AFaultCanSpareTheFirstReplacements) {
  std::string a = path("a.state"), b = path("b.thumb");
  put(a, "old a");
  put(b, "old b");
  char err[512] = "";
  // The 1 lets one replacement through before the fault strikes: a succeeds, b fails, and the
  // repeat for b succeeds because the fault is then used up.
  plat_file_inject_fault(PLAT_FAULT_WRITE, 1);
  EXPECT_EQ(plat_file_replace_atomic(a.c_str(), "new a", 5, err, sizeof err), 0) << err;
  EXPECT_LT(plat_file_replace_atomic(b.c_str(), "new b", 5, err, sizeof err), 0);
  EXPECT_EQ(slurp(a), "new a");
  EXPECT_EQ(slurp(b), "old b");
  ASSERT_EQ(plat_file_replace_atomic(b.c_str(), "new b", 5, err, sizeof err), 0) << err;
  EXPECT_EQ(slurp(b), "new b");
}

using PlatFileMove = TempDir;

TEST_F(PlatFileMove, MovesOnlyWhereNothingIsInTheWay) {
  char err[512] = "";
  put(path("from"), "moving");
  EXPECT_EQ(plat_file_move_noreplace(path("from").c_str(), path("to").c_str(), err, sizeof err), 0) << err;
  EXPECT_EQ(slurp(path("to")), "moving");
  EXPECT_EQ(names(), std::vector<std::string>{"to"});

  put(path("other"), "second");
  // The result 1 means the name is taken, apart from 0 for moved and negative for an error. A
  // plain rename would have replaced the existing file without a word.
  EXPECT_EQ(plat_file_move_noreplace(path("other").c_str(), path("to").c_str(), err, sizeof err), 1);
  EXPECT_EQ(slurp(path("to")), "moving");
  EXPECT_EQ(slurp(path("other")), "second");

  EXPECT_LT(plat_file_move_noreplace(path("gone").c_str(), path("x").c_str(), err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("cannot move " + path("gone")), std::string::npos) << err;
}

TEST_F(PlatFileMove, FoldersAreMadeWithEveryParent) {
  char err[512] = "";
  // The trailing slash is deliberate input: it must not count as one more folder with an empty
  // name.
  std::string deep = dir + "/one/two/three/";
  EXPECT_EQ(plat_make_folders(deep.c_str(), err, sizeof err), 0) << err;
  struct stat st;
  ASSERT_EQ(stat((dir + "/one/two/three").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(plat_make_folders(deep.c_str(), err, sizeof err), 0) << "existing folders are no error";
  put(path("file"), "x");
  // A regular file stands where a parent folder is needed, so the call must fail, unlike the case
  // above where the existing entries are folders.
  EXPECT_LT(plat_make_folders((dir + "/file/sub").c_str(), err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("cannot create folder"), std::string::npos) << err;
  rmdir((dir + "/one/two/three").c_str());
  rmdir((dir + "/one/two").c_str());
  rmdir((dir + "/one").c_str());
}

TEST_F(PlatFileReplace, WritingANewFileNeverTouchesAnExistingOne) {
  char err[256] = "";
  const std::string p = path("new.bin");
  EXPECT_EQ(plat_file_write_new(p.c_str(), "abc", 3, err, sizeof err), 0) << err;
  EXPECT_EQ(slurp(p), "abc");
  EXPECT_EQ(plat_file_write_new(p.c_str(), "xyz", 3, err, sizeof err), 1);
  EXPECT_EQ(slurp(p), "abc");
  // A link with the name counts as taken and is not written through.
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  EXPECT_EQ(plat_file_write_new(path("link").c_str(), "x", 1, err, sizeof err), 1);
  // The link's target never existed, so a write through the link would have created it; its
  // absence shows that the link was not followed.
  EXPECT_FALSE(std::ifstream(path("target")).good());
  unlink(path("link").c_str());

  plat_file_inject_fault(PLAT_FAULT_CREATE);
  EXPECT_EQ(plat_file_write_new(path("c.bin").c_str(), "abc", 3, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find(": create: "), std::string::npos) << err;
  plat_file_inject_fault(PLAT_FAULT_WRITE);
  // -1 means the file could not be created, -2 that it was created and writing then failed. In the
  // second case the partial file must be removed, or the name would count as taken at the next
  // try.
  EXPECT_EQ(plat_file_write_new(path("w.bin").c_str(), "abc", 3, err, sizeof err), -2);
  EXPECT_NE(std::string(err).find(": write: "), std::string::npos) << err;
  plat_file_inject_fault(PLAT_FAULT_NONE);
  EXPECT_EQ(names(), std::vector<std::string>{"new.bin"}) << "the half-written file is gone";
  EXPECT_EQ(plat_file_write_new(path("missing/x.bin").c_str(), "abc", 3, err, sizeof err), -1);
}

// A link's own facts, or those of the file it names: a file's stamp (size,
// time, identity) must be the target's, a security check the link's.
TEST_F(PlatFileInfoOf, TheLinkItselfOrTheFileItNames) {
  const std::string real = path("real.bin"), link = path("link.bin");
  put(real, "12345");
  ASSERT_EQ(symlink("real.bin", link.c_str()), 0);
  const PlatFileInfo own = plat_file_info(link.c_str()), named = plat_file_info_followed(link.c_str());
  const PlatFileInfo target = plat_file_info(real.c_str());
  EXPECT_TRUE(own.exists && own.link && !own.regular);
  EXPECT_TRUE(named.exists && named.regular && !named.link);
  // 5 is the length of the content. The link's own size on Linux would be 8, the length of its
  // text "real.bin", so the two cannot be confused.
  EXPECT_EQ(named.size, 5u);
  EXPECT_EQ(named.inode, target.inode);
  EXPECT_NE(own.inode, target.inode);
  // With the target gone the two calls must disagree: the link still exists as an entry, but
  // following it leads nowhere.
  unlink(real.c_str());
  EXPECT_FALSE(plat_file_info_followed(link.c_str()).exists) << "a dangling link names nothing";
  EXPECT_TRUE(plat_file_info(link.c_str()).exists);
  EXPECT_FALSE(plat_file_info_followed(nullptr).exists);
}

// The reader gives every name the folder holds, "." and ".." too (a walk
// with an entry budget counts them), and stops where the caller stops.
TEST_F(PlatDirReading, EveryNameOnceDotsIncluded) {
  put(path("a.cue"), "x");
  put(path("b.bin"), "y");
  std::vector<std::string> seen;
  PlatDirReader* r = plat_dir_open(dir.c_str());
  ASSERT_NE(r, nullptr);
  while (const char* name = plat_dir_next(r)) seen.push_back(name);
  EXPECT_EQ(plat_dir_next(r), nullptr) << "the end stays the end";
  plat_dir_close(r);
  // Folder order is not defined, so the names are sorted before the comparison. Each name must
  // appear exactly once, as a repeated one would make the list longer.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "a.cue", "b.bin"}));

  r = plat_dir_open(dir.c_str());
  // One name is read and the reader then closed, so closing must not depend on having reached the
  // end.
  ASSERT_NE(plat_dir_next(r), nullptr);
  plat_dir_close(r);  // part-way
  EXPECT_EQ(plat_dir_open(path("missing").c_str()), nullptr);
  EXPECT_EQ(plat_dir_open(path("a.cue").c_str()), nullptr) << "a file is no folder";
  EXPECT_EQ(plat_dir_open(nullptr), nullptr);
  EXPECT_EQ(plat_dir_next(nullptr), nullptr);
  plat_dir_close(nullptr);
}
