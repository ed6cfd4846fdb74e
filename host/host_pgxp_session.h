// The host's PGXP stage. At start-up the field-of-view scale is read from
// the game configuration ([video] fov_scale; settings.toml's fov_scale over
// it) and handed to the GTE. For every boot, before the guest is entered,
// the session is armed once from the effective video settings and the
// netplay flag, and the effective geometry correction, perspective
// texturing and CPU mode are taken back into the settings; when the session
// ends the built-in mod's request is withdrawn and the run says how many of
// the vertices drawn were precise. Main thread.
#pragma once
#include <filesystem>

#include "config/config_types.h"
#include "config/user_settings.h"
#include "runtime/gte/pgxp.h"

// The scale to use: settings.toml's when given, else game.toml's (1.0
// without a game configuration file).
double host_fov_scale(const std::filesystem::path& game_config, const KelvaneV4::UserSettings& effective);
// Hands it to the GTE as H' = H * 1000 / round(scale * 1000).
void host_fov_scale_apply(double scale);

// The session's input, from the runtime settings (the game's [video] block
// with settings.toml over it).
PgxpSessionSettings host_pgxp_session_settings(const KelvaneV4::RuntimeConfig& rc, int netplay);
PgxpSessionState host_pgxp_session_begin(KelvaneV4::RuntimeConfig& rc);
void host_pgxp_session_end();
