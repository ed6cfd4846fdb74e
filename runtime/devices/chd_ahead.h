// Decoding ahead of a CHD's sequential reader: once the reader asks for
// hunks one after another, worker threads decode the next few, each on a
// twin of the image (its own file and codec state), while the reader works
// on the current one. A hunk a worker has ready is handed over by swapping
// buffers; anything else (not asked for yet, failed, evicted) the reader
// decodes itself, so what it reads and every error it reports stay its own.
// One reader thread calls these functions for a given ChdAhead.
#pragma once
#include <cstdint>
#include <vector>

struct ChdFile;
struct ChdAhead;

// Starts up to `workers` threads over twins of `chd`; null when none could
// start (no processor to spare, the file cannot be opened again).
ChdAhead* chd_ahead_start(const ChdFile* chd, int workers);
// Stops and joins the workers and frees everything; null is ignored.
void chd_ahead_stop(ChdAhead* ahead);
// Called on each hunk the reader is about to decode. When a worker has it,
// swaps its bytes into `buf` (hunk_bytes long) and returns true; while a
// worker is still on it, the reader decodes queued hunks through its own
// `chd`. After the hunk that follows the previous call, queues the hunks
// after this one.
bool chd_ahead_take(ChdAhead* ahead, ChdFile* chd, uint32_t hunk, std::vector<uint8_t>& buf);
// Workers worth starting on this machine: one processor stays the reader's.
int chd_ahead_workers();
