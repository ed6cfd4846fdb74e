// What motion blending uses of the mod runtime: guest memory as a plugin
// sees it (its read and write services). They live with their owner; the
// program links them.
#pragma once
#include <cstdint>

extern "C" {
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
}
