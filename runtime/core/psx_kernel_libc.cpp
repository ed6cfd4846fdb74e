// The built-in kernel's A0 table, C library half: strings and memory, the
// heap, character conversion and numbers, setjmp/longjmp, printf and the
// console text, the cache flush, the RAM size and the GPU helpers. The CD
// and card calls of the A0 table are in psx_kernel_cd.cpp and
// psx_kernel_sio.cpp.
//
// All arguments are guest addresses read through the memory map; a null
// pointer makes a string or memory function do nothing (and return 0 or the
// null pointer) instead of faulting. Costs are a few guest cycles per byte,
// about what the console's ROM routines take. The heap's block headers live
// in the guest's own heap area. Main thread only.
#include <cstdarg>
#include <cstdio>

#include "runtime/core/guest_tty.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_kernel_internal.h"
#include "runtime/core/psx_scheduler.h"

namespace {

enum : uint32_t {
  GP0 = 0x1F801810u,
  GP1 = 0x1F801814u,
  DPCR = 0x1F8010F0u,
  D2_MADR = 0x1F8010A0u,
  D2_BCR = 0x1F8010A4u,
  D2_CHCR = 0x1F8010A8u,
  HEAP_HEADER = 8,  // {u32 payload bytes, u32 in use}
};

uint32_t strlen_g(uint32_t s) {
  if (!s) return 0;
  uint32_t n = 0;
  while (n < 0x800000u && kernel_rd8(s + n)) ++n;
  kernel_charge(4 * n + 8);
  return n;
}

int32_t strncmp_g(uint32_t a, uint32_t b, uint32_t n) {
  if (!a || !b) return a == b ? 0 : a ? 1 : -1;
  for (uint32_t i = 0; i < n; ++i) {
    const int ca = kernel_rd8(a + i), cb = kernel_rd8(b + i);
    if (ca != cb || !ca) {
      kernel_charge(6 * i + 8);
      return ca - cb;
    }
  }
  kernel_charge(6 * n + 8);
  return 0;
}

uint32_t strchr_g(uint32_t s, uint8_t ch, bool last) {
  if (!s) return 0;
  uint32_t found = 0;
  for (uint32_t i = 0; i < 0x800000u; ++i) {
    const uint8_t c = kernel_rd8(s + i);
    if (c == ch) {
      found = s + i;
      if (!last) break;
    }
    if (!c) break;
  }
  return found;
}

void memmove_g(uint32_t dst, uint32_t src, uint32_t n) {
  if (!dst || !src || !n) return;
  if (dst <= src || dst >= src + n) {
    for (uint32_t i = 0; i < n; ++i) kernel_wr8(dst + i, kernel_rd8(src + i));
  } else {
    for (uint32_t i = n; i-- > 0;) kernel_wr8(dst + i, kernel_rd8(src + i));
  }
  kernel_charge(3 * n + 8);
}

void memset_g(uint32_t dst, uint8_t v, uint32_t n) {
  if (!dst) return;
  for (uint32_t i = 0; i < n; ++i) kernel_wr8(dst + i, v);
  kernel_charge(2 * n + 8);
}

int32_t memcmp_g(uint32_t a, uint32_t b, uint32_t n) {
  if (!a || !b) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int ca = kernel_rd8(a + i), cb = kernel_rd8(b + i);
    if (ca != cb) return ca - cb;
  }
  return 0;
}

int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// strtol/strtoul: blanks, a sign, a base prefix when base is 0 or 16.
uint32_t parse_number(uint32_t s, uint32_t endp, int base, bool sign_ok) {
  if (!s) return 0;
  uint32_t p = s;
  while (kernel_rd8(p) == ' ' || kernel_rd8(p) == '\t' || kernel_rd8(p) == '\n') ++p;
  bool neg = false;
  if (kernel_rd8(p) == '-' || kernel_rd8(p) == '+') neg = kernel_rd8(p++) == '-';
  if ((base == 0 || base == 16) && kernel_rd8(p) == '0' && lower(kernel_rd8(p + 1)) == 'x') {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = kernel_rd8(p) == '0' ? 8 : 10;
  }
  uint32_t v = 0;
  for (;; ++p) {
    const int c = lower(kernel_rd8(p));
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : 99;
    if (d >= base) break;
    v = v * (uint32_t)base + (uint32_t)d;
  }
  if (endp) kernel_wr32(endp, p);
  kernel_charge(10 * (p - s) + 8);
  (void)sign_ok;
  return neg ? 0u - v : v;
}

// ---- heap ------------------------------------------------------------------------------

uint32_t heap_lo() { return kernel_var(K_KV_HEAP_LO); }
uint32_t heap_hi() { return kernel_var(K_KV_HEAP_HI); }

void heap_init(uint32_t addr, uint32_t size) {
  addr = (addr + 7) & ~7u;
  size &= ~7u;
  if (size < 2 * HEAP_HEADER) size = 0;
  kernel_var_set(K_KV_HEAP_LO, addr);
  kernel_var_set(K_KV_HEAP_HI, addr + size);
  if (!size) return;
  kernel_wr32(addr, size - HEAP_HEADER);
  kernel_wr32(addr + 4, 0);
}

// Joins each free block with the free blocks that follow it.
void heap_coalesce() {
  const uint32_t hi = heap_hi();
  for (uint32_t b = heap_lo(); b && b + HEAP_HEADER <= hi;) {
    uint32_t size = kernel_rd32(b);
    if (!kernel_rd32(b + 4)) {
      uint32_t next = b + HEAP_HEADER + size;
      while (next + HEAP_HEADER <= hi && !kernel_rd32(next + 4)) {
        size += HEAP_HEADER + kernel_rd32(next);
        next = b + HEAP_HEADER + size;
      }
      kernel_wr32(b, size);
    }
    b += HEAP_HEADER + size;
  }
}

uint32_t heap_alloc(uint32_t n) {
  const uint32_t hi = heap_hi();
  if (!heap_lo() || n > hi - heap_lo()) return 0;
  n = (n + 7) & ~7u;
  if (!n) n = 8;
  uint32_t steps = 0;
  for (uint32_t b = heap_lo(); b + HEAP_HEADER <= hi; ++steps) {
    const uint32_t size = kernel_rd32(b);
    if (!kernel_rd32(b + 4) && size >= n) {
      if (size - n >= 2 * HEAP_HEADER) {  // split off the rest
        kernel_wr32(b + HEAP_HEADER + n, size - n - HEAP_HEADER);
        kernel_wr32(b + HEAP_HEADER + n + 4, 0);
        kernel_wr32(b, n);
      }
      kernel_wr32(b + 4, 1);
      kernel_charge(30 + 10 * steps);
      return b + HEAP_HEADER;
    }
    if (size > hi - b) break;  // a damaged header: stop rather than run off
    b += HEAP_HEADER + size;
  }
  kernel_charge(30 + 10 * steps);
  return 0;
}

bool heap_block(uint32_t p, uint32_t* size) {
  if (!p || p < heap_lo() + HEAP_HEADER || p >= heap_hi() || !kernel_rd32(p - 4)) return false;
  *size = kernel_rd32(p - HEAP_HEADER);
  return true;
}

void heap_free(uint32_t p) {
  uint32_t size;
  if (!heap_block(p, &size)) return;
  kernel_wr32(p - 4, 0);
  heap_coalesce();
  kernel_charge(40);
}

// ---- printf -----------------------------------------------------------------------------

struct Out {
  uint32_t count = 0;
  void put(char ch) {
    kernel_tty_putchar((uint8_t)ch);
    ++count;
  }
  void pad(int n, char ch) {
    for (; n > 0; --n) put(ch);
  }
};

// The console's printf: %d %i %u %x %X %o %c %s %p %%, with flags "-0 +#",
// a width and precision (digits or *) and the l/h size letters (ignored: an
// int is 32 bits). Arguments come from a1..a3, then the caller's stack.
uint32_t guest_printf(const KernelCall& c) {
  Out out;
  uint32_t fmt = c.arg(0);
  int argn = 1;
  for (uint32_t guard = 0; fmt && guard < 0x10000; ++guard) {
    char ch = (char)kernel_rd8(fmt++);
    if (!ch) break;
    if (ch != '%') {
      out.put(ch);
      continue;
    }
    // Flags, width, precision and size letters in any order, as the
    // console reads them ("%2-d" is a left-justified width of 2); a 0 is
    // the flag only before any width digit.
    bool left = false, zero = false, plus = false, space = false, alt = false, in_prec = false;
    int width = 0, prec = -1;
    for (;; ++fmt) {
      const char f = (char)kernel_rd8(fmt);
      if (f == '-') left = true;
      else if (f == '+') plus = true;
      else if (f == ' ') space = true;
      else if (f == '#') alt = true;
      else if (f == '0' && !in_prec && width == 0) zero = true;
      else if (f >= '0' && f <= '9') (in_prec ? prec : width) = (in_prec ? prec : width) * 10 + (f - '0');
      else if (f == '*') (in_prec ? prec : width) = (int32_t)c.arg(argn++);
      else if (f == '.') in_prec = true, prec = 0;
      else if (f != 'l' && f != 'h') break;
    }
    const char conv = (char)kernel_rd8(fmt++);
    char buf[40];
    int len = 0;
    const char* prefix = "";
    switch (conv) {
      case '%': out.put('%'); continue;
      case 'c': buf[0] = (char)c.arg(argn++); len = 1; break;
      case 's': {
        const uint32_t s = c.arg(argn++);
        const char* none = "(null)";
        uint32_t n = 0;
        if (s)
          while ((prec < 0 || (int)n < prec) && kernel_rd8(s + n) && n < 0x100000) ++n;
        else
          n = 6;
        if (!left) out.pad(width - (int)n, ' ');
        for (uint32_t i = 0; i < n; ++i) out.put(s ? (char)kernel_rd8(s + i) : none[i]);
        if (left) out.pad(width - (int)n, ' ');
        continue;
      }
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'p': {
        uint32_t v = c.arg(argn++);
        const bool zero_value = v == 0;
        bool neg = false;
        if ((conv == 'd' || conv == 'i') && (int32_t)v < 0) {
          neg = true;
          v = 0u - v;
        }
        const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
        const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char rev[16];
        int n = 0;
        do {
          rev[n++] = digits[v % base];
          v /= base;
        } while (v);
        if (prec == 0 && n == 1 && rev[0] == '0') n = 0;
        while (n < prec && n < 16) rev[n++] = '0';
        if (neg) prefix = "-";
        else if (plus && (conv == 'd' || conv == 'i')) prefix = "+";
        else if (space && (conv == 'd' || conv == 'i')) prefix = " ";
        else if ((alt && !zero_value && (conv == 'x' || conv == 'X')) || conv == 'p') prefix = conv == 'X' ? "0X" : "0x";
        else if (alt && conv == 'o' && (n == 0 || rev[n - 1] != '0')) prefix = "0";
        for (int i = 0; i < n; ++i) buf[i] = rev[n - 1 - i];
        len = n;
        break;
      }
      default:  // not a conversion: shown as written
        out.put('%');
        if (conv) out.put(conv);
        else --fmt;
        continue;
    }
    const int plen = (int)std::strlen(prefix);
    const int fill = width - len - plen;
    if (!left && !(zero && prec < 0)) out.pad(fill, ' ');
    for (int i = 0; i < plen; ++i) out.put(prefix[i]);
    if (!left && zero && prec < 0) out.pad(fill, '0');
    for (int i = 0; i < len; ++i) out.put(buf[i]);
    if (left) out.pad(fill, ' ');
  }
  kernel_charge(40 + 20 * out.count);
  return out.count;
}

// ---- GPU ----------------------------------------------------------------------------------

struct WaitWord {
  uint32_t addr, mask, want;
};
bool word_matches(void* p) {
  const WaitWord* w = static_cast<const WaitWord*>(p);
  return (kernel_rd32(w->addr) & w->mask) == w->want;
}

void gpu_wait_ready(CPUState* cpu, uint32_t bit) {
  WaitWord w{GP1, bit, bit};
  kernel_wait_until(cpu, word_matches, &w, 33868800, 0);
}

// CPU-to-GPU by DMA channel 2 in block mode (as the console's kernel sends
// a VRAM upload or a command list).
void gpu_dma(CPUState* cpu, uint32_t src, uint32_t words, uint32_t chcr) {
  kernel_wr32(GP1, 0x04000002u);  // DMA direction: CPU to GP0
  kernel_wr32(DPCR, kernel_rd32(DPCR) | 0x800u);
  kernel_wr32(D2_MADR, src & 0xFFFFFFu);
  const uint32_t bs = words % 16 == 0 ? 16 : 1;
  kernel_wr32(D2_BCR, chcr == 0x01000401u ? 0 : (words / bs) << 16 | bs);
  kernel_wr32(D2_CHCR, chcr);
  WaitWord w{D2_CHCR, 0x01000000u, 0};
  kernel_wait_until(cpu, word_matches, &w, 33868800, 0);
}

void gpu_upload_header(CPUState* cpu, const KernelCall& c) {
  gpu_wait_ready(cpu, 0x04000000u);
  kernel_wr32(GP0, 0xA0000000u);
  kernel_wr32(GP0, (c.arg(1) & 0xFFFF) << 16 | (c.arg(0) & 0xFFFF));
  kernel_wr32(GP0, (c.arg(3) & 0xFFFF) << 16 | (c.arg(2) & 0xFFFF));
}

bool gpu_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  switch (c.fn) {
    case 0x46: {  // GPU_dw(x, y, w, h, src): a VRAM upload through GP0
      gpu_upload_header(cpu, c);
      const uint32_t words = ((c.arg(2) & 0xFFFF) * (c.arg(3) & 0xFFFF) + 1) / 2, src = c.arg(4);
      for (uint32_t i = 0; i < words; ++i) kernel_wr32(GP0, kernel_rd32(src + 4 * i));
      kernel_charge(8 * words + 30);
      c.ret(0);
      return true;
    }
    case 0x47: {  // gpu_send_dma(x, y, w, h, src): the same by DMA
      gpu_upload_header(cpu, c);
      const uint32_t words = ((c.arg(2) & 0xFFFF) * (c.arg(3) & 0xFFFF) + 1) / 2;
      if (words) gpu_dma(cpu, c.arg(4), words, 0x01000201u);
      c.ret(0);
      return true;
    }
    case 0x48: kernel_wr32(GP1, c.arg(0)); c.ret(0); return true;  // SendGP1Command
    case 0x49:                                                     // GPU_cw(word)
      gpu_wait_ready(cpu, 0x04000000u);
      kernel_wr32(GP0, c.arg(0));
      c.ret(1);
      return true;
    case 0x4A: {  // GPU_cwp(src, count)
      gpu_wait_ready(cpu, 0x04000000u);
      for (uint32_t i = 0; i < c.arg(1) && i < 0x10000; ++i) kernel_wr32(GP0, kernel_rd32(c.arg(0) + 4 * i));
      c.ret(0);
      return true;
    }
    case 0x4B: gpu_dma(cpu, c.arg(0), 0, 0x01000401u); c.ret(0); return true;  // send_gpu_linked_list
    case 0x4D: c.ret(kernel_rd32(GP1)); return true;                              // GetGPUStatus
    case 0x4E: gpu_wait_ready(cpu, 0x10000000u); c.ret(0); return true;           // gpu_sync
    default: return false;
  }
}

}  // namespace

void kernel_tty_putchar(uint8_t ch) { psx_guest_tty_putchar(ch); }

uint32_t kernel_putchar(uint32_t ch) {
  kernel_tty_putchar((uint8_t)ch);
  kernel_charge(20);
  return ch & 0xFF;
}

uint32_t kernel_puts(uint32_t s) {
  const uint32_t n = strlen_g(s);
  for (uint32_t i = 0; i < n; ++i) kernel_tty_putchar(kernel_rd8(s + i));
  kernel_tty_putchar('\n');
  kernel_charge(20 * n + 20);
  return n + 1;
}

bool kernel_a0_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  if (c.fn <= 0x04) return kernel_file_call(c, 0x00);
  switch (c.fn) {
    case 0x08: c.ret(0xFFFFFFFFu); return true;        // getc: no console input
    case 0x09: c.ret(kernel_putchar(c.arg(0))); return true;  // putc(ch, fd)
    case 0x0C: c.ret(parse_number(c.arg(0), c.arg(1), (int)c.arg(2), false)); return true;  // strtoul
    case 0x0D: c.ret(parse_number(c.arg(0), c.arg(1), (int)c.arg(2), true)); return true;   // strtol
    case 0x0E: case 0x0F: {  // abs, labs
      const int32_t v = (int32_t)c.arg(0);
      c.ret(v < 0 ? 0u - (uint32_t)v : (uint32_t)v);
      return true;
    }
    case 0x10: case 0x11: c.ret(parse_number(c.arg(0), 0, 10, true)); return true;  // atoi, atol
    case 0x13: {  // setjmp(buf): ra, sp, fp, s0..s7, gp
      const uint32_t b = c.arg(0);
      kernel_wr32(b, cpu->gpr[R_RA]);
      kernel_wr32(b + 4, cpu->gpr[R_SP]);
      kernel_wr32(b + 8, cpu->gpr[R_FP]);
      for (int i = 0; i < 8; ++i) kernel_wr32(b + 12 + 4 * i, cpu->gpr[R_S0 + i]);
      kernel_wr32(b + 44, cpu->gpr[R_GP]);
      kernel_charge(20);
      c.ret(0);
      return true;
    }
    case 0x14: {  // longjmp(buf, value): continues where setjmp returned
      const uint32_t b = c.arg(0), v = c.arg(1);
      c.next = kernel_rd32(b);
      cpu->gpr[R_RA] = c.next;
      cpu->gpr[R_SP] = kernel_rd32(b + 4);
      cpu->gpr[R_FP] = kernel_rd32(b + 8);
      for (int i = 0; i < 8; ++i) cpu->gpr[R_S0 + i] = kernel_rd32(b + 12 + 4 * i);
      cpu->gpr[R_GP] = kernel_rd32(b + 44);
      kernel_charge(20);
      c.ret(v);
      return true;
    }
    case 0x15:
    case 0x16: {  // strcat(dst, src), strncat(dst, src, n)
      const uint32_t d = c.arg(0), s = c.arg(1);
      if (!d || !s) {
        c.ret(0);
        return true;
      }
      uint32_t n = strlen_g(s);
      if (c.fn == 0x16 && c.arg(2) < n) n = c.arg(2);
      const uint32_t end = d + strlen_g(d);
      memmove_g(end, s, n);
      kernel_wr8(end + n, 0);
      c.ret(d);
      return true;
    }
    case 0x17: c.ret((uint32_t)strncmp_g(c.arg(0), c.arg(1), 0xFFFFFFFFu)); return true;  // strcmp
    case 0x18: c.ret((uint32_t)strncmp_g(c.arg(0), c.arg(1), c.arg(2))); return true;      // strncmp
    case 0x19:
    case 0x1A: {  // strcpy(dst, src), strncpy(dst, src, n)
      const uint32_t d = c.arg(0), s = c.arg(1);
      if (!d || !s) {
        c.ret(0);
        return true;
      }
      const uint32_t len = strlen_g(s);
      if (c.fn == 0x19) {
        memmove_g(d, s, len + 1);
      } else {
        const uint32_t n = c.arg(2);
        memmove_g(d, s, len < n ? len : n);
        for (uint32_t i = len; i < n; ++i) kernel_wr8(d + i, 0);
      }
      c.ret(d);
      return true;
    }
    case 0x1B: c.ret(strlen_g(c.arg(0))); return true;
    case 0x1C: case 0x1E: c.ret(strchr_g(c.arg(0), (uint8_t)c.arg(1), false)); return true;  // index, strchr
    case 0x1D: case 0x1F: c.ret(strchr_g(c.arg(0), (uint8_t)c.arg(1), true)); return true;   // rindex, strrchr
    case 0x24: {  // strstr(s, find)
      const uint32_t s = c.arg(0), f = c.arg(1);
      const uint32_t ls = strlen_g(s), lf = strlen_g(f);
      uint32_t hit = 0;
      for (uint32_t i = 0; s && f && i + lf <= ls && !hit; ++i)
        if (memcmp_g(s + i, f, lf) == 0) hit = s + i;
      c.ret(hit);
      return true;
    }
    case 0x25: c.ret((uint32_t)upper((int)(c.arg(0) & 0xFF))); return true;
    case 0x26: c.ret((uint32_t)lower((int)(c.arg(0) & 0xFF))); return true;
    case 0x27: memmove_g(c.arg(1), c.arg(0), c.arg(2)); c.ret(c.arg(1)); return true;  // bcopy(src, dst, n)
    case 0x28: memset_g(c.arg(0), 0, c.arg(1)); c.ret(c.arg(0)); return true;          // bzero
    case 0x29: c.ret((uint32_t)memcmp_g(c.arg(0), c.arg(1), c.arg(2))); return true;    // bcmp
    case 0x2A: case 0x2C: memmove_g(c.arg(0), c.arg(1), c.arg(2)); c.ret(c.arg(0)); return true;  // memcpy, memmove
    case 0x2B: memset_g(c.arg(0), (uint8_t)c.arg(1), c.arg(2)); c.ret(c.arg(0)); return true;
    case 0x2D: c.ret((uint32_t)memcmp_g(c.arg(0), c.arg(1), c.arg(2))); return true;
    case 0x2E: {  // memchr(s, ch, n)
      uint32_t hit = 0;
      for (uint32_t i = 0; c.arg(0) && i < c.arg(2) && !hit; ++i)
        if (kernel_rd8(c.arg(0) + i) == (uint8_t)c.arg(1)) hit = c.arg(0) + i;
      c.ret(hit);
      return true;
    }
    case 0x2F: {  // rand: the console's generator
      const uint32_t x = kernel_var(K_KV_RAND) * 0x41C64E6Du + 0x3039u;
      kernel_var_set(K_KV_RAND, x);
      c.ret((x >> 16) & 0x7FFFu);
      return true;
    }
    case 0x30: kernel_var_set(K_KV_RAND, c.arg(0)); c.ret(0); return true;  // srand
    case 0x33: c.ret(heap_alloc(c.arg(0))); return true;                     // malloc
    case 0x34: heap_free(c.arg(0)); c.ret(0); return true;                   // free
    case 0x37: {  // calloc(count, size)
      const uint64_t bytes = (uint64_t)c.arg(0) * c.arg(1);
      const uint32_t p = bytes > 0x800000u ? 0 : heap_alloc((uint32_t)bytes);
      if (p) memset_g(p, 0, (uint32_t)bytes);
      c.ret(p);
      return true;
    }
    case 0x38: {  // realloc(p, size)
      const uint32_t p = c.arg(0), n = c.arg(1);
      uint32_t old = 0;
      if (!p) {
        c.ret(heap_alloc(n));
      } else if (!n) {
        heap_free(p);
        c.ret(0);
      } else if (!heap_block(p, &old)) {
        c.ret(0);
      } else {
        const uint32_t q = heap_alloc(n);
        if (q) {
          memmove_g(q, p, old < n ? old : n);
          heap_free(p);
        }
        c.ret(q);
      }
      return true;
    }
    case 0x39: heap_init(c.arg(0), c.arg(1)); c.ret(0); return true;  // InitHeap(addr, size)
    case 0x3B: c.ret(0xFFFFFFFFu); return true;                       // getchar: no console input
    case 0x3C: c.ret(kernel_putchar(c.arg(0))); return true;
    case 0x3E: c.ret(kernel_puts(c.arg(0))); return true;             // the string and a line feed
    case 0x3F: c.ret(guest_printf(c)); return true;
    case 0x40: {  // SystemErrorUnresolvedException
      char msg[128];
      std::snprintf(msg, sizeof msg, "kernel: SystemErrorUnresolvedException called from 0x%08X (EPC 0x%08X)",
                    cpu->gpr[R_RA], cpu->cop0[PSX_COP0_EPC]);
      psx_crash_note(msg);
    }
    case 0x44: psx_icache_reset(); kernel_charge(2000); c.ret(0); return true;  // FlushCache
    case 0x9F:                                                                  // SetMemSize(megabytes)
      if (c.arg(0) == 2 || c.arg(0) == 8) kernel_var_set(GV_RAM_SIZE, c.arg(0));
      c.ret(0);
      return true;
    default: return gpu_call(c) || kernel_a0_cd_call(c) || kernel_a0_card_call(c);
  }
}
