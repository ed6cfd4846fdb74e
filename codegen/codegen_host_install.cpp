// Codegen host, install half (see codegen_host_install.h). Only folders
// this host installed (they hold its marker) inside a cache base or the
// project's "toolchain" are ever removed or replaced; links there may be
// removed, which never touches what they name. Everything else is only
// forgotten, with a note for the player.
#include "codegen/codegen_host_install.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/plat_dir.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"
#include "platform/plat_process.h"
#include "platform/plat_tree.h"
#include "runtime/devices/psx_hash.h"

// Serves as the last part of the download address and as the file name in the work folder; the
// checksum's address is the same one with ".sha256" added, so the published files must follow this
// name.
const char* const kHostPackArchiveName = "cmake-clang-v1-linux-x64.tar.gz";

// 2 GiB, the most a pack download may bring in.
static const uint64_t kMaxDownloadBytes = 2ull << 30;

static void report(KelvaneCodegenProgressFn progress, void* ctx, float f, const char* text) {
  if (progress) progress(ctx, f, text);
}

static bool is_folder(const std::string& p) { return plat_path_is_folder(p.c_str()); }
static bool is_file(const std::string& p) { return plat_path_is_file(p.c_str()); }

// Covers both shapes a pack folder can have: bin/cmake directly inside, or a pack that has to be
// unwrapped from it.
static bool is_or_holds_pack(const std::string& dir) {
  std::string root;
  return pack_root_has_cmake_direct(dir.c_str()) || unwrap_toolchain_pack_root(dir.c_str(), &root);
}

// Callers may pass no buffer. The text goes through "%s" because it can contain paths, where a
// percent sign would otherwise be read as a format; text that is too long is cut and still
// terminated.
static void set_msg(char* msg, size_t size, const std::string& text) {
  if (msg && size) std::snprintf(msg, size, "%s", text.c_str());
}

std::string host_install_tag(const std::string& version) {
  // "latest" is the name of the pointer beside the installs, so a pack calling itself that must
  // not be installed under it.
  if (version.empty() || version == "latest") return "offline";
  std::string tag;
  for (char c : version) {
    // Anything else, a slash above all, becomes an underscore so that the tag stays a single
    // folder name: "v1.2 beta/3" gives "v1.2_beta_3".
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_';
    tag += keep ? c : '_';
  }
  if (tag.size() > 79) tag.resize(79);
  // "." and ".." would name the base itself or its parent.
  if (tag.find_first_not_of('.') == std::string::npos) tag = "offline";
  return tag;
}

// The project's pointer file and the folders held in memory go together; if one stayed, the next
// lookup could lead back to the pack just dropped.
static void forget_active() {
  clear_project_toolchain_stamp();
  host_clear_active_toolchain();
}

static std::string pid_text() { return std::to_string(plat_process_self_id()); }

// ---- healing and migration ---------------------------------------------------

int heal_broken_toolchain_pointers() {
  std::vector<std::string> bases;
  collect_toolchain_cache_bases(&bases);
  int removed = 0;
  for (const std::string& base : bases) {
    std::string latest = host_join(base, "latest");
    if (!plat_file_info(latest.c_str()).exists) continue;
    std::string bin;
    // A pointer stays only when it leads to a bin folder, that folder's parent directly holds
    // cmake and the tools pass the health test.
    if (resolve_toolchain_bin_under(latest.c_str(), &bin) && pack_root_has_cmake_direct(host_parent(bin).c_str()) &&
        toolchain_bin_is_healthy(bin.c_str()))
      continue;
    // Counts only what is really gone. A broken pack the host may not remove stays in place and by
    // itself causes neither the reset nor the note below.
    if (host_remove_owned(latest)) removed++;
  }
  if (removed) {
    forget_active();
    host_set_repair_note(
        "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack to "
        "continue.");
  }
  return removed;
}

void migrate_legacy_kelvane_toolchain() {
  const char* lad = host_env_get("LOCALAPPDATA");
  if (!lad || !*lad) return;
  std::string old = host_join(lad, "kelvane/toolchains/cmake-clang-v1/latest");
  if (!is_folder(old) || !is_or_holds_pack(old)) return;
  std::string shared = host_shared_cache_base();
  if (shared.empty()) return;
  std::string latest = host_join(shared, "latest");
  // A pack already in the shared cache wins over the old one, which also makes repeated calls
  // harmless: every entry point that looks for a toolchain may call this first.
  if (is_or_holds_pack(latest)) return;
  if (!host_mkdir_p(shared)) return;
  // A link is enough and costs no space; the copy further down is only for when no link could be
  // made.
  if (junction_dir(latest.c_str(), old.c_str())) return;
  if (plat_file_info(latest.c_str()).exists) return;  // something of the player's: left alone
  char err[512];
  // The marker makes the copy one of the host's own installs, so that it can be removed later if
  // it breaks.
  if (plat_tree_copy(old.c_str(), latest.c_str(), err, sizeof err) == 0) host_write_install_marker(latest.c_str());
  else std::fprintf(stderr, "kelvane-codegen: %s\n", err);
}

// ---- installing from an archive ------------------------------------------------

// The pack in the staging folder: the folder itself, one under it, or an
// immediate sub-folder that is or holds one. Empty when none; `deep` set
// when the pack lies deeper than one level.
static std::string find_staged_pack(const std::string& staging, bool* deep) {
  *deep = false;
  std::string root;
  if (pack_root_has_cmake_direct(staging.c_str())) return staging;
  if (unwrap_toolchain_pack_root(staging.c_str(), &root)) return root;
  std::vector<std::string> names;
  plat_dir_list(staging.c_str(), &names);
  // Sorting makes the choice the same on every machine when several sub-folders hold a pack, since
  // a folder listing has no fixed order.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n.empty() || n[0] == '.') continue;
    std::string sub = host_join(staging, n);
    if (!is_folder(sub)) continue;
    if (unwrap_toolchain_pack_root(sub.c_str(), &root)) {
      *deep = true;
      return root;
    }
  }
  return {};
}

// Whether the names lead to the same folder.
static bool same_folder(const std::string& a, const std::string& b) {
  // A missing side means "different", and so does a path that cannot be resolved.
  PlatFileInfo x = plat_file_info(a.c_str()), y = plat_file_info(b.c_str());
  if (!x.exists || !y.exists) return false;
  char fa[4096], fb[4096];
  // Compares the resolved paths, so a link and the folder it leads to count as the same.
  return plat_path_final(a.c_str(), fa, sizeof fa) && plat_path_final(b.c_str(), fb, sizeof fb) && !std::strcmp(fa, fb);
}

// The archive is checked, unpacked into a staging folder, moved to a folder named after its
// version, and then made known through "latest", the project's link and the pointer file. Installs
// of other versions are removed only after the new one has been activated, so a failure before
// that leaves them in place. An install of the same version is replaced earlier. On success `msg`
// is left untouched.
int host_install_toolchain_from_zip(const char* archive, KelvaneCodegenProgressFn progress, void* ctx, char* msg,
                                    size_t msg_size) {
  char err[1024];
  std::string base = host_shared_cache_base();
  if (base.empty() || !host_mkdir_p(base)) {
    set_msg(msg, msg_size, "Cannot resolve shared toolchain directory.");
    return 0;
  }
  // Lies inside the cache base so that the move into place is normally a plain rename on one file
  // system. The leading dot keeps it out of the sweep of older installs at the end.
  std::string staging = host_join(base, ".staging-host");
  if (staging.size() > HOST_BIN_MAX) {
    set_msg(msg, msg_size, "Staging path too long.");
    return 0;
  }
  report(progress, ctx, 0.45f, "Extracting portable cmake/clang\xE2\x80\xA6");
  std::string arc = archive ? archive : "";
  if (!is_file(arc)) {
    set_msg(msg, msg_size, "Toolchain zip not found: " + arc);
    return 0;
  }
  if (host_parent(staging).empty()) {
    set_msg(msg, msg_size, "Bad extract destination.");
    return 0;
  }
  // Clears what an interrupted run left behind; old files there could otherwise be taken for part
  // of this pack.
  plat_tree_remove(staging.c_str(), err, sizeof err);
  std::string problem;
  // Must come before tar runs, because tar writes as it reads and a refusal afterwards would be
  // too late.
  if (!host_tar_gz_check_file(arc.c_str(), &problem)) {
    set_msg(msg, msg_size, "Toolchain archive " + arc + " refused: " + problem + ".");
    return 0;
  }
  if (!host_mkdir_p(staging)) {
    set_msg(msg, msg_size, "Bad extract destination.");
    return 0;
  }
  unsigned long code = 0;
  // With --no-same-owner the files belong to the user running this even when that is root, instead
  // of to the owner ids stored in the archive.
  if (!run_cmdline_wait({"tar", "--no-same-owner", "-xf", arc, "-C", staging}, &code) || code != 0) {
    plat_tree_remove(staging.c_str(), err, sizeof err);
    set_msg(msg, msg_size, "Failed to extract toolchain zip (tar exit " + std::to_string(code) + ").");
    return 0;
  }
  bool deep = false;
  std::string pack = find_staged_pack(staging, &deep);
  if (pack.empty()) {
    plat_tree_remove(staging.c_str(), err, sizeof err);
    set_msg(msg, msg_size, "Toolchain zip missing bin/cmake.");
    return 0;
  }
  // The pack may be the staging folder or sit directly in it. One at staging/a/b has the parent
  // staging/a and is turned down here.
  if (pack != staging && host_parent(pack) != staging) {
    plat_tree_remove(staging.c_str(), err, sizeof err);
    set_msg(msg, msg_size, "Extracted toolchain but cmake was not found.");
    return 0;
  }
  // Read while the pack is still in staging, because the version decides where it goes.
  std::string tag = host_install_tag(host_manifest_version_limited(pack, 2047));
  std::string dest = host_join(base, tag);
  if (dest.size() > HOST_BIN_MAX) {
    plat_tree_remove(staging.c_str(), err, sizeof err);
    set_msg(msg, msg_size, "Install path too long.");
    return 0;
  }
  report(progress, ctx, 0.70f, "Installing into shared toolchain cache\xE2\x80\xA6");
  // An existing folder of that name is replaced only if the host may remove it. Otherwise the
  // install stops here, with the player's folder unchanged and staging cleaned up.
  if (plat_file_info(dest.c_str()).exists && !host_remove_owned(dest)) {
    plat_tree_remove(staging.c_str(), err, sizeof err);
    set_msg(msg, msg_size, "Install folder " + dest + " holds a toolchain this program did not install; move it away.");
    return 0;
  }
  if (plat_path_rename(pack.c_str(), dest.c_str(), err, sizeof err) != 0) {
    char e2[1024];
    if (plat_tree_copy(pack.c_str(), dest.c_str(), e2, sizeof e2) != 0) std::fprintf(stderr, "kelvane-codegen: %s\n", e2);
  }
  // When the pack was a sub-folder, its wrapper is still here after the rename; when the pack was
  // the staging folder itself, the rename has already taken it away.
  plat_tree_remove(staging.c_str(), err, sizeof err);
  if (!pack_root_has_cmake_direct(dest.c_str())) {
    set_msg(msg, msg_size, "Installed toolchain missing bin/cmake.");
    return 0;
  }
  // Without the marker a later install could neither replace this folder nor sweep it away.
  host_write_install_marker(dest.c_str());
  std::string latest = host_join(base, "latest");
  // Nothing is done when "latest" already leads to the new install. Otherwise the old pointer is
  // removed if the host may do so; if not, it stays and the new pack is reached through its own
  // folder.
  if (!same_folder(latest, dest)) {
    bool present = plat_file_info(latest.c_str()).exists;
    if (!present || host_remove_owned(latest)) {
      if (plat_symlink_make(latest.c_str(), dest.c_str(), err, sizeof err) != 0) {
        // Where links cannot be made, "latest" becomes a full copy and needs a marker of its own
        // to be replaceable next time.
        if (plat_tree_copy(dest.c_str(), latest.c_str(), err, sizeof err) == 0) host_write_install_marker(latest.c_str());
      }
    }
  }
  report(progress, ctx, 0.85f, "Activating toolchain\xE2\x80\xA6");
  const std::string root = host_project_root();
  if (!root.empty()) {
    // A link left at an older install would dangle once older installs go.
    std::string tc = host_join(root, "toolchain");
    // Only a link is removed. A real "toolchain" folder in the project is left for junction_dir to
    // judge, which does not replace a pack.
    if (plat_file_info(tc.c_str()).link && !same_folder(tc, dest)) host_remove_owned(tc);
    junction_dir(tc.c_str(), dest.c_str());
    write_project_toolchain_stamp(host_join(dest, "bin").c_str());
  }
  if (!activate_installed_pack_root(dest.c_str()) && !activate_installed_pack_root(latest.c_str())) {
    set_msg(msg, msg_size,
            "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).");
    return 0;
  }
  report(progress, ctx, 0.92f, "Removing older toolchain installs\xE2\x80\xA6");
  // From here on the new pack is active, so the other versions are no longer needed as a fallback.
  std::vector<std::string> names;
  plat_dir_list(base.c_str(), &names);
  for (const std::string& n : names) {
    if (n.empty() || n[0] == '.' || n == "latest" || n == tag) continue;
    host_remove_owned(host_join(base, n));  // only marked installs of ours go
  }
  return 1;
}

// ---- downloading -------------------------------------------------------------------

static std::string releases_address() {
  // An empty result means no address is configured; the download and the update check both stop on
  // it before using the network. Trailing slashes are dropped because callers append paths that
  // begin with one.
  const char* r = host_env_get("VORTASK_TOOLCHAIN_RELEASES");
  std::string s = r ? r : "";
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

static std::string hex(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// The first 64 hexadecimal digits of a ".sha256" file, lower-cased.
static std::string published_digest(const std::string& text) {
  std::string d;
  for (char c : text) {
    // Characters before the first digit are skipped, and the first other character after it ends
    // the run. "<64 digits>  name" therefore yields the digest, while a shorter run yields an
    // empty string, which the caller treats as no checksum published.
    if (std::isxdigit((unsigned char)c)) d += char(std::tolower((unsigned char)c));
    else if (!d.empty()) break;
    if (d.size() == 64) break;
  }
  return d.size() == 64 ? d : std::string();
}

// The archive and its published SHA-256 are fetched separately, and the install starts only when
// the two agree. Once the work folder has been accepted, every outcome passes through its removal
// at the end, so the installer must be finished with the archive when it returns.
int host_download_and_install_toolchain(KelvaneCodegenProgressFn progress, void* ctx, char* msg, size_t msg_size) {
  std::string tmp = plat_temp_dir();
  if (tmp.empty()) {
    set_msg(msg, msg_size, "GetTempPath failed.");
    return 0;
  }
  // The process id keeps two running copies of the program out of each other's downloads.
  std::string work = host_join(tmp, "kelvane-tc-" + pid_text());
  char err[1024];
  plat_tree_remove(work.c_str(), err, sizeof err);
  // The temporary folder is shared: the work folder must be ours alone, or
  // someone else's link in it could take the download elsewhere.
  PlatFileInfo wi;
  if (host_mkdir_p(work)) wi = plat_file_info(work.c_str());
  if (!wi.folder || wi.link || !wi.own || wi.shared_write) {
    set_msg(msg, msg_size, "Bad download destination.");
    return 0;
  }
  report(progress, ctx, 0.10f, "Downloading portable cmake/clang\xE2\x80\xA6");
  int result = 0;
  std::string rel = releases_address();
  std::string file = host_join(work, kHostPackArchiveName);
  if (rel.empty()) {
    set_msg(msg, msg_size,
            "Toolchain download failed (no Linux pack is published: set VORTASK_TOOLCHAIN_RELEASES to a release "
            "address). Check network / curl.");
  } else {
    std::string url = rel + "/latest/download/" + kHostPackArchiveName;
    HostNetRequest req;
    req.url = url.c_str();
    req.out_file = file.c_str();
    req.connect_ms = 15000;
    req.total_ms = 0;
    req.retries = 3;
    req.retry_delay_ms = 2000;
    req.max_bytes = kMaxDownloadBytes;
    HostNetResult res;
    if (!host_net_fetch(req, &res)) {
      set_msg(msg, msg_size,
              "Toolchain download failed (curl exit " + std::to_string(res.curl_code) + ": " + res.error +
                  "). Check network / curl.");
    } else {
      std::string sum_url = url + ".sha256";
      HostNetRequest sreq;
      sreq.url = sum_url.c_str();
      sreq.connect_ms = 15000;
      sreq.total_ms = 60000;
      sreq.retries = 3;
      sreq.max_bytes = 4096;
      HostNetResult sres;
      // Filled in by psx_sha256_file. The comparison below tests that call's result first, so the
      // bytes are not read when hashing failed.
      uint8_t digest[32];
      // A failed request and an unusable answer both give an empty string, and the archive is then
      // refused, not installed unchecked.
      std::string want = host_net_fetch(sreq, &sres) ? published_digest(sres.body) : std::string();
      if (want.empty()) {
        set_msg(msg, msg_size,
                std::string("Toolchain download failed (no SHA-256 published beside ") + kHostPackArchiveName +
                    "). Check network / curl.");
      } else if (psx_sha256_file(file.c_str(), digest) != PSX_FILE_HASH_OK || hex(digest, 32) != want) {
        set_msg(msg, msg_size,
                std::string("Toolchain download failed (") + kHostPackArchiveName +
                    " does not match its published SHA-256).");
      } else if (is_file(file)) {
        result = host_install_toolchain_from_zip(file.c_str(), progress, ctx, msg, msg_size);
      }
    }
  }
  plat_tree_remove(work.c_str(), err, sizeof err);
  return result;
}

// ---- ensuring and the ready question ----------------------------------------------

static const char* min_suffix() {
  return host_min_version_applies() ? " (or is below VORTASK_TOOLCHAIN_MIN_VERSION)" : "";
}

static int ready_now() { return host_portable_cmake_ready(); }

// Mode 0 never downloads, mode 1 downloads when nothing usable is found, and mode 2 fetches an
// update even if the present toolchain works. A given archive comes before the download and is
// accepted in any mode. Cheap answers come first: what is there, then a harvested toolchain, then
// repair, then an install. Apart from an early failure, the result is 1 only after ready_now has
// confirmed it.
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* msg, size_t msg_size,
                                        KelvaneCodegenProgressFn progress, void* ctx) {
  if (msg && msg_size) msg[0] = 0;
  if (!*host_project_root()) {
    set_msg(msg, msg_size, "Project root is not available.");
    return 0;
  }
  migrate_legacy_kelvane_toolchain();
  host_resolve_active_toolchain();
  if (mode == 2) {
    report(progress, ctx, 0.03f, "Preparing toolchain update\xE2\x80\xA6");
  } else {
    // Returns before any repair, so a working toolchain is not touched in modes 0 and 1.
    if (ready_now()) return 1;
    report(progress, ctx, 0.02f, "Checking for an existing portable toolchain\xE2\x80\xA6");
    if (harvest_store_python_toolchain(1)) {
      host_resolve_active_toolchain();
      if (ready_now()) return 1;
    }
    report(progress, ctx, 0.03f, "Repairing broken toolchain cache if needed\xE2\x80\xA6");
  }
  heal_broken_toolchain_pointers();
  // Repair may have removed what the remembered folders name, so they are dropped before looking
  // again.
  forget_active();
  host_resolve_active_toolchain();
  if (mode != 2 && ready_now()) return 1;
  if (archive && *archive) {
    report(progress, ctx, 0.05f, "Installing toolchain from zip\xE2\x80\xA6");
    // The installer has already written its reason to `msg`; it is passed on as it stands.
    if (!host_install_toolchain_from_zip(archive, progress, ctx, msg, msg_size)) return 0;
    if (ready_now()) return 1;
    set_msg(msg, msg_size,
            std::string("Toolchain zip installed but cmake will not run") + min_suffix() +
                ". Try Unblock on the zip, or set VORTASK_TOOLCHAIN_DIR to a pack whose bin/cmake passes --version.");
    return 0;
  }
  // Reached without an archive, so the player is told what the choices are.
  if (mode == 0) {
    set_msg(msg, msg_size,
            "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
            "VORTASK_TOOLCHAIN_DIR.");
    return 0;
  }
  report(progress, ctx, 0.05f,
         mode == 1 ? "Downloading latest portable cmake/clang\xE2\x80\xA6" : "Downloading toolchain update\xE2\x80\xA6");
  if (!host_download_and_install_toolchain(progress, ctx, msg, msg_size)) return 0;
  if (ready_now()) return 1;
  set_msg(msg, msg_size,
          std::string("Downloaded toolchain is present but cmake will not run") + min_suffix() +
              ". Check $XDG_DATA_HOME/vortask/toolchains/cmake-clang-v1/<tag>/bin/cmake --version, or set "
              "VORTASK_TOOLCHAIN_DIR.");
  return 0;
}

int host_toolchain_is_ready() {
  if (!*host_project_root()) return 0;
  // Cleared first, so that a note present after this call comes from this check and not from an
  // earlier one.
  host_set_repair_note(nullptr);
  migrate_legacy_kelvane_toolchain();
  heal_broken_toolchain_pointers();
  // Each failed pass discards the toolchain it found, which lets the next pass find a different
  // one; the limit of three keeps this from going on when the same one returns.
  for (int i = 0; i < 3; i++) {
    if (!host_resolve_active_toolchain()) break;
    if (ready_now()) return 1;
    discard_unhealthy_active_toolchain();
  }
  if (!harvest_store_python_toolchain(0)) return 0;
  // The announced bin folder is preferred, and the active one is used only when none was
  // announced.
  std::string bin = *host_cli_toolchain_bin() ? host_cli_toolchain_bin() : host_toolchain_bin();
  std::string root = host_parent(bin);
  if (!pack_root_has_cmake_direct(root.c_str()) && !unwrap_toolchain_pack_root(bin.c_str(), &root)) return 0;
  return active_toolchain_meets_min() && toolchain_bin_is_healthy(host_join(root, "bin").c_str());
}

// ---- update check --------------------------------------------------------------------

static void copy_out(char* out, size_t size, const std::string& s) {
  if (!out || !size) return;
  // Keeps one byte for the terminator: a buffer of 8 takes at most 7 characters, and longer text
  // is cut.
  size_t n = std::min(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

int host_local_toolchain_version(char* out, size_t size) {
  // Emptied before anything can fail, so the caller finds a valid string whatever the result.
  copy_out(out, size, "");
  host_resolve_active_toolchain();
  if (!*host_toolchain_bin()) return 0;
  std::string v;
  if (!read_pack_version(host_parent(host_toolchain_bin()).c_str(), &v)) return 0;
  copy_out(out, size, v);
  return 1;
}

// The version named in a releases answer: the quoted text after
// "tag_name", else the text after "/releases/tag/".
std::string host_release_version_in(const std::string& text) {
  size_t k = text.find("\"tag_name\"");
  if (k != std::string::npos) {
    // The 10 steps over "tag_name" with both its quotes, so the next quote opens the value:
    // {"tag_name": "v1.4"} gives v1.4. Without a closing quote, as in an answer cut short, the
    // rest of the text is taken.
    size_t open = text.find('"', k + 10);
    if (open == std::string::npos) return {};
    size_t close = text.find('"', open + 1);
    return text.substr(open + 1, (close == std::string::npos ? text.size() : close) - open - 1);
  }
  k = text.find("/releases/tag/");
  if (k == std::string::npos) return {};
  // The 14 is the length of "/releases/tag/". The version ends at a quote, blank, line end, '#',
  // '?' or apostrophe, so "/releases/tag/v1.4?x=1" gives v1.4.
  size_t start = k + 14, end = text.find_first_of("\" \r\n#'?", start);
  return text.substr(start, (end == std::string::npos ? text.size() : end) - start);
}

int host_remote_toolchain_version(char* out, size_t size) {
  copy_out(out, size, "");
  std::string rel = releases_address();
  if (rel.empty()) return 0;
  std::string url = rel + "/latest";
  HostNetRequest req;
  req.url = url.c_str();
  req.accept = "application/vnd.kelvane.release+json";
  req.connect_ms = 5000;
  req.total_ms = 15000;
  req.max_bytes = 8191;
  HostNetResult res;
  std::string text;
  if (host_net_fetch(req, &res) && !res.body.empty()) {
    text = res.body;
  } else {
    // Used when the first request fails or has an empty body. It asks for no body and reads the
    // version from the address the request ended at, which works if the latest release redirects
    // to its tag page.
    HostNetRequest head;
    head.url = url.c_str();
    head.no_body = true;
    head.connect_ms = 5000;
    head.total_ms = 15000;
    head.max_bytes = 8191;
    if (host_net_fetch(head, &res)) text = res.final_url.substr(0, 8191);
  }
  std::string v = host_release_version_in(text);
  if (v.empty()) return 0;
  copy_out(out, size, v);
  return 1;
}

int host_toolchain_update_available(char* local, size_t local_size, char* remote, size_t remote_size) {
  copy_out(local, local_size, "");
  copy_out(remote, remote_size, "");
  const char* skip = host_env_get("VORTASK_TOOLCHAIN_SKIP_UPDATE");
  // An unset or empty variable, or a value starting with '0', leaves the check on; anything else,
  // such as "1", turns it off.
  if ((skip && *skip && skip[0] != '0') || !*host_project_root()) return 0;
  migrate_legacy_kelvane_toolchain();
  host_local_toolchain_version(local, local_size);
  host_remote_toolchain_version(remote, remote_size);
  // Both versions must be known and both buffers given, so a failed lookup, for example without a
  // network, counts as no update.
  if (!local || !remote || !*local || !*remote) return 0;
  return version_cmp(local, remote) == -1;
}
