// What the cycle scale and the idle skip consult in modules that land
// separately. scale_standin.cpp gives weak stand-ins with the neutral answer;
// the owner's strong definition replaces them at link time.
#pragma once

// Mod runtime: nonzero while it runs host output work for a plugin; mod
// requests to change the cycle-scale gate are ignored meanwhile.
int psx_mod_host_output_scope();
