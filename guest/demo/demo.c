/* The demo disc's program: shows the machine working, talking to the
 * hardware only through its registers (no kernel calls).
 * Set-up: the display; the tune's wave into sound RAM by DMA4; the sprite
 * file found in the disc's ISO9660 directory and read by the CD-ROM
 * (Setloc, ReadN, each sector by DMA3), then uploaded to VRAM by DMA2;
 * pad 1's motors mapped; the memory card's save read (how many runs came
 * before) and the whole 8 KiB block written back with the count one up.
 * Every frame: pad 1 read (its d-pad moves the marker, Cross rumbles it,
 * pad 2 read too, whose d-pad moves a second marker drawn while it answers,
 * Select mutes or unmutes the tune, an option kept across runs), the next
 * note of the tune keyed on, the frame's packets linked into an ordering
 * table cleared by DMA6 and sent by DMA2 and their checksum noted, then a
 * wait on I_STAT for the vblank, which the vsync routine acknowledges and
 * counts. The routines in
 * demo_native.S have translated code in the program (the loader's CD-ROM
 * wait asks the vsync routine's count on every poll, as games do). */
#include "demo_frame.h"
#include "guest_cd.h"
#include "guest_sio.h"

#define REG32(a) (*(volatile unsigned int*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))
#define REG8(a) (*(volatile unsigned char*)(a))

#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define CD_INDEX REG8(0xBF801800u)
#define CD_3 REG8(0xBF801803u)
#define DPCR REG32(0xBF8010F0u)
#define DMA_MADR(ch) REG32(0xBF801080u + (ch) * 16)
#define DMA_BCR(ch) REG32(0xBF801084u + (ch) * 16)
#define DMA_CHCR(ch) REG32(0xBF801088u + (ch) * 16)
#define SPU_VOICE(v, off) REG16(0xBF801C00u + (v) * 16 + (off))
#define SPU_MAIN_L REG16(0xBF801D80u)
#define SPU_MAIN_R REG16(0xBF801D82u)
#define SPU_KON REG16(0xBF801D88u)
#define SPU_KOFF REG16(0xBF801D8Cu)
#define SPU_XFER_ADDR REG16(0xBF801DA6u)
#define SPUCNT REG16(0xBF801DAAu)
#define SPU_XFER_CTRL REG16(0xBF801DACu)
#define SPUSTAT REG16(0xBF801DAEu)

#define DEMO_STATUS ((volatile unsigned int*)DEMO_STATUS_ADDR)
#define DEMO_MUTED (*(volatile unsigned char*)DEMO_OPTION_MUTE)
#define PHYS(p) ((unsigned int)(p) & 0x1FFFFFu)
#define BARRIER() __asm__ volatile("" ::: "memory") /* a DMA wrote RAM */

/* demo_native.S */
unsigned demo_vsync(int mode);
unsigned demo_link_frame(unsigned int* ot, unsigned int* pool, const DemoPacket* packets, unsigned n);
unsigned demo_frame_sum(const unsigned int* words, unsigned n);
void demo_options_init(void);
int demo_cd_poll(void);

static void dma_wait(int ch) {
  unsigned spins;
  for (spins = 0; spins < 2000000u && (DMA_CHCR(ch) & 0x01000000u); ++spins) {
  }
  BARRIER();
}

/* ---- serial port: pad 1 and the memory card in slot 1 ---- */

/* Maps the first data byte of a poll to the small motor and the second to
 * the large one (configuration mode in and out). */
static void pad_setup(void) {
  static const unsigned char enter[7] = {0x00, 0x01, 0, 0, 0, 0, 0};
  static const unsigned char map[7] = {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  static const unsigned char leave[7] = {0x00, 0x00, 0, 0, 0, 0, 0};
  pad_command(0x43, enter, 7, 0);
  pad_command(0x4D, map, 7, 0);
  pad_command(0x43, leave, 7, 0);
}

static int card_start(unsigned char cmd, unsigned frame) {
  int ok = 1;
  sio_select();
  sio_exchange(0x81);
  sio_exchange(cmd);
  if (sio_exchange(0) != 0x5A) ok = 0;
  if (sio_exchange(0) != 0x5D) ok = 0;
  sio_exchange((unsigned char)(frame >> 8));
  sio_exchange((unsigned char)frame);
  return ok;
}

static unsigned char frame_sum(unsigned frame) { return (unsigned char)(frame >> 8) ^ (unsigned char)frame; }

/* 0 when the frame came back whole. */
static int card_read(unsigned frame, unsigned char* out) {
  unsigned i;
  unsigned char sum = frame_sum(frame);
  int ok = card_start('R', frame);
  if (sio_exchange(0) != 0x5C) ok = 0;
  if (sio_exchange(0) != 0x5D) ok = 0;
  sio_exchange(0); /* the frame number, confirmed */
  sio_exchange(0);
  for (i = 0; i < 128; ++i) {
    out[i] = sio_exchange(0);
    sum ^= out[i];
  }
  if (sio_exchange(0) != sum) ok = 0;
  if (sio_exchange(0) != 'G') ok = 0;
  sio_release();
  return ok ? 0 : -1;
}

static int card_write(unsigned frame, const unsigned char* in) {
  unsigned i;
  unsigned char sum = frame_sum(frame);
  int ok = card_start('W', frame);
  for (i = 0; i < 128; ++i) {
    sio_exchange(in[i]);
    sum ^= in[i];
  }
  sio_exchange(sum);
  if (sio_exchange(0) != 0x5C) ok = 0;
  if (sio_exchange(0) != 0x5D) ok = 0;
  if (sio_exchange(0) != 'G') ok = 0;
  sio_release();
  return ok ? 0 : -1;
}

/* Reads how many runs the card has seen, then writes the block for one
 * more and its directory frame. Returns the runs before this one. */
static unsigned card_update(void) {
  static unsigned char block[8192];
  static unsigned char frame[128];
  static const char magic[] = DEMO_CARD_MAGIC;
  unsigned i, k, before = 0;
  int ours = card_read(DEMO_CARD_DATA_FRAME, frame) == 0;
  for (i = 0; ours && i < sizeof magic - 1; ++i) ours = frame[i] == (unsigned char)magic[i];
  if (ours) before = frame[8] | frame[9] << 8 | frame[10] << 16 | (unsigned)frame[11] << 24;
  demo_save_block(block, before + 1);
  demo_dir_frame(frame);
  DEMO_STATUS[1] = before + 1;
  for (k = 0; k < DEMO_CARD_WRITES; ++k) {
    const unsigned f = demo_card_write_frame(k);
    const unsigned char* data = f == DEMO_CARD_DIR_FRAME ? frame : block + (f - DEMO_CARD_BLOCK_FRAME) * 128;
    if (card_write(f, data) != 0) DEMO_STATUS[1] = 0xFFFFFFFFu;
  }
  return before;
}

/* ---- CD-ROM ---- */

static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

/* The drive's next answer, waited for by the loader's polling routine. */
static int cd_next(void) {
  demo_cd_poll();
  return cd_wait(0, 0);
}

/* Reads n data sectors from lba on into dst, each by DMA3; 0 on success. */
static int cd_read(unsigned lba, unsigned n, unsigned int* dst) {
  static const unsigned char mode[1] = {0x80}; /* double speed, 2048-byte sectors */
  unsigned char loc[3];
  unsigned t = lba + 150, s;
  int ok = 1;
  loc[0] = bcd(t / 4500);
  loc[1] = bcd(t / 75 % 60);
  loc[2] = bcd(t % 75);
  /* Without a disc (or when the drive refuses) the answer is no
   * acknowledge: nothing is reading, nothing to pause. */
  cd_command(0x0E, mode, 1);
  if (cd_next() != 3) return -1;
  cd_command(0x02, loc, 3);
  if (cd_next() != 3) return -1;
  cd_command(0x06, 0, 0); /* ReadN */
  if (cd_next() != 3) return -1;
  for (s = 0; ok && s < n; ++s) {
    if (cd_next() != 1) {
      ok = 0;
      break;
    }
    CD_INDEX = 0;
    CD_3 = 0x80; /* want data */
    DMA_MADR(3) = PHYS(dst + s * 512);
    DMA_BCR(3) = 0x00010200u;
    DMA_CHCR(3) = 0x11000000u;
    dma_wait(3);
    CD_3 = 0x00;
  }
  cd_command(0x09, 0, 0); /* Pause */
  cd_next();
  cd_next();
  return ok ? 0 : -1;
}

static unsigned le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

/* The file's first sector and size from the root directory; 0 when absent. */
static unsigned cd_find(const char* name, unsigned* size) {
  static unsigned int sector[512];
  const unsigned char* b = (const unsigned char*)sector;
  unsigned root, pos = 0, len;
  if (cd_read(16, 1, sector) != 0) return 0;
  root = le32(b + 156 + 2);
  if (cd_read(root, 1, sector) != 0) return 0;
  while (pos + 33 < 2048 && (len = b[pos]) != 0) {
    unsigned nl = b[pos + 32], i;
    int same = 1;
    for (i = 0; i < nl && same; ++i)
      if (!name[i] || b[pos + 33 + i] != (unsigned char)name[i]) same = 0;
    if (same && !name[nl]) {
      *size = le32(b + pos + 10);
      return le32(b + pos + 2);
    }
    pos += len;
  }
  return 0;
}

/* The sprite from the disc into VRAM (640, 0), by DMA2 in blocks. */
static int load_sprite(void) {
  static unsigned int texels[DEMO_SPRITE_BYTES / 4];
  unsigned size = 0, lba = cd_find(DEMO_SPRITE_FILE, &size);
  if (!lba || size < DEMO_SPRITE_BYTES || cd_read(lba, DEMO_SPRITE_SECTORS, texels) != 0) return -1;
  GP0 = 0xA0000000u;
  GP0 = (DEMO_TEX_Y << 16) | DEMO_TEX_X;
  GP0 = (DEMO_SPRITE_SIZE << 16) | DEMO_SPRITE_SIZE;
  DMA_MADR(2) = PHYS(texels);
  DMA_BCR(2) = (DEMO_SPRITE_BYTES / 4 / 16) << 16 | 16;
  DMA_CHCR(2) = 0x01000201u;
  dma_wait(2);
  return 0;
}

/* ---- SPU: the tune ---- */

static void spu_setup(void) {
  static unsigned int wave[DEMO_WAVE_BLOCKS * 4];
  unsigned spins, v;
  demo_wave_blocks((unsigned char*)wave);
  SPUCNT = 0;
  for (spins = 0; spins < 100000u && (SPUSTAT & 0x3F); ++spins) {
  }
  SPUCNT = 0xC000; /* on, unmuted */
  SPU_MAIN_L = 0x3FFF;
  SPU_MAIN_R = 0x3FFF;
  SPU_XFER_CTRL = 0x0004;
  SPU_XFER_ADDR = DEMO_SPU_WAVE_ADDR / 8;
  SPUCNT = 0xC020; /* DMA write */
  DMA_MADR(4) = PHYS(wave);
  DMA_BCR(4) = 0x00010000u | DEMO_WAVE_BLOCKS * 4;
  DMA_CHCR(4) = 0x01000201u;
  dma_wait(4);
  SPUCNT = 0xC000;
  for (v = 0; v < 2; ++v) {
    SPU_VOICE(v, 0x0) = 0;
    SPU_VOICE(v, 0x2) = 0;
    SPU_VOICE(v, 0x6) = DEMO_SPU_WAVE_ADDR / 8;
    SPU_VOICE(v, 0x8) = 0x000F; /* fastest attack, sustain at the top */
    SPU_VOICE(v, 0xA) = 0x0000;
  }
}

/* Frame f of the tune: a new note every DEMO_NOTE_FRAMES frames, on the
 * other voice; the voice of the last note falls silent at once. */
static void tune_step(unsigned f) {
  unsigned note, v;
  if (f % DEMO_NOTE_FRAMES || DEMO_MUTED) return;
  note = f / DEMO_NOTE_FRAMES % DEMO_TUNE_LEN;
  v = note & 1;
  SPU_VOICE(v ^ 1, 0x0) = 0;
  SPU_VOICE(v ^ 1, 0x2) = 0;
  SPU_KOFF = (unsigned short)(1u << (v ^ 1));
  SPU_VOICE(v, 0x0) = 0x3FFF;
  SPU_VOICE(v, 0x2) = 0x3FFF;
  SPU_VOICE(v, 0x4) = demo_tune[note];
  SPU_KON = (unsigned short)(1u << v);
}

/* ---- the frame ---- */

static unsigned int s_ot[DEMO_OT_LEN];
static unsigned int s_pool[DEMO_MAX_PACKETS * (DEMO_PACKET_WORDS + 1)];
static DemoPacket s_packets[DEMO_MAX_PACKETS];

static void draw_frame(unsigned runs_before, int mx, int my, int pad2, int m2x, int m2y) {
  unsigned n = demo_build_frame(s_packets, runs_before, mx, my);
  if (pad2) n = demo_add_marker2(s_packets, n, m2x, m2y);
  DMA_MADR(6) = PHYS(&s_ot[DEMO_OT_LEN - 1]);
  DMA_BCR(6) = DEMO_OT_LEN;
  DMA_CHCR(6) = 0x11000002u;
  dma_wait(6);
  demo_frame_sum(s_pool, demo_link_frame(s_ot, s_pool, s_packets, n));
  BARRIER();
  DMA_MADR(2) = PHYS(&s_ot[DEMO_OT_LEN - 1]);
  DMA_BCR(2) = 0;
  DMA_CHCR(2) = 0x01000401u;
  dma_wait(2);
}

/* The frame's wait: I_STAT polled here until the vblank comes (the
 * interpreter makes such a loop's passes at once, up to the next device
 * event), then the vsync routine, which finds it at its first poll,
 * acknowledges and counts it. */
static void wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  demo_vsync(0);
}

int main(void) {
  unsigned i, frame = 0, runs_before, buttons = 0xFFFFu, last, buttons2;
  int mx = DEMO_MARKER_X0, my = DEMO_MARKER_Y0, m2x = DEMO_MARKER2_X0, m2y = DEMO_MARKER_Y0;
  I_MASK = 4; /* polled, not taken (interrupts stay off): the drive's line, for its next event */
  I_STAT = 0;
  ((volatile unsigned int*)DEMO_VSYNC_COUNTER)[0] = 0;
  ((volatile unsigned int*)DEMO_VSYNC_COUNTER)[1] = 0x1F801814u; /* GPUSTAT */
  ((volatile unsigned int*)DEMO_VSYNC_COUNTER)[2] = 0x1F801110u; /* root counter 1 */
  ((volatile unsigned int*)DEMO_VSYNC_COUNTER)[3] = 0;
  demo_options_init();
  DPCR = DPCR | 0x08088800u; /* DMA2 GPU, DMA3 CD-ROM, DMA4 SPU, DMA6 ordering tables */
  for (i = 0; i < DEMO_COUNT(demo_gp1_setup); ++i) GP1 = demo_gp1_setup[i];
  spu_setup();
  DEMO_STATUS[2] = load_sprite() == 0;
  pad_setup();
  runs_before = card_update();
  DEMO_STATUS[0] = DEMO_STATUS_READY;
  for (;;) {
    const int rumble = !(buttons & DEMO_PAD_CROSS); /* the motors follow the last poll's Cross */
    last = buttons;
    buttons = pad_poll(rumble ? 0xFF : 0x00, rumble ? DEMO_RUMBLE_LARGE : 0x00);
    if ((last & DEMO_PAD_SELECT) && !(buttons & DEMO_PAD_SELECT)) DEMO_MUTED = !DEMO_MUTED;
    demo_marker_step(&mx, &my, buttons);
    buttons2 = pad_poll_slot(1, 0x00, 0x00);
    if (buttons2 != GUEST_PAD_NONE) demo_marker_step(&m2x, &m2y, buttons2);
    tune_step(frame);
    draw_frame(runs_before, mx, my, buttons2 != GUEST_PAD_NONE, m2x, m2y);
    DEMO_STATUS[3] = ++frame;
    wait_vblank();
  }
  return 0;
}
