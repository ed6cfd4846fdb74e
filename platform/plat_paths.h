// Where the program lives and where it may write.
#pragma once
#include <string>

// Folder of the running executable (no trailing slash); empty on failure.
std::string plat_exe_dir();
// Writable per-user data folder for `app` ($XDG_DATA_HOME/app or
// ~/.local/share/app; a relative $XDG_DATA_HOME is ignored), created (0700)
// when missing. `app` may hold several relative parts ("kelvane/shaders") but
// no "." or ".."; empty on failure.
std::string plat_data_dir(const char* app);
// Same for caches ($XDG_CACHE_HOME/app or ~/.cache/app).
std::string plat_cache_dir(const char* app);
// Folder for temporary files ($TMPDIR when it is an absolute folder, else
// /tmp), no trailing slash.
std::string plat_temp_dir();
