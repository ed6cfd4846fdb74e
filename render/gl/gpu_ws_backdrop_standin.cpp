// STAND-INS for the widescreen configuration's backdrop rule switches
// (runtime/gpu/gpu_ws_backdrop_rule.cpp, not yet in the tree): the GPU core's
// per-primitive verdict decides (phase mode on), and the geometric rule it
// replaces allows 24 native pixels of slack. Weak: the configuration's own
// definitions replace these when they land, and this file goes then.
__attribute__((weak)) int g_ws_bd_phase_mode = 1;
__attribute__((weak)) int g_ws_bd_phase_thresh = 24;
