// TOML-facing helpers of the configuration loaders, for code that already
// holds a parsed document. Including this pulls in the TOML library, which is
// slow to compile: keep it to the few files that need it.
#pragma once
#include <string>

#include <toml.hpp>

namespace KelvaneV4 {

// The number under `key` of `table` as a double: an integer converted, a float
// as it is; a missing key or another kind throws the library's error.
double toml_number(const toml::value& table, const std::string& key);

}  // namespace KelvaneV4
