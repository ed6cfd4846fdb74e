/* The movie disc's player, talking to the hardware by its registers:
 *  - finds MOVIE.STR in the root folder, reads its header sector (frame
 *    count, size, the MDEC's table commands) and sends the tables by DMA0;
 *  - streams the file with ReadS, XA on and the filter set to the movie's
 *    file and channel, so the drive plays the audio sectors itself and
 *    hands over the video sectors, each by DMA3;
 *  - decodes each frame as its last chunk arrives: the stream into the MDEC
 *    by DMA0, a column of macroblocks (16 pixels wide, the full height) at a
 *    time back by DMA1 and on to VRAM by DMA2; the first half of the movie
 *    in 15-bit on a 15-bit display, the rest in 24-bit on a 24-bit one;
 *  - plays track 2 (CD-DA) with the CD volume set, for a while;
 *  - reads a sector inside track 2's pregap and plays from there, and says
 *    what the drive answered;
 *  - asks for disc 2, watches the lid in GetStat, then reads disc 2's
 *    MARKER.TXT and prints it; a lid that opens under the movie ends it,
 *    and the player waits for the next disc the same way.
 * Progress goes to the TTY ("MOVIE: ..."), and the words at MOVIE_STATUS
 * say how far it came.
 * Built with MOVIE_MATCH (movie_match.c) it is the disc a netplay match
 * plays: a scene whose two markers the pads move, the movie, then the
 * scene again for good (no CD-DA, no swap); MOVIE_NO_XA reads the stream
 * without XA, the audio sectors then coming as data the player skips. */
#include "guest_cd.h"
#ifdef MOVIE_MATCH
#include "guest_sio.h"
#endif

#define REG32(a) (*(volatile unsigned int*)(a))
#define REG16(a) (*(volatile unsigned short*)(a))
#define REG8(a) (*(volatile unsigned char*)(a))
#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define I_STAT REG32(0xBF801070u)
#define I_MASK REG32(0xBF801074u)
#define CD_INDEX REG8(0xBF801800u)
#define CD_1 REG8(0xBF801801u)
#define CD_2 REG8(0xBF801802u)
#define CD_3 REG8(0xBF801803u)
#define MDEC_DATA REG32(0xBF801820u)
#define MDEC_CTRL REG32(0xBF801824u)
#define DPCR REG32(0xBF8010F0u)
#define DMA_MADR(ch) REG32(0xBF801080u + (ch) * 16)
#define DMA_BCR(ch) REG32(0xBF801084u + (ch) * 16)
#define DMA_CHCR(ch) REG32(0xBF801088u + (ch) * 16)
#define SPU_MAIN_L REG16(0xBF801D80u)
#define SPU_MAIN_R REG16(0xBF801D82u)
#define SPU_CD_L REG16(0xBF801DB0u)
#define SPU_CD_R REG16(0xBF801DB2u)
#define SPUCNT REG16(0xBF801DAAu)
#define PHYS(p) ((unsigned int)(p) & 0x1FFFFFu)
#define BARRIER() __asm__ volatile("" ::: "memory")

/* Progress words: stage, frames shown, last frame's depth (15 or 24); in
   the match, scene frames and a word read back from VRAM. */
#define MOVIE_STATUS ((volatile unsigned int*)0x80000F80u)
enum { ST_START = 1, ST_TABLES, ST_PLAYING, ST_MOVIE_DONE, ST_CDDA, ST_SWAP_WAIT, ST_MARKER, ST_LID_OPENED, ST_NO_MOVIE = 0xE1 };

enum { W = 320, H = 240, MAX_STREAM_WORDS = 16384, COL_WORDS_24 = 16 * H * 3 / 4, COL_WORDS_15 = 16 * H * 2 / 4 };

void tty_putc(int c);

static void tty(const char* s) {
  while (*s) tty_putc(*s++);
}
static void tty_num(unsigned v) {
  char b[12];
  int n = 0;
  do b[n++] = (char)('0' + v % 10); while ((v /= 10) && n < 11);
  while (n) tty_putc(b[--n]);
}

static void dma_wait(int ch) {
  unsigned spins;
  for (spins = 0; spins < 4000000u && (DMA_CHCR(ch) & 0x01000000u); ++spins) {
  }
  BARRIER();
}

static void wait_vblanks(unsigned n) {
  while (n--) {
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u;
  }
}

static unsigned le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }
static unsigned le16(const unsigned char* p) { return p[0] | p[1] << 8; }
static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

static void setloc(unsigned lba) {
  unsigned char loc[3];
  unsigned t = lba + 150;
  loc[0] = bcd(t / 4500);
  loc[1] = bcd(t / 75 % 60);
  loc[2] = bcd(t % 75);
  cd_command(0x02, loc, 3);
}

/* The drive's sector to dst (2,048 bytes) by DMA3. */
static void take_sector(unsigned int* dst) {
  CD_INDEX = 0;
  CD_3 = 0x80;
  DMA_MADR(3) = PHYS(dst);
  DMA_BCR(3) = 0x00010200u;
  DMA_CHCR(3) = 0x11000000u;
  dma_wait(3);
  CD_3 = 0x00;
}

static void cd_pause(void) {
  cd_command(0x09, 0, 0);
  cd_wait(0, 0);
  cd_wait(0, 0);
}

/* Reads one data sector (ReadN, double speed); 0 on success. A drive
   that answers out of turn (a lid event, an error) is paused, so the next
   try starts from a quiet drive. */
static int cd_read1(unsigned lba, unsigned int* dst) {
  static const unsigned char mode[1] = {0x80};
  cd_command(0x0E, mode, 1);
  if (cd_wait(0, 0) != 3) return -1;
  setloc(lba);
  if (cd_wait(0, 0) != 3) return -1;
  cd_command(0x06, 0, 0);
  if (cd_wait(0, 0) != 3 || cd_wait(0, 0) != 1) {
    cd_pause();
    return -1;
  }
  take_sector(dst);
  cd_pause();
  return 0;
}

static unsigned int sector[512];

/* The first sector and size of a root-folder file; 0 when absent. */
static unsigned cd_find(const char* name, unsigned* size) {
  const unsigned char* b = (const unsigned char*)sector;
  unsigned root, at, n;
  if (cd_read1(16, sector) != 0) return 0;
  root = le32(b + 156 + 2);
  if (cd_read1(root, sector) != 0) return 0;
  for (at = 0; at < 2048 && b[at];) {
    const unsigned char* rec = b + at;
    for (n = 0; name[n] && n < rec[32] && rec[33 + n] == (unsigned char)name[n]; n++) {
    }
    if (!name[n] && n < rec[32] && rec[33 + n] == ';') {
      *size = le32(rec + 10);
      return le32(rec + 2);
    }
    at += rec[0];
  }
  return 0;
}

/* ---- MDEC ---- */

/* Two frames' streams: the sectors gather one while the MDEC reads the
   other. */
static unsigned int streams[2][MAX_STREAM_WORDS + 33];
static unsigned int* stream = streams[0];
static unsigned int column[COL_WORDS_24];

/* DMA0 moves whole 32-word blocks. */
static void mdec_dma_in(const unsigned int* words, unsigned n) {
  DMA_MADR(0) = PHYS(words);
  DMA_BCR(0) = (n / 32) << 16 | 32;
  DMA_CHCR(0) = 0x01000201u;
}

static void mdec_send(const unsigned int* words, unsigned n) {
  /* Whole blocks by DMA0, the rest by the port. */
  if (n >= 32) {
    mdec_dma_in(words, n);
    dma_wait(0);
  }
  for (words += n / 32 * 32, n %= 32; n; --n) MDEC_DATA = *words++;
}

static void vram_upload(unsigned x, unsigned w, const unsigned int* words, unsigned n) {
  GP1 = 0x04000002u;
  GP0 = 0xA0000000u;
  GP0 = x;
  GP0 = (unsigned)H << 16 | w;
  DMA_MADR(2) = PHYS(words);
  DMA_BCR(2) = (n / 16) << 16 | 16;
  DMA_CHCR(2) = 0x01000201u;
  dma_wait(2);
}

/* The movie being played: the frame whose chunks `stream` gathers, and a
   whole frame waiting to be decoded. */
static struct {
  unsigned frames, want, got, shown;
  int ready, lid;
  unsigned ready_frame, ready_halves;
} mv;

/* An answer of the drive while the movie streams: a sector (1), or an
   error answer whose status says the lid opened (the disc went away under
   the read), which ends the movie. */
static int stream_answer(int irq, const unsigned char* resp, int len) {
  if (irq == 5 && len > 0 && (resp[0] & 0x10)) mv.lid = 1;
  return irq;
}

/* The drive's answer when one is there, without waiting; 0 when none. */
static int cd_poll(void) {
  unsigned char resp[16];
  int len = 0;
  CD_INDEX = 1;
  if (!(CD_3 & 7)) return 0;
  return stream_answer(cd_wait(resp, &len), resp, len);
}

/* The drive's next answer while the movie streams. */
static int cd_next(void) {
  unsigned char resp[16];
  int len = 0;
  return stream_answer(cd_wait(resp, &len), resp, len);
}

/* A data sector of the stream: one chunk of a frame into `stream`. */
static void on_sector(void) {
  const unsigned char* s = (const unsigned char*)sector;
  unsigned f, chunk, chunks, halves, i;
  take_sector(sector);
  if (mv.ready || le32(s) != 0x464D564Bu) return; /* busy, or not a chunk ("KVMF"): filler */
  f = le32(s + 4);
  chunk = le16(s + 8);
  chunks = le16(s + 10);
  halves = le32(s + 12);
  if (halves / 2 > MAX_STREAM_WORDS) return;
  if (chunk == 0) {
    /* A frame's first chunk; after a missed sector, the next frame. */
    if (f != mv.want) {
      tty("MOVIE: missed frame ");
      tty_num(mv.want);
      tty("\n");
    }
    mv.want = f;
    mv.got = 0;
  } else if (f != mv.want || chunk != mv.got) {
    return;
  }
  for (i = 0; i < 504; ++i) {
    const unsigned at = chunk * 504 + i;
    if (at < (halves + 1) / 2) stream[at] = sector[8 + i];
  }
  if (++mv.got == chunks) {
    mv.ready = 1;
    mv.ready_frame = f;
    mv.ready_halves = halves + (halves & 1);
    mv.want = f + 1;
    mv.got = 0;
  }
}

/* Decodes the frame held in `stream` (halfwords, whole words) to VRAM. */
static void show_frame(unsigned halfwords, int depth24) {
  unsigned words = halfwords / 2, col;
  const unsigned col_words = depth24 ? COL_WORDS_24 : COL_WORDS_15;
  /* Padded to whole DMA blocks with block ends, which start no macroblock
     the decoder gives out. */
  while (words % 32) stream[words++] = 0xFE00FE00u;
  MDEC_DATA = 0x20000000u | (depth24 ? 2u : 3u) << 27 | words;
  /* The MDEC takes its input as it decodes: DMA0 runs beside the columns
     DMA1 reads out, and ends with the last of them; meanwhile the sectors
     gather the next frame in the other stream. */
  mdec_dma_in(stream, words);
  stream = stream == streams[0] ? streams[1] : streams[0];
  mv.ready = 0;
  for (col = 0; col < W / 16; ++col) {
    DMA_MADR(1) = PHYS(column);
    DMA_BCR(1) = (col_words / 32) << 16 | 32;
    DMA_CHCR(1) = 0x01000200u;
    dma_wait(1);
    vram_upload(depth24 ? col * 24 : col * 16, depth24 ? 24 : 16, column, col_words);
    if (col == W / 16 - 1) dma_wait(0);
    if (cd_poll() == 1) on_sector();
  }
}

/* ---- the movie ---- */

static int play_movie(void) {
#ifdef MOVIE_NO_XA
  static const unsigned char mode_stream[1] = {0x80}; /* double speed; audio sectors come as data */
#else
  static const unsigned char mode_stream[1] = {0xC8}; /* double speed, XA, filter */
#endif
  const unsigned char* s = (const unsigned char*)sector;
  unsigned size = 0, lba = cd_find("MOVIE.STR", &size), tables, spins = 0;
  unsigned char filter[2] = {1, 1};
  if (!lba) return -1;
  if (cd_read1(lba, sector) != 0) return -1;
  if (le32(s) != 0x4F4D564Bu) return -1; /* "KVMO" */
  mv.frames = le32(s + 8);
  mv.want = mv.got = mv.shown = 0;
  mv.ready = mv.lid = 0;
  tables = le16(s + 18);
  MDEC_CTRL = 0x80000000u;
  MDEC_CTRL = 0x60000000u;
  mdec_send((const unsigned int*)(s + 20), tables);
  MOVIE_STATUS[0] = ST_TABLES;
  tty("MOVIE: tables sent, ");
  tty_num(mv.frames);
  tty(" frames\n");

  cd_command(0x0D, filter, 2);
  cd_wait(0, 0);
  cd_command(0x0E, mode_stream, 1);
  cd_wait(0, 0);
  setloc(lba + 1);
  cd_wait(0, 0);
  cd_command(0x1B, 0, 0); /* ReadS */
  cd_wait(0, 0);
  MOVIE_STATUS[0] = ST_PLAYING;
  while ((mv.want < mv.frames || mv.ready) && spins < 20000 && !mv.lid) {
    if (mv.ready) {
      const unsigned f = mv.ready_frame;
      const int depth24 = f >= mv.frames / 2;
      if (mv.shown == 0 || f == mv.frames / 2) GP1 = depth24 ? 0x08000011u : 0x08000001u;
#ifndef MOVIE_MATCH
      /* The display range is emptied while the depth changes, then set
         again: the screen shows the last 15-bit picture until 24-bit
         frames are there (the display holds it for a few vblanks). */
      if (f == mv.frames / 2) {
        GP1 = 0x07000000u | 16u << 10 | 16u;
        GP1 = 0x07040010u;
      }
#endif
      if (f == mv.frames / 2) tty("MOVIE: 24-bit\n");
      show_frame(mv.ready_halves, depth24);
      ++mv.shown;
      MOVIE_STATUS[1] = f + 1;
      MOVIE_STATUS[2] = depth24 ? 24 : 15;
      continue;
    }
    ++spins;
    if (cd_next() == 1) on_sector();
  }
  if (mv.lid) {
    MOVIE_STATUS[0] = ST_LID_OPENED;
    tty("MOVIE: lid opened during the movie\n");
    return 1;
  }
  cd_pause();
  MOVIE_STATUS[0] = ST_MOVIE_DONE;
  tty("MOVIE: shown ");
  tty_num(mv.shown);
  tty(" frames\n");
  return 0;
}

/* The SPU on with CD audio mixed in, and the drive's CD volume at unity
   (left to left, right to right), for the XA audio and for track 2. */
static void sound_setup(void) {
  SPU_MAIN_L = 0x3FFF;
  SPU_MAIN_R = 0x3FFF;
  SPU_CD_L = 0x7FFF;
  SPU_CD_R = 0x7FFF;
  SPUCNT = 0xC001; /* on, unmuted, CD audio in */
  CD_INDEX = 2;
  CD_2 = 0x80;
  CD_3 = 0x00;
  CD_INDEX = 3;
  CD_1 = 0x80;
  CD_2 = 0x00;
  CD_3 = 0x20; /* apply */
}

#ifndef MOVIE_MATCH
static void play_cdda(void) {
  static const unsigned char mode_cdda[1] = {0x81}; /* double speed, CD-DA */
  static const unsigned char track[1] = {0x02};
  sound_setup();
  cd_command(0x0E, mode_cdda, 1);
  cd_wait(0, 0);
  cd_command(0x03, track, 1); /* Play track 2 */
  cd_wait(0, 0);
  MOVIE_STATUS[0] = ST_CDDA;
  tty("MOVIE: playing track 2\n");
  wait_vblanks(90);
  cd_pause();
}

static unsigned from_bcd(unsigned char b) { return (b >> 4) * 10u + (b & 15u); }

static void tty_hex2(unsigned v) {
  static const char d[] = "0123456789ABCDEF";
  tty("0x");
  tty_putc(d[v >> 4 & 15]);
  tty_putc(d[v & 15]);
}

/* Track 2's pregap: GetTD gives the track's start to the second, so half
   a second before that lies inside its two seconds of pregap. The drive
   reads what is stored there (silence, no data header) and hands it over
   as a data sector; Play without a track starts from there. */
static void pregap_probe(void) {
  static const unsigned char mode[1] = {0x80};
  static const unsigned char track[1] = {0x02};
  unsigned char resp[16];
  unsigned lba, set = 0, i;
  int len = 0, irq;
  cd_command(0x14, track, 1); /* GetTD */
  if (cd_wait(resp, &len) != 3 || len < 3) {
    tty("MOVIE: pregap: no start for track 2\n");
    return;
  }
  lba = from_bcd(resp[1]) * 4500u + from_bcd(resp[2]) * 75u - 150u - 38u;
  cd_command(0x0E, mode, 1);
  cd_wait(0, 0);
  setloc(lba);
  cd_wait(0, 0);
  cd_command(0x06, 0, 0); /* ReadN */
  cd_wait(0, 0);
  irq = cd_wait(0, 0);
  if (irq == 1) {
    take_sector(sector);
    for (i = 0; i < 2048; ++i) set += ((const unsigned char*)sector)[i] != 0;
  }
  cd_pause();
  tty("MOVIE: pregap read int ");
  tty_num((unsigned)irq);
  tty(", ");
  tty_num(set);
  tty(" bytes set\n");
  setloc(lba);
  cd_wait(0, 0);
  cd_command(0x03, 0, 0); /* Play from the Setloc */
  irq = cd_wait(resp, &len);
  tty("MOVIE: pregap play int ");
  tty_num((unsigned)irq);
  tty(" stat ");
  tty_hex2(len > 0 ? resp[0] : 0);
  tty("\n");
  wait_vblanks(10);
  cd_pause();
}

/* Asks for disc 2 and waits for the lid to open and close again. */
static void swap_disc(void) {
  unsigned char resp[16];
  int seen_open = 0;
  MOVIE_STATUS[0] = ST_SWAP_WAIT;
  tty("MOVIE: insert disc 2\n");
  for (;;) {
    int len = 0;
    wait_vblanks(2);
    cd_command(0x01, 0, 0);
    if (cd_wait(resp, &len) != 3 || len < 1) continue;
    if (resp[0] & 0x10) {
      seen_open = 1;
    } else if (seen_open && (resp[0] & 0x02)) {
      break;
    }
  }
  tty("MOVIE: lid closed\n");
  /* The new disc: the drive starts over (Init answers twice). */
  cd_command(0x0A, 0, 0);
  cd_wait(0, 0);
  cd_wait(0, 0);
}

static void show_marker(void) {
  unsigned size = 0, lba, i;
  for (;;) {
    lba = cd_find("MARKER.TXT", &size);
    if (lba && cd_read1(lba, sector) == 0) break;
    wait_vblanks(10); /* the drive spins up again, or the disc is another */
  }
  MOVIE_STATUS[0] = ST_MARKER;
  tty("MOVIE: marker ");
  for (i = 0; i < size && i < 64; ++i) {
    const char c = ((const char*)sector)[i];
    if (c == '\n' || c == '\r') break;
    tty_putc(c);
  }
  tty("\n");
  /* The marker's colour fills the screen: the disc was read. */
  GP1 = 0x08000001u;
  GP0 = 0x02208040u; /* fill: a green */
  GP0 = 0;
  GP0 = (unsigned)H << 16 | W;
}

#endif

/* Both players start the machine alike: the DMA channels the movie uses
   (MDEC in and out, GPU, CD-ROM), a 320x240 15-bit display, the sound. */
static void machine_setup(void) {
  DPCR = DPCR | 0x00008888u;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x04000002u;
  GP1 = 0x03000000u;
  sound_setup();
}

#ifdef MOVIE_MATCH
/* ---- the match's scene ---- */

#define SCENE_FRAMES 180
static unsigned marker_y[2] = {100, 140};

static void fill(unsigned colour, unsigned x, unsigned y, unsigned w, unsigned h) {
  GP0 = 0x02000000u | colour;
  GP0 = y << 16 | x;
  GP0 = h << 16 | w;
}

/* One frame of the scene: each pad moves its marker up or down. */
static void scene_frame(void) {
  unsigned seat;
  wait_vblanks(1);
  for (seat = 0; seat < 2; ++seat) {
    const unsigned pad = pad_poll_slot(seat, 0, 0);
    if (pad == GUEST_PAD_NONE) continue;
    if (!(pad & 0x0010u) && marker_y[seat] > 40) marker_y[seat] -= 2;
    if (!(pad & 0x0040u) && marker_y[seat] < H - 16) marker_y[seat] += 2;
  }
  fill(0x00201010u, 0, 0, W, H);
  fill(0x00F8F8F8u, 80, marker_y[0], 8, 8);
  fill(0x00F8F800u, 240, marker_y[1], 8, 8);
  ++MOVIE_STATUS[3];
  /* A word of VRAM off the screen comes back into RAM each frame, so what
     the picture memory holds is part of the machine's state the peers
     compare. */
  GP0 = 0xC0000000u;
  GP0 = 300u << 16 | 512u;
  GP0 = 1u << 16 | 2u;
  MOVIE_STATUS[4] = GP0;
}

static void scene(unsigned frames) {
  GP1 = 0x08000001u;
  while (frames--) scene_frame();
}

int main(void) {
  I_MASK = 0;
  I_STAT = 0;
  MOVIE_STATUS[0] = ST_START;
  MOVIE_STATUS[1] = MOVIE_STATUS[2] = MOVIE_STATUS[3] = 0;
  machine_setup();
  /* The drive may still be reading from the boot: quiet before the scene,
     so the movie's first command finds it idle. */
  while (cd_poll()) {
  }
  cd_pause();
  tty("MOVIE: match scene\n");
  scene(SCENE_FRAMES);
  while (cd_poll()) {
  }
  if (play_movie() != 0) tty("MOVIE: no movie on this disc\n");
  tty("MOVIE: match scene again\n");
  for (;;) scene(1);
  return 0;
}
#else
int main(void) {
  I_MASK = 0;
  I_STAT = 0;
  MOVIE_STATUS[0] = ST_START;
  MOVIE_STATUS[1] = MOVIE_STATUS[2] = 0;
  machine_setup();
  tty("MOVIE: start\n");
  switch (play_movie()) {
    case 0:
      play_cdda();
      pregap_probe();
      break;
    case 1: /* the disc went away: wait for the next one */
      break;
    default:
      MOVIE_STATUS[0] = ST_NO_MOVIE;
      tty("MOVIE: no movie on this disc\n");
  }
  swap_disc();
  show_marker();
  for (;;) wait_vblanks(1);
  return 0;
}
#endif
