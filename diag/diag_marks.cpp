// The markers' one definition (see diag_marks.h).
#include "diag/diag_marks.h"

// Gives the shared markers their storage, each starting at zero or null so that a reader finds a
// defined value before the first write. No code here updates them; the layers that include the
// header write them directly.
uint64_t s_frame_count = 0;
CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_psx_last_block = 0;
uint64_t g_dispatch_static_hits = 0;
int g_ram_read_watch_active = 0;
int g_insn_log_frozen = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0, g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = nullptr;
uint32_t g_dirty_ram_last_unsupported_entry = 0, g_dirty_ram_last_unsupported_entry_ra = 0,
         g_dirty_ram_last_unsupported_entry_sp = 0, g_dirty_ram_last_unsupported_insns = 0;
DirtyRamBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
