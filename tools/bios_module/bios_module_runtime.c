/* The part of every BIOS module that is not translated code: the four
 * exports, the two tables the runtime hands over, and the module's dispatch
 * loop. The BIOS translator's output defines KB_IMAGE (the image record),
 * kb_entries / kb_entry_count (translated entries and resume labels by
 * physical address, ascending), kb_bodies / KB_BODY_COUNT and kb_patches /
 * KB_PATCH_COUNT (the kernel's bodies and rewritten bytes, for the
 * runtime's kernel blessing) and includes this file last.
 *
 * The loop is the runtime's dispatch order as far as a BIOS module takes
 * part in it: a mod's replacement, a BIOS shortcut, changed game text
 * through the dirty-RAM path, a translated ROM entry or kernel body (a body
 * only while the runtime blesses it: its RAM bytes are still the ROM's), and
 * everything else (RAM code, a rewritten body) through the dirty-RAM path,
 * which runs the game's translation or interprets. */
#include <stddef.h>

#ifndef KB_ABI_TAG
#define KB_ABI_TAG PSX_BIOS_MODULE_ABI_TAG
#endif

#define KB_EXPORT __attribute__((visibility("default")))

static const PsxBiosModuleHostTable* kb_host;

static KbGuestFn kb_find(uint32_t phys) {
  size_t lo = 0, hi = kb_entry_count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kb_entries[mid].key < phys)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < kb_entry_count && kb_entries[lo].key == phys ? kb_entries[lo].fn : NULL;
}

static void kb_run_address(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  const PsxBiosModuleHostTable* h = kb_host;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  h->fntrace_record(cpu, pc);
  c->pc = 0;
  if (*h->mod_guest_functions && h->mod_dispatch_guest_function(cpu, pc)) return;
  if (*h->bios_hle_hook && (*h->bios_hle_hook)(cpu, phys)) {
    c->pc = c->gpr[31];
    return;
  }
  if (h->game_address_in_text(pc) && h->dirty_ram_is_dirty(phys) && h->dirty_ram_dispatch(cpu, pc, return_pc)) return;
  KbGuestFn fn = kb_find(phys);
  if (fn && phys >= KB_IMAGE.kbless_ram_lo && phys < KB_IMAGE.kbless_ram_hi && !h->kernel_bless_dispatchable(phys))
    fn = NULL;
  if (fn) {
    *h->debug_current_func_addr = phys;
    h->debug_server_trace_dispatch(phys);
    c->pc = pc;
    fn(cpu);
    (*h->dispatch_static_hits)++;
    return;
  }
  if (!h->dirty_ram_dispatch(cpu, pc, return_pc)) c->pc = 0; /* nothing can run it: the call is over */
}

static int kb_loop(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  PsxModuleCpu* c = (PsxModuleCpu*)cpu;
  const uint32_t sp_at_entry = c->gpr[29];
  int done = 0;
  (*kb_host->dispatch_depth)++;
  for (;;) {
    if (pc == 0 || pc == 0x80000048u) break; /* never dispatchable */
    kb_run_address(cpu, pc, return_pc);
    kb_host->rfe_escape_check(cpu);
    uint32_t next = c->pc;
    if (return_pc && next == return_pc && c->gpr[29] == sp_at_entry) {
      done = 1;
      break;
    }
    if (!next) break;
    pc = next;
  }
  (*kb_host->dispatch_depth)--;
  if (done) {
    c->pc = 0;
    if (*kb_host->dispatch_depth == 0) {
      kb_block_end(cpu, return_pc);
      if (c->pc == return_pc) c->pc = 0;
    }
  }
  return done;
}

static int kb_dispatch(CPUState* cpu, uint32_t pc) { return kb_loop(cpu, pc, 0); }
static int kb_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) { return kb_loop(cpu, pc, return_pc); }

static const PsxModuleBiosBackend kb_backend = {&KB_IMAGE,
                                                kb_dispatch,
                                                kb_dispatch_call,
                                                KB_BODY_COUNT ? (const void*)kb_bodies : NULL,
                                                KB_BODY_COUNT,
                                                KB_PATCH_COUNT ? (const void*)kb_patches : NULL,
                                                KB_PATCH_COUNT};

KB_EXPORT uint32_t psx_bios_module_abi(void) { return KB_ABI_TAG; }
KB_EXPORT uint32_t psx_bios_module_codegen_hash(void) { return PSX_BIOS_MODULE_CODEGEN_HASH; }

KB_EXPORT int psx_bios_module_init(const KelvaneOverlayHostCallbacks* callbacks, const PsxBiosModuleHostTable* host) {
  if (!callbacks || !host) return 0;
#ifdef KB_OLD_TABLE
  /* What a module built against the former 10-slot table checked: a size
   * and version word at its head (tests build one to see it refused). */
  if (((const uint32_t*)callbacks)[1] != 1u || ((const uint32_t*)callbacks)[0] < 72u) return 0;
#endif
  /* The slots this module calls. */
  if (!callbacks->ci_at || !callbacks->cpu_charge || !callbacks->icache_fetch || !callbacks->cyc_load_word_slow)
    return 0;
  if (host->size != PSX_BIOS_MODULE_HOST_TABLE_BYTES || host->reserved != 0) return 0;
  KB_CB = callbacks;
  kb_host = host;
  return 1;
}

KB_EXPORT const PsxModuleBiosBackend* psx_bios_module_backend(void) { return &kb_backend; }
