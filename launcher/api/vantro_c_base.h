/* The ground rules of every flat record the host and the launcher share.
 *
 * The records cross between separately written halves of the program (host,
 * launcher, mod runtime, toolchain host), so their layout is the contract:
 * plain C, fields in order at natural alignment, x86-64 sizes (pointers 8
 * bytes, i32 4). Each record header follows its struct with a layout list,
 * one row per field (name, offset, size) transcribed from the record's
 * table, and pins every row with a static assertion; the launcher's layout
 * test walks the same lists and names a misplaced field.
 *
 * Texts are fixed char arrays holding UTF-8 and a NUL; whoever asks for a
 * record zero-fills it, so reserved stretches and unwritten fields read 0.
 * The helpers below are the only way the launcher and host write them.
 *
 * Compiles as C11 and as C++20. */
#ifndef KELVANE_LAUNCHER_API_VANTRO_C_BASE_H
#define KELVANE_LAUNCHER_API_VANTRO_C_BASE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
#define VANTRO_EXTERN_C_BEGIN extern "C" {
#define VANTRO_EXTERN_C_END }
#define VANTRO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VANTRO_EXTERN_C_BEGIN
#define VANTRO_EXTERN_C_END
#define VANTRO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Layout pins. A record's list is a macro LIST(F, T) whose rows read
 * F(T, field, offset, size); VANTRO_PIN_RECORD asserts every row and the
 * record's size. The pins hold on x86-64 only: elsewhere pointers differ and
 * the records are not an interface. */
#define VANTRO_SIZEOF_FIELD(T, f) sizeof(((T*)0)->f)
#define VANTRO_PIN_FIELD(T, f, off, size)                                          \
  VANTRO_STATIC_ASSERT(offsetof(T, f) == (off) && VANTRO_SIZEOF_FIELD(T, f) == (size), \
                       #T "." #f " is not at its place in the record");
#if defined(__x86_64__) || defined(_M_X64)
#define VANTRO_PIN_RECORD(T, size, LIST) \
  LIST(VANTRO_PIN_FIELD, T)              \
  VANTRO_STATIC_ASSERT(sizeof(T) == (size), #T " has the wrong size");
#else
#define VANTRO_PIN_RECORD(T, size, LIST)
#endif

/* Clears a whole record, reserved bytes included. */
static inline void vantro_record_zero(void* record, size_t size) {
  if (record) memset(record, 0, size);
}

/* Copies a whole record; overlapping or identical storage is allowed. */
static inline void vantro_record_copy(void* dst, const void* src, size_t size) {
  if (dst && src && dst != src) memmove(dst, src, size);
}

/* Writes `src` (null reads as empty) into a text array of `cap` bytes: at
 * most cap - 1 bytes and always a NUL. A cut never splits a UTF-8
 * sequence: the partial code point at the end is left out. Returns the
 * number of bytes written before the NUL; nothing is written when cap is 0. */
static inline size_t vantro_text_copy(char* dst, size_t cap, const char* src) {
  size_t n = 0;
  if (!dst || cap == 0) return 0;
  if (src) {
    while (n + 1 < cap && src[n]) n++;
    if (src[n]) {
      /* Cut inside the text: step back over a code point left incomplete. */
      size_t lead = n;
      while (lead > 0 && ((unsigned char)src[lead - 1] & 0xC0u) == 0x80u) lead--;
      if (lead > 0 && ((unsigned char)src[lead - 1] & 0x80u)) {
        unsigned char c = (unsigned char)src[lead - 1];
        size_t need = c >= 0xF0u ? 4 : c >= 0xE0u ? 3 : c >= 0xC0u ? 2 : 1;
        if (n - (lead - 1) < need) n = lead - 1;
      }
    }
    memcpy(dst, src, n);
  }
  dst[n] = '\0';
  return n;
}

/* The capacity of a text array; a pointer in its place does not compile
 * (its size would quietly cut every text to 7 bytes). */
#ifdef __cplusplus
template <size_t N>
constexpr size_t vantro_array_cap_(const char (&)[N]) {
  return N;
}
#define VANTRO_ARRAY_CAP(a) vantro_array_cap_(a)
#else
#define VANTRO_ARRAY_CAP(a)                                                                          \
  (sizeof(a) + 0 * sizeof(struct {                                                                  \
     int not_an_array : 1 - 2 * __builtin_types_compatible_p(__typeof__(a), __typeof__(&(a)[0])); \
   }))
#endif

/* The record forms of the helpers: the size comes from the pointer's type,
 * and VANTRO_COPY refuses two different record types (the comparison of
 * unrelated pointer types is diagnosed). */
#define VANTRO_ZERO(p) vantro_record_zero((p), sizeof *(p))
#define VANTRO_COPY(dst, src) \
  ((void)sizeof((dst) == (src)), vantro_record_copy((dst), (src), sizeof *(dst)))
#define VANTRO_TEXT_SET(array, src) vantro_text_copy((array), VANTRO_ARRAY_CAP(array), (src))

#endif
