// What every game plugin needs to know about the running game: guest reads
// through either the main machine or a draw context, and the game's current
// state handler with the check that one of a plugin's race handlers runs.
//
// The game picks its running state through a table of handler pointers
// (selector half 0x800f4e1a, 0..4; index half 0x800f3bd6, 0..89; table
// pointer at 0x8009ebcc + 4 x selector). Some race handlers live in code the
// game loads at run time, so a plugin names each handler together with the
// first two code words expected there (0: not checked).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct PsxCtx;

// Word reads of the guest; halves and bytes come from the aligned word, the
// only width a draw context offers. A null context reads the main machine
// through the mod runtime.
struct KXGuest {
  PsxCtx* ctx = nullptr;
  uint32_t word(uint32_t address) const;
  uint16_t half(uint32_t address) const { return uint16_t(word(address & ~3u) >> ((address & 2u) * 8)); }
  uint8_t byte(uint32_t address) const { return uint8_t(word(address & ~3u) >> ((address & 3u) * 8)); }
  void write_word(uint32_t address, uint32_t value) const;
};

struct KXRaceHandler {
  uint32_t address;
  uint32_t word0, word1;  // expected code words, 0 = not checked
};

enum : uint32_t {
  KX_GAME_SELECTOR = 0x800f4e1a,
  KX_GAME_INDEX = 0x800f3bd6,
  KX_GAME_TABLES = 0x8009ebcc,
};

// The handler the game runs now: 1 with *handler set, 0 when a state word
// or the table pointer is out of range.
int kx_current_game_handler(const KXGuest& guest, uint32_t* handler);
// 1 when the current handler is one of the rows and its code words match.
int kx_race_handler_running(const KXGuest& guest, const KXRaceHandler* rows, int count);
// A pointer into the first 2 MiB of KSEG0 (car records, tables).
static inline bool kx_ram_pointer(uint32_t p) { return (p & 0xFFE00000u) == 0x80000000u; }

// A command's reply: formatted into the caller's buffer, cut to its size
// and terminated (nothing without a buffer); returns `result`.
__attribute__((format(printf, 4, 5))) inline int kx_reply(char* out, unsigned size, int result, const char* fmt, ...) {
  if (out && size) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(out, size, fmt, ap);
    va_end(ap);
  }
  return result;
}
