// Codegen host, launcher wiring (see codegen_host_setup.h). Apply runs once
// per launcher pass and looks for the project again each time; the BIOS and
// disc choice lives for the process and on disk in "bios.cfg" and
// "disc.cfg" (each written through a temporary file and a rename). Nothing
// here fails visibly: without a project the launcher simply offers no build.
#include "codegen/codegen_host_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codegen/codegen_host_install.h"
#include "codegen/codegen_host_jobs.h"
#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "platform/plat_tree.h"

// ---- the self-check ----------------------------------------------------------------------

std::string host_json_string(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      o.push_back('\\');
      o.push_back(char(c));
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      o += esc;
    } else {
      o.push_back(char(c));
    }
  }
  return o + "\"";
}

// A line scan, not a TOML parser: sections are ignored and the last assignment wins, so "true"
// followed by a later "false" gives false.
bool host_overlay_cache_configured(const std::string& text) {
  bool on = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    // Only the first 511 characters of a line are examined, but pos still moves past the whole
    // line, so the remainder is not mistaken for a new one.
    std::string line = text.substr(pos, std::min<size_t>(nl - pos, 511));
    pos = nl + 1;
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 13, "overlay_cache") != 0) continue;
    size_t j = line.find_first_not_of(" \t", i + 13);
    // Requiring '=' right after the key and its blanks rejects longer names that merely start with
    // it, such as "overlay_cache_dir".
    if (j == std::string::npos || line[j] != '=') continue;
    size_t k = line.find_first_not_of(" \t", j + 1);
    on = k != std::string::npos && line.compare(k, 4, "true") == 0;
  }
  return on;
}

static bool config_names_build(const KelvaneCodegenGameConfig* cfg) {
  return cfg && cfg->build_target && *cfg->build_target && cfg->exe_base_name && *cfg->exe_base_name;
}

// The exit code is 0 when the dispatch file and the BIOS back ends are present, 2 when either is
// absent, and 1 when there is no usable configuration or project root. A toolchain that is not
// ready shows in the JSON but does not change the code.
std::string host_selfcheck_json(const KelvaneCodegenGameConfig* cfg, int* exit_code) {
  if (!config_names_build(cfg)) {
    *exit_code = 1;
    return "{\"error\": \"no codegen host config linked\"}\n";
  }
  host_set_config(cfg);
  if (!*host_project_root() && !discover_project_root()) {
    *exit_code = 1;
    return "{\"error\": \"project root not found\"}\n";
  }
  std::string root = host_project_root();
  bool dispatch = plat_path_is_file(host_join(root, host_config_text(7)).c_str());
  bool backends = !bios_backends_missing();
  std::string toml;
  void* data = nullptr;
  size_t len = 0;
  // A file that cannot be read, or is over the 4 MiB limit, leaves the text empty, so the overlay
  // cache is reported as not configured instead of failing the check.
  if (plat_file_read_all(host_join(root, "game.toml").c_str(), &data, &len, 4u << 20, nullptr, 0) == 0) {
    toml.assign(static_cast<const char*>(data), len);
    plat_file_free(data);
  }
  // The old note and toolchain are dropped before resolving, so that the values reported below
  // come from this check and not from an earlier pass.
  host_set_repair_note(nullptr);
  host_clear_active_toolchain();
  host_resolve_active_toolchain();
  bool ready = *host_toolchain_bin() && host_portable_cmake_ready();
  const char* note = host_toolchain_repair_note();
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string o = "{\n";
  o += "  \"display_name\": " + host_json_string(host_config_text(0)) + ",\n";
  o += "  \"project_root\": " + host_json_string(root) + ",\n";
  o += "  \"expected_bios_stem\": \"\",\n";
  o += "  \"expected_bios_id\": \"\",\n";
  o += "  \"expected_bios_crc32\": null,\n";
  o += "  \"game_dispatch\": " + host_json_string(host_config_text(7)) + ",\n";
  o += std::string("  \"game_dispatch_present\": ") + b(dispatch) + ",\n";
  o += std::string("  \"bios_backends_present\": ") + b(backends) + ",\n";
  o += std::string("  \"sources_missing\": ") + b(!dispatch || !backends) + ",\n";
  o += std::string("  \"overlay_cache_configured\": ") + b(host_overlay_cache_configured(toml)) + ",\n";
  o += std::string("  \"toolchain_ready\": ") + b(ready) + ",\n";
  o += "  \"toolchain_note\": " + host_json_string(note ? note : "") + "\n";
  o += "}\n";
  *exit_code = dispatch && backends ? 0 : 2;
  return o;
}

// Returns only when the flag is absent; otherwise the JSON goes to stdout and the process ends
// with the check's code. The search starts at 1 to skip the program name and tolerates null
// arguments.
void host_selfcheck_or_return(const KelvaneCodegenGameConfig* cfg, int argc, const char* const* argv) {
  bool asked = false;
  for (int i = 1; i < argc && !asked; i++) asked = argv[i] && std::strcmp(argv[i], "--setup-selfcheck") == 0;
  if (!asked) return;
  int code = 1;
  std::string text = host_selfcheck_json(cfg, &code);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::exit(code);
}

// Nothing is forwarded here: either the self-check answers and ends the process, or control
// returns to the caller.
void kelvane_codegen_host_forward_if_built(const KelvaneCodegenGameConfig* cfg, int argc, const char* const* argv) {
  host_selfcheck_or_return(cfg, argc, argv);
}

// ---- persisting the choice ------------------------------------------------------------------

// The folders' files a choice goes into, each named once.
static std::vector<std::string> choice_files(const char* name, bool root, bool cwd, bool exe, bool build,
                                             const std::string& ref_exe) {
  std::vector<std::string> out;
  // Duplicates are found by comparing text, so one folder reached both as the current folder and
  // by its full path still yields two entries, which receive the same value.
  auto add = [&](const std::string& dir) {
    std::string p = dir.empty() ? std::string(name) : host_join(dir, name);
    for (const std::string& q : out)
      if (q == p) return;
    out.push_back(p);
  };
  if (root && *host_project_root()) add(host_project_root());
  if (cwd) add("");
  if (exe && !ref_exe.empty()) add(host_parent(ref_exe));
  if (build && *host_build_dir()) add(host_build_dir());
  return out;
}

// A folder that does not exist yet (a build not made) gets no copy.
static bool write_all(const std::vector<std::string>& files, const std::string& value) {
  bool ok = true;
  for (const std::string& f : files) {
    std::string dir = host_parent(f);
    if (!dir.empty() && !plat_path_is_folder(dir.c_str())) continue;
    // The write stands before "&& ok" so that one failure does not keep the remaining files from
    // being written.
    ok = write_line_file(f, value) && ok;
  }
  return ok;
}

// An empty value means "no BIOS" and removes the saved files. A name that resolves to no existing
// file, or to a path over the limit, ends up the same way, yet bios_explicit stays set so that the
// relaunch does not fall back to an older saved name.
static bool persist_bios(const char* bios) {
  HostWizardChoice& w = host_wizard();
  w.bios_explicit = true;
  w.bios = bios && *bios ? absolutize_existing_file(bios) : std::string();
  if (w.bios.size() > HOST_BIOS_PATH_MAX) w.bios.clear();
  return write_all(choice_files("bios.cfg", true, true, true, true, host_exe_path()), w.bios);
}

// A null BIOS leaves the saved choice alone, while an empty one clears it. A null or empty disc
// leaves "disc.cfg" as it was.
extern "C" int host_persist_setup(void*, const char* disc, const char* bios) {
  bool ok = true;
  if (bios) ok = persist_bios(bios) && ok;
  if (disc && *disc) ok = write_all(choice_files("disc.cfg", true, true, true, true, host_exe_path()), disc) && ok;
  return ok ? 1 : 0;
}

extern "C" int host_persist_setup_discs(void*, const char* const* discs, int count, const char* bios) {
  // Unlike in host_persist_setup, a null BIOS counts as empty here and clears the saved choice.
  bool ok = persist_bios(bios ? bios : "");
  if (!discs || count <= 0) return ok ? 1 : 0;
  std::vector<std::string> kept;
  // One past the last disc that has a path. Trailing empty slots are cut, but inner gaps stay so
  // that each disc keeps its position: {"a", "", "c", ""} is saved as the lines "a", "" and "c".
  int last = 0;
  for (int i = 0; i < count && i < HOST_DISC_MAX; i++) {
    std::string d = discs[i] ? discs[i] : "";
    if (d.size() > HOST_DISC_PATH_MAX) d.clear();
    kept.push_back(d);
    if (!d.empty()) last = i + 1;
  }
  kept.resize(size_t(last));
  host_wizard().discs = kept;
  // With no disc left, the choice in memory is already empty, but the "disc.cfg" files are not
  // touched.
  if (kept.empty()) return ok ? 1 : 0;
  std::string text;
  for (size_t i = 0; i < kept.size(); i++) text += (i ? "\n" : "") + kept[i];
  // The 1 is the newline write_line_file adds. Eight paths of 1023 characters, 7 separators and
  // that newline make 8192, so this bound matters only if the maxima grow. The BIOS choice has
  // already been saved by then.
  if (text.size() + 1 > 8239) return 0;
  return write_all(choice_files("disc.cfg", true, true, true, true, host_exe_path()), text) && ok ? 1 : 0;
}

// ---- the fill -----------------------------------------------------------------------------------

static bool setup_forced() {
  // Only the first character decides: unset, empty or "0" is off, and anything not starting with
  // '0' is on, even "no".
  const char* v = host_env_get(host_config_text(3));
  return v && *v && v[0] != '0';
}

// Texts that name where the helper's log will be; rebuilt each pass.
static std::string s_rebuild_exit_text, s_pgo_exit_text;

// Each check that fails returns early and leaves the remaining fields of `info` as the launcher
// gave them. Without a project root only a forced set-up asks for a build; without the tool,
// missing sources do so as well; without the game's configuration file nothing is asked for,
// forced or not.
void kelvane_codegen_host_apply(VantroCGameInfo* info, const KelvaneCodegenGameConfig* cfg) {
  if (!info || !config_names_build(cfg)) return;
  // The results of the previous pass go first, and ready is set to 0 below, so an early return
  // cannot leave the jobs working on an old project.
  host_clear_paths();
  host_jobs_clear();
  host_set_config(cfg);
  host_set_ready(0);
  const bool forced = setup_forced();
  if (!discover_project_root()) {
    if (forced) info->setup_needed = info->build_required = 1;
    return;
  }
  const bool missing = kelvane_codegen_host_sources_missing(cfg) != 0;
  if (!*host_cli_path()) {
    if (missing || forced) info->setup_needed = info->build_required = 1;
    return;
  }
  if (!plat_path_is_file(host_game_toml())) return;
  host_set_ready(1);
  // Python is looked for by each job, not here: asking an interpreter for
  // its path starts a process, and this runs before the launcher's first
  // frame on every pass.
  host_resolve_active_toolchain();
  info->write_disc = host_persist_setup;
  info->disc_writer_ctx = nullptr;
  // The set writer is offered only from two discs up, the same threshold below which
  // host_disc_roster gives null.
  if (load_game_toml_disc_roster() >= 2) {
    int count = 0;
    info->discs = host_disc_roster(&count);
    info->disc_count = count;
    info->write_disc_set = host_persist_setup_discs;
  }
  info->build_available = 1;
  info->build_needs_disc = 1;
  info->build_title = "Generate BIOS + game C & rebuild";
  info->build_status = "Generating BIOS + game sources\xE2\x80\xA6";
  info->build_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
  info->build_job = host_prepare_generate;
  // This decides how far the launcher can go. With a build folder, generating is followed by the
  // rebuild job and the helper; without one, only generating is offered and the texts tell the
  // user to rebuild by hand.
  if (resolve_build_paths()) {
    info->build_label = "Generate & rebuild\xE2\x80\xA6";
    info->build_note = host_config_has(12) ? host_config_text(12)
                                           : "Uses your disc with the local kelvane SDK to regenerate generated/, then "
                                             "quits and rebuilds via a helper, so the running program is not "
                                             "replaced under itself.";
    info->toolchain_offered = 1;
    info->job_rebuild = host_rebuild_game;
    info->build_then_rebuild = 1;
    info->job_reports_path = 1;
    info->job_rebuild_text = "Scheduling rebuild\xE2\x80\xA6";
    s_rebuild_exit_text = "Exiting for the rebuild \xE2\x80\x94 it finishes in the background; its log: " +
                          host_helper_log_path();
    // The launcher receives a bare pointer into the static string, which is why that string is not
    // a local. Reassigning it on the next pass may invalidate the pointer, so it has to be filled
    // in again each time.
    info->rebuild_done_text = s_rebuild_exit_text.c_str();
    info->job_optimize_movies = host_pgo_optimize;
    info->job_optimize_text = "Scheduling FMV PGO optimize\xE2\x80\xA6";
    s_pgo_exit_text = "Exiting for PGO train + rebuild \xE2\x80\x94 it finishes in the background; its log: " +
                      host_helper_log_path();
    info->job_optimize_done_text = s_pgo_exit_text.c_str();
    info->tools_ready = host_toolchain_is_ready;
    info->job_toolchain = host_ensure_toolchain_with_progress;
    info->check_updates = host_toolchain_update_available;
    info->tools_note = host_toolchain_repair_note;
  } else {
    info->build_label = "Generate sources\xE2\x80\xA6";
    info->build_note = host_config_has(13) ? host_config_text(13)
                                           : "Regenerates generated/ with the local kelvane SDK. Build dir could not "
                                             "be resolved \xE2\x80\x94 rebuild manually, then relaunch.";
    // Replaces the text set above, which announces a build that does not follow in this case.
    info->build_done_text = "Sources generated. Rebuild manually, then relaunch.";
  }
  if (missing) {
    info->setup_needed = info->build_required = 1;
    // The loop breaker's note, when there is one, takes the place of the usual build note, but not
    // when the set-up was forced by the environment.
    if (!forced)
      if (const char* note = host_loop_breaker_note()) info->build_note = note;
    return;
  }
  // The stamp is cleared only when the sources are present and nothing is forced; a pass with
  // missing sources has returned above and keeps it.
  if (forced) info->setup_needed = info->build_required = 1;
  else host_clear_generate_stamp();
}

// ---- the relaunch -------------------------------------------------------------------------------

int kelvane_codegen_host_relaunch(const char* disc, const char* program_in, int* pid_out) {
  // Returns 0 once the child has started and 1 otherwise; pid_out is written only on success. The
  // choices are saved before the start, so they stay on disk even if it fails.
  std::string program = program_in ? program_in : "";
  if (program.empty() || program.size() > 511) {
    std::fprintf(stderr, "kelvane-codegen: relaunch requested but no path\n");
    return 1;
  }
  // The executable in the build folder, when known, decides where the copies beside the game go;
  // the given program is only the fallback.
  const std::string ref = *host_exe_path() ? host_exe_path() : program;
  if (disc && *disc) write_all(choice_files("disc.cfg", true, true, true, false, ref), disc);
  HostWizardChoice& w = host_wizard();
  // The file is tested again because it may have been moved or deleted since it was chosen.
  std::string bios = !w.bios.empty() && plat_path_is_file(w.bios.c_str()) ? w.bios : std::string();
  // An explicit choice that is empty, or whose file is gone, clears the saved names. Without an
  // explicit choice a saved name is looked up instead.
  if (bios.empty() && w.bios_explicit) {
    write_all(choice_files("bios.cfg", true, true, true, true, ref), "");
  } else {
    if (bios.empty()) {
      // The current folder's file comes before the project root's. If the name it holds leads to
      // no existing file, nothing is written and the saved files stay as they are.
      std::string named = host_first_line("bios.cfg");
      if (named.empty() && *host_project_root()) named = host_first_line(host_join(host_project_root(), "bios.cfg"));
      bios = absolutize_existing_file(named);
    }
    if (!bios.empty()) {
      w.bios = bios;
      write_all(choice_files("bios.cfg", true, true, true, false, ref), bios);
    }
  }
  std::vector<std::string> argv;
  std::string log;
  // The helper runs through /bin/sh with its output logged; a plain relaunch starts the program
  // itself with "--launcher" and no log.
  if (host_relaunch_is_helper() && *host_helper_path()) {
    std::fprintf(stderr, "kelvane-codegen: starting deferred rebuild helper\n");
    argv = {"/bin/sh", host_helper_path()};
    log = host_helper_log_path();
  } else {
    std::fprintf(stderr, "kelvane-codegen: relaunching %s\n", program.c_str());
    argv = {program, "--launcher"};
  }
  // Doubles as the status: while it is empty nothing has gone wrong, and the child is started only
  // in that state.
  std::string why;
  for (const std::string& a : argv)
    if (!host_arg_is_safe(a)) why = "a path holds a double quote or a control character";
  // The child is started with the project root as its folder, so a relative program path could
  // name a different file there.
  if (why.empty() && argv[0][0] != '/') why = argv[0] + " is not a full path";
  if (why.empty()) {
    // The start call gets raw arrays from this object, so it has to stay alive until that call
    // returns.
    HostChildArgs child;
    host_child_args(argv, "", &child);
    int pid = 0;
    char err[512];
    const char* cwd = *host_project_root() ? host_project_root() : nullptr;
    if (plat_process_start_detached(argv[0].c_str(), child.argv.data(), child.envp.data(), cwd,
                                    log.empty() ? nullptr : log.c_str(), &pid, err, sizeof err) == 0) {
      if (pid_out) *pid_out = pid;
      return 0;
    }
    why = err;
  }
  // Line breaks and other control characters become spaces to keep the message on one line; the
  // unsigned cast leaves UTF-8 bytes intact.
  for (char& c : why)
    if ((unsigned char)c < 0x20) c = ' ';
  std::fprintf(stderr, "kelvane-codegen: the relaunch could not start: %s\n", why.c_str());
  return 1;
}
