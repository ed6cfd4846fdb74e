// STAND-IN: netplay does not shed the local view yet (the peer-behind
// switch is not built): no local view is ever skipped for it. Weak, so the
// real definition replaces it; delete it when it lands.
#include "render/enhance/render_pass_neighbours.h"

__attribute__((weak)) int psx_netplay_local_view_shed() { return 0; }
