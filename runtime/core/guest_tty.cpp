// Guest TTY capture: a 64 KiB ring of the raw character stream, and the line
// being assembled for the echo (at most 256 characters; a longer line is
// printed in pieces of 256).
#include "runtime/core/guest_tty.h"

#include <cstring>

#include "runtime/core/psx_env.h"

static uint8_t s_guest_tty_ring[PSX_GUEST_TTY_RING];
static uint64_t s_guest_tty_total = 0;
static char s_guest_tty_line[PSX_GUEST_TTY_LINE + 1];
static uint32_t s_guest_tty_line_len = 0;
static std::FILE* s_echo = nullptr;

// Prints the line with every byte outside printable ASCII written as \xNN,
// and a backslash as \\, so the text cannot carry terminal control sequences.
static void flush_line() {
  // A player has no use for a program's console text; developers and the
  // tests that read it ask with PSX_VERBOSE (or set an echo of their own).
  if (!s_echo && !psx_env_verbose()) {
    s_guest_tty_line_len = 0;
    return;
  }
  char out[PSX_GUEST_TTY_LINE * 4 + 1];
  size_t n = 0;
  for (uint32_t i = 0; i < s_guest_tty_line_len; i++) {
    unsigned char c = (unsigned char)s_guest_tty_line[i];
    if (c == '\\') {
      out[n++] = '\\';
      out[n++] = '\\';
    } else if (c >= 0x20 && c < 0x7F) {
      out[n++] = (char)c;
    } else {
      static const char hex[] = "0123456789abcdef";
      out[n++] = '\\';
      out[n++] = 'x';
      out[n++] = hex[c >> 4];
      out[n++] = hex[c & 15];
    }
  }
  out[n] = 0;
  std::fprintf(s_echo ? s_echo : stderr, "tty: %s\n", out);
  s_guest_tty_line_len = 0;
}

void psx_guest_tty_putchar(uint8_t ch) {
  s_guest_tty_ring[s_guest_tty_total % PSX_GUEST_TTY_RING] = ch;
  s_guest_tty_total++;
  if (ch == '\n') {
    flush_line();
    return;
  }
  if (s_guest_tty_line_len >= PSX_GUEST_TTY_LINE) flush_line();
  if (ch == '\r') return;
  s_guest_tty_line[s_guest_tty_line_len++] = (char)ch;
}

size_t psx_guest_tty_snapshot(uint8_t* buf, size_t size, uint64_t* total) {
  uint64_t n = s_guest_tty_total;
  if (n > PSX_GUEST_TTY_RING) n = PSX_GUEST_TTY_RING;
  if (n > size) n = size;
  if (total) *total = s_guest_tty_total;
  if (buf) {
    uint64_t start = s_guest_tty_total - n;
    for (uint64_t i = 0; i < n; i++) buf[i] = s_guest_tty_ring[(start + i) % PSX_GUEST_TTY_RING];
  }
  return (size_t)n;
}

void psx_guest_tty_reset() {
  s_guest_tty_total = 0;
  s_guest_tty_line_len = 0;
}

void psx_guest_tty_set_echo(std::FILE* out) { s_echo = out; }
