// Account sign-in against a scripted HTTPS server of Python's standard
// library on loopback, with a certificate authority made by openssl for
// the test; xdg-open is a recording script first on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/rnet_account.h"
#include "net/transport/rnet_hash.h"

namespace fs = std::filesystem;

namespace {

// Each path has its own request counter, which picks the entry of that path's list in the
// scenario; past the end the last entry repeats, so a one-entry list answers for ever. An entry is
// status, body and an optional delay in seconds, and an unlisted path gets 404. The scenario is
// read anew for each request, but the counters last as long as the process. Requests are logged
// before they are answered, with the body as a JSON string inside a JSON line, so its quotes
// appear escaped in the log.
const char* kServer = R"PY(
import http.server, ssl, json, sys, time
scen_path, log_path, cert, key = sys.argv[1:5]
counts = {}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        n = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(n).decode()
        with open(scen_path) as f:
            scen = json.load(f)
        with open(log_path, "a") as f:
            f.write(json.dumps({"path": self.path, "body": body, "t": time.monotonic()}) + "\n")
        c = counts.get(self.path, 0)
        counts[self.path] = c + 1
        seq = scen.get(self.path, [[404, ""]])
        st, rb = seq[min(c, len(seq) - 1)][:2]
        delay = seq[min(c, len(seq) - 1)][2:] or [0]
        time.sleep(delay[0])
        if st == 0:
            return  # the connection closes without an answer
        data = rb.encode()
        self.send_response(st)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *a):
        pass
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
if cert != "-":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// Gives back the raw status of std::system; the callers rely only on 0 meaning that the whole &&
// chain succeeded.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// A scratch folder with the CA, two server certificates (for localhost and
// for another name), the opener script and the server script.
struct Fixture {
  // The working folder and PATH belong to the whole process, so their old values are kept here for
  // the destructor to put back.
  std::string dir, old_cwd, old_path;
  Fixture() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    dir = (fs::temp_directory_path() / ("kelvane-account-" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir + "/bin");
    // The process itself enters the folder only further down, so each openssl command has to
    // change into it first.
    const std::string q = "cd " + dir + " && ";
    const char* ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    EXPECT_EQ(sh(q + "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kelvane test CA' 2>/dev/null"), 0);
    for (const char* name : {"localhost", "other.example"}) {
      const std::string n = name;
      // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
      // file before openssl reads it.
      std::ofstream(dir + "/" + n + ".ext") << "subjectAltName=DNS:" << n << "\n";
      EXPECT_EQ(sh(q + "openssl req " + ec + " -keyout " + n + ".key -out " + n + ".csr -subj '/CN=" + n +
                   "' 2>/dev/null && openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " +
                   n + ".pem -days 2 -extfile " + n + ".ext 2>/dev/null"),
                0);
    }
    std::ofstream(dir + "/server.py") << kServer;
    // Appends its first argument as one line, so opened.txt lists the opened addresses in order
    // and does not exist until something is opened.
    std::ofstream(dir + "/bin/xdg-open") << "#!/bin/sh\necho \"$1\" >> " << dir << "/opened.txt\n";
    fs::permissions(dir + "/bin/xdg-open", fs::perms::owner_all);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Putting the folder in front makes the recording script win over a real xdg-open, while the
    // rest of PATH still finds the other tools.
    setenv("PATH", (dir + "/bin:" + old_path).c_str(), 1);
    old_cwd = fs::current_path().string();
    // Tests depend on this folder being current: one leaves an old account file here to be picked
    // up, another checks that no stray file appears here.
    fs::current_path(dir);
    rnet_account_reset_for_test();
    rnet_account_set_ca_file((dir + "/ca.pem").c_str());
    // Shortens the waits of the account code so that polling and retries finish quickly; the test
    // that measures the gaps between attempts sets the divisor back to 1.
    rnet_account_set_wait_divisor(50);
    rnet_account_set_secret_path((dir + "/cfg/netplay_secret").c_str());
    fs::create_directories(dir + "/cfg");
  }
  // A Server declared after the Fixture is destroyed before it, so the child process has ended by
  // the time its files are deleted here.
  ~Fixture() {
    rnet_account_reset_for_test();
    rnet_account_set_ca_file(nullptr);
    rnet_account_set_wait_divisor(1);
    rnet_account_set_secret_path(nullptr);
    // Must come before remove_all, or the process would be left in a folder that no longer exists.
    fs::current_path(old_cwd);
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
  }
  std::string secret_file() const { return dir + "/cfg/netplay_secret"; }
  // A missing file reads as an empty string, so a comparison with expected text fails instead of
  // throwing.
  std::string read(const std::string& path) const {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// Owns one child process running the script. If the start fails, port stays 0, which a test can
// check before it goes on.
struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string scen, log;
  // A null cert is passed on as "-", which makes the script serve plain HTTP; otherwise cert names
  // the .pem and .key pair in the fixture's folder.
  Server(const Fixture& f, const char* cert = "localhost", const std::string& scenario = "{}") {
    scen = f.dir + "/scenario.json";
    log = f.dir + "/requests.log";
    // The log path is the same for each server of a fixture, so the old log goes first and lines()
    // counts only this server's requests.
    std::remove(log.c_str());
    set(scenario);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The script prints its port to standard output, which is the pipe from here on.
      dup2(fds[1], 1);
      close(fds[0]);
      const std::string c = cert ? f.dir + "/" + cert + ".pem" : "-", k = cert ? f.dir + "/" + cert + ".key" : "-";
      execl("/usr/bin/python3", "python3", (f.dir + "/server.py").c_str(), scen.c_str(), log.c_str(), c.c_str(),
            k.c_str(), (char*)nullptr);
      // Reached only if execl fails. _exit skips the exit handlers and stream buffers that the
      // child copied from the test process.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies before printing gives end of file
    // below instead of a read that blocks for ever.
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    // Blocks until the port arrives. The script prints it after the socket is listening, so a
    // client may connect at once and no sleep is needed.
    if (in && std::fscanf(in, "%d", &port) != 1) port = 0;
    if (in) std::fclose(in);
  }
  ~Server() {
    // The test matters because pid is -1 when nothing was forked, and kill with -1 would signal
    // every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  // Writes beside the file and renames over it, so a request that comes in meanwhile reads either
  // the old scenario or the new one, not half of one. The counters carry on: a path already asked
  // once continues at its second entry, or at its last if there are fewer.
  void set(const std::string& scenario) const {
    std::ofstream(scen + ".tmp") << scenario;
    fs::rename(scen + ".tmp", scen);
  }
  // The default host must stay localhost, the name in the default certificate. The /lobby path is
  // not part of the account requests, which arrive under /auth/.
  std::string url(const char* scheme = "wss", const char* host = "localhost") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/lobby";
  }
  // One element per request, in the order of arrival. A connection that fails in the TLS handshake
  // never reaches the handler and leaves no line.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream f(log);
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
};

// Waits at most about 10 s (2000 steps of 5 ms) for the background job. The ASSERT returns from
// this helper only, so after a timeout the calling test still runs on.
void settle() {
  for (int i = 0; i < 2000 && rnet_account_busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(rnet_account_busy());
}

// Works out the expected proof independently: the secret is hashed with SHA-256, the digest is
// written as 64 lower-case hex digits, and that text, not the raw bytes, is the HMAC key for the
// nonce.
std::string proof_for(const std::string& secret, const std::string& nonce) {
  uint8_t d[32];
  rnet_sha256_compute(secret.data(), secret.size(), d);
  char key[65];
  // Each write is two digits and a terminator that the next one overwrites; byte 31 goes to
  // offsets 62 and 63 with its terminator at 64, hence 65 characters.
  for (int i = 0; i < 32; ++i) std::snprintf(key + 2 * i, 3, "%02x", d[i]);
  char proof[65];
  hmac_sha256_hex(key, nonce.c_str(), proof);
  return proof;
}

const char* kSessionOk =
    R"({"/auth/challenge": [[200, "{\"nonce\":\"n-123\"}"]],
        "/auth/session": [[200, "{\"session\":\"S1\",\"handle\":\"Racer\",\"discord_username\":\"racer#1\"}"]]})";

TEST(Account, BrowserSignInStoresTheSecretOwnerOnly) {
  Fixture f;
  Server s(f, "localhost",
           R"({"/auth/discord/start": [[200, "{\"url\":\"https://example.invalid/login?c=1\",\"code\":\"DEV\\\"1\"}"]],
               "/auth/discord/poll": [[202, "{}"], [202, "{}"], [200, "{\"session\":\"S9\",\"handle\":\"Zed\",\"discord_username\":\"zed\",\"netplay_secret\":\"sek ret\",\"player_id\":\"p7\"}"]]})");
  ASSERT_GT(s.port, 0);
  rnet_account_init(s.url().c_str());
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
  EXPECT_STREQ(rnet_account_session(), "S9");
  EXPECT_STREQ(rnet_account_handle(), "Zed");
  EXPECT_STREQ(rnet_account_username(), "zed");
  EXPECT_EQ(f.read(f.dir + "/opened.txt"), "https://example.invalid/login?c=1\n");
  // The id ends at the first space. The secret here has a space of its own, which must be kept.
  EXPECT_EQ(f.read(f.secret_file()), "p7 sek ret\n");
  struct stat st;
  ASSERT_EQ(stat(f.secret_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto lines = s.lines();
  // One start and three polls: the two 202 replies mean "not yet" and the 200 ends the polling.
  ASSERT_EQ(lines.size(), 4u);
  // The code holds a quote, DEV"1. The client must escape it once in its JSON body, and the log
  // escapes that again, which gives the three backslashes.
  EXPECT_NE(lines[1].find(R"(\"code\":\"DEV\\\"1\")"), std::string::npos) << lines[1];
}

TEST(Account, BrowserSignInFailures) {
  Fixture f;
  // available is 0 only for the 503 row, where the server has no such sign-in; the other failures
  // leave it at 1.
  struct Case {
    const char* scenario;
    const char* error;
    int available;
  } cases[] = {
      {R"({"/auth/discord/start": [[503, ""]]})", "This lobby server does not offer Discord sign-in.", 0},
      {R"({"/auth/discord/start": [[200, "{\"url\":\"\",\"code\":\"c\"}"]]})",
       "Could not reach the lobby server to start the sign-in.", 1},
      {R"({"/auth/discord/start": [[200, "{\"url\":\"file:///etc/passwd\",\"code\":\"c\"}"]]})",
       "Could not launch a browser. Check your default browser setup, then press Retry.", 1},
      {R"({"/auth/discord/start": [[200, "{\"url\":\"https://x.invalid/\",\"code\":\"c\"}"]],
          "/auth/discord/poll": [[403, "{\"error\":\"expired\"}"]]})",
       "That sign-in expired before it finished. Press Retry to start a new one.", 1},
      {R"({"/auth/discord/start": [[200, "{\"url\":\"https://x.invalid/\",\"code\":\"c\"}"]],
          "/auth/discord/poll": [[500, "{}"]]})",
       "Discord sign-in did not complete. Press Retry.", 1},
      {R"({"/auth/discord/start": [[200, "{\"url\":\"https://x.invalid/\",\"code\":\"c\"}"]],
          "/auth/discord/poll": [[202, "{}"]]})",
       "Discord did not answer in time. Press Retry.", 1},
      {R"({"/auth/discord/start": [[200, "{\"url\":\"https://x.invalid/\",\"code\":\"c\"}"]],
          "/auth/discord/poll": [[0, ""]]})",
       "Lost contact with the lobby server during sign-in. Press Retry.", 1},
  };
  // One row polls until the client gives up, so the waits are cut much further than the fixture
  // does.
  rnet_account_set_wait_divisor(2000);
  for (const Case& c : cases) {
    // A new process for each row starts with fresh counters, an empty log and its own port.
    Server s(f, "localhost", c.scenario);
    rnet_account_reset_for_test();
    rnet_account_init(s.url().c_str());
    ASSERT_EQ(rnet_account_login_begin(), 0);
    settle();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED) << c.error;
    EXPECT_STREQ(rnet_account_error(), c.error);
    EXPECT_EQ(rnet_account_available(), c.available) << c.error;
    // The row is recognised by its error text, so a change of that wording has to be made here as
    // well.
    if (std::string(c.error).find("answer in time") != std::string::npos) {
      int polls = 0;
      for (const std::string& l : s.lines()) polls += l.find("/auth/discord/poll") != std::string::npos;
      // The single 202 entry repeats for ever, so it is the client's own limit of 150 polls that
      // ends this row.
      EXPECT_EQ(polls, 150);
    }
  }
  // A server whose certificate names another host is not trusted.
  Server other(f, "other.example", R"({"/auth/discord/start": [[200, "{\"url\":\"https://x/\",\"code\":\"c\"}"]]})");
  rnet_account_reset_for_test();
  rnet_account_init(other.url().c_str());
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  EXPECT_STREQ(rnet_account_error(), "Could not reach the lobby server to start the sign-in.");
  // The client breaks off during the handshake, before any request is sent, so nothing is logged.
  EXPECT_TRUE(other.lines().empty());
}

TEST(Account, ASecondSignInWaitsForTheFirst) {
  Fixture f;
  // The third element holds the reply back for 3 s, longer than the second sign-in waits for the
  // first to stop.
  Server s(f, "localhost", R"({"/auth/discord/start": [[200, "{\"url\":\"https://x.invalid/\",\"code\":\"c\"}", 3]]})");
  rnet_account_init(s.url().c_str());
  ASSERT_EQ(rnet_account_login_begin(), 0);
  // The first is still inside its request: asked to stop, it cannot within 2 s.
  EXPECT_EQ(rnet_account_login_begin(), -1);
  EXPECT_STREQ(rnet_account_error(), "Still finishing the last sign-in attempt. Try again in a moment.");
  settle();
  // The cancelled job left the state alone and opened nothing.
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_WORKING);
  EXPECT_FALSE(fs::exists(f.dir + "/opened.txt"));
}

TEST(Account, SessionFromTheKeptSecret) {
  Fixture f;
  // The file must exist before init, which loads it. The line ending is CR LF on purpose: a CR
  // left on the secret would change the proof checked below.
  std::ofstream(f.secret_file()) << "p42 s3cr3t\r\n";
  Server s(f, "localhost", kSessionOk);
  rnet_account_init(s.url().c_str());
  rnet_account_pump();
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_WORKING);
  settle();
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
  EXPECT_STREQ(rnet_account_session(), "S1");
  EXPECT_STREQ(rnet_account_handle(), "Racer");
  const auto lines = s.lines();
  // First the challenge, which returns the nonce, then the session request with the proof.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"(\"player_id\":\"p42\")"), std::string::npos) << lines[0];
  // The secret never goes over the wire; the proof is the HMAC of the nonce.
  for (const auto& l : lines) EXPECT_EQ(l.find("s3cr3t"), std::string::npos);
  EXPECT_NE(lines[1].find(proof_for("s3cr3t", "n-123")), std::string::npos) << lines[1];
  // Once a process.
  rnet_account_pump();
  EXPECT_FALSE(rnet_account_busy());
}

TEST(Account, SessionRetriesRejectionsAndReplies) {
  Fixture f;
  // The gaps are measured below, so the waits must run at full length.
  rnet_account_set_wait_divisor(1);
  // Three attempts 250 and 750 ms apart; the file stays.
  {
    std::ofstream(f.secret_file()) << "p1 k\n";
    Server s(f, "localhost", R"({"/auth/challenge": [[500, ""]]})");
    rnet_account_init(s.url().c_str());
    rnet_account_pump();
    settle();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED);
    EXPECT_STREQ(rnet_account_error(),
                 "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
    EXPECT_TRUE(fs::exists(f.secret_file()));
    const auto lines = s.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The quotes of the body are escaped in the log, so this pattern matches only the time field;
    // stod stops at the closing brace.
    auto t = [](const std::string& l) { return std::stod(l.substr(l.find("\"t\": ") + 5)); };
    // The times are taken on the server and include connection and scheduling time, hence the wide
    // tolerance.
    EXPECT_NEAR(t(lines[1]) - t(lines[0]), 0.25, 0.2);
    EXPECT_NEAR(t(lines[2]) - t(lines[1]), 0.75, 0.3);
  }
  rnet_account_set_wait_divisor(50);
  // 401, 403 and 404 forget the account.
  for (int status : {401, 403, 404}) {
    rnet_account_reset_for_test();
    // Written anew on each pass, since the rejection before it deleted the file.
    std::ofstream(f.secret_file()) << "p1 k\n";
    Server s(f, "localhost", "{\"/auth/challenge\": [[" + std::to_string(status) + ", \"\"]]}");
    rnet_account_init(s.url().c_str());
    rnet_account_pump();
    settle();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT) << status;
    EXPECT_FALSE(fs::exists(f.secret_file())) << status;
    EXPECT_STREQ(rnet_account_error(), "");
  }
  // A "session" only nested, or empty, is no session: retried, then failed.
  for (const char* reply : {R"({\"data\":{\"session\":\"S\"}})", R"({\"session\":\"\"})",
                            R"(not json \"session\":\"S\")"}) {
    rnet_account_reset_for_test();
    std::ofstream(f.secret_file()) << "p1 k\n";
    // The replies already carry backslashes before their quotes because they are pasted into a
    // JSON string of the scenario. The third is not JSON at all, so finding the text "session" in
    // a reply is not enough.
    Server s(f, "localhost",
             std::string(R"({"/auth/challenge": [[200, "{\"nonce\":\"n\"}"]], "/auth/session": [[200, ")") + reply +
                 "\"]]}");
    rnet_account_init(s.url().c_str());
    rnet_account_pump();
    settle();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED) << reply;
    // Three attempts of two requests each: every retry asks for a new challenge before the
    // session.
    EXPECT_EQ(s.lines().size(), 6u) << reply;
  }
}

TEST(Account, TheAccountFile) {
  Fixture f;
  Server s(f, "localhost", kSessionOk);
  // No space: nothing loads, nothing is tried.
  std::ofstream(f.secret_file()) << "justonefield\n";
  rnet_account_init(s.url().c_str());
  rnet_account_pump();
  EXPECT_FALSE(rnet_account_busy());
  EXPECT_TRUE(s.lines().empty());
  // Migration from the working folder: stored at the set path, owner-only,
  // the old copy left but made owner-only too.
  rnet_account_reset_for_test();
  // With nothing at the set path, the copy in the working folder is the only account to be found.
  fs::remove(f.secret_file());
  std::ofstream(f.dir + "/netplay_secret") << "p5 old\n";
  // Starts out readable by others, so that 0600 further down proves that init changed the mode.
  chmod((f.dir + "/netplay_secret").c_str(), 0644);
  rnet_account_init(s.url().c_str());
  // Checked before the pump: init alone does the copying.
  EXPECT_EQ(f.read(f.secret_file()), "p5 old\n");
  struct stat st;
  ASSERT_EQ(stat((f.dir + "/netplay_secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  rnet_account_pump();
  settle();
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN);
  // Sign-out revokes and deletes.
  s.set(R"({"/auth/challenge": [[200, "{\"nonce\":\"n2\"}"]], "/auth/secret/revoke": [[200, "{}"]]})");
  ASSERT_EQ(rnet_account_sign_out(), 0);
  settle();
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
  EXPECT_FALSE(fs::exists(f.secret_file()));
  EXPECT_STREQ(rnet_account_session(), "");
  // The revoke is the last request, so sign-out does not go on to open another session.
  EXPECT_NE(s.lines().back().find("/auth/secret/revoke"), std::string::npos);
}

TEST(Account, HandleChanges) {
  Fixture f;
  Server s(f, "localhost", kSessionOk);
  rnet_account_init(s.url().c_str());
  EXPECT_EQ(rnet_account_set_handle(""), -1);
  // No account file exists yet, so there is no secret to prove who is asking.
  EXPECT_EQ(rnet_account_set_handle("New"), -1);
  EXPECT_STREQ(rnet_account_error(), "Sign in before changing your name.");
  rnet_account_reset_for_test();
  std::ofstream(f.secret_file()) << "p3 k3\n";
  // There is no pump here: the name change works from the loaded secret, without a session.
  rnet_account_init(s.url().c_str());
  // The handle list serves the two calls in turn: 200 for the first name, 409 for the second.
  s.set(R"({"/auth/challenge": [[200, "{\"nonce\":\"n\"}"]], "/auth/handle": [[200, "{\"handle\":\"Newer\"}"], [409, ""]]})");
  // Returns the final result itself, so unlike sign-in it needs no settle().
  EXPECT_EQ(rnet_account_set_handle("Newer"), 0);
  EXPECT_STREQ(rnet_account_handle(), "Newer");
  EXPECT_EQ(rnet_account_set_handle("Taken"), -1);
  EXPECT_STREQ(rnet_account_error(), "That name can't be used. Please pick another one.");
  s.set(R"({"/auth/challenge": [[500, ""]]})");
  EXPECT_EQ(rnet_account_set_handle("Any"), -1);
  EXPECT_STREQ(rnet_account_error(), "Could not reach the lobby server.");
}

TEST(Account, AddressesSchemesAndTheOpener) {
  Fixture f;
  // Plain HTTP to a ws:// lobby on this machine works and keeps the secret.
  Server plain(f, nullptr,
               R"({"/auth/discord/start": [[200, "{\"url\":\"http://x.invalid/\",\"code\":\"c\"}"]],
                   "/auth/discord/poll": [[200, "{\"session\":\"P\",\"netplay_secret\":\"q\",\"player_id\":\"i\"}"]]})");
  rnet_account_init(plain.url("ws", "127.0.0.1").c_str());
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
  EXPECT_TRUE(fs::exists(f.secret_file()));
  // A wss:// lobby is never spoken to in plain HTTP.
  rnet_account_reset_for_test();
  // The same server would still answer this sign-in in plain HTTP, so the failure shows that the
  // client does not fall back from TLS.
  rnet_account_init(plain.url("wss", "localhost").c_str());
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED);
  // No URL: no host, every request fails.
  rnet_account_reset_for_test();
  // A null URL is accepted and the sign-in still starts; the failure shows up only in the job's
  // result.
  rnet_account_init(nullptr);
  ASSERT_EQ(rnet_account_login_begin(), 0);
  settle();
  EXPECT_STREQ(rnet_account_error(), "Could not reach the lobby server to start the sign-in.");
  // The opener takes http(s) only, from an argument vector.
  EXPECT_EQ(rnet_open_url("javascript:alert(1)"), 0);
  EXPECT_EQ(rnet_open_url(nullptr), 0);
  // Space, semicolon and $() must arrive as one argument. If a shell parsed them, touch would
  // create pwned in the current folder, which is the one checked next.
  EXPECT_EQ(rnet_open_url("https://a.invalid/x y;$(touch pwned)"), 1);
  EXPECT_FALSE(fs::exists(f.dir + "/pwned"));
  // Searches instead of comparing, as the file already holds the address from the first sign-in.
  // There is no wait before the read, so the script must have finished when rnet_open_url returns.
  EXPECT_NE(f.read(f.dir + "/opened.txt").find("https://a.invalid/x y;$(touch pwned)\n"), std::string::npos);
}

}  // namespace
