/* The code generation this toolchain's modules are built for: the runtime
   reads modules only from the cache folder named by the same hash, and
   warns when the two differ. */
#define PSX_OVERLAY_CODEGEN_HASH 0x01C54024u
