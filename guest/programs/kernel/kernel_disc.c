/* The kernel test disc's program: a disc program of ours written against
 * the console kernel's calls (kernel_calls.S), booted from SYSTEM.CNF. It
 * checks the C library, the heap, events on vblank and a root counter,
 * interrupts through the kernel's vector with a custom exit, threads,
 * patched table entries, files on "cdrom:" and with CdReadSector, the pads
 * and a save file on "bu00:", then reports its result block, prints a
 * summary line and shows a green (all passed) or red screen forever.
 *
 * DATA.BIN on the disc: 256 records of 32 bytes, record r is
 * "K" r (six digits) " " "ABCDEFGHIJKLMNOPQRSTUVW" "\n".
 * Status words for the host at 0x80000F80 (see KD_STATUS). */
#include "kelvane_test.h"

typedef unsigned int u32;
typedef unsigned char u8;

/* ---- kernel calls (kernel_calls.S) ---- */
int k_printf(const char* fmt, ...);
int k_puts(const char* s);
int k_putchar(int c);
int k_b0_putchar(int c);
u32 k_strlen(const char* s);
int k_strcmp(const char* a, const char* b);
int k_strncmp(const char* a, const char* b, u32 n);
char* k_strcpy(char* d, const char* s);
char* k_strchr(const char* s, int c);
void* k_memcpy(void* d, const void* s, u32 n);
void* k_memset(void* d, int v, u32 n);
void* k_memmove(void* d, const void* s, u32 n);
void k_bzero(void* d, u32 n);
int k_toupper(int c);
int k_tolower(int c);
int k_atoi(const char* s);
long k_strtol(const char* s, char** end, int base);
int k_rand(void);
void k_srand(u32 seed);
void k_InitHeap(void* p, u32 size);
void* k_malloc(u32 n);
void k_free(void* p);
void* k_calloc(u32 n, u32 size);
int k_setjmp(u32* buf);
void k_longjmp(u32* buf, int v);
void k_FlushCache(void);
void k_SetMemSize(int mb);
void k_GPU_dw(int x, int y, int w, int h, const void* src);
void k_gpu_send_dma(int x, int y, int w, int h, const void* src);
void k_SendGP1Command(u32 w);
int k_GPU_cw(u32 w);
void k_GPU_cwp(const u32* src, int n);
u32 k_GetGPUStatus(void);
int k_96_init(void);
int k_96_remove(void);
int k_CdGetLbn(const char* name);
int k_CdReadSector(int count, int sector, void* buf);
int k_card_info(int port);
int k_card_load(int port);

int k_SetRCnt(u32 spec, u32 target, u32 mode);
int k_GetRCnt(u32 spec);
int k_StartRCnt(u32 spec);
int k_StopRCnt(u32 spec);
int k_ResetRCnt(u32 spec);
u32 k_OpenEvent(u32 cls, u32 spec, u32 mode, void (*handler)(void));
int k_CloseEvent(u32 ev);
int k_WaitEvent(u32 ev);
int k_TestEvent(u32 ev);
int k_EnableEvent(u32 ev);
int k_DisableEvent(u32 ev);
void k_DeliverEvent(u32 cls, u32 spec);
u32 k_OpenTh(void (*fn)(void), u32 sp, u32 gp);
int k_CloseTh(u32 handle);
int k_ChangeTh(u32 handle);
int k_InitPAD(u8* b1, u32 n1, u8* b2, u32 n2);
int k_StartPAD(void);
int k_StopPAD(void);
void k_ReturnFromException(void);
void k_ResetEntryInt(void);
void k_HookEntryInt(u32* buf);
int k_open(const char* name, u32 mode);
int k_lseek(int fd, int off, int whence);
int k_read(int fd, void* buf, u32 n);
int k_write(int fd, const void* buf, u32 n);
int k_close(int fd);
void* k_firstfile(const char* pattern, void* dirent);
void* k_nextfile(void* dirent);
int k_erase(const char* name);
void k_InitCard(int pad_enable);
int k_StartCard(void);
int k_StopCard(void);
int k_card_write(int port, int sector, const void* buf);
int k_card_read(int port, int sector, void* buf);
void k_new_card(void);
u32* k_GetB0Table(void);
u32* k_GetC0Table(void);
int k_unknown_b0(void);
void k_ChangeClearPad(int on);
void k_SysEnqIntRP(int prio, u32* entry);
void k_SysDeqIntRP(int prio, u32* entry);
int k_ChangeClearRCnt(int t, int flag);
void k_EnterCriticalSection(void);
void k_ExitCriticalSection(void);
void k_irq_entry(void);

#define RCNT_VBLANK 0xF2000003u
#define RCNT_2 0xF2000002u
#define EV_SPEC_INT 0x0002u
#define EV_MODE_READY 0x2000u
#define EV_MODE_CALL 0x1000u
#define SW_CARD 0xF4000001u

#define KD_STATUS ((volatile u32*)0x80000F80u)
enum { ST_MAGIC, ST_PAD_ID, ST_PAD_BUTTONS, ST_VBLANKS, ST_HOOKS, ST_CHAIN, ST_DONE, ST_CARD_FD };

#define GPUSTAT (*(volatile u32*)0x1F801814u)
#define GPUREAD (*(volatile u32*)0x1F801810u)

/* ---- the interrupt side ---- */
static volatile u32 hook_count, handler_count, chain_count;
static u32 hook_buf[12];
static u32 irq_stack[256];

void irq_body(void) { ++hook_count; }

static void on_vblank_event(void) { ++handler_count; }

static int chain_verifier(void) {
  ++chain_count;
  return 0; /* not ours: no handler call */
}
static u32 chain_entry[4];

/* ---- threads ---- */
static volatile u32 thread_runs;
static u32 thread_stack[256];
static u32 main_thread = 0xFF000000u;

static void thread_fn(void) {
  for (;;) {
    ++thread_runs;
    k_ChangeTh(main_thread);
  }
}

/* ---- a patched table entry ---- */
static volatile u32 patched_calls;
static int (*old_putchar)(int);
static int my_putchar(int c) {
  ++patched_calls;
  return old_putchar(c); /* the kernel's own slot, called directly */
}

static u8 expected_data(u32 o) {
  u32 r = o / 32, col = o % 32;
  if (col == 0) return 'K';
  if (col <= 6) {
    u32 div = 1, i;
    for (i = 6; i > col; --i) div *= 10;
    return (u8)('0' + (r / div) % 10);
  }
  if (col == 7) return ' ';
  if (col == 31) return '\n';
  return (u8)('A' + (col - 8));
}

static int data_ok(const u8* buf, u32 off, u32 n) {
  u32 i;
  for (i = 0; i < n; ++i)
    if (buf[i] != expected_data(off + i)) return 0;
  return 1;
}

static u8 big[8192];
static u8 heap_area[16384];

static void wait_vblanks(u32 ev, int n) {
  while (n-- > 0) k_WaitEvent(ev);
}

static void check_library(void) {
  char s[32];
  u8 m[16];
  int i, ok;
  u32 x;
  kt_check(2, k_strlen("kelvane") == 7 && k_strlen("") == 0);
  kt_check(3, k_strcmp("abc", "abd") < 0 && k_strcmp("b", "a") > 0 && k_strcmp("same", "same") == 0);
  kt_check(4, k_strncmp("abcX", "abcY", 3) == 0 && k_strncmp("abcX", "abcY", 4) < 0);
  kt_check(5, k_strcpy(s, "copy me") == s && k_strcmp(s, "copy me") == 0);
  {
    static const char hello[] = "hello";
    kt_check(6, k_strchr(hello, 'l') == hello + 2 && k_strchr(hello, 'z') == 0);
  }
  for (i = 0; i < 16; ++i) m[i] = (u8)i;
  k_memmove(m + 2, m, 8); /* overlapping: a move, not a copy */
  ok = m[2] == 0 && m[9] == 7 && m[0] == 0 && m[1] == 1;
  k_memset(m, 0x5A, 4);
  ok = ok && m[0] == 0x5A && m[3] == 0x5A && m[4] != 0x5A;
  k_memcpy(s, "abcdef", 7);
  k_bzero(s, 3);
  ok = ok && s[0] == 0 && s[2] == 0 && s[3] == 'd';
  kt_check(7, ok);
  kt_check(8, k_toupper('q') == 'Q' && k_tolower('Q') == 'q' && k_toupper('1') == '1');
  kt_check(9, k_atoi("  -1234x") == -1234 && k_strtol("0x1F", 0, 0) == 31 && k_strtol("777", 0, 8) == 511);
  k_srand(1);
  x = 1u * 0x41C64E6Du + 0x3039u;
  kt_check(10, k_rand() == (int)((x >> 16) & 0x7FFF));
  k_InitHeap(heap_area, sizeof heap_area);
  {
    u8* p = k_malloc(100);
    u8* q = k_calloc(10, 10);
    u8* r;
    int zero = q != 0;
    for (i = 0; q && i < 100; ++i) zero = zero && q[i] == 0;
    k_free(p);
    r = k_malloc(40); /* first fit: where p was */
    kt_check(11, p && q && zero && r == p && q != p && (u8*)p >= heap_area && q < heap_area + sizeof heap_area);
    k_free(q);
    k_free(r);
    kt_check(12, k_malloc(sizeof heap_area) == 0 && k_malloc(8000) != 0);
  }
  {
    u32 jb[12];
    volatile int round = 0;
    int v = k_setjmp(jb);
    if (v == 0 && round == 0) {
      round = 1;
      k_longjmp(jb, 7);
    }
    kt_check(13, v == 7 && round == 1);
  }
  k_FlushCache();
  k_SetMemSize(2);
}

static void check_gpu(void) {
  static u32 tile[8 * 8 / 2], back[8 * 8 / 2];
  u32 i, ok = 1;
  for (i = 0; i < 32; ++i) tile[i] = 0x12340000u + i * 0x00010003u;
  k_GPU_dw(512, 256, 8, 8, tile);
  k_gpu_send_dma(520, 256, 8, 8, tile);
  /* Read both back through VRAM-to-CPU transfers. */
  for (i = 0; i < 2; ++i) {
    u32 k;
    k_GPU_cw(0xC0000000u);
    k_GPU_cw((256u << 16) | (512u + 8u * i));
    k_GPU_cw((8u << 16) | 8u);
    while (!(GPUSTAT & 0x08000000u)) {
    }
    for (k = 0; k < 32; ++k) back[k] = GPUREAD;
    for (k = 0; k < 32; ++k) ok = ok && back[k] == tile[k];
  }
  kt_check(14, ok && (k_GetGPUStatus() & 0x1C000000u) != 0);
}

static void show(u32 colour) {
  static const u32 setup[] = {0x00000000u, 0x08000001u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x03000000u};
  u32 fill[3];
  u32 i;
  for (i = 0; i < sizeof setup / sizeof setup[0]; ++i) k_SendGP1Command(setup[i]);
  fill[0] = 0x02000000u | colour;
  fill[1] = 0;
  fill[2] = (240u << 16) | 320u;
  k_GPU_cwp(fill, 3);
}

int main(void) {
  static u8 pad1[34], pad2[34];
  static u8 buf[4096];
  static u8 dirent[40];
  u32 ev_v, ev_t, ev_h, i;
  int fd, n, ok;
  kt_begin();
  KD_STATUS[ST_MAGIC] = 0x4B444953u; /* "SIDK": started */

  n = k_printf("kelvane kernel disc: %s %d %05u %x %c%%\n", "printf", -42, 7u, 0xBEEFu, 'k');
  kt_check(1, n == 46);
  k_puts("puts reaches the console");
  check_library();
  check_gpu();

  /* Events: vblank (ready mode), a root counter, a handler-mode event. */
  ev_v = k_OpenEvent(RCNT_VBLANK, EV_SPEC_INT, EV_MODE_READY, 0);
  ev_h = k_OpenEvent(RCNT_VBLANK, EV_SPEC_INT, EV_MODE_CALL, on_vblank_event);
  kt_check(15, (ev_v >> 24) == 0xF1 && (ev_h >> 24) == 0xF1 && ev_v != ev_h);
  k_EnableEvent(ev_v);
  k_EnableEvent(ev_h);
  k_StartRCnt(RCNT_VBLANK);
  chain_entry[2] = (u32)chain_verifier;
  k_SysEnqIntRP(0, chain_entry);
  k_ExitCriticalSection();
  ok = 1;
  for (i = 0; i < 3; ++i) ok = ok && k_WaitEvent(ev_v) == 1;
  kt_check(16, ok && handler_count >= 3 && chain_count >= 3);
  k_SysDeqIntRP(0, chain_entry);
  KD_STATUS[ST_CHAIN] = chain_count;

  k_SetRCnt(RCNT_2, 0x4000, 0x1000); /* interrupt at target, system clock */
  ev_t = k_OpenEvent(RCNT_2, EV_SPEC_INT, EV_MODE_READY, 0);
  k_EnableEvent(ev_t);
  k_StartRCnt(RCNT_2);
  kt_check(17, k_WaitEvent(ev_t) == 1 && k_WaitEvent(ev_t) == 1 && k_GetRCnt(RCNT_2) < 0x4000);
  k_StopRCnt(RCNT_2);
  k_CloseEvent(ev_t);
  kt_check(18, k_TestEvent(ev_h) == 0 && k_WaitEvent(0xF10000FFu) == 0);

  /* The custom exit: every interrupt leaves through irq_body. */
  hook_buf[0] = (u32)k_irq_entry;
  hook_buf[1] = (u32)&irq_stack[252];
  k_HookEntryInt(hook_buf);
  wait_vblanks(ev_v, 2);
  k_ResetEntryInt();
  kt_check(19, hook_count >= 2);
  KD_STATUS[ST_HOOKS] = hook_count;

  /* A second thread, switched to and back. */
  {
    u32 th = k_OpenTh(thread_fn, (u32)&thread_stack[250], 0);
    kt_check(20, (th >> 24) == 0xFF && (th & 0xFFFF) != 0);
    k_ChangeTh(th);
    k_ChangeTh(th);
    kt_check(21, thread_runs == 2);
    kt_check(22, k_CloseTh(th) == 1);
  }

  /* A patched B0 entry runs instead of the kernel's; it calls the old one. */
  {
    u32* b0 = k_GetB0Table();
    kt_check(23, b0 != 0 && k_GetC0Table() != 0);
    old_putchar = (int (*)(int))b0[0x3D];
    b0[0x3D] = (u32)my_putchar;
    k_b0_putchar('#');
    k_b0_putchar('\n');
    b0[0x3D] = (u32)old_putchar;
    k_b0_putchar('\n');
    kt_check(24, patched_calls == 2);
  }

  /* An unknown call returns 0 and the program goes on. */
  kt_check(25, k_unknown_b0() == 0);

  /* Files on the disc. */
  k_96_init();
  fd = k_open("cdrom:\\DATA.BIN;1", 1);
  kt_check(26, fd >= 0);
  n = k_read(fd, buf, 4096);
  kt_check(27, n == 4096 && data_ok(buf, 0, 4096));
  kt_check(28, k_lseek(fd, 100, 0) == 100 && k_read(fd, buf, 40) == 40 && data_ok(buf, 100, 40));
  kt_check(29, k_lseek(fd, 0, 2) == 8192 && k_read(fd, buf, 16) == 0 && k_close(fd) == fd);
  kt_check(30, k_open("cdrom:\\NOSUCH.BIN;1", 1) < 0);
  {
    int lba = k_CdGetLbn("\\DATA.BIN;1");
    kt_check(31, lba > 16 && k_CdReadSector(2, lba + 1, buf) == 2 && data_ok(buf, 2048, 4096));
  }
  {
    int found = 0;
    void* d = k_firstfile("cdrom:\\*", dirent);
    for (i = 0; d && i < 16; ++i, d = k_nextfile(dirent))
      if (k_strncmp((char*)dirent, "DATA.BIN", 8) == 0) found = 1;
    kt_check(32, found);
  }

  /* Pad 1 through the kernel's vblank read: the kernel rewrites byte 0
     (0x00 and the pad's ID when one answers, 0xFF when the port is empty);
     the host checks which pad it saw through the status words. */
  k_InitPAD(pad1, sizeof pad1, pad2, sizeof pad2);
  k_StartPAD();
  k_ChangeClearPad(0);
  pad1[0] = 0x55;
  wait_vblanks(ev_v, 3);
  kt_check(33, (pad1[0] == 0x00 && (pad1[1] >> 4) != 0) || pad1[0] == 0xFF);
  KD_STATUS[ST_PAD_ID] = pad1[0] == 0 ? pad1[1] : 0;
  KD_STATUS[ST_PAD_BUTTONS] = pad1[2] | (u32)pad1[3] << 8;

  /* A save file on the card in slot 1. */
  {
    u32 ev_ioe, ev_new, ev_err, ev_tmo, info;
    static u8 back[256];
    k_InitCard(1);
    k_StartCard();
    ev_ioe = k_OpenEvent(SW_CARD, 0x0004, EV_MODE_READY, 0);
    ev_err = k_OpenEvent(SW_CARD, 0x8000, EV_MODE_READY, 0);
    ev_tmo = k_OpenEvent(SW_CARD, 0x0100, EV_MODE_READY, 0);
    ev_new = k_OpenEvent(SW_CARD, 0x2000, EV_MODE_READY, 0);
    k_EnableEvent(ev_ioe);
    k_EnableEvent(ev_err);
    k_EnableEvent(ev_tmo);
    k_EnableEvent(ev_new);
    k_card_info(0);
    info = k_TestEvent(ev_ioe) | k_TestEvent(ev_new) << 1;
    kt_check(34, info != 0 && k_TestEvent(ev_tmo) == 0);
    k_new_card();
    k_card_load(0);
    kt_check(35, k_TestEvent(ev_ioe) == 1);
    k_erase("bu00:KELVTEST"); /* a file from an earlier run */
    fd = k_open("bu00:KELVTEST", (1u << 16) | 0x200u);
    KD_STATUS[ST_CARD_FD] = (u32)fd;
    kt_check(36, fd >= 0 && k_close(fd) == fd);
    for (i = 0; i < 256; ++i) big[i] = (u8)(i * 7 + 1);
    fd = k_open("bu00:KELVTEST", 2);
    kt_check(37, fd >= 0 && k_write(fd, big, 256) == 256 && k_close(fd) == fd);
    fd = k_open("bu00:KELVTEST", 1);
    ok = fd >= 0 && k_read(fd, back, 256) == 256;
    for (i = 0; ok && i < 256; ++i) ok = back[i] == big[i];
    kt_check(38, ok && k_close(fd) == fd);
    {
      void* d = k_firstfile("bu00:KELV*", dirent);
      kt_check(39, d == dirent && k_strcmp((char*)dirent, "KELVTEST") == 0 && *(u32*)(dirent + 24) == 8192 &&
                       k_nextfile(dirent) == 0);
    }
    kt_check(40, k_card_read(0, 0, back) == 1 && back[0] == 'M' && back[1] == 'C' && k_TestEvent(ev_ioe) == 1);
  }

  /* Done: the block, a summary line, the result on screen. */
  KD_STATUS[ST_VBLANKS] = handler_count;
  KT_RESULT->done = 1;
  KD_STATUS[ST_DONE] = 1;
  k_printf("KTR1 pass=%u fail=%u first=%u\n", KT_RESULT->pass, KT_RESULT->fail, KT_RESULT->first_fail);
  k_96_remove();
  show(KT_RESULT->fail ? 0x0000C0u : 0x00C000u);
  for (;;) k_WaitEvent(ev_v);
  return 0;
}
