// Storage for the program's large tables and trace rings outside its
// zero-initialized data. The leak checker of the sanitizer build reads every
// word of a loaded image's writable data at each exit (hundreds of MiB of
// rings mostly never written, page by page), but never memory mapped like
// this: so only plain data belongs here, records that hold no pointer to an
// allocation (one held only here would count as leaked).
#pragma once
#include <cstddef>

// Maps n bytes of zero pages that cost no memory until written (the system
// backs each page at its first store); null when the address space is
// exhausted. Safe inside a signal handler.
void* plat_mem_map_zeroed(size_t n);
void plat_mem_unmap(void* p, size_t n);

// How a table fills. A trace table is written a record at a time for as long
// as a debug run lasts: the run maps its pages in ahead of the writer
// (plat_mem_populate_traces) rather than letting each first store fault.
enum PlatTableUse : int { PLAT_TABLE_PLAIN = 0, PLAT_TABLE_TRACE = 1 };

// The block of a table of `n` bytes mapped for the whole run; ends the
// process with a message naming `what` when the address space has no room
// (only possible at start-up, long before a player's data is open).
void* plat_mem_table_block(size_t n, const char* what, PlatTableUse use = PLAT_TABLE_PLAIN);

// Backs [p, p + n) with memory as if it were written, without writing: its
// contents stay as they are, so another thread may be writing there at the
// time. 0 when done, -1 when the system cannot (the pages then fault in at
// their first store, as before).
int plat_mem_populate(void* p, size_t n);

// Backs every trace table with memory (plat_mem_populate): costs each
// table's size in resident memory at once, in place of a page fault in its
// writer every few dozen records. Returns the bytes populated.
size_t plat_mem_populate_traces();

// The table T (an array type) in its own mapping, for a definition such as
//   Record (&s_ring)[N] = plat_mem_table<Record[N]>("the write trace");
// which keeps the array's type (sizeof, std::size, range-for, templates on
// arrays) and costs each access one load of the reference. Defined at
// namespace scope it is mapped as the program loads, among the file's other
// dynamic initializers; a first read sees zeros, as in zero-initialized data.
// Not for a table that a start-up constructor of another file may reach (a
// plugin's registration, say): it may run first and find the reference null.
template <class T>
T& plat_mem_table(const char* what, PlatTableUse use = PLAT_TABLE_PLAIN) {
  return *static_cast<T*>(plat_mem_table_block(sizeof(T), what, use));
}
