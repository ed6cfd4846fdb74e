// The HD texture session as the program's start-up opens and closes it.
#pragma once

// After a boot's mod activation: when no session is open (a mod opens one
// of its own) and KELVANE_HD_TEXTURE_ROOT names a folder, opens it with
// replacements on. A failure is reported and the boot goes on.
void host_hd_textures_begin_boot();
// Before the renderer closes: writes pending dumps and closes the session.
void host_hd_textures_end();
