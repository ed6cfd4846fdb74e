#include "net/transport/rnet_account.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "net/transport/rnet_hash.h"
#include "net/transport/rnet_os.h"
#include "platform/plat_file.h"
#include "platform/plat_process.h"

namespace {

constexpr int kDefaultPort = 8765;
constexpr int kSessionBackoffMs[2] = {250, 750};
constexpr int kPolls = 150;
constexpr long kReplyMax = 4095;

enum Job { JOB_LOGIN = 1, JOB_SESSION = 2, JOB_HANDLE = 3, JOB_SIGN_OUT = 4 };

// The record: the worker writes the texts and the state under s_lock; the
// main thread reads them through copies taken under it.
struct Account {
  char host[192];
  int port;
  bool secure;    // HTTPS (a wss:// lobby or one without a scheme)
  bool loopback;  // the lobby is on this machine
  int state;
  bool refused;
  char secret[96];
  char session[1024];
  char player_id[64];
  char handle[64];
  char username[64];
  char error[192];
  char device_code[128];
  char requested_handle[64];
  int job;
  bool loaded;
  bool session_attempted;
};

Account s_acc;
std::mutex s_lock;
std::atomic<int> s_busy{0}, s_cancel{0};
char s_secret_path[512];
std::string s_ca_file;
std::atomic<int> s_wait_divisor{1};
// What the accessors hand out: copies taken under the lock.
char s_out_handle[64], s_out_username[64], s_out_error[192], s_out_session[1024];

template <size_t N>
void set_text(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

void set_error(const char* text) {
  std::lock_guard<std::mutex> lk(s_lock);
  set_text(s_acc.error, text);
}

void set_state(int state) {
  std::lock_guard<std::mutex> lk(s_lock);
  s_acc.state = state;
}

void wait_ms(int ms) {
  const int d = s_wait_divisor.load() > 0 ? s_wait_divisor.load() : 1;
  std::this_thread::sleep_for(std::chrono::microseconds(int64_t(ms) * 1000 / d));
}

const char* secret_path() { return s_secret_path[0] ? s_secret_path : "netplay_secret"; }

bool is_loopback(const char* host) {
  return !std::strcmp(host, "localhost") || !std::strncmp(host, "127.", 4) || !std::strcmp(host, "[::1]") ||
         !std::strcmp(host, "::1");
}

// ---- the account file ---------------------------------------------------------

// "<player id> <secret>": false (nothing taken) for a line without a space.
bool parse_account_line(const char* text, size_t n, char* id, size_t id_cap, char* secret, size_t secret_cap) {
  std::string line(text, n < 167 ? n : 167);
  const size_t eol = line.find_first_of("\r\n");
  if (eol != std::string::npos) line.resize(eol);
  const size_t sp = line.find(' ');
  if (sp == std::string::npos) return false;
  std::snprintf(id, id_cap, "%s", line.substr(0, sp).c_str());
  std::snprintf(secret, secret_cap, "%s", line.substr(sp + 1).c_str());
  return true;
}

bool read_account_file(const char* path, char* id, size_t id_cap, char* secret, size_t secret_cap, bool* found) {
  void* data = nullptr;
  size_t len = 0;
  char err[256];
  *found = false;
  if (plat_file_read_all(path, &data, &len, 4096, err, sizeof err) != 0) return false;
  *found = true;
  const bool ok = parse_account_line(static_cast<const char*>(data), len, id, id_cap, secret, secret_cap);
  plat_file_free(data);
  return ok;
}

// The file is written first; only then does the record take the values, so
// a file that cannot be written leaves the run without a kept account.
bool secret_store(const char* player_id, const char* secret) {
  const std::string line = std::string(player_id) + " " + secret + "\n";
  char err[512];
  if (plat_file_write_private(secret_path(), line.data(), line.size(), err, sizeof err) != 0) {
    std::fprintf(stderr, "rnet_account: %s\n", err);
    return false;
  }
  std::lock_guard<std::mutex> lk(s_lock);
  set_text(s_acc.player_id, player_id);
  set_text(s_acc.secret, secret);
  return true;
}

void secret_forget() {
  std::remove(secret_path());
  std::lock_guard<std::mutex> lk(s_lock);
  s_acc.secret[0] = 0;
  s_acc.player_id[0] = 0;
}

void load_account() {
  char id[64] = "", secret[96] = "";
  bool found = false;
  bool ok = read_account_file(secret_path(), id, sizeof id, secret, sizeof secret, &found);
  bool migrate = false;
  if (!found && s_secret_path[0]) {
    // An account kept in the working folder by an older build.
    ok = read_account_file("netplay_secret", id, sizeof id, secret, sizeof secret, &found);
    migrate = found;
  }
  if (ok) {
    std::lock_guard<std::mutex> lk(s_lock);
    set_text(s_acc.player_id, id);
    set_text(s_acc.secret, secret);
  }
  if (migrate && ok && secret[0]) {
    secret_store(id, secret);
    // The old copy stays where it was, readable by its owner only now.
    plat_file_restrict_private("netplay_secret");
  }
  s_acc.loaded = true;
}

// ---- one request ----------------------------------------------------------------

size_t collect(char* data, size_t size, size_t n, void* user) {
  std::string* body = static_cast<std::string*>(user);
  const size_t k = size * n;
  if (body->size() < size_t(kReplyMax)) body->append(data, std::min(k, size_t(kReplyMax) - body->size()));
  return k;
}

// POSTs the JSON body: the HTTP status with the reply's body (cut to
// reply_cap - 1 bytes) in *reply, or -1 (no host or it did not resolve), -2
// (no connection), -3 (the request could not be sent), -4 (no usable reply:
// a time-out, a refused certificate, a broken answer).
int http_post(const char* path, const std::string& body, size_t reply_cap, std::string* reply) {
  reply->clear();
  rnet_os_startup();
  char host[192];
  int port;
  bool secure;
  {
    std::lock_guard<std::mutex> lk(s_lock);
    set_text(host, s_acc.host);
    port = s_acc.port;
    secure = s_acc.secure;
  }
  if (!host[0]) return -1;
  CURL* c = curl_easy_init();
  if (!c) return -4;
  const std::string url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
  std::string got;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s_ca_file.c_str());
  const CURLcode r = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (r != CURLE_OK) {
    if (r == CURLE_COULDNT_RESOLVE_HOST || r == CURLE_URL_MALFORMAT) return -1;
    if (r == CURLE_COULDNT_CONNECT) return -2;
    if (r == CURLE_SEND_ERROR) return -3;
    return -4;
  }
  if (status <= 0) return -4;
  *reply = got.substr(0, reply_cap ? reply_cap - 1 : 0);
  return int(status);
}

// A request value: control characters dropped, quote and backslash
// escaped, cut at `max` bytes but never inside an escape.
std::string escape(const char* text, size_t max) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    if (*p < 0x20) continue;
    const size_t k = (*p == '"' || *p == '\\') ? 2 : 1;
    if (out.size() + k > max) break;
    if (k == 2) out += '\\';
    out += char(*p);
  }
  return out;
}

std::string proof_of(const char* secret, const std::string& nonce) {
  uint8_t d[32];
  rnet_sha256_compute(secret, std::strlen(secret), d);
  char key[65];
  psx_sha256_hex(d, key);
  char proof[65];
  hmac_sha256_hex(key, nonce.c_str(), proof);
  return proof;
}

// The fields every proven request starts with, without the closing brace.
std::string proven_fields(const std::string& id, const std::string& nonce, const std::string& proof) {
  return "{\"player_id\":\"" + escape(id.c_str(), 126) + "\",\"nonce\":\"" + escape(nonce.c_str(), 158) +
         "\",\"proof\":\"" + proof + "\"";
}

struct Credentials {
  std::string id, secret;
};

Credentials credentials() {
  std::lock_guard<std::mutex> lk(s_lock);
  return {s_acc.player_id, s_acc.secret};
}

// The challenge: the status, with the nonce and the proof on 200.
int challenge(const Credentials& who, size_t reply_cap, std::string* nonce, std::string* proof) {
  std::string reply;
  const int st = http_post("/auth/challenge", "{\"player_id\":\"" + escape(who.id.c_str(), 126) + "\"}", reply_cap,
                           &reply);
  nonce->clear();
  if (st != 200) return st;
  *nonce = rnet_account_reply_value(reply, "nonce", 128);
  if (!nonce->empty()) *proof = proof_of(who.secret.c_str(), *nonce);
  return st;
}

// A secret is kept only when it came over HTTPS or from this machine.
bool may_keep_secret() {
  std::lock_guard<std::mutex> lk(s_lock);
  return s_acc.secure || s_acc.loopback;
}

void take_session_reply(const std::string& reply) {
  const std::string session = rnet_account_reply_value(reply, "session", 1024), handle = rnet_account_reply_value(reply, "handle", 64),
                    user = rnet_account_reply_value(reply, "discord_username", 64);
  std::lock_guard<std::mutex> lk(s_lock);
  set_text(s_acc.session, session.c_str());
  set_text(s_acc.handle, handle.c_str());
  set_text(s_acc.username, user.c_str());
}

// ---- jobs -----------------------------------------------------------------------

// 0 signed in, 1 rejected, 2 try again.
int prove_and_get_session() {
  const Credentials who = credentials();
  if (who.secret.empty() || who.id.empty()) return 1;
  std::string nonce, proof;
  const int st = challenge(who, 2048, &nonce, &proof);
  if (st != 200) return st == 401 || st == 403 || st == 404 ? 1 : 2;
  if (nonce.empty()) return 2;
  std::string reply;
  const int s2 = http_post("/auth/session", proven_fields(who.id, nonce, proof) + "}", 2048, &reply);
  if (s2 != 200) return s2 == 401 || s2 == 403 || s2 == 404 ? 1 : 2;
  take_session_reply(reply);
  std::lock_guard<std::mutex> lk(s_lock);
  return s_acc.session[0] ? 0 : 2;
}

void job_session() {
  int r = prove_and_get_session();
  for (int i = 0; r == 2 && i < 2 && !s_cancel.load(); ++i) {
    wait_ms(kSessionBackoffMs[i]);
    if (s_cancel.load()) break;
    r = prove_and_get_session();
  }
  if (s_cancel.load() && r == 2) return;
  if (r == 0) {
    set_state(RNET_ACCOUNT_SIGNED_IN);
  } else if (r == 1) {
    {
      std::lock_guard<std::mutex> lk(s_lock);
      s_acc.session[0] = 0;
    }
    secret_forget();
    set_state(RNET_ACCOUNT_SIGNED_OUT);
  } else {
    {
      std::lock_guard<std::mutex> lk(s_lock);
      s_acc.session[0] = 0;
      set_text(s_acc.error, "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
    }
    set_state(RNET_ACCOUNT_FAILED);
  }
}

void fail(const char* message) {
  set_error(message);
  set_state(RNET_ACCOUNT_FAILED);
}

void job_login() {
  std::string reply;
  int st = http_post("/auth/discord/start", "{}", 2048, &reply);
  if (st == 503) {
    {
      std::lock_guard<std::mutex> lk(s_lock);
      s_acc.refused = true;
    }
    return fail("This lobby server does not offer Discord sign-in.");
  }
  if (s_cancel.load()) return;
  const std::string url = st == 200 ? rnet_account_reply_value(reply, "url", 1024) : "";
  const std::string code = st == 200 ? rnet_account_reply_value(reply, "code", 128) : "";
  if (url.empty() || code.empty()) return fail("Could not reach the lobby server to start the sign-in.");
  {
    std::lock_guard<std::mutex> lk(s_lock);
    s_acc.refused = false;
    set_text(s_acc.device_code, code.c_str());
  }
  if (!rnet_open_url(url.c_str())) return fail("Could not launch a browser. Check your default browser setup, then press Retry.");
  const std::string body = "{\"code\":\"" + escape(code.c_str(), 158) + "\"}";
  for (int poll = 0; poll < kPolls && !s_cancel.load(); ++poll) {
    st = http_post("/auth/discord/poll", body, 2048, &reply);
    if (st == 200) {
      take_session_reply(reply);
      const std::string secret = rnet_account_reply_value(reply, "netplay_secret", 96), id = rnet_account_reply_value(reply, "player_id", 64);
      if (!secret.empty() && !id.empty()) {
        if (may_keep_secret())
          secret_store(id.c_str(), secret.c_str());
        else
          std::fprintf(stderr, "rnet_account: the sign-in came over plain HTTP: it is not kept for later runs\n");
      }
      set_state(RNET_ACCOUNT_SIGNED_IN);
      return;
    }
    if (st == 202) {
      for (int i = 0; i < 8 && !s_cancel.load(); ++i) wait_ms(250);
      continue;
    }
    // The reply may hold a secret: only the status is logged.
    std::fprintf(stderr, "rnet_account: poll ended with HTTP %d\n", st);
    if (st == 403 && reply.find("expired") != std::string::npos)
      return fail("That sign-in expired before it finished. Press Retry to start a new one.");
    if (st < 0) return fail("Lost contact with the lobby server during sign-in. Press Retry.");
    return fail("Discord sign-in did not complete. Press Retry.");
  }
  if (!s_cancel.load()) fail("Discord did not answer in time. Press Retry.");
}

void job_set_handle() {
  const Credentials who = credentials();
  if (who.secret.empty() || who.id.empty()) return set_error("Sign in before changing your name.");
  std::string nonce, proof;
  if (challenge(who, 1024, &nonce, &proof) != 200 || nonce.empty()) return set_error("Could not reach the lobby server.");
  std::string wanted;
  {
    std::lock_guard<std::mutex> lk(s_lock);
    wanted = s_acc.requested_handle;
  }
  std::string reply;
  const int st = http_post(
      "/auth/handle", proven_fields(who.id, nonce, proof) + ",\"handle\":\"" + escape(wanted.c_str(), 158) + "\"}",
      1024, &reply);
  if (st != 200) return set_error("That name can't be used. Please pick another one.");
  const std::string handle = rnet_account_reply_value(reply, "handle", 64);
  std::lock_guard<std::mutex> lk(s_lock);
  set_text(s_acc.handle, handle.c_str());
}

void job_sign_out() {
  const Credentials who = credentials();
  if (!who.secret.empty() && !who.id.empty()) {
    std::string nonce, proof, reply;
    if (challenge(who, 512, &nonce, &proof) == 200 && !nonce.empty())
      http_post("/auth/secret/revoke", proven_fields(who.id, nonce, proof) + "}", 512, &reply);
  }
  secret_forget();
  std::lock_guard<std::mutex> lk(s_lock);
  s_acc.session[0] = 0;
  s_acc.handle[0] = 0;
  s_acc.username[0] = 0;
  s_acc.state = RNET_ACCOUNT_SIGNED_OUT;
}

void auth_worker(int job) {
  switch (job) {
    case JOB_LOGIN: job_login(); break;
    case JOB_SESSION: job_session(); break;
    case JOB_HANDLE: job_set_handle(); break;
    case JOB_SIGN_OUT: job_sign_out(); break;
    default: break;
  }
  s_busy.store(0);
}

bool start_job(int job) {
  if (s_busy.load()) return false;
  s_busy.store(1);
  s_acc.job = job;
  try {
    std::thread(auth_worker, job).detach();
  } catch (...) {
    s_busy.store(0);
    return false;
  }
  return true;
}

template <size_t N>
const char* copy_out(char (&out)[N], const char* field) {
  std::lock_guard<std::mutex> lk(s_lock);
  set_text(out, field);
  return out;
}

}  // namespace

void rnet_account_set_secret_path(const char* path) { set_text(s_secret_path, path); }

void rnet_account_init(const char* lobby_url) {
  {
    std::lock_guard<std::mutex> lk(s_lock);
    s_acc.host[0] = 0;
    s_acc.port = kDefaultPort;
    s_acc.secure = true;
    s_acc.loopback = false;
    if (lobby_url) {
      std::string u = lobby_url;
      if (u.rfind("ws://", 0) == 0) {
        u = u.substr(5);
        s_acc.secure = false;
      } else if (u.rfind("wss://", 0) == 0) {
        u = u.substr(6);
      }
      u = u.substr(0, u.find('/'));
      if (u.size() > 191) u.resize(191);
      const size_t colon = u.rfind(':');
      if (colon != std::string::npos && u.find(']', colon) == std::string::npos) {
        s_acc.port = std::atoi(u.c_str() + colon + 1);
        u.resize(colon);
      }
      set_text(s_acc.host, u.c_str());
      s_acc.loopback = is_loopback(s_acc.host);
    }
  }
  if (s_acc.loaded) return;
  {
    std::lock_guard<std::mutex> lk(s_lock);
    s_acc.state = RNET_ACCOUNT_SIGNED_OUT;
    s_acc.secret[0] = 0;
    s_acc.player_id[0] = 0;
  }
  load_account();
}

void rnet_account_pump() {
  if (!s_acc.loaded || s_busy.load() || s_acc.session_attempted) return;
  const Credentials who = credentials();
  if (who.secret.empty() || who.id.empty()) return;
  s_acc.session_attempted = true;
  set_state(RNET_ACCOUNT_WORKING);
  if (!start_job(JOB_SESSION)) set_state(RNET_ACCOUNT_SIGNED_OUT);
}

int rnet_account_available() {
  std::lock_guard<std::mutex> lk(s_lock);
  return s_acc.refused ? 0 : 1;
}

int rnet_account_login_begin() {
  if (s_busy.load()) {
    s_cancel.store(1);
    for (int i = 0; i < 40 && s_busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (s_busy.load()) {
      set_error("Still finishing the last sign-in attempt. Try again in a moment.");
      return -1;
    }
  }
  s_cancel.store(0);
  {
    std::lock_guard<std::mutex> lk(s_lock);
    s_acc.state = RNET_ACCOUNT_WORKING;
    s_acc.error[0] = 0;
  }
  return start_job(JOB_LOGIN) ? 0 : -1;
}

int rnet_account_state() {
  std::lock_guard<std::mutex> lk(s_lock);
  return s_acc.state;
}

const char* rnet_account_handle() { return copy_out(s_out_handle, s_acc.handle); }
const char* rnet_account_username() { return copy_out(s_out_username, s_acc.username); }
const char* rnet_account_error() { return copy_out(s_out_error, s_acc.error); }
const char* rnet_account_session() { return copy_out(s_out_session, s_acc.session); }

int rnet_account_sign_out() { return start_job(JOB_SIGN_OUT) ? 0 : -1; }

int rnet_account_set_handle(const char* handle) {
  if (s_busy.load() || !handle || !handle[0]) return -1;
  {
    std::lock_guard<std::mutex> lk(s_lock);
    set_text(s_acc.requested_handle, handle);
    s_acc.error[0] = 0;
  }
  if (!start_job(JOB_HANDLE)) return -1;
  for (int i = 0; i < 400 && s_busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::lock_guard<std::mutex> lk(s_lock);
  return s_acc.error[0] ? -1 : 0;
}

int rnet_open_url(const char* url) {
  if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
    std::fprintf(stderr, "rnet_account: refusing to open a non-http(s) URL\n");
    return 0;
  }
  // The desktop's opener, from an argument vector: the URL is one argument
  // and never reaches a shell.
  const char* argv[] = {"xdg-open", url, nullptr};
  PlatProcessOptions opt;
  opt.timeout_ms = 10000;
  PlatProcessResult res;
  char err[256];
  if (plat_process_run(argv, opt, res, err, sizeof err) == 0 && res.exit_code == 0) return 1;
  std::fprintf(stderr, "rnet_account: could not launch a browser; visit:\n  %s\n", url);
  return 0;
}

std::string rnet_account_reply_value(const std::string& reply, const char* key, size_t cap) {
  if (!key || cap == 0) return "";
  const nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
  if (!j.is_object()) return "";
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  std::string v = it->get<std::string>();
  if (v.size() > cap - 1) {
    size_t cut = cap - 1;
    while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    v.resize(cut);
  }
  return v;
}

void rnet_account_set_ca_file(const char* path) { s_ca_file = path ? path : ""; }
void rnet_account_set_wait_divisor(int divisor) { s_wait_divisor.store(divisor > 0 ? divisor : 1); }
int rnet_account_busy() { return s_busy.load(); }

void rnet_account_reset_for_test() {
  s_cancel.store(1);
  while (s_busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s_cancel.store(0);
  std::lock_guard<std::mutex> lk(s_lock);
  std::memset(&s_acc, 0, sizeof s_acc);
}
