// The overlay family registered with the debug server's command runner.
#pragma once

void overlay_commands_register();
