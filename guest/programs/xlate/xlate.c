/* Text for the translation tables to find. Every frame the program clears
 * the top of the 320 x 240 display, copies each of its two Shift-JIS records
 * into a line buffer with the kernel's strcpy (a call the runtime dispatches,
 * the record in a1) and passes the buffer in a0 to xl_print, which draws each byte of a record (up to its 00 or FF FF)
 * as a 16 x 8 cell whose red level is the byte; xl_cells draws fixed-length
 * texts the same way (the in-place message, the glyph label and the
 * separator, which nothing passes as an argument). Then it uploads a 4 x 2
 * texture at (256, 200) for a VRAM patch to replace. Rows: 0 xl_title, 1
 * xl_todo, 2 xl_msg (6 bytes), 3 xl_label (8 bytes), 4 xl_sep (2 bytes).
 * The program never returns; the host ends the run. */
#include "guest_io.h"

char* k_strcpy(char* dst, const char* src);

#define DATA __attribute__((section(".data"), aligned(4)))
/* Katakana "a i u e", NUL-terminated: the tables translate it. */
unsigned char xl_title[12] DATA = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0};
/* Katakana "ka ki ku ke": no translation (what capture lists as todo). */
unsigned char xl_todo[12] DATA = {0x83, 0x4A, 0x83, 0x4C, 0x83, 0x4E, 0x83, 0x50, 0};
/* An in-place message: four full-width characters, then NUL. */
unsigned char xl_msg[8] DATA = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0};
/* A glyph label of 8 bytes. */
unsigned char xl_label[8] DATA = {1, 2, 3, 4, 5, 6, 7, 8};
/* A separator halfword: a full-width space, little-endian. */
unsigned char xl_sep[4] DATA = {0x40, 0x81, 0, 0};
/* Where a record is copied before it is drawn. */
unsigned char xl_line[64] DATA;
/* The texture's pixels, 4 x 2. */
unsigned short xl_texture[8] DATA = {1, 2, 3, 4, 5, 6, 7, 8};

static void cell(int i, int row, unsigned b) {
  GP0 = 0x02000000u | 0x800000u | 0x2000u | b; /* fill: blue 0x80, green 0x20, red b */
  GP0 = (unsigned)(row * 10) << 16 | (unsigned)(i * 16);
  GP0 = 8u << 16 | 16u;
}

__attribute__((noinline)) void xl_print(const unsigned char* s, int row) {
  int i;
  for (i = 0; i < 20 && s[i] && !(s[i] == 0xFF && s[i + 1] == 0xFF); ++i) cell(i, row, s[i]);
}

__attribute__((noinline)) void xl_cells(const unsigned char* s, int n, int row) {
  int i;
  for (i = 0; i < n; ++i) cell(i, row, s[i]);
}

static void upload_texture(void) {
  int i;
  GP0 = 0xA0000000u;
  GP0 = 200u << 16 | 256u;
  GP0 = 2u << 16 | 4u;
  for (i = 0; i < 8; i += 2) GP0 = xl_texture[i] | (unsigned)xl_texture[i + 1] << 16;
}

int main(void) {
  I_MASK = 0;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u; /* 320 x 240 */
  GP1 = 0x05000000u;
  GP1 = 0x06C60260u;
  GP1 = 0x07040010u;
  GP1 = 0x03000000u;
  for (;;) {
    GP0 = 0x02000000u; /* clear the text rows */
    GP0 = 0;
    GP0 = 60u << 16 | 320u;
    k_strcpy((char*)xl_line, (const char*)xl_title);
    xl_print(xl_line, 0);
    k_strcpy((char*)xl_line, (const char*)xl_todo);
    xl_print(xl_line, 1);
    xl_cells(xl_msg, 6, 2);
    xl_cells(xl_label, 8, 3);
    xl_cells(xl_sep, 2, 4);
    upload_texture();
    while (!(I_STAT & 1u)) {
    }
    I_STAT = ~1u;
  }
  return 0;
}
