// TOML-facing helpers of the configuration loaders, shared with the other
// readers of TOML files (mod manifests). Including this pulls in the TOML
// library, which is slow to compile: keep it to the few files that need it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "config/config_types.h"

namespace KelvaneV4 {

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
