// What the rings under test read of their neighbours, for the
// ThreadSanitizer build: a guest machine that stands still.
#include <cstdint>

#include "codegen/overlay_loader.h"
#include "diag/debug_server/debug_server.h"
#include "diag/diag_marks.h"
#include "diag/guest_cycle_profile.h"
#include "runtime/core/dirty_ram_interp.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"

uint64_t s_frame_count = 0;
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_psx_last_block = 0;
uint32_t g_debug_current_func_addr = 0;

uint64_t psx_get_cycle_count() { return 0; }
uint32_t debug_guest_ra() { return 0; }
uint32_t overlay_loader_native_inprogress() { return 0; }
int psx_exec_phase() { return 0; }
int psx_get_in_exception() { return 0; }
