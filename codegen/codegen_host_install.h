// Codegen host, install half: repairing the toolchain cache, installing a
// pack from a "cmake-clang-v1-linux-x64.tar.gz" archive or the release
// downloads, and asking whether a newer pack is published. Same thread rule
// as codegen_host.h. Every failure leaves one reason line in `msg`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "codegen/codegen_host.h"

extern const char* const kHostPackArchiveName;  // "cmake-clang-v1-linux-x64.tar.gz"

int host_ensure_toolchain_with_progress(int mode, const char* archive_path, char* msg, size_t msg_size,
                                        KelvaneCodegenProgressFn progress, void* ctx);
int host_install_toolchain_from_zip(const char* archive_path, KelvaneCodegenProgressFn progress, void* ctx, char* msg,
                                    size_t msg_size);
int host_download_and_install_toolchain(KelvaneCodegenProgressFn progress, void* ctx, char* msg, size_t msg_size);
int host_toolchain_is_ready();
int heal_broken_toolchain_pointers();
void migrate_legacy_kelvane_toolchain();
int host_toolchain_update_available(char* local, size_t local_size, char* remote, size_t remote_size);
int host_local_toolchain_version(char* out, size_t size);
int host_remote_toolchain_version(char* out, size_t size);

// The install tag of a manifest version: "offline" for none or "latest",
// else the version with every character but letters, digits, "-", "." and
// "_" made "_", at most 79 characters.
std::string host_install_tag(const std::string& version);

// The version a releases answer names: the quoted text after "tag_name",
// else the text after "/releases/tag/" (an address); empty when none.
std::string host_release_version_in(const std::string& text);

// ---- archive listing ---------------------------------------------------------
// Reads a tar stream through `read` (returns bytes read, 0 at the end, -1
// on error) and checks every entry before anything is extracted: refused
// are absolute names, ".." parts, hard links, devices and FIFOs, links whose
// target leaves the archive's top, and entry kinds it does not know. 1 when
// all are fine; else 0 with "<entry>: <problem>" (or the stream's problem)
// in *problem.
typedef long (*HostTarReadFn)(void* ctx, void* buf, size_t len);
int host_tar_check(HostTarReadFn read, void* ctx, std::string* problem);
// The same over a gzip-compressed archive file.
int host_tar_gz_check_file(const char* path, std::string* problem);

// ---- network -------------------------------------------------------------------
// HTTPS requests in the process (libcurl): certificate checks on, the CA
// file from VORTASK_TOOLCHAIN_CA_FILE when set, redirects followed within
// HTTPS only. Limits in milliseconds and bytes.
struct HostNetRequest {
  const char* url = nullptr;
  const char* accept = nullptr;      // Accept header, null = none
  const char* out_file = nullptr;    // body written here; null = kept in `body`
  bool no_body = false;              // the final address is what is wanted
  long connect_ms = 5000;
  long total_ms = 15000;             // 0 = none
  long retries = 0;                  // further attempts after a transient failure
  long retry_delay_ms = 2000;
  uint64_t max_bytes = 8191;         // larger bodies fail
};
struct HostNetResult {
  int curl_code = 0;       // 0 = transfer done
  long http_status = 0;
  std::string body;        // when no out_file (at most max_bytes)
  std::string final_url;
  std::string error;       // one line
};
int host_net_fetch(const HostNetRequest& req, HostNetResult* res);
// Test seams: the limits of the last request as asked for (before the
// scaling below), and a divisor that shortens every wait and time limit.
HostNetRequest host_net_last_request();
void host_net_set_time_divisor_for_tests(long divisor);
// How many requests were started since the process began (tests).
long host_net_request_count();
