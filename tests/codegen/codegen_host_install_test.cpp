// Installing, repairing and updating toolchains: real .tar.gz packs made
// with GNU tar (bad ones with Python's tarfile), and a loopback HTTPS server
// of Python's standard library with a certificate authority made by openssl
// for the test.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "codegen/codegen_host_install.h"
#include "tests/codegen/codegen_host_fixture.h"

namespace {

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Collects paths below dir, not contents. A folder that cannot be read gives an empty set, since
// the error goes to ec and the iterator starts at its end.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

class CodegenHostInstall : public HostEnv {
 protected:
  fs::path proj;
  std::vector<std::pair<float, std::string>> steps;
  // A plain function for the host's callback; ctx is the fixture itself, passed as this. A null
  // text is stored as "".
  static void on_progress(void* ctx, float f, const char* text) {
    static_cast<CodegenHostInstall*>(ctx)->steps.emplace_back(f, text ? text : "");
  }
  void SetUp() override {
    HostEnv::SetUp();
    proj = make_project("proj");
    host_set_project_root_for_tests(proj.c_str());
  }
  // A .tar.gz of the pack at packs/<name>; `top` puts bin/ at the top.
  fs::path pack_archive(const std::string& name, const std::string& version, bool top) {
    fs::path src = dir.root() / "packs" / name;
    make_pack(src, version);
    fs::path arc = dir.root() / (name + ".tar.gz");
    // With top the entries start at ./bin; without it they sit under one folder called name. The
    // installer has to find the pack in both.
    std::string cmd = top ? "tar -C '" + src.string() + "' -czf '" + arc.string() + "' ."
                          : "tar -C '" + (dir.root() / "packs").string() + "' -czf '" + arc.string() + "' '" + name + "'";
    EXPECT_EQ(sh(cmd), 0);
    return arc;
  }
  std::string install(const fs::path& arc, int want) {
    char msg[1024] = "";
    EXPECT_EQ(host_install_toolchain_from_zip(arc.c_str(), on_progress, this, msg, sizeof msg), want) << msg;
    return msg;
  }
};

}  // namespace

// The tag becomes the folder name in the cache. Blank, slash, backslash and colon turn into '_',
// and the length stops at 79. An empty version and ".." name no usable folder, and "latest" is the
// name of the link, so all three become "offline".
TEST(CodegenHostInstallTag, Table) {
  struct Case {
    const char *version, *tag;
  } cases[] = {
      {"", "offline"}, {"latest", "offline"}, {"1.0.15 beta/2", "1.0.15_beta_2"}, {"v1.0.14", "v1.0.14"},
      {"..", "offline"}, {"a\\b:c", "a_b_c"},
  };
  for (const Case& c : cases) EXPECT_EQ(host_install_tag(c.version), c.tag) << c.version;
  EXPECT_EQ(host_install_tag(std::string(100, 'x')).size(), 79u);
}

TEST_F(CodegenHostInstall, SubFolderPackWithVersionLatestGoesToOfflineAndOlderOnesGo) {
  // A marked pack counts as installed by the host and is removed once the new one is in; "mine"
  // lacks the marker, so it stays although its version is lower still.
  make_pack(cache / "1.0.9", "1.0.9");
  mark_pack(cache / "1.0.9");
  make_pack(cache / "mine", "1.0.8");  // the player's own: stays
  dir.mkdir("vortask-cache/.keep");
  fs::path elsewhere = dir.mkdir("elsewhere");
  fs::create_directory_symlink(elsewhere, cache / "shortcut");  // a link of the player's
  fs::path arc = pack_archive("cmake-clang-v1", "latest", false);
  install(arc, 1);
  EXPECT_TRUE(fs::exists(cache / "offline/bin/cmake"));
  EXPECT_TRUE(fs::exists(cache / "offline" / kHostInstallMarker));
  EXPECT_TRUE(fs::is_symlink(cache / "latest"));
  EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "offline");
  EXPECT_FALSE(fs::exists(cache / "1.0.9"));
  EXPECT_TRUE(fs::exists(cache / "mine/bin/cmake"));
  EXPECT_TRUE(fs::exists(cache / ".keep"));
  EXPECT_TRUE(fs::is_symlink(cache / "shortcut"));
  EXPECT_FALSE(fs::exists(cache / ".staging-host"));
  // The project points at it and the host uses it.
  EXPECT_TRUE(fs::is_symlink(proj / "toolchain"));
  // proj/toolchain is a link, so this file is read from inside the installed pack. Its first line
  // names the bin folder in use.
  std::ifstream stamp(proj / "toolchain/.kelvane-bin");
  std::string line;
  std::getline(stamp, line);
  EXPECT_EQ(line, (cache / "offline/bin").string());
  EXPECT_EQ(std::string(host_toolchain_bin()), (cache / "offline/bin").string());
  std::vector<float> fr;
  for (auto& s : steps) fr.push_back(s.first);
  EXPECT_EQ(fr, (std::vector<float>{0.45f, 0.70f, 0.85f, 0.92f}));
}

TEST_F(CodegenHostInstall, TopLevelPackTakesItsTagAndReplacesOurLatest) {
  install(pack_archive("a", "1.0.14", true), 1);
  install(pack_archive("b", "1.0.15 beta/2", true), 1);
  EXPECT_TRUE(fs::exists(cache / "1.0.15_beta_2/bin/clang"));
  EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.15_beta_2");
  EXPECT_FALSE(fs::exists(cache / "1.0.14")) << "an older install of ours goes";
  // The project's link has to move along with latest, because its old target has been deleted.
  EXPECT_EQ(fs::read_symlink(proj / "toolchain"), cache / "1.0.15_beta_2");
  EXPECT_TRUE(fs::exists(proj / "toolchain/.kelvane-bin"));
}

TEST_F(CodegenHostInstall, BadArchivesAreRefusedWithoutTouchingAnything) {
  // A working install with its link, so that a refused archive has something it could disturb.
  make_pack(cache / "1.0.14", "1.0.14");
  mark_pack(cache / "1.0.14");
  fs::create_directory_symlink(cache / "1.0.14", cache / "latest");
  fs::path good = pack_archive("p", "1.0.15", true);
  // The script puts a good bin/cmake in front of the bad entry, so a refusal has to leave no trace
  // even when the archive starts well.
  const char* py = R"PY(
import tarfile, io, sys
kind, out = sys.argv[1], sys.argv[2]
with tarfile.open(out, "w:gz") as t:
    def add(name, data=b"x", **kw):
        i = tarfile.TarInfo(name)
        for k, v in kw.items(): setattr(i, k, v)
        i.size = len(data) if i.type == tarfile.REGTYPE else 0
        t.addfile(i, io.BytesIO(data) if i.type == tarfile.REGTYPE else None)
    add("bin/cmake")
    if kind == "dotdot": add("../x")
    if kind == "abs": add("/tmp/kelvane-abs-entry")
    if kind == "etclink": add("bin/etc", type=tarfile.SYMTYPE, linkname="../../etc")
    if kind == "abslink": add("bin/passwd", type=tarfile.SYMTYPE, linkname="/etc/passwd")
    if kind == "hard": add("bin/h", type=tarfile.LNKTYPE, linkname="bin/cmake")
    if kind == "dev": add("bin/null", type=tarfile.CHRTYPE)
)PY";
  dir.write("mk.py", py);
  struct Case {
    const char* kind;
    // The path as the archive spells it. bin/etc points at ../../etc: the first .. leads from bin
    // to the pack's top, the second out of it.
    const char* entry;
    const char* problem;
  } cases[] = {
      {"dotdot", "../x", "\"..\""}, {"abs", "/tmp/kelvane-abs-entry", "absolute"},
      {"etclink", "bin/etc", "leaves the pack"}, {"abslink", "bin/passwd", "leaves the pack"},
      {"hard", "bin/h", "hard link"}, {"dev", "bin/null", "device"},
  };
  std::set<std::string> before = listing(cache);
  for (const Case& c : cases) {
    fs::path arc = dir.root() / (std::string(c.kind) + ".tar.gz");
    ASSERT_EQ(sh("python3 '" + (dir.root() / "mk.py").string() + "' " + c.kind + " '" + arc.string() + "'"), 0);
    std::string msg = install(arc, 0);
    EXPECT_NE(msg.find(arc.string()), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::string(c.entry) + ": "), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.problem), std::string::npos) << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos);
    EXPECT_EQ(listing(cache), before) << c.kind;
  }
  // A damaged gzip stream: the bytes after the header flipped.
  std::string bytes;
  {
    std::ifstream f(good, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    bytes = s.str();
  }
  // Changes every seventh byte from 20 on, in the compressed data. The last 8 bytes, gzip's
  // checksum and length, stay as they were.
  for (size_t i = 20; i < bytes.size() - 8; i += 7) bytes[i] = char(bytes[i] ^ 0x5a);
  fs::path bad = dir.write("damaged.tar.gz", bytes);
  std::string msg = install(bad, 0);
  EXPECT_NE(msg.find("damaged"), std::string::npos) << msg;
  EXPECT_EQ(listing(cache), before);
  EXPECT_FALSE(fs::exists("/tmp/kelvane-abs-entry"));
  // Missing file, and an archive without a pack.
  EXPECT_NE(install(dir.root() / "none.tar.gz", 0).find("Toolchain zip not found: "), std::string::npos);
  dir.write("empty/readme.txt", "x");
  ASSERT_EQ(sh("tar -C '" + (dir.root() / "empty").string() + "' -czf '" + (dir.root() / "e.tar.gz").string() + "' ."), 0);
  EXPECT_EQ(install(dir.root() / "e.tar.gz", 0), "Toolchain zip missing bin/cmake.");
  EXPECT_FALSE(fs::exists(cache / ".staging-host"));
}

TEST_F(CodegenHostInstall, HealingRemovesOnlyOurBrokenLatest) {
  // This clang answers --version and fails to link, so it takes a real compile and link to show
  // that it is broken.
  make_pack(cache / "1.0.14", "1.0.14", PACK_CLANG_CANNOT_LINK);
  mark_pack(cache / "1.0.14");
  fs::create_directory_symlink(cache / "1.0.14", cache / "latest");
  EXPECT_EQ(heal_broken_toolchain_pointers(), 1);
  // symlink_status() looks at the link itself. exists() on the path would follow it and also say
  // no for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest")));
  EXPECT_TRUE(fs::exists(cache / "1.0.14/bin/cmake"));
  ASSERT_NE(host_toolchain_repair_note(), nullptr);
  EXPECT_NE(std::string(host_toolchain_repair_note()).find("Removed a broken portable toolchain cache"),
            std::string::npos);
  // A real folder "latest" that we did not install stays.
  make_pack(cache / "latest", "1.0.14", PACK_CLANG_CANNOT_LINK);
  EXPECT_EQ(heal_broken_toolchain_pointers(), 0);
  EXPECT_TRUE(fs::exists(cache / "latest/bin/cmake"));
}

TEST_F(CodegenHostInstall, ReadyQuestionSetsAsideNothingOfThePlayers) {
  // A broken toolchain chosen by the environment variable, outside the cache: it is judged not
  // ready and noted, but neither deleted nor renamed to usr.broken.
  fs::path theirs = dir.mkdir("usr");
  make_pack(theirs, "1.0.14", PACK_CLANG_CANNOT_LINK);
  setenv("VORTASK_TOOLCHAIN_DIR", theirs.c_str(), 1);
  EXPECT_EQ(host_toolchain_is_ready(), 0);
  EXPECT_TRUE(fs::exists(theirs / "bin/clang"));
  EXPECT_FALSE(fs::exists(dir.root() / "usr.broken"));
  EXPECT_NE(host_toolchain_repair_note(), nullptr);
  unsetenv("VORTASK_TOOLCHAIN_DIR");
  // A healthy marked pack in the cache is ready.
  make_pack(cache / "1.0.14", "1.0.14");
  // make_pack() writes no marker file, so being ready does not depend on one; the marker matters
  // when old installs are removed.
  EXPECT_EQ(host_toolchain_is_ready(), 1);
}

TEST_F(CodegenHostInstall, EnsureModes) {
  char msg[1024];
  // Nothing is expected to listen on port 1, so a request made by mistake would fail; the counter
  // shows that mode 0 makes none.
  setenv("VORTASK_TOOLCHAIN_RELEASES", "https://localhost:1/rel", 1);
  long requests = host_net_request_count();
  EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, msg, sizeof msg, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(msg).rfind("No portable toolchain found.", 0), 0u) << msg;
  EXPECT_EQ(host_net_request_count(), requests);
  // Mode 0 still installs when it is handed an archive; without one it just reports that nothing
  // was found.
  fs::path arc = pack_archive("p", "1.0.14", true);
  EXPECT_EQ(host_ensure_toolchain_with_progress(0, arc.c_str(), msg, sizeof msg, on_progress, this), 1) << msg;
  EXPECT_EQ(steps.front().second, "Checking for an existing portable toolchain\xE2\x80\xA6");
  // Ready now: mode 0 returns at once, no step reported.
  steps.clear();
  EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, msg, sizeof msg, on_progress, this), 1);
  EXPECT_TRUE(steps.empty());
  host_set_project_root_for_tests("");
  EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, msg, sizeof msg, nullptr, nullptr), 0);
  EXPECT_STREQ(msg, "Project root is not available.");
  unsetenv("VORTASK_TOOLCHAIN_RELEASES");
}

TEST_F(CodegenHostInstall, UpdateModeInstallsTheArchiveEvenWhenReady) {
  char msg[1024];
  // Mode 0 puts a working 1.0.14 in place, so the next call starts from a ready toolchain, where
  // mode 0 would return at once and mode 2 goes on to install.
  ASSERT_EQ(host_ensure_toolchain_with_progress(0, pack_archive("a", "1.0.14", true).c_str(), msg, sizeof msg, nullptr,
                                                nullptr),
            1)
      << msg;
  ASSERT_EQ(host_ensure_toolchain_with_progress(2, pack_archive("b", "1.0.16", true).c_str(), msg, sizeof msg,
                                                on_progress, this),
            1)
      << msg;
  EXPECT_EQ(steps.front().second, "Preparing toolchain update\xE2\x80\xA6");
  EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.16");
  std::string v;
  // The parent of bin is the pack's root, where its manifest lies; the version read there proves
  // which pack the host uses now.
  ASSERT_EQ(read_pack_version(host_parent(host_toolchain_bin()).c_str(), &v), 1);
  EXPECT_EQ(v, "1.0.16");
  // Below the minimum: installed, but the message says why it is not used.
  setenv("VORTASK_TOOLCHAIN_MIN_VERSION", "2.0", 1);
  EXPECT_EQ(host_ensure_toolchain_with_progress(2, pack_archive("c", "1.0.17", true).c_str(), msg, sizeof msg, nullptr,
                                                nullptr),
            0);
  EXPECT_NE(std::string(msg).find("will not run (or is below VORTASK_TOOLCHAIN_MIN_VERSION)"), std::string::npos)
      << msg;
  unsetenv("VORTASK_TOOLCHAIN_MIN_VERSION");
}

TEST_F(CodegenHostInstall, LegacyLayoutAndStorePackagesArePutBackInService) {
  fs::path lad = dir.mkdir("lad");
  setenv("LOCALAPPDATA", lad.c_str(), 1);
  // The old location under LOCALAPPDATA. It is put in service by a link from latest, without
  // copying or moving the pack.
  make_pack(lad / "kelvane/toolchains/cmake-clang-v1/latest", "1.0.14");
  migrate_legacy_kelvane_toolchain();
  EXPECT_EQ(fs::read_symlink(cache / "latest"), lad / "kelvane/toolchains/cmake-clang-v1/latest");
  EXPECT_TRUE(fs::exists(lad / "kelvane/toolchains/cmake-clang-v1/latest/bin/cmake")) << "nothing is deleted";
  // Clears the first half: with that link or the old folder left, the second half could not show
  // that the Store folder was found.
  fs::remove(cache / "latest");
  fs::remove_all(lad / "kelvane");
  // A pack that a Store Python wrote into its package folder.
  fs::path src = lad / "Packages/PythonSoftwareFoundation.Python.3.11_q/LocalCache/Local/vortask/toolchains/"
                       "cmake-clang-v1/latest";
  // Here the pack lies one level deeper, in latest/1.0.14, so the bin folder found through the
  // link is latest/1.0.14/bin.
  make_pack(src / "1.0.14", "1.0.14");
  EXPECT_EQ(harvest_store_python_toolchain(1), 1);
  EXPECT_EQ(fs::read_symlink(cache / "latest"), src);
  EXPECT_TRUE(fs::is_symlink(proj / "toolchain"));
  EXPECT_EQ(std::string(host_toolchain_bin()), (cache / "latest/1.0.14/bin").string());
  unsetenv("LOCALAPPDATA");
}

TEST_F(CodegenHostInstall, DownloadWithoutAReleaseAddressNamesIt) {
  char msg[1024];
  EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, msg, sizeof msg, nullptr, nullptr), 0);
  EXPECT_NE(std::string(msg).find("no Linux pack is published"), std::string::npos) << msg;
}

// ---- over HTTPS -----------------------------------------------------------------

namespace {

// The scenario file is read again for each request, so a test can change the answers while the
// server runs. The log is written before the answer, even for a request that hangs. /rel/latest
// gives a client that accepts JSON the scenario's "json", or 404 without one, and redirects others
// to the tag's page. Downloads come from root unless download_status replaces them. HEAD gets the
// same headers without the body. Port 0 lets the system choose, and the number is printed once the
// socket listens.
const char* kServer = R"PY(
import http.server, ssl, json, sys, time, os
root, scen_path, log_path, cert, key = sys.argv[1:6]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def answer(self, body):
        with open(scen_path) as f:
            scen = json.load(f)
        with open(log_path, "a") as f:
            f.write(self.command + " " + self.path + " " + self.headers.get("Accept", "") + "\n")
        if scen.get("hang"):
            time.sleep(30)
            return
        st, data, loc = 404, b"", None
        if self.path == "/rel/latest":
            if self.headers.get("Accept", "").endswith("json"):
                st, text = scen.get("json", [404, ""])
                data = text.encode()
            else:
                st, loc = 302, "https://localhost:%d/rel/releases/tag/%s" % (self.server.server_address[1], scen["tag"])
        elif self.path.startswith("/rel/releases/tag/"):
            st = 200
        elif self.path.startswith("/rel/latest/download/"):
            p = os.path.join(root, self.path.rsplit("/", 1)[1])
            if "download_status" in scen:
                st = scen["download_status"]
            elif os.path.exists(p):
                st, data = 200, open(p, "rb").read()
        self.send_response(st)
        if loc: self.send_header("Location", loc)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body: self.wfile.write(data)
    def do_GET(self): self.answer(True)
    def do_HEAD(self): self.answer(False)
    def log_message(self, *a): pass
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

class CodegenHostHttps : public CodegenHostInstall {
 protected:
  // -1 until the fork, so that TearDown, which runs even after SetUp has failed, does not signal a
  // process that was never started.
  pid_t pid = -1;
  int port = 0;
  fs::path srv, scen, log;
  void SetUp() override {
    CodegenHostInstall::SetUp();
    srv = dir.mkdir("srv");
    const std::string q = "cd '" + srv.string() + "' && ";
    const char* ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ASSERT_EQ(sh(q + "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kelvane test CA' 2>/dev/null"), 0);
    // Clients check the host name against subjectAltName, so the addresses below say localhost,
    // not 127.0.0.1.
    std::ofstream(srv / "localhost.ext") << "subjectAltName=DNS:localhost\n";
    ASSERT_EQ(sh(q + "openssl req " + ec + " -keyout localhost.key -out localhost.csr -subj '/CN=localhost' 2>/dev/null && "
                 "openssl x509 -req -in localhost.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out localhost.pem "
                 "-days 2 -extfile localhost.ext 2>/dev/null"),
              0);
    dir.write("srv/server.py", kServer);
    scen = srv / "scenario.json";
    log = srv / "requests.log";
    set_scenario(R"({"tag": "v1.0.15", "json": [200, "{\"tag_name\": \"v1.0.15\", \"name\": \"x\"}"]})");
    fs::create_directories(srv / "files");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid = fork();
    if (pid == 0) {
      // The server's standard output becomes the pipe on which the parent waits for the port
      // number.
      dup2(fds[1], 1);
      close(fds[0]);
      execl("/usr/bin/python3", "python3", (srv / "server.py").c_str(), (srv / "files").c_str(), scen.c_str(),
            log.c_str(), (srv / "localhost.pem").c_str(), (srv / "localhost.key").c_str(), (char*)nullptr);
      // _exit() and not exit(): the failed child must not run the test program's exit handlers or
      // flush its copied buffers.
      _exit(127);
    }
    // The parent's copy of the write end has to go, or fscanf() would wait forever if the server
    // died without printing.
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    // Blocks until the server has its port, so no test connects too early. End of file or no
    // number leaves 0, which fails the assertion.
    if (in && std::fscanf(in, "%d", &port) != 1) port = 0;
    if (in) std::fclose(in);
    ASSERT_GT(port, 0);
    setenv("VORTASK_TOOLCHAIN_RELEASES", ("https://localhost:" + std::to_string(port) + "/rel").c_str(), 1);
    setenv("VORTASK_TOOLCHAIN_CA_FILE", (srv / "ca.pem").c_str(), 1);
  }
  void TearDown() override {
    if (pid > 0) {
      // waitpid() collects the server, so it neither lingers as a zombie nor still runs when the
      // scratch folder is removed.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    // The divisor is shared by the whole process and would carry over into later tests.
    host_net_set_time_divisor_for_tests(1);
    unsetenv("VORTASK_TOOLCHAIN_RELEASES");
    unsetenv("VORTASK_TOOLCHAIN_CA_FILE");
    CodegenHostInstall::TearDown();
  }
  void set_scenario(const std::string& s) {
    // Written beside and then renamed over the old file: the server reads it on every request and
    // would otherwise catch it half written.
    std::ofstream(scen.string() + ".tmp") << s;
    fs::rename(scen.string() + ".tmp", scen);
  }
  // Publishes a pack archive and its SHA-256 (or a wrong one).
  void publish(const std::string& version, bool right_sum = true) {
    fs::path arc = pack_archive("pub", version, false);
    fs::copy_file(arc, srv / "files" / kHostPackArchiveName, fs::copy_options::overwrite_existing);
    std::string sum_cmd = "sha256sum '" + arc.string() + "' > '" + (srv / "files").string() + "/" +
                          kHostPackArchiveName + ".sha256'";
    ASSERT_EQ(sh(sum_cmd), 0);
    // Well formed, 64 hex digits, but wrong, so the comparison itself has to refuse it.
    if (!right_sum)
      std::ofstream(srv / "files" / (std::string(kHostPackArchiveName) + ".sha256"))
          << std::string(64, 'a') << "  " << kHostPackArchiveName << "\n";
  }
  // One line per request: method, path, Accept header. With no log file yet the list is empty.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::ifstream f(log);
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
};

}  // namespace

TEST_F(CodegenHostHttps, ModeOneDownloadsChecksAndInstalls) {
  publish("1.0.15");
  char msg[1024];
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, msg, sizeof msg, on_progress, this), 1) << msg;
  EXPECT_TRUE(fs::exists(cache / "1.0.15/bin/cmake"));
  EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.15");
  auto r = requests();
  // At least the archive and its .sha256 file; the first request is already a download, with no
  // question for the version before it.
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0].rfind(std::string("GET /rel/latest/download/") + kHostPackArchiveName, 0), 0u) << r[0];
  // The work folder is gone.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("kelvane-tc-" + std::to_string(getpid()))));
}

TEST_F(CodegenHostHttps, WrongChecksumIsRefusedAndNothingInstalled) {
  publish("1.0.15", false);
  char msg[1024];
  std::set<std::string> before = listing(cache);
  EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, msg, sizeof msg, nullptr, nullptr), 0);
  EXPECT_NE(std::string(msg).find("does not match its published SHA-256"), std::string::npos) << msg;
  EXPECT_EQ(listing(cache), before);
}

TEST_F(CodegenHostHttps, UpdateCheckReadsTagNameThenTheRedirect) {
  make_pack(cache / "1.0.14", "1.0.14");
  char local[64], remote[64];
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
  EXPECT_STREQ(local, "1.0.14");
  EXPECT_STREQ(remote, "v1.0.15");
  // Without the JSON answer, the "latest" page's redirect names the tag.
  set_scenario(R"({"tag": "1.0.14"})");
  // Without "json" in the scenario the server answers 404 to the JSON request. The check then asks
  // for the page itself and follows its 302 with HEAD to the tag's page, whose address ends in the
  // version.
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
  EXPECT_STREQ(remote, "1.0.14");
  auto r = requests();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r.back().rfind("HEAD /rel/releases/tag/1.0.14", 0), 0u) << r.back();
  // Switched off: nothing is asked.
  setenv("VORTASK_TOOLCHAIN_SKIP_UPDATE", "1", 1);
  size_t n = requests().size();
  long count = host_net_request_count();
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
  // Counted on both sides, in the server's log and in the client. remote is emptied, so the tag of
  // the check before does not linger.
  EXPECT_EQ(requests().size(), n);
  EXPECT_EQ(host_net_request_count(), count);
  EXPECT_STREQ(remote, "");
  unsetenv("VORTASK_TOOLCHAIN_SKIP_UPDATE");
}

TEST_F(CodegenHostHttps, ServerThatNeverAnswersEndsTheCheck) {
  make_pack(cache / "1.0.14", "1.0.14");
  set_scenario(R"({"hang": true, "tag": "x"})");
  // Divides the real waits: 15,000 ms becomes 300 ms, well below the server's 30 s sleep. The
  // recorded request keeps the undivided limits, which is why 5000 and 15000 are expected.
  host_net_set_time_divisor_for_tests(50);
  char local[64], remote[64];
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
  EXPECT_STREQ(remote, "");
  HostNetRequest last = host_net_last_request();
  EXPECT_EQ(last.connect_ms, 5000);
  EXPECT_EQ(last.total_ms, 15000);
}

TEST_F(CodegenHostHttps, DownloadRetriesBusyServerAndBoundsAnswers) {
  set_scenario(R"({"tag": "x", "download_status": 503})");
  host_net_set_time_divisor_for_tests(100);
  char msg[1024];
  EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, msg, sizeof msg), 0);
  EXPECT_NE(std::string(msg).find("Toolchain download failed (curl exit"), std::string::npos) << msg;
  // 503 is taken as busy and tried again; the checksum file is not asked for after the archive has
  // failed, or there would be more than four.
  EXPECT_EQ(requests().size(), 4u) << "one try and three retries";
  HostNetRequest last = host_net_last_request();
  EXPECT_EQ(last.retries, 3);
  EXPECT_EQ(last.retry_delay_ms, 2000);
  EXPECT_EQ(last.max_bytes, 2ull << 30);
  // An answer over the limit fails instead of filling the disc.
  publish("1.0.15");
  set_scenario(R"({"tag": "x"})");
  std::string url = std::string(std::getenv("VORTASK_TOOLCHAIN_RELEASES")) + "/latest/download/" + kHostPackArchiveName;
  HostNetRequest req;
  req.url = url.c_str();
  req.max_bytes = 100;
  HostNetResult res;
  EXPECT_EQ(host_net_fetch(req, &res), 0);
  EXPECT_NE(res.error.find("larger than 100 bytes"), std::string::npos) << res.error;
  // Plain HTTP is never used.
  req.url = "http://localhost:1/x";
  EXPECT_EQ(host_net_fetch(req, &res), 0);
}

TEST_F(CodegenHostHttps, UntrustedCertificateIsRefused) {
  // Without the test's own authority the server's certificate has no known signer. The handshake
  // fails, so the server sees no HTTP request and its log stays empty.
  unsetenv("VORTASK_TOOLCHAIN_CA_FILE");
  make_pack(cache / "1.0.14", "1.0.14");
  char local[64], remote[64];
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
  EXPECT_STREQ(remote, "");
  EXPECT_TRUE(requests().empty());
}
