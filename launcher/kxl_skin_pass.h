// The backdrop from pictures made once. On a software renderer every
// full-window layer costs about a whole frame's worth of fragments, and a
// filtered picture or a blended layer more, while a copy of a window-sized
// picture costs a few milliseconds. So the leading background layers and
// sprites that stand still from frame to frame are drawn once, by the UI
// renderer itself, into a window-sized picture, and each frame copies it.
//
// One moving layer among them may remain: stripes of a single colour drawn
// without a soft edge, over which what follows stands still. Every pixel
// is then one of two colours, the still picture's where no band lies and,
// where one does, what the same layers give with the band's colour over
// the whole window (the layers above act on each pixel alone). Both
// pictures are made once. A third holds the backdrop as last shown; as the
// bands move, only the slivers their edges swept since the last frame are
// filled in it, from the one picture or the other, with edges rasterised
// as the UI renderer rasterises the bands' own, and the window gets a copy.
// Nothing is blended or filtered per frame and the pixels are those the
// layers drawn one by one give.
//
// GL side: pictures per GL context, made in the context current while the
// frame is built; the copy and the bands run from a draw-list callback.
#pragma once
#include <cstdint>
#include <vector>

#include <imgui.h>

namespace kxl {

// One band: its corners as drawn (UI pixels): top left, top right, bottom
// right, bottom left.
struct BackdropBand {
  ImVec2 p[4];
};

// What the callback needs once the frame is rendered: this frame's bands,
// empty without a moving layer.
struct BackdropSlot {
  std::vector<BackdropBand> bands;
};

// Makes the still picture from `still` and, when given, the banded one
// from `banded` (draw lists over the UI's whole display), unless the
// context holds pictures made from the same `key` already. False when they
// cannot be made (no UI renderer or framebuffers here).
bool backdrop_pictures(ImDrawList* still, ImDrawList* banded, const std::vector<uint8_t>& key);

// Puts the pass into `list`, with the bands drawn into `bands` (null for
// none: four corners each), which go into `slot`; `slot` must live until
// the list is rendered. Call after backdrop_pictures answered true this
// frame. False, with nothing added, when `bands` holds other shapes.
bool add_backdrop_pass(ImDrawList* list, const ImDrawList* bands, BackdropSlot* slot);

// Deletes the pictures and programs made in the current GL context.
void release_backdrop_programs();

}  // namespace kxl
