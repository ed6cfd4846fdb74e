// Identity words of the translation contract this runtime implements. Save
// states carry them in their header and the overlay loader reports them for
// native modules, so a state or module made for another contract is refused.
// Defined here once; every user compares against these.
#pragma once
#include <cstdint>

enum : uint32_t {
  PSX_CODEGEN_HASH = 0x01C54024u,    // the runtime's codegen hash (build constant)
  PSX_CODEGEN_ABI_TAG = 0x00020022u, // layout of CPUState and the helper calls (131106)
  PSX_CODEGEN_VERSION = 18u,         // generation of the code generator
};
