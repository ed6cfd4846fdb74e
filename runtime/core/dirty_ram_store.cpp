// The memory map's entry into dirty-RAM tracking, kept in its own unit so a
// test of the memory map can observe the store notes with its own
// definition while the rest of the tracking still links.
#include "runtime/core/dirty_ram.h"

void dirty_ram_store_note(uint32_t off, uint32_t value, unsigned width) { dirty_ram_store_apply(off, value, width); }
