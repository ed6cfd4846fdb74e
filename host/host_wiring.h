// The composition root's one job before anything runs: every table, hook and
// callback slot a lower layer owns gets its functions from the layers above
// it (docs/layout.md). Once per process; later calls change nothing. The
// program calls it from start-up; a test that drives the host in its own
// process calls it too.
#pragma once

struct FreezeSources;

void host_wire_layers();

// The machine's part of the freeze heartbeat's sources (host_freeze_sources.cpp).
void freeze_machine_read(FreezeSources* out);
