/* The part of every native overlay module that is not translated code: the
 * three exports the loader requires (and the pair identity when the module
 * is built paired). The builder's output includes the translations, their
 * func_XXXXXXXX exports and then this file. */

#ifndef OV_ABI_WORD
#define OV_ABI_WORD KELVANE_OVERLAY_ABI_WORD
#endif

OV_EXPORT uint32_t overlay_abi(void) { return OV_ABI_WORD; }

OV_EXPORT void overlay_init(const KelvaneOverlayHostCallbacks* callbacks) {
  OV_CB = callbacks;
  OV_IC = callbacks->inline_checks && callbacks->inline_checks->version >= 1u ? callbacks->inline_checks : 0;
  ov_pending = 0;
}

OV_EXPORT void overlay_flush_cycles(void) {
  if (OV_CB) ov_flush();
}

#ifdef OV_PAIR_ID
OV_EXPORT uint64_t overlay_pair_id(void) { return OV_PAIR_ID; }
#endif
