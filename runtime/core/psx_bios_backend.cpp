// The BIOS backend registry, the active backend and the dispatch forwarders.
//
// Slots fill in registration order and are never emptied; the built-in
// backends are seeded into the first slots exactly once, by whichever
// operation reads the registry first (or the start-up constructor). The
// active backend's image record and kernel tables are copied into the
// globals below at activation, so they always describe that one backend.
#include "runtime/core/psx_bios_backend.h"

#include <cstring>

#include "platform/plat_file.h"
#include "runtime/core/kernel_patch_ranges.h"
#include "runtime/core/psx_loop_neighbours.h"
#include "runtime/core/psx_neighbours.h"
#include "runtime/devices/psx_hash.h"

const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX] = {};
uint32_t psx_bios_registry_count = 0;
static int s_registry_seeded = 0;

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

static void seed() {
  if (s_registry_seeded) return;
  s_registry_seeded = 1;
  uint32_t n = psx_bios_builtin_registry_count < PSX_BIOS_REGISTRY_MAX ? psx_bios_builtin_registry_count
                                                                       : PSX_BIOS_REGISTRY_MAX;
  for (uint32_t i = 0; i < n && psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX; ++i)
    if (psx_bios_builtin_registry[i]) psx_bios_registry[psx_bios_registry_count++] = psx_bios_builtin_registry[i];
}

__attribute__((constructor)) void psx_bios_registry_ctor() { seed(); }

int psx_bios_register(const PsxBiosBackend* b) {
  seed();
  if (!b || !b->image) return 0;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i] == b) return 1;
  if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
  psx_bios_registry[psx_bios_registry_count++] = b;
  return 1;
}

uint32_t psx_bios_registry_seeded_count() {
  seed();
  return psx_bios_registry_count;
}

// Walks the used slots in order, skipping descriptors without an image.
template <class Pred>
static const PsxBiosBackend* first_where(Pred pred) {
  seed();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && pred(*b->image)) return b;
  }
  return nullptr;
}

const PsxBiosBackend* psx_bios_find(const char* image_id) {
  if (!image_id) return nullptr;
  return first_where([&](const PsxBiosImage& im) { return im.image_id && std::strcmp(im.image_id, image_id) == 0; });
}

const PsxBiosBackend* psx_bios_bundled() {
  return first_where([](const PsxBiosImage& im) { return im.bundled != 0; });
}

int psx_bios_has_selectable() {
  return first_where([](const PsxBiosImage& im) { return im.bundled == 0; }) != nullptr;
}

const PsxBiosBackend* bios_backend_for_file(const char* path, uint32_t* crc_out, uint32_t* size_out) {
  if (crc_out) *crc_out = 0;
  if (size_out) *size_out = 0;
  if (!path || !*path) return nullptr;
  void* data = nullptr;
  size_t len = 0;
  if (plat_file_read_all(path, &data, &len, 4u << 20, nullptr, 0) != 0) return nullptr;
  const uint32_t crc = len ? crc32_compute(data, len) : 0;
  plat_file_free(data);
  if (crc_out) *crc_out = crc;
  if (size_out) *size_out = uint32_t(len);
  if (!len) return nullptr;
  return first_where([&](const PsxBiosImage& im) { return im.size == len && im.crc32 == crc; });
}

int psx_bios_activate(const PsxBiosBackend* b) {
  if (!b || !b->image) return 0;
  psx_bios_active = b;
  psx_bios_image = *b->image;
  psx_bios_kernel_bodies = b->kernel_bodies;
  psx_bios_kernel_body_count = b->kernel_body_count;
  psx_bios_kernel_patch_ranges = b->kernel_patch_ranges;
  psx_bios_kernel_patch_range_count = b->kernel_patch_range_count;
  psx_bios_hle_configure(0, 0);
  return 1;
}

// What kernel blessing settles from: always the active backend, so a backend
// activated for a new boot is the one whose kernel is compared.
int psx_bios_kernel_bless_inputs(PsxKernelBlessInputs* out) {
  const PsxBiosImage& img = psx_bios_image;
  *out = {img.kbless_ram_lo, img.kbless_ram_hi, img.kbless_rom_off, psx_bios_kernel_bodies,
          psx_bios_kernel_body_count, psx_bios_kernel_patch_ranges, psx_bios_kernel_patch_range_count};
  return psx_bios_active && img.kbless_ram_hi > img.kbless_ram_lo ? 1 : 0;
}

int psx_dispatch(CPUState* cpu, uint32_t pc) {
  const PsxBiosBackend* b = psx_bios_active;
  return b && b->dispatch ? b->dispatch(cpu, pc) : 0;
}

int psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
  const PsxBiosBackend* b = psx_bios_active;
  return b && b->dispatch_call ? b->dispatch_call(cpu, pc, return_pc) : 0;
}

void interp_init() {}
void interp_break_clear_all() {}
void interp_trace_enable(int) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint() { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
int interp_trace_count() { return 0; }
const uint32_t* interp_trace_get() { return nullptr; }
