// STAND-IN: weak until the BIOS backend registry supplies the active
// backend's kernel window, bodies and patch ranges. No backend has a kernel
// window yet, so blessing stays off. Delete this file then.
#include "runtime/core/kernel_patch_ranges.h"

__attribute__((weak)) int psx_bios_kernel_bless_inputs(PsxKernelBlessInputs* out) {
  *out = {};
  return 0;
}
