// The markers' one definition (see diag_marks.h).
#include "diag/diag_marks.h"

uint64_t s_frame_count = 0;
CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_psx_last_block = 0;
uint64_t g_dispatch_static_hits = 0;
int g_ram_read_watch_active = 0;
