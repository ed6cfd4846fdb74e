// Codegen host: finds the player's project, a healthy portable build
// toolchain (CMake, Clang, a linker, optionally Python) and keeps what every
// child it starts must see in its own environment table. Runs on one thread
// at a time (start-up, then the launcher's job thread); not re-entrant.
// Linux forms: a pack is bin/cmake (its mark), bin/clang, bin/ld.lld or
// bin/lld, optional python/, "vortask-toolchain.json"; "latest" and the
// project's "toolchain" are symbolic links.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

extern "C" {
// The game's configuration: fourteen texts, null or empty takes the default.
struct KelvaneCodegenGameConfig {
  const char* display_name;
  const char* project_root_env;
  const char* build_dir_env;
  const char* force_setup_env;
  const char* cli_rel_path;
  const char* project_config_name;
  const char* tool_config_name;
  const char* dispatch_rel_path;
  const char* build_dir_name;
  const char* build_target;
  const char* exe_base_name;
  const char* inplace_help;
  const char* rebuild_help;
  const char* generate_help;
};

typedef void (*KelvaneCodegenProgressFn)(void* ctx, float fraction, const char* text);
}

// Limits of the host's texts (characters, terminator excluded).
enum {
  HOST_ROOT_MAX = 1023,
  HOST_CLI_MAX = 1099,
  HOST_PYTHON_MAX = 511,
  HOST_BIN_MAX = 1399,
  HOST_NOTE_MAX = 319,
  HOST_VERSION_MAX = 63,
};

// ---- configuration and state ---------------------------------------------
void host_set_config(const KelvaneCodegenGameConfig* cfg);  // null = defaults
// Entry `index` of the configuration with its default ("" when none).
const char* host_config_text(int index);
// Whether the configuration in use gives entry `index` itself (not empty).
bool host_config_has(int index);
const KelvaneCodegenGameConfig* host_config();
const char* host_project_root();
const char* host_cli_path();
const char* host_game_toml();
const char* host_python();
const char* host_cmake();
const char* host_toolchain_bin();
const char* host_cli_toolchain_bin();
void host_set_cli_toolchain_bin(const char* bin);
void host_set_project_root_for_tests(const char* root);
// Forgets the project and the programs found (not the announced toolchain,
// the repair note or the environment table): each launcher pass looks again.
void host_clear_paths();
// Forgets everything discovered and the environment table (tests).
void host_reset_for_tests();

// ---- the children's environment ------------------------------------------
// The host never changes the process environment (another thread may read
// it); what it exports lives in this table, laid over the process's
// environment for every child it starts and for its own lookups.
const char* host_env_get(const char* name);  // null when unset
void host_env_set(const char* name, const char* value);
std::vector<std::string> host_child_environment();
// Null-terminated argument and environment arrays for a child started with
// `argv` (argv[0] replaced by `program` when not empty) and the children's
// environment; the pointers live as long as the record.
struct HostChildArgs {
  std::vector<std::string> env;
  std::vector<const char*> argv, envp;
};
void host_child_args(const std::vector<std::string>& argv, const std::string& program, HostChildArgs* out);

// ---- processes ------------------------------------------------------------
// Runs argv (argv[0] a full path, or a bare name searched on the table's
// PATH) with the host's environment, output discarded. 1 with the exit code
// when it ran, 0 when it could not start or an argument holds a double quote
// or a control character (the step fails as if its tool had failed).
int run_cmdline_wait(const std::vector<std::string>& argv, unsigned long* exit_code);
// Same with output kept: the first line of standard output (carriage
// returns dropped, at most HOST_CLI_MAX characters); 1 when not empty.
int capture_cmd_first_line(const std::vector<std::string>& argv, std::string* out);
// An argument a command may carry: no double quote, no control character.
bool host_arg_is_safe(const std::string& s);

// ---- project root ---------------------------------------------------------
int looks_like_project_root(const char* dir);
int resolve_cli_path(const char* root, std::string* out);
int discover_project_root();
int host_preflight_project_root(char* msg, size_t msg_size);

// ---- versions and manifest -----------------------------------------------
int version_cmp(const char* a, const char* b);
int read_pack_version(const char* pack_root, std::string* out);
// The manifest's version read from at most `limit` bytes ("" when none).
std::string host_manifest_version_limited(const std::string& pack_root, size_t limit);
int active_toolchain_meets_min();
// True when a minimum version applies (the variable unset, empty or not
// "0"/"off"/"none").
bool host_min_version_applies();

// ---- toolchain location and health ---------------------------------------
int collect_toolchain_cache_bases(std::vector<std::string>* out);
std::string host_shared_cache_base();
std::string store_python_localcache_mirror(const std::string& path, bool want_folder);
int resolve_toolchain_bin(std::string* out);
int resolve_toolchain_bin_under(const char* dir, std::string* out);
int pack_root_has_cmake_direct(const char* dir);
int unwrap_toolchain_pack_root(const char* dir, std::string* out);
int toolchain_bin_is_healthy(const char* bin);
int host_portable_cmake_ready();
void discard_unhealthy_active_toolchain();
const char* host_toolchain_repair_note();  // null when none
void host_set_repair_note(const char* note);
void activate_toolchain_path();
int activate_installed_pack_root(const char* dir);
// Makes `link` a symbolic link to `target` unless it is or holds a pack.
int junction_dir(const char* link, const char* target);
// Clears the active and announced bin folders and the CMake path.
void host_clear_active_toolchain();
// Clears the active bin folder (the announced one stays), resolves it again
// and exports it: 1 when one was found.
int host_resolve_active_toolchain();

// ---- the host's own installs ---------------------------------------------
// The marker a pack gets when this host installs it. Only folders that
// hold it, inside a cache base or the project's "toolchain", are ever
// removed or renamed; every other pack is only forgotten.
extern const char* const kHostInstallMarker;
int host_write_install_marker(const char* pack_root);
bool host_folder_is_ours(const std::string& path);
// Removes a folder we may remove (a symbolic link: only the link). 1 when
// it is gone.
int host_remove_owned(const std::string& path);

// ---- programs --------------------------------------------------------------
int find_python();
int find_cmake();
int harvest_store_python_toolchain(int relink_flag);

// ---- project pointer file -------------------------------------------------
void clear_project_toolchain_stamp();
void write_project_toolchain_stamp(const char* bin);

// ---- path helpers shared by the host's files ------------------------------
std::string host_join(const std::string& a, const std::string& b);
std::string host_parent(const std::string& p);
std::string host_leaf(const std::string& p);
bool host_mkdir_p(const std::string& p);
