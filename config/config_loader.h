// Entry points of the configuration loaders and their small grammars.
//
// The loaders follow a fixed order of checks and stop at the first refusal, so
// a file with several problems always reports the same one. They throw
// std::runtime_error only: the TOML library's own exceptions are caught inside
// and rethrown with its text, which names the file and the line. Our own
// messages come first, exactly worded; when the offending value has a place in
// the file a second line "  --> <file>:<line>" follows. Callers that prefer a
// return value use the try_ forms, which never throw.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_types.h"

namespace KelvaneV4 {

// game.toml: reads the file once and returns the validated record.
GameConfig load_game_config(const std::filesystem::path& path);
// The same from text already in memory; `path` names the file in messages and
// anchors the project root (used by the fuzz target and tests).
GameConfig load_game_config_text(const std::filesystem::path& path, std::string_view text);
std::optional<GameConfig> try_load_game_config(const std::filesystem::path& path, std::string* err);

// The overlay code-generation configuration hash of a loaded configuration:
// the same number for the same configuration on every run and build,
// whatever the order of game.toml's entries. Cannot fail.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

// BIOS profile: a TOML description of one BIOS image for translation.
BiosConfig load_bios_config(const std::filesystem::path& path);
std::optional<BiosConfig> try_load_bios_config(const std::filesystem::path& path, std::string* err);
// Writes `cfg` as a profile at `path` (atomically; paths inside the target's
// project root written relative to it). Returns 0, or a negative code with the
// message in err; an existing file that does not load as a profile is never
// overwritten (-1).
int save_bios_config(const BiosConfig& cfg, const std::filesystem::path& path, std::string* err);
std::string bios_config_to_toml(const BiosConfig& cfg, const std::filesystem::path& project_root);

// The number under [table] key of a TOML file (a float as it is, an integer
// converted): 1 with the value; 0 when the table or the key is absent; -1
// with the reason in err (the file missing or unreadable, a syntax error,
// `table` not a table, or "must be a number"). Never throws.
int read_toml_number(const std::filesystem::path& file, const char* table, const char* key, double* out,
                     std::string* err);

// Whether `text` parses as a TOML document; otherwise false with the parser's
// message (naming `name`) in `why`. Writers of hand-edited files check their
// new text with it before it replaces the old.
bool toml_text_parses(const std::filesystem::path& name, std::string_view text, std::string* why);

// Hexadecimal word as the C library's base-16 unsigned conversion reads it
// (leading blanks, sign, optional 0x, stops at the first non-digit). Throws
// "config field '<label>': expected hex string, got '<text>' (stoul)".
uint32_t parse_hex(std::string_view text, std::string_view label);

// Value grammars shared by the runtime block and the settings reader.
int pad_mode_from_string(std::string_view word, int fallback);  // throws for "hybrid"
int pad_mode_from_settings_string(std::string_view word, int fallback);
const char* pad_mode_to_string(int mode);
bool parse_aspect_ratio(std::string_view text, int32_t& num, int32_t& den);

// `s` as a TOML basic string: quotes, backslashes and control characters
// escaped, every other byte as it is.
std::string toml_quote(std::string_view s);

// Quality preset keys.
bool quality_key_supported(std::string_view key);
bool quality_key_player_editable(std::string_view key);

// Paths.
std::filesystem::path find_project_root(const std::filesystem::path& file);
std::string derive_out_stem(std::string_view name);
std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder);
// Absolute as the configuration files mean it: a root directory, or a network
// path of two separators ('/' or '\\') followed by a name.
bool config_path_is_absolute(const std::filesystem::path& p);
std::filesystem::path config_make_absolute(const std::filesystem::path& p);
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);
std::string bios_model_token(const std::filesystem::path& path);
// First regular .bin/.rom file in `folder` (not its subfolders) whose model
// token equals `token`; empty when none.
std::filesystem::path bios_search_folder(const std::string& token, const std::filesystem::path& folder);
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

// After a file in `folder` could not be written: true when the folder itself
// cannot be written (a configuration folder the player made read-only). The
// first such call for a folder says so on stderr, naming it and that what the
// player changes is not kept; the game runs on. A folder not made yet is
// judged (and named) by the nearest folder above it that is there. False when
// that folder can be written: the failure is the file's own, for the caller
// to report. Any thread.
bool config_folder_unwritable(const std::filesystem::path& folder);

}  // namespace KelvaneV4

// Resolution words: "native" 1, "display" -1, presets such as "1080p", or a
// plain line count 2..8640. `out` is untouched on failure.
bool psx_ir_parse(const char* text, int32_t* out);
// The preset word of a resolution code ("native", "720p", ... "display"), or
// nullptr when the code is a plain line count or invalid.
const char* psx_ir_preset_key(int32_t value);
