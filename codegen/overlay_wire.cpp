// overlay_loader_wire (see overlay_loader.h): the machine's native-code
// table filled with the loader, the shadow, the capture and the module ABI.
#include "codegen/autocompile.h"
#include "codegen/overlay_cache.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_diag.h"
#include "codegen/overlay_loader.h"
#include "codegen/overlay_shadow.h"

void overlay_loader_wire() {
  static const PsxNativeCode kLoader = {
      overlay_loader_note_code_write,
      overlay_loader_active_write_check,
      overlay_loader_resync_validation_after_restore,
      overlay_loader_rewatch_after_reset,
      overlay_loader_dispatch,
      overlay_loader_call_native,
      overlay_loader_is_candidate,
      psx_overlay_resident_crc_at,
      overlay_regs_snap,
      overlay_fp_log,
      overlay_loader_shadow_native_thread_switch_bail,
      overlay_loader_shadow_escape_fixup,
      overlay_loader_shadow_scheduler_escape_fixup,
      overlay_loader_set_native_nesting,
      overlay_loader_arch_abi,
      overlay_loader_callbacks,
      autocompile_toolchain_available,
      overlay_capture_before_dma,
      overlay_capture_on_dma,
  };
  psx_native_code_set(&kLoader);
  overlay_fp_enabled();  // sets the machine's flag from the switch
}
