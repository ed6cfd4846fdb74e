// The native-wide picture of the displayed frame at the internal
// resolution, saved as a PNG (the debug server's capture mark and wide
// screenshots). Cold path: allocates freely.
#pragma once

// Renders the wide display and writes it to `path` (a temporary file
// renamed into place: never a partial file). Null on success, with the
// size through the non-null pointers; otherwise one of the texts
// "native-wide not engaged (extra=0; need a wide game frame)",
// "display disabled", "alloc failed", "no wide surface for displayed
// buffer", "cannot open file" or "png encode failed", and no file written.
const char* write_wide_png(const char* path, int* width, int* height);
