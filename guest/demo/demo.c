/* The demo disc's program: sets up the display, uploads the sprite's texture,
 * looks for its save on the memory card in slot 1 and then writes it (once
 * per run, with a run counter), and draws the same picture every frame,
 * waiting for each vblank on the interrupt controller's status bit. Talks to
 * the hardware only through its registers: GP0/GP1, I_STAT/I_MASK and the
 * serial port's card protocol. */
#include "demo_frame.h"

#define REG32(a) (*(volatile unsigned int*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))
#define REG8(a) (*(volatile unsigned char*)(a))

#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define JOY_DATA REG8(0xBF801040u)
#define JOY_STAT REG16(0xBF801044u)
#define JOY_MODE REG16(0xBF801048u)
#define JOY_CTRL REG16(0xBF80104Au)
#define JOY_BAUD REG16(0xBF80104Eu)

/* Where the host can see how far the program got (our own scratch words). */
#define DEMO_STATUS ((volatile unsigned int*)0x80000F80u)

static unsigned char card_exchange(unsigned char out) {
  unsigned spins = 0;
  JOY_DATA = out;
  while (!(JOY_STAT & 2u))
    if (++spins > 200000u) return 0xFF;
  return JOY_DATA;
}

static void card_select(void) {
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = 0x1003; /* TX on, slot 1 selected, ACK interrupt on */
}

static void card_release(void) { JOY_CTRL = 0; }

/* Selects the card and sends a command's opening: the access byte, the
 * command, two bytes that the card answers with its ID, and the sector.
 * 1 when the card answered as a card does. */
static int card_start(unsigned char cmd, unsigned sector) {
  int ok = 1;
  card_select();
  card_exchange(0x81);
  card_exchange(cmd);
  if (card_exchange(0) != 0x5A) ok = 0;
  if (card_exchange(0) != 0x5D) ok = 0;
  card_exchange((unsigned char)(sector >> 8));
  card_exchange((unsigned char)sector);
  return ok;
}

static unsigned char sector_sum(unsigned sector) { return (unsigned char)(sector >> 8) ^ (unsigned char)sector; }

/* 0 when the sector came back whole. */
static int card_read(unsigned sector, unsigned char* out) {
  unsigned i;
  unsigned char sum = sector_sum(sector);
  int ok = card_start('R', sector);
  if (card_exchange(0) != 0x5C) ok = 0;
  if (card_exchange(0) != 0x5D) ok = 0;
  card_exchange(0); /* the sector number, confirmed */
  card_exchange(0);
  for (i = 0; i < 128; ++i) {
    out[i] = card_exchange(0);
    sum ^= out[i];
  }
  if (card_exchange(0) != sum) ok = 0;
  if (card_exchange(0) != 'G') ok = 0;
  card_release();
  return ok ? 0 : -1;
}

static int card_write(unsigned sector, const unsigned char* in) {
  unsigned i;
  unsigned char sum = sector_sum(sector);
  int ok = card_start('W', sector);
  for (i = 0; i < 128; ++i) {
    card_exchange(in[i]);
    sum ^= in[i];
  }
  card_exchange(sum);
  if (card_exchange(0) != 0x5C) ok = 0;
  if (card_exchange(0) != 0x5D) ok = 0;
  if (card_exchange(0) != 'G') ok = 0;
  card_release();
  return ok ? 0 : -1;
}

static int is_our_save(const unsigned char* s) {
  static const char magic[] = DEMO_CARD_MAGIC;
  unsigned i;
  for (i = 0; i < sizeof magic - 1; ++i)
    if (s[i] != (unsigned char)magic[i]) return 0;
  return 1;
}

/* Reads the save, bumps its run counter (bytes 8..11) and writes it back.
 * Returns 1 when a save from an earlier run was there. */
static int card_update(void) {
  static unsigned char sector[128];
  static const char magic[] = DEMO_CARD_MAGIC;
  unsigned i, runs = 0;
  int found = 0;
  if (card_read(DEMO_CARD_SECTOR, sector) == 0 && is_our_save(sector)) {
    found = 1;
    runs = sector[8] | sector[9] << 8 | sector[10] << 16 | (unsigned)sector[11] << 24;
  }
  for (i = 0; i < 128; ++i) sector[i] = 0;
  for (i = 0; i < sizeof magic - 1; ++i) sector[i] = (unsigned char)magic[i];
  ++runs;
  sector[8] = (unsigned char)runs;
  sector[9] = (unsigned char)(runs >> 8);
  sector[10] = (unsigned char)(runs >> 16);
  sector[11] = (unsigned char)(runs >> 24);
  DEMO_STATUS[1] = card_write(DEMO_CARD_SECTOR, sector) == 0 ? runs : 0xFFFFFFFFu;
  return found;
}

static void upload_texture(void) {
  unsigned x, y;
  GP0 = 0xA0000000u;
  GP0 = (DEMO_TEX_Y << 16) | DEMO_TEX_X;
  GP0 = (DEMO_TEX_SIZE << 16) | DEMO_TEX_SIZE;
  for (y = 0; y < DEMO_TEX_SIZE; ++y)
    for (x = 0; x < DEMO_TEX_SIZE; x += 2)
      GP0 = demo_texel(x, y) | (unsigned)demo_texel(x + 1, y) << 16;
}

static void wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u; /* acknowledge line 0 only */
}

int main(void) {
  unsigned i, frame = 0;
  int found;
  I_MASK = 0; /* polled, not taken */
  for (i = 0; i < DEMO_COUNT(demo_gp1_setup); ++i) GP1 = demo_gp1_setup[i];
  upload_texture();
  found = card_update();
  DEMO_STATUS[0] = 0x4F4D4544u; /* "DEMO": set-up done */
  DEMO_STATUS[2] = (unsigned)found;
  for (;;) {
    for (i = 0; i < DEMO_COUNT(demo_frame_words); ++i) GP0 = demo_frame_words[i];
    if (found)
      for (i = 0; i < DEMO_COUNT(demo_found_words); ++i) GP0 = demo_found_words[i];
    DEMO_STATUS[3] = ++frame;
    wait_vblank();
  }
  return 0;
}
