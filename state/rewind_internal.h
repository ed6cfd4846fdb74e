// What the rewind module (rewind.cpp) shares with its panel image
// (rewind_panel.cpp): the history's entries and the redraw flag. Not for
// use outside state/.
#pragma once
#include <cstdint>

#include "state/rewind.h"

struct RewindThumb {
  uint32_t frame;
  uint32_t px[REWIND_THUMB_W * REWIND_THUMB_H];  // alpha 0 where the display was blanked
};

// Entry i of the history, 0 the oldest (i in 0..count-1).
const RewindThumb* rw_thumb(int i);
int rw_count();
int rw_selected();
// The ring that holds the snapshots (null until configured).
struct RbeSnapRing;
RbeSnapRing* rw_ring();

// The panel image must be redrawn before it is shown again.
extern int g_rw_panel_dirty;
