// TOML-facing helpers of the configuration loaders, shared with every other
// reader of TOML files (mod manifests, state.toml, translation tables).
// Including this pulls in the TOML library, which is slow to compile: keep
// it to the few files that need it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "config/config_types.h"

namespace KelvaneV4 {

// How reading a TOML document of outside origin ended.
enum class TomlRead { ok, unreadable, syntax };

// The one way a TOML file from outside is read: a regular file of at most
// `max_bytes`, its text valid UTF-8 (checked first: the library reads past
// its buffer on some cut sequences), nested at most 64 levels, then parsed
// whole. On failure `why` says what went wrong: for `unreadable` the
// platform's message, which names the file; for `syntax` the fault without
// the file's name ("line 3 is not valid UTF-8 text", or the library's own
// text, which points at file and line) for the reader to put in its own
// message. Never throws.
TomlRead toml_read_file(const std::filesystem::path& path, size_t max_bytes, toml::value& doc, std::string& why);
// The same for text already in memory; `name` stands for the file in the
// library's messages and in the values' source locations.
TomlRead toml_read_text(const std::string& name, std::string_view text, toml::value& doc, std::string& why);
// The message of a failed read for readers that prefix their file's path
// themselves: "TOML syntax error: <why>" or the platform's message.
std::string toml_read_message(TomlRead result, const std::string& why);

// The first line of `text` that is not valid UTF-8 (1-based), 0 when all is.
size_t utf8_first_bad_line(std::string_view text);

// Whether TOML text nests arrays and inline tables at most 64 levels deep,
// outside its strings and comments. The library's parser recurses once per
// level: every reader of an outside file checks this before parsing, so a
// hostile file cannot run the parser off the stack.
bool toml_nesting_ok(std::string_view text);

// The number under `key` of `table` as a double: an integer converted, a float
// as it is; a missing key or another kind throws the library's error.
double toml_number(const toml::value& table, const std::string& key);

// [[draw_distance.clamp]] and [[mod_immediate.sites]] of game.toml's
// document, in file order; the first invalid entry throws its message.
// `config_path` names the file in the messages.
std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const toml::value& root,
                                                              const std::filesystem::path& config_path);
std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value& root,
                                                        const std::filesystem::path& config_path);

}  // namespace KelvaneV4
