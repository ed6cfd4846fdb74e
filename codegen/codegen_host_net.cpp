// HTTPS for the toolchain installer and the update check, through libcurl
// in the process: no command interpreter, certificate checks always on,
// only https:// for the first address and every redirect, bodies bounded.
// A download retries transient failures (time-outs, refused connections,
// 408/429/5xx answers) a few times, two seconds apart.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "codegen/codegen_host_install.h"
#include "platform/plat_time.h"

// This is a member-wise copy, so the address and file name in it are still the caller's strings
// and can be read only while those live.
static HostNetRequest g_last;
static long g_divisor = 1;
// Counts attempts, not calls: a fetch that fails twice and then succeeds adds 3, and one refused
// for its scheme adds 0.
static std::atomic<long> g_requests{0};

HostNetRequest host_net_last_request() { return g_last; }
void host_net_set_time_divisor_for_tests(long divisor) { g_divisor = divisor > 0 ? divisor : 1; }
long host_net_request_count() { return g_requests.load(); }

namespace {
struct Sink {
  std::FILE* file = nullptr;
  std::string* body = nullptr;
  uint64_t got = 0, max = 0;
  bool too_big = false;
};
}  // namespace

// The limit is tested before anything is stored. With max 100 and got 90, a chunk of 10 is taken,
// while one of 11 is refused whole and sets too_big.
static size_t on_data(char* data, size_t size, size_t n, void* user) {
  Sink* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->got + len > s->max) {
    s->too_big = true;
    return 0;  // ends the transfer
  }
  s->got += len;
  // A short write returns less than len, which libcurl treats as a write error, so a full disk
  // ends the transfer.
  if (s->file) return std::fwrite(data, 1, len, s->file);
  if (s->body) s->body->append(data, len);
  return len;
}

// The status is needed beside the code because libcurl reports every HTTP failure here with one
// code; only the status separates a 404, which is final, from a 503.
static bool transient(int code, long status) {
  return code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR ||
         code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING || status == 408 || status == 429 ||
         (status >= 500 && status < 600);
}

// One attempt. The output file is reopened with "wb", so a retry starts from an empty file; after
// a 0 it may hold a partial body and must not be used.
static int fetch_once(const HostNetRequest& req, HostNetResult* res) {
  CURL* c = curl_easy_init();
  if (!c) {
    res->curl_code = CURLE_FAILED_INIT;
    res->error = "cannot start a request";
    return 0;
  }
  Sink sink;
  sink.max = req.max_bytes;
  std::string tmp;
  res->body.clear();
  if (req.out_file) {
    sink.file = std::fopen(req.out_file, "wb");
    if (!sink.file) {
      curl_easy_cleanup(c);
      res->curl_code = CURLE_WRITE_ERROR;
      res->error = std::string("cannot write ") + req.out_file;
      return 0;
    }
  } else {
    sink.body = &res->body;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req.url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* ca = host_env_get("VORTASK_TOOLCHAIN_CA_FILE");
  if (ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "kelvane-codegen");
  // Keeps libcurl from using signals for its time-outs, which is unsafe when several threads run.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Turns answers of 400 and above into errors, so an error page is not delivered as the wanted
  // content.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.connect_ms / g_divisor);
  if (req.total_ms) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, req.total_ms / g_divisor);
  // A download without a total limit still ends when the peer goes quiet.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, g_divisor > 1 ? 1L : 60L);
  // This stops a transfer whose announced size is too large; on_data covers bodies that come
  // without a length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)req.max_bytes);
  if (req.no_body) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  struct curl_slist* headers = nullptr;
  if (req.accept) {
    std::string h = std::string("Accept: ") + req.accept;
    headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  }
  g_requests++;
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res->http_status);
  char* eff = nullptr;
  // The address belongs to the handle, so it has to be copied before the clean-up below.
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) res->final_url = eff;
  // libcurl does not copy the header list, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  bool write_failed = false;
  // Buffered data may reach the disk only here, so a failed close counts as a failed write.
  if (sink.file) write_failed = std::fclose(sink.file) != 0;
  res->curl_code = int(rc);
  // Tested first because a refusal by on_data arrives as a plain write error.
  if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED) {
    res->curl_code = CURLE_FILESIZE_EXCEEDED;
    res->error = "answer larger than " + std::to_string(req.max_bytes) + " bytes";
    return 0;
  }
  if (rc == CURLE_OK && write_failed) {
    res->curl_code = CURLE_WRITE_ERROR;
    res->error = std::string("cannot write ") + req.out_file;
    return 0;
  }
  if (rc != CURLE_OK) {
    res->error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return 0;
  }
  return 1;
}

int host_net_fetch(const HostNetRequest& req, HostNetResult* res) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  g_last = req;
  *res = HostNetResult();
  if (!req.url || std::strncmp(req.url, "https://", 8) != 0) {
    res->curl_code = CURLE_UNSUPPORTED_PROTOCOL;
    res->error = "only https:// addresses are used";
    return 0;
  }
  // Attempt 0 is not a retry: with retries at 3, up to 4 requests are made.
  for (long attempt = 0;; attempt++) {
    if (fetch_once(req, res)) return 1;
    if (attempt >= req.retries || !transient(res->curl_code, res->http_status)) return 0;
    // The cast comes before the multiplication because 5000 ms is already 5,000,000,000 ns, more
    // than 32 bits hold.
    plat_sleep_ns(uint64_t(req.retry_delay_ms / g_divisor) * 1000000u);
  }
}
