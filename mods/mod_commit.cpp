// Committing the player's selections (mod_runtime.h): preparation progress,
// media resources, resolution and the installation of the plan, and the
// save-state scope of the installed plan.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/config_loader.h"
#include "diag/launch_timing.h"
#include "mods/mod_disc_digest.h"
#include "mods/mod_rules.h"
#include "mods/mod_runtime.h"
#include "platform/plat_paths.h"
#include "runtime/core/psx_env.h"
#include "runtime/core/psx_mod_immediate.h"

namespace fs = std::filesystem;

namespace KelvaneV4 {

namespace {

using Progress = std::function<bool(float, const std::string&)>;

// Borrowed, not owned: the function must outlive its stay here. Being per thread, a callback
// installed on one thread is not seen by work that runs on another, where preparation_continues
// then reports nothing and cannot cancel.
thread_local const Progress* t_progress = nullptr;
// One hook for the whole process, unlike the per-thread callback above. The decoder's watch loop
// fetches it once before it starts and calls it on each pass; null means there is none.
void (*s_progress_hook)(void) = nullptr;

// Also the mark by which a cancel is told from a failure: the callers below compare the returned
// text with this constant, so both sides must keep using it.
constexpr const char* kCanceled = "Preparation canceled.";
// The player's disc image is fingerprinted before the plan is made.
constexpr const char* kDiscStep = "Checking the disc image";

// Hands out m.last_error, so the reason must be stored there before the call. A null `error`
// leaves it readable in the state only.
bool fail(RuntimeMods& m, std::string* error) {
  if (error) *error = m.last_error;
  return false;
}

// Needs a nonzero size and a digest of 64 characters, the length of a SHA-256 written in hex.
bool verified_resource(const ModResolution::Resource& r) { return r.bytes && r.sha256.size() == 64; }

// Files each disc write and overlay of the installed plan under the sectors it belongs to. The
// entries are positions in m.plan's vectors, so they hold only for that plan and must be rebuilt
// whenever it is replaced.
void build_disc_indexes(RuntimeMods& m) {
  for (ModSectorIndex* index : {&m.disc_raw_writes, &m.disc_user_writes, &m.disc_raw_overlays, &m.disc_user_overlays})
    index->clear();
  for (uint64_t i = 0; i < m.plan.writes.size(); ++i) {
    const ModResolution::Write& w = m.plan.writes[i];
    // Raw offsets count 2352-byte sectors and user offsets 2048-byte ones: offset 5000 is in
    // sector 2 either way, but 4700 is in raw sector 1 and user sector 2.
    if (w.target == ModPatchTarget::disc_raw) m.disc_raw_writes[uint32_t(w.offset / 2352)].push_back(i);
    if (w.target == ModPatchTarget::disc_user) m.disc_user_writes[uint32_t(w.offset / 2048)].push_back(i);
  }
  for (uint64_t i = 0; i < m.plan.overlays.size(); ++i) {
    const ModResolution::Overlay& o = m.plan.overlays[i];
    // With no bytes there is no last byte: at offset 0 the subtraction below would wrap to a huge
    // sector number and the loop would run almost without end.
    if (o.payload.empty()) continue;
    const bool raw = o.target == ModPatchTarget::disc_raw;
    const uint64_t unit = raw ? 2352 : 2048;
    ModSectorIndex& index = raw ? m.disc_raw_overlays : m.disc_user_overlays;
    // An overlay is listed under every sector it touches. A user overlay of 200 bytes at 4000 ends
    // at byte 4199, so first is 4000 / 2048 = 1, last is 4199 / 2048 = 2, and both sectors get it.
    const uint64_t first = uint64_t(o.offset) / unit, last = (uint64_t(o.offset) + o.payload.size() - 1) / unit;
    for (uint64_t s = first; s <= last; ++s) index[uint32_t(s)].push_back(i);
  }
}

}  // namespace

// Returns the former callback so that the caller can put it back, which lets one preparation run
// inside another.
const Progress* mod_runtime_swap_progress(const Progress* progress) {
  const Progress* previous = t_progress;
  t_progress = progress;
  return previous;
}

bool preparation_continues(float fraction, const char* text, std::string* error) {
  // Without a callback, or with an empty function, nobody can cancel, so the work goes on.
  if (!t_progress || !*t_progress) return true;
  // Tests watch the steps of a preparation that would otherwise be over
  // before anyone could look: KELVANE_MODS_STEP_DELAY_MS slows each report.
  if (const char* delay = std::getenv("KELVANE_MODS_STEP_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(delay, nullptr, 10) % 60000));
  const bool go_on = (*t_progress)(fraction, std::string(text));
  if (!go_on && error) *error = kCanceled;
  return go_on;
}

fs::path mod_runtime_imports_folder() { return fs::path(plat_data_dir("kelvane/imports")); }

bool mod_runtime_try_prepare_cached(const fs::path&) { return false; }

bool mod_runtime_prepare_resources(const fs::path& disc, std::string* error) {
  HostLaunchTimingScope timing(HOST_LAUNCH_PREPARE_RESOURCES);
  RuntimeMods& m = mod_runtime_state();
  if (!m.initialized) {
    timing.succeed();
    return true;
  }
  // The digest is kept between calls and measured again only for another disc or when none is
  // held. An empty path measures nothing and leaves the stored disc as it is.
  if (!disc.empty() && (disc != m.source_disc || m.disc_sha256.empty())) {
    // An image that cannot be fingerprinted leaves the plan without the
    // disc's digest: a package that asks for it does not apply (its
    // resolution says so), and a run without such a package goes on.
    std::string digest, why;
    if (!measured_disc_digest(disc, digest, &why, kDiscStep)) {
      if (why == kCanceled) {
        m.last_error = why;
        return fail(m, error);
      }
      std::fprintf(stderr, "kelvane: %s; mods that check the disc cannot apply\n", why.c_str());
      digest.clear();
    }
    m.source_disc = disc;
    m.disc_sha256 = digest;
  }
  // Empty when the folder cannot be made: only a package that prepares
  // media needs it, and says so (a run without one goes on).
  const fs::path imports = mod_runtime_imports_folder();
  // An empty function stands in when this thread has no callback.
  const Progress progress = t_progress ? *t_progress : Progress();
  if (!m.manager.prepare_resources(m.game_id, disc, imports, &m.last_error, false, progress)) return fail(m, error);
  timing.succeed();
  return true;
}

// Runs every check that can refuse the plan before it touches m.plan, so a refused or canceled
// plan leaves the one installed earlier in place. The caller must have set m.source_disc, which
// the overlay checks and the derived disc read.
bool install_plan(RuntimeMods& m, ModResolution plan, bool save_selections, bool netplay_checks,
                  std::string* error) {
  // Kept even when the plan is refused below, and copied because `plan` is moved away later.
  m.last_resolution = plan;
  for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
    std::fprintf(stdout, "kelvane: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                 f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
  std::fflush(stdout);
  if (!plan.ok) {
    m.last_error.clear();
    // One error per line, with no newline before the first or after the last.
    for (size_t i = 0; i < plan.errors.size(); ++i) m.last_error += (i ? "\n" : "") + plan.errors[i];
    return fail(m, error);
  }
  if (netplay_checks) {
    for (const ModResolution::Resource& r : plan.resources)
      if (!verified_resource(r)) {
        m.last_error = r.package + "/" + r.feature +
                       ": netplay requires a verified size and SHA-256 for resource " + r.resource;
        return fail(m, error);
      }
    if (!mod_runtime_verify_session_plan_fp(&m.last_error)) return fail(m, error);
  }
  {
    HostLaunchTimingScope timing(HOST_LAUNCH_OVERLAY_VERIFY);
    for (const ModResolution::Overlay& o : plan.overlays) {
      if (o.expected_sha256.empty()) continue;
      // Cleared so that an empty text after the call means no read error was given, and the
      // checksum message can be used without hiding a real reason.
      m.last_error.clear();
      std::string digest;
      if (!sha256_disc_range(m.source_disc, o.target, uint64_t(o.offset), o.payload.size(), digest, &m.last_error) ||
          digest != o.expected_sha256) {
        if (m.last_error.empty()) m.last_error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
        return fail(m, error);
      }
    }
    timing.succeed();
  }
  fs::path derived;
  {
    HostLaunchTimingScope timing(HOST_LAUNCH_DERIVED_DISC);
    // A plan without a derived disc succeeds here and leaves `derived` empty, and so the effective
    // disc path too.
    if (!materialize_derived_disc(m, plan, derived, &m.last_error)) return fail(m, error);
    timing.succeed();
  }
  // The last point where a cancel counts: nothing has been saved or installed yet.
  if (!preparation_continues(1.0f, "Content ready", &m.last_error)) return fail(m, error);
  if (save_selections) {
    // The plan stands whether or not the choices behind it could be kept
    // (a configuration folder the player cannot write).
    HostLaunchTimingScope timing(HOST_LAUNCH_SAVE_STATE);
    std::string why;
    // A failed save never fails the commit. It is printed, except that a folder known to be
    // unwritable stays silent unless the run is verbose.
    if (m.manager.save_state(&why))
      timing.succeed();
    else if (!config_folder_unwritable(m.manager.root) || psx_env_verbose())
      std::fprintf(stderr, "kelvane: mods: the selections are used but not kept: %s\n", why.c_str());
  }
  // What belonged to the previous plan goes before the new one is moved in.
  mod_runtime_clear_disc_request();
  mod_runtime_clear_hook_tables();
  m.disc_extents.clear();
  m.cdda_tracks.clear();
  m.extent_start_lba = 0;
  m.plan = std::move(plan);
  m.plan_installed = true;
  mod_runtime_reset_live_overrides();
  {
    HostLaunchTimingScope timing(HOST_LAUNCH_BUILD_DISC_INDEX);
    // Must follow the move into m.plan, which it reads.
    build_disc_indexes(m);
    timing.succeed();
  }
  m.effective_disc = derived;
  m.main_writes_done = m.main_writes_rejected = false;
  m.last_error.clear();
  return true;
}

// `local` decides three things: a local commit reuses the digest of an unchanged disc, saves the
// selections and skips the netplay checks; any other measures the disc afresh, saves nothing and
// runs those checks.
bool mod_runtime_commit(const fs::path& disc, std::string* error, bool local) {
  HostLaunchTimingScope timing(HOST_LAUNCH_COMMIT);
  RuntimeMods& m = mod_runtime_state();
  m.local_view_plan = false;
  if (!m.initialized) {
    timing.succeed();
    return true;
  }
  if (!preparation_continues(-1.0f, "Checking selected content", error)) return false;
  if (!local || disc != m.source_disc) {
    std::string digest, scratch;
    if (!measured_disc_digest(disc, digest, &scratch, kDiscStep)) {
      if (scratch == kCanceled) {
        if (error) *error = scratch;
        return false;
      }
      // Not an error yet: with the digest empty, mod_runtime_prepare_resources tries a nonempty
      // path once more and prints the reason if it fails again.
      digest.clear();
    }
    m.source_disc = disc;
    m.disc_sha256 = digest;
  }
  if (!mod_runtime_prepare_resources(disc, error)) return false;
  ModResolution plan;
  {
    HostLaunchTimingScope resolve(HOST_LAUNCH_RESOLVE);
    plan = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
    resolve.set_ok(plan.ok);
  }
  // A donor read that was canceled fails the plan; the cancel is the reason.
  if (!plan.ok && !preparation_continues(-1.0f, "Checking selected content", error)) return false;
  const bool ok = install_plan(m, std::move(plan), local, !local, error);
  timing.set_ok(ok);
  return ok;
}

// The callback is installed only for the length of the commit, so a reference to a caller's local
// is enough.
bool mod_runtime_prepare_for_launcher(const fs::path& disc, std::string* error, const Progress& progress) {
  const Progress* previous = mod_runtime_swap_progress(&progress);
  const bool ok = mod_runtime_commit(disc, error, true);
  mod_runtime_swap_progress(previous);
  return ok;
}

const fs::path& mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc; }

// An empty scope with a true result means the states need no separation. False means no scope
// could be given, and `scope` is then empty.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error) {
  scope.clear();
  if (error) error->clear();
  RuntimeMods& m = mod_runtime_state();
  auto refuse = [&](const char* text) {
    if (error) *error = text;
    return false;
  };
  if (!m.initialized) {
    // No root and no initialization means there is no mod catalog at all, which is not a failure.
    if (m.manager.root.empty()) return true;
    return refuse("Save-state mod catalog is unavailable");
  }
  if (!m.plan_installed) return refuse("Save-state content plan has not been committed");
  bool isolated = false;
  // One isolated package is enough to isolate the whole plan.
  for (const ModPackage* p : m.plan.packages) isolated = isolated || (p && p->save_compatibility == "isolated");
  if (isolated) {
    // The fingerprint names the stored states, so it counts only if the plan resolved and each
    // resource has a size and digest behind it.
    bool verified = m.plan.ok && valid_sha256_hex(m.plan.fingerprint);
    for (const ModResolution::Resource& r : m.plan.resources) verified = verified && verified_resource(r);
    if (!verified) return refuse("Isolated save states require a verified content plan");
    scope = m.plan.fingerprint;
  }
  if (g_psx_mod_immediate_live) {
    // The tag keeps these digests apart from every other SHA-256 of the
    // program; it must never change, or stored states lose their scope.
    std::string text = "kelvane save-state content scope v1\n" + scope + "\n";
    // The comma after each number keeps different selections apart: 1 then 12 gives "1,12," and 11
    // then 2 gives "11,2,", which would both read "112" without it.
    for (uint32_t g = 0; g < PSX_MOD_IMMEDIATE_GROUPS; ++g) text += std::to_string(psx_mod_immediate_select(g)) + ",";
    scope = fingerprint_text(text);
  }
  return true;
}

}  // namespace KelvaneV4

extern "C" void mod_runtime_set_progress_hook(void (*hook)(void)) { KelvaneV4::s_progress_hook = hook; }
void (*mod_runtime_progress_hook())(void) { return KelvaneV4::s_progress_hook; }
