// The host's PGXP stage. At start-up game.toml's [video] fov_scale is read
// once; every boot's runtime stage hands the scale in force (settings.toml's
// fov_scale over it) to the GTE. For every boot, before the guest is
// entered, the session is armed once from the effective video settings and
// the netplay flag, and the effective geometry correction, perspective
// texturing and CPU mode are taken back into the settings; when the session
// ends the built-in mod's request is withdrawn and the run says how many of
// the vertices drawn were precise. Main thread.
#pragma once
#include <filesystem>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "runtime/gte/pgxp.h"

// Reads game.toml's [video] fov_scale (1.0 without a game configuration
// file) and keeps it for every boot of the run.
double host_fov_scale_load(const std::filesystem::path& game_config);
// The scale to use: settings.toml's when given, else the kept game value.
double host_fov_scale(const KelvaneV4::UserSettings& effective);
// Hands it to the GTE as H' = H * 1000 / round(scale * 1000).
void host_fov_scale_apply(double scale);

// The session's input, from the runtime settings (the game's [video] block
// with settings.toml over it).
PgxpSessionSettings host_pgxp_session_settings(const KelvaneV4::RuntimeConfig& rc, int netplay);
PgxpSessionState host_pgxp_session_begin(KelvaneV4::RuntimeConfig& rc);
void host_pgxp_session_end();
