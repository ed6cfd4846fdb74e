// The built-in kernel's file calls: open/read/write/lseek/close,
// firstfile/nextfile and erase on the two devices a disc program has,
// "cdrom:" (the disc's ISO9660 file system, read through the CD-ROM driver)
// and "bu00:"/"bu10:" (the memory cards' file system, through the card
// protocol), plus console output on file 1 and the B0 console calls.
//
// Card layout (what every console card holds): sector 0 the "MC" header,
// sectors 1..15 one directory frame per 8 KiB block (+0 state: 0xA0 free,
// 0x51 first block of a file, 0x52 middle, 0x53 last, 0xA1..0xA3 deleted;
// +4 file size, +8 next block 0..14 or 0xFFFF, +10 name, up to 20
// characters; byte 127 the XOR of bytes 0..126); block n holds sectors
// 64n..64n+63. A file is created by open with mode 0x200 and the block
// count in the upper half of the mode word.
//
// File control blocks (48 bytes each, in the kernel heap): +0 kind (0 free,
// 1 CD, 2 card), +4 mode, +8 first sector or block, +12 size, +16 position,
// +20 card slot, +24 the file's blocks in order (15 bytes). A descriptor is
// 2 + the block's index (0 and 1 are the console). Main thread only.
#include "runtime/core/psx_kernel_internal.h"

namespace {

// The F_ values are byte offsets into a control block and the DIR_ values are the states of a
// directory frame. The MODE_ bits are tested in the mode word given to open, and the ERR_ codes
// end up in K_KV_ERRNO.
enum : uint32_t {
  KIND_FREE = 0,
  KIND_CD = 1,
  KIND_CARD = 2,
  F_KIND = 0, F_MODE = 4, F_START = 8, F_SIZE = 12, F_POS = 16, F_SLOT = 20, F_CHAIN = 24,
  FD_BASE = 2,
  SECTOR = 2048,
  CARD_SECTOR = 128,
  BLOCK_BYTES = 8192,
  MODE_WRITE = 0x0002,
  MODE_CREATE = 0x0200,
  MODE_ASYNC = 0x8000,
  DIR_FREE = 0xA0,
  DIR_FIRST = 0x51,
  DIR_MIDDLE = 0x52,
  DIR_LAST = 0x53,
  ERR_NOENT = 2,
  ERR_BADF = 9,
  ERR_EXIST = 17,
  ERR_INVAL = 22,
  ERR_NOSPC = 28,
};

// Turns a descriptor into the RAM offset of its control block, so fd 4 gives index 2 and the base
// plus 96. The mask drops the address segment bits, leaving an offset for kernel_var. 0 means out
// of range; a block that is in range may still be free, so callers check F_KIND too.
uint32_t fcb_at(int32_t fd) {
  const int32_t i = fd - (int32_t)FD_BASE;
  if (i < 0 || i >= (int32_t)K_FCB_COUNT) return 0;
  return (kernel_var(K_KV_FCB_LO) & 0x1FFFFFu) + (uint32_t)i * K_FCB_BYTES;
}
uint32_t f_get(uint32_t f, uint32_t field) { return kernel_var(f + field); }
void f_set(uint32_t f, uint32_t field, uint32_t v) { kernel_var_set(f + field, v); }
uint8_t f_block(uint32_t f, uint32_t k) { return memory_get_ram_ptr()[f + F_CHAIN + k]; }
// Stores through the raw RAM pointer, so the write has to be reported by hand, as kernel_var_set
// does for whole words.
void f_set_block(uint32_t f, uint32_t k, uint8_t b) {
  memory_get_ram_ptr()[f + F_CHAIN + k] = b;
  memory_note_ram_written(f + F_CHAIN + k, 1);
}

// Records the code and returns -1, so a failing call can end with "return error(...)".
int32_t error(int32_t code) {
  kernel_var_set(K_KV_ERRNO, (uint32_t)code);
  return -1;
}

// Hands out the first free block zeroed but still marked KIND_FREE. It is not reserved until open
// sets the kind, so an open that fails has nothing to give back.
int32_t new_fcb() {
  for (uint32_t i = 0; i < K_FCB_COUNT; ++i) {
    const uint32_t f = fcb_at((int32_t)(FD_BASE + i));
    if (f_get(f, F_KIND) == KIND_FREE) {
      std::memset(memory_get_ram_ptr() + f, 0, K_FCB_BYTES);
      memory_note_ram_written(f, K_FCB_BYTES);
      return (int32_t)(FD_BASE + i);
    }
  }
  return -1;
}

// "bu00:NAME" -> slot 0, "bu10:NAME" -> slot 1; the name after the colon.
bool card_path(const char* path, int* slot, const char** name) {
  // The characters are tested left to right and a mismatch stops at once, so a path shorter than
  // the prefix is never read past its terminator.
  if ((path[0] != 'b' && path[0] != 'B') || (path[1] != 'u' && path[1] != 'U')) return false;
  if ((path[2] != '0' && path[2] != '1') || path[3] != '0' || path[4] != ':') return false;
  *slot = path[2] - '0';
  *name = path + 5;
  return true;
}

// Each accepted prefix holds a colon, and kernel_file_firstfile relies on that when it looks for
// the colon without a null check.
bool cd_path(const char* path) {
  return std::strncmp(path, "cdrom:", 6) == 0 || std::strncmp(path, "cdrom0:", 7) == 0 ||
         std::strncmp(path, "CDROM:", 6) == 0;
}

// Pattern match with '?' (one character) and '*' (the rest), no case.
bool matches(const char* pat, const char* name) {
  for (;; ++pat, ++name) {
    // Tested before the end of the name, so "AB*" also matches "AB" itself. Pattern text after the
    // '*' is not looked at.
    if (*pat == '*') return true;
    // Both strings must end together: "AB" does not match "ABC", and a '?' needs a character to
    // stand for.
    if (!*pat || !*name) return !*pat && !*name;
    const char a = *pat >= 'a' && *pat <= 'z' ? *pat - 32 : *pat;
    const char b = *name >= 'a' && *name <= 'z' ? *name - 32 : *name;
    if (a != '?' && a != b) return false;
  }
}

// ---- the card directory ---------------------------------------------------------------

struct Frame {
  uint8_t b[CARD_SECTOR];
  // Built from single bytes, low byte first, so neither the alignment of the buffer nor the byte
  // order of the host matters.
  uint32_t state() const { return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24; }
  uint32_t size() const { return b[4] | (uint32_t)b[5] << 8 | (uint32_t)b[6] << 16 | (uint32_t)b[7] << 24; }
  uint32_t next() const { return b[8] | (uint32_t)b[9] << 8; }
  // A name of 20 characters fills its field with no terminator, hence the 21-byte buffer.
  void name(char out[21]) const {
    std::memcpy(out, b + 10, 20);
    out[20] = 0;
  }
  // Must run after the last change to bytes 0..126 and before the frame is written, or the stored
  // XOR no longer fits the contents.
  void seal() {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= b[i];
    b[127] = x;
  }
};

// Entry 0 stays unused, so one number serves as array index, directory sector and block number
// alike.
struct Directory {
  Frame f[16];  // f[1..15]
};

// 0 ok, negative: the card's error (no card, damaged).
int read_directory(CPUState* cpu, int slot, Directory* d) {
  // Stops at the first failing sector and leaves the later frames unset, so the directory may be
  // used only when the result is 0.
  for (uint32_t n = 1; n <= 15; ++n) {
    const int r = kernel_card_sector_read(cpu, slot, n, d->f[n].b);
    if (r != 0) return r;
  }
  return 0;
}

// Returns the block number of the file's first frame, or 0 when there is none. Middle and last
// frames are skipped.
int find_file(const Directory& d, const char* name) {
  for (int n = 1; n <= 15; ++n) {
    if (d.f[n].state() != DIR_FIRST) continue;
    char have[21];
    d.f[n].name(have);
    // matches() is used here for its case-blind comparison. A name with a wildcard is refused, so
    // open and erase act on one named file and not on whichever comes first.
    if (matches(name, have) && std::strchr(name, '*') == nullptr && std::strchr(name, '?') == nullptr) return n;
  }
  return 0;
}

// The blocks of the file starting at `first`, in order; their count.
uint32_t chain_of(const Directory& d, int first, uint8_t out[15]) {
  uint32_t n = 0;
  // A link outside 1..15 ends the walk, and the limit of 15 entries ends a chain that loops back
  // on itself and keeps the caller's array in bounds.
  for (int b = first; b >= 1 && b <= 15 && n < 15; ++n) {
    out[n] = (uint8_t)b;
    const uint32_t next = d.f[b].next();
    if (d.f[b].state() == DIR_LAST || next == 0xFFFF) {
      // The break skips the loop's own increment, so the last block is counted here.
      ++n;
      break;
    }
    // Links count blocks from 0 and frames from 1: a stored next of 4 leads to frame 5.
    b = (int)next + 1;
  }
  return n;
}

// Claims free blocks, writes their linked frames and then fills in the control block. With two
// blocks and frames 4 and 7 free, frame 4 gets state 0x51, size 16384 and next 6, and frame 7 gets
// state 0x53 and next 0xFFFF.
int32_t card_create(CPUState* cpu, int slot, const char* name, uint32_t blocks, uint32_t f) {
  Directory d;
  if (read_directory(cpu, slot, &d) != 0) return error(ERR_NOENT);
  if (find_file(d, name)) return error(ERR_EXIST);
  uint8_t chain[15];
  uint32_t got = 0;
  // Takes the lowest free blocks, which need not be adjacent. Deleted frames count as free,
  // whatever part of a file they once were.
  for (int n = 1; n <= 15 && got < blocks; ++n) {
    const uint32_t s = d.f[n].state();
    if (s == DIR_FREE || (s >= 0xA1 && s <= 0xA3)) chain[got++] = (uint8_t)n;
  }
  // Checked before the first write, so a card with too little room is left unchanged.
  if (got < blocks) return error(ERR_NOSPC);
  for (uint32_t k = 0; k < blocks; ++k) {
    Frame& fr = d.f[chain[k]];
    std::memset(fr.b, 0, sizeof fr.b);
    const uint32_t state = k == 0 ? DIR_FIRST : k + 1 == blocks ? DIR_LAST : DIR_MIDDLE;
    fr.b[0] = (uint8_t)state;
    if (blocks == 1) fr.b[0] = DIR_FIRST;
    if (k == 0) {
      const uint32_t size = blocks * BLOCK_BYTES;
      std::memcpy(fr.b + 4, &size, 4);
      // The frame was cleared above, so a shorter name is padded with zeros; one of 20 characters
      // has no terminator.
      std::memcpy(fr.b + 10, name, std::strlen(name) < 20 ? std::strlen(name) : 20);
    }
    const uint32_t next = k + 1 < blocks ? chain[k + 1] - 1u : 0xFFFFu;
    fr.b[8] = (uint8_t)next;
    fr.b[9] = (uint8_t)(next >> 8);
    fr.seal();
    if (kernel_card_sector_write(cpu, slot, chain[k], fr.b) != 0) return error(ERR_NOSPC);
  }
  f_set(f, F_START, chain[0]);
  f_set(f, F_SIZE, blocks * BLOCK_BYTES);
  for (uint32_t k = 0; k < blocks; ++k) f_set_block(f, k, chain[k]);
  return 0;
}

int32_t card_open(CPUState* cpu, int slot, const char* name, uint32_t mode, uint32_t f) {
  if (!*name || std::strlen(name) > 20) return error(ERR_INVAL);
  if (mode & MODE_CREATE) {
    // A mode of 0x00030200 asks for three blocks; a count of 0 is taken as one.
    uint32_t blocks = mode >> 16;
    if (blocks == 0) blocks = 1;
    if (blocks > 15) return error(ERR_NOSPC);
    return card_create(cpu, slot, name, blocks, f);
  }
  Directory d;
  if (read_directory(cpu, slot, &d) != 0) return error(ERR_NOENT);
  const int first = find_file(d, name);
  if (!first) return error(ERR_NOENT);
  uint8_t chain[15];
  const uint32_t n = chain_of(d, first, chain);
  uint32_t size = d.f[first].size();
  // The size in the frame is held to what the chain covers, so card_io never looks up a block
  // beyond the ones stored below.
  if (size > n * BLOCK_BYTES) size = n * BLOCK_BYTES;
  f_set(f, F_START, (uint32_t)first);
  f_set(f, F_SIZE, size);
  for (uint32_t k = 0; k < n; ++k) f_set_block(f, k, chain[k]);
  return 0;
}

// Reads or writes [pos, pos + n) of a card file, sector by sector.
int32_t card_io(CPUState* cpu, uint32_t f, uint32_t buf, uint32_t n, bool write) {
  const int slot = (int)f_get(f, F_SLOT);
  uint32_t pos = f_get(f, F_POS);
  const uint32_t size = f_get(f, F_SIZE);
  if (pos >= size) return 0;
  // pos is below size here, so the subtraction cannot wrap and the request ends at the end of the
  // file.
  if (n > size - pos) n = size - pos;
  uint32_t done = 0;
  int r = 0;
  while (done < n) {
    const uint32_t o = pos + done;
    const uint32_t block = f_block(f, o / BLOCK_BYTES);
    // With blocks {4, 7} and offset 8492, the second block is used: sector 7 * 64 + 300 / 128 =
    // 450, starting at byte 44, with 84 bytes left in that sector.
    const uint32_t sector = block * 64 + (o % BLOCK_BYTES) / CARD_SECTOR;
    const uint32_t in = o % CARD_SECTOR;
    uint32_t take = CARD_SECTOR - in;
    if (take > n - done) take = n - done;
    uint8_t data[CARD_SECTOR];
    // A write that covers part of a sector reads it first to keep the other bytes. A write of a
    // full sector skips the read.
    if (!write || take != CARD_SECTOR) r = kernel_card_sector_read(cpu, slot, sector, data);
    if (r != 0) break;
    if (write) {
      kernel_copy_in(data + in, buf + done, take);
      r = kernel_card_sector_write(cpu, slot, sector, data);
      if (r != 0) break;
    } else {
      kernel_copy_out(buf + done, data + in, take);
    }
    done += take;
  }
  // done grows only after a sector has gone through, so after an error the position stands behind
  // the last good one.
  f_set(f, F_POS, pos + done);
  // The transfer has already run to its end at this point even in asynchronous mode; the mode bit
  // only adds the event that reports the outcome.
  if (f_get(f, F_MODE) & MODE_ASYNC) kernel_card_event(cpu, r == 0 ? K_EV_IOE : K_EV_ERROR);
  // An error after some data counts as a short transfer and returns the bytes done; -1 is left for
  // the case where nothing was moved.
  if (r != 0 && done == 0) return error(ERR_NOENT);
  return (int32_t)done;
}

// Reads [pos, pos + n) of a CD file: whole sectors by DMA straight into the
// buffer when it is word aligned, partial ones through the kernel's sector.
int32_t cd_io(CPUState* cpu, uint32_t f, uint32_t buf, uint32_t n, uint32_t resume) {
  uint32_t pos = f_get(f, F_POS);
  const uint32_t size = f_get(f, F_SIZE), start = f_get(f, F_START);
  if (pos >= size) return 0;
  if (n > size - pos) n = size - pos;
  uint32_t done = 0;
  while (done < n) {
    const uint32_t o = pos + done;
    const uint32_t lba = start + o / SECTOR, in = o % SECTOR;
    const uint32_t left = n - done;
    // A read of 5000 bytes from position 0 into an aligned buffer moves two sectors directly and
    // the last 904 bytes through the scratch sector. If a first partial piece leaves buf + done
    // unaligned, the following sectors take the scratch path as well.
    if (in == 0 && left >= SECTOR && ((buf + done) & 3) == 0) {
      const uint32_t count = left / SECTOR;
      if (kernel_cd_read_resumable(cpu, lba, count, buf + done, resume) != 0) break;
      done += count * SECTOR;
      continue;
    }
    if (kernel_cd_read_resumable(cpu, lba, 1, K_SCRATCH_SECTOR, resume) != 0) break;
    uint32_t take = SECTOR - in;
    if (take > left) take = left;
    kernel_copy_out(buf + done, memory_get_ram_ptr() + K_SCRATCH_SECTOR + in, take);
    done += take;
  }
  // A failed sector read also ends up here, so the caller gets the count that arrived before it
  // and the position matches that count.
  f_set(f, F_POS, pos + done);
  return (int32_t)done;
}

// A DIRENTRY: name[20], attr, size, next, head, system[4].
// Copies at most cap - 1 characters and always terminates.
void copy_text(char* out, size_t cap, const char* in) {
  size_t n = 0;
  while (n + 1 < cap && in[n]) {
    out[n] = in[n];
    ++n;
  }
  out[n] = 0;
}

// d is a guest address, not a RAM offset, so the fields go through the guest memory helpers. The
// name is cut to 19 characters and a zero, and the cleared buffer keeps stray host bytes out of
// the rest of the field.
void fill_dirent(uint32_t d, const char* name, uint32_t attr, uint32_t size, uint32_t head) {
  char n[20] = {};
  copy_text(n, sizeof n, name);
  kernel_copy_out(d, reinterpret_cast<const uint8_t*>(n), 20);
  kernel_wr32(d + 20, attr);
  kernel_wr32(d + 24, size);
  kernel_wr32(d + 28, 0);
  kernel_wr32(d + 32, head);
  kernel_wr32(d + 36, 0);
}

// The search in progress keeps its pattern and folder in kernel RAM.
void set_text(uint32_t at, const char* text) {
  char buf[64] = {};
  copy_text(buf, sizeof buf, text);
  std::memcpy(memory_get_ram_ptr() + at, buf, sizeof buf);
  memory_note_ram_written(at, sizeof buf);
}
void get_text(uint32_t at, char out[64]) {
  std::memcpy(out, memory_get_ram_ptr() + at, 64);
  // The text lives in guest RAM, so the terminator is set again here instead of being relied on.
  out[63] = 0;
}

// Continues from the saved entry index, so each call returns one match. The end of the folder or a
// read error clears K_KV_FIND_PORT, after which nextfile returns 0 at once.
uint32_t next_cd_match(CPUState* cpu, uint32_t dirent) {
  char folder[64], pattern[64], name[40];
  get_text(K_KV_FIND_DIR, folder);
  get_text(K_KV_FIND_PATTERN, pattern);
  for (uint32_t i = kernel_var(K_KV_FIND_NEXT); i < 4096; ++i) {
    uint32_t lba = 0, size = 0;
    int is_dir = 0;
    const int r = kernel_cd_dir_entry(cpu, folder, i, name, sizeof name, &lba, &size, &is_dir);
    if (r <= 0) break;
    if (!matches(pattern, name)) {
      // "NAME.EXT;1" is found by the pattern without its version too.
      char bare[40];
      copy_text(bare, sizeof bare, name);
      if (char* semi = std::strchr(bare, ';')) *semi = 0;
      if (!matches(pattern, bare)) continue;
    }
    // Saved before returning so that the next call starts behind this entry. The caller receives
    // the full name with its version, even when the bare one matched.
    kernel_var_set(K_KV_FIND_NEXT, i + 1);
    fill_dirent(dirent, name, is_dir ? 0x10 : 0, size, lba);
    return dirent;
  }
  kernel_var_set(K_KV_FIND_PORT, 0);
  return 0;
}

// Serves both devices: port 3 is passed on to the disc search, while ports 1 and 2 become slots 0
// and 1. The card directory is read again on every call, so changes between calls are seen.
uint32_t next_card_match(CPUState* cpu, uint32_t dirent) {
  if (kernel_var(K_KV_FIND_PORT) == 3) return next_cd_match(cpu, dirent);
  const int slot = (int)kernel_var(K_KV_FIND_PORT) - 1;
  Directory d;
  if (slot < 0 || read_directory(cpu, slot, &d) != 0) return 0;
  for (uint32_t n = kernel_var(K_KV_FIND_NEXT); n <= 15; ++n) {
    // Only first blocks are considered, so a file of several blocks is reported once.
    if (d.f[n].state() != DIR_FIRST) continue;
    char name[21], pattern[64];
    d.f[n].name(name);
    get_text(K_KV_FIND_PATTERN, pattern);
    if (!matches(pattern, name)) continue;
    kernel_var_set(K_KV_FIND_NEXT, n + 1);
    fill_dirent(dirent, name, d.f[n].state(), d.f[n].size(), n);
    return dirent;
  }
  // One past the last frame, so further calls find nothing until a new firstfile.
  kernel_var_set(K_KV_FIND_NEXT, 16);
  return 0;
}

}  // namespace

void kernel_files_reset() {
  kernel_var_set(K_KV_FIND_PORT, 0);
  kernel_var_set(K_KV_FIND_NEXT, 0);
  set_text(K_KV_FIND_PATTERN, "");
  set_text(K_KV_FIND_DIR, "");
}

// Fills a free control block and returns its descriptor. F_KIND is set only after the file was
// found or created, so on every failing path the block stays free for the next open.
int32_t kernel_file_open(CPUState* cpu, uint32_t name_addr, uint32_t mode) {
  char path[96];
  kernel_guest_string(name_addr, path, sizeof path);
  const int32_t fd = new_fcb();
  if (fd < 0) return error(ERR_NOSPC);
  const uint32_t f = fcb_at(fd);
  int slot = 0;
  const char* name = nullptr;
  int32_t r;
  if (card_path(path, &slot, &name)) {
    f_set(f, F_SLOT, (uint32_t)slot);
    r = card_open(cpu, slot, name, mode, f);
    if (r == 0) f_set(f, F_KIND, KIND_CARD);
  } else if (cd_path(path)) {
    uint32_t lba = 0, size = 0;
    // The disc cannot be opened for writing, and a lookup counts as found only when it returns
    // exactly 1.
    r = (mode & MODE_WRITE) ? error(ERR_INVAL)
                            : kernel_cd_find_resumable(cpu, path, &lba, &size, 0) == 1 ? 0 : error(ERR_NOENT);
    if (r == 0) {
      f_set(f, F_KIND, KIND_CD);
      f_set(f, F_START, lba);
      f_set(f, F_SIZE, size);
    }
  } else {
    r = error(ERR_NOENT);
  }
  // The branch that failed has already stored its error code.
  if (r != 0) return -1;
  f_set(f, F_MODE, mode);
  f_set(f, F_POS, 0);
  kernel_charge(200);
  return fd;
}

int32_t kernel_file_read(CPUState* cpu, int32_t fd, uint32_t buf, uint32_t n) {
  const uint32_t f = fcb_at(fd);
  if (!f || !buf) return error(ERR_BADF);
  // A closed descriptor still has a block in range, but its kind is KIND_FREE and falls to the
  // default case.
  switch (f_get(f, F_KIND)) {
    case KIND_CD: return cd_io(cpu, f, buf, n, 0);
    case KIND_CARD: return card_io(cpu, f, buf, n, false);
    default: return error(ERR_BADF);
  }
}

int32_t kernel_file_write(CPUState* cpu, int32_t fd, uint32_t buf, uint32_t n) {
  // Handled before fcb_at, which would refuse descriptor 1 because file descriptors start at 2.
  if (fd == 1) {  // the console
    for (uint32_t i = 0; i < n && i < 0x100000; ++i) kernel_tty_putchar(kernel_rd8(buf + i));
    kernel_charge(20 * n);
    return (int32_t)n;
  }
  const uint32_t f = fcb_at(fd);
  if (!f || !buf || f_get(f, F_KIND) != KIND_CARD) return error(ERR_BADF);
  return card_io(cpu, f, buf, n, true);
}

int32_t kernel_file_lseek(CPUState*, int32_t fd, int32_t off, uint32_t whence) {
  const uint32_t f = fcb_at(fd);
  if (!f || f_get(f, F_KIND) == KIND_FREE) return error(ERR_BADF);
  // 64-bit arithmetic keeps a negative offset from wrapping. For size 8192, whence 2 and offset
  // -128 give 8064. A whence above 2 also picks the size here but is refused below.
  const int64_t base = whence == 0 ? 0 : whence == 1 ? (int64_t)f_get(f, F_POS) : (int64_t)f_get(f, F_SIZE);
  const int64_t pos = base + off;
  // A position equal to the size is allowed; reads and writes there return 0.
  if (whence > 2 || pos < 0 || pos > (int64_t)f_get(f, F_SIZE)) return error(ERR_INVAL);
  f_set(f, F_POS, (uint32_t)pos);
  return (int32_t)pos;
}

int32_t kernel_file_close(CPUState*, int32_t fd) {
  const uint32_t f = fcb_at(fd);
  if (!f || f_get(f, F_KIND) == KIND_FREE) return error(ERR_BADF);
  // Nothing has to be flushed, because card_io writes each sector to the card as it goes.
  f_set(f, F_KIND, KIND_FREE);
  return fd;
}

uint32_t kernel_file_firstfile(CPUState* cpu, uint32_t pattern, uint32_t dirent) {
  char path[96];
  kernel_guest_string(pattern, path, sizeof path);
  int slot = 0;
  const char* name = nullptr;
  if (!dirent) return 0;
  // There is one set of search variables, so a new firstfile drops the search before it, even when
  // the new path names neither device.
  kernel_var_set(K_KV_FIND_PORT, 0);
  if (card_path(path, &slot, &name)) {
    set_text(K_KV_FIND_PATTERN, *name ? name : "*");
    kernel_var_set(K_KV_FIND_PORT, (uint32_t)slot + 1);
    kernel_var_set(K_KV_FIND_NEXT, 1);
  } else if (cd_path(path)) {
    // "cdrom:\DIR\PATTERN": the folder part, then the pattern.
    const char* rest = std::strchr(path, ':') + 1;
    const char* cut = std::strrchr(rest, '\\');
    const char* slash = std::strrchr(rest, '/');
    // Either kind of slash may separate folders, and the later of the two marks where the pattern
    // begins.
    if (!cut || (slash && slash > cut)) cut = slash;
    char folder[64] = {};
    // The separator itself is left out, and the cleared buffer supplies the terminator after at
    // most 63 characters.
    if (cut) std::memcpy(folder, rest, (size_t)(cut - rest) < 63 ? (size_t)(cut - rest) : 63);
    set_text(K_KV_FIND_DIR, folder);
    // A path that ends at the separator or right after the colon has no pattern and lists
    // everything.
    set_text(K_KV_FIND_PATTERN, cut ? (cut[1] ? cut + 1 : "*") : (*rest ? rest : "*"));
    kernel_var_set(K_KV_FIND_PORT, 3);
    // Disc entries are counted from 0, while the card search above starts at frame 1.
    kernel_var_set(K_KV_FIND_NEXT, 0);
  } else {
    return 0;
  }
  return next_card_match(cpu, dirent);
}

uint32_t kernel_file_nextfile(CPUState* cpu, uint32_t dirent) {
  if (!dirent || !kernel_var(K_KV_FIND_PORT)) return 0;
  return next_card_match(cpu, dirent);
}

// Returns 1 on success and 0 otherwise, without setting the error variable. Only the directory
// frames change; the data sectors stay as they are, and card_create may then take the blocks
// again.
int32_t kernel_file_erase(CPUState* cpu, uint32_t name_addr) {
  char path[96];
  kernel_guest_string(name_addr, path, sizeof path);
  int slot = 0;
  const char* name = nullptr;
  if (!card_path(path, &slot, &name)) return 0;
  Directory d;
  if (read_directory(cpu, slot, &d) != 0) return 0;
  const int first = find_file(d, name);
  if (!first) return 0;
  uint8_t chain[15];
  // The whole chain is collected before any state changes, since chain_of depends on the states
  // and links.
  const uint32_t n = chain_of(d, first, chain);
  for (uint32_t k = 0; k < n; ++k) {
    Frame& fr = d.f[chain[k]];
    const uint32_t s = fr.state();
    // The new state keeps the block's role: 0x51 becomes 0xA1, 0x52 becomes 0xA2 and the rest
    // 0xA3.
    fr.b[0] = (uint8_t)(s == DIR_FIRST ? 0xA1 : s == DIR_MIDDLE ? 0xA2 : 0xA3);
    fr.seal();
    if (kernel_card_sector_write(cpu, slot, chain[k], fr.b) != 0) return 0;
  }
  return 1;
}

bool kernel_file_call(KernelCall& c, uint32_t first) {
  CPUState* cpu = c.cpu;
  const int32_t fd = (int32_t)c.arg(0);
  // B0 call 0x34 with first 0x32 gives 2, the read. A number below first wraps to a large unsigned
  // value and is declined by the default case.
  switch (c.fn - first) {
    case 0: c.ret((uint32_t)kernel_file_open(cpu, c.arg(0), c.arg(1))); return true;
    case 1: c.ret((uint32_t)kernel_file_lseek(cpu, fd, (int32_t)c.arg(1), c.arg(2))); return true;
    case 2: c.ret((uint32_t)kernel_file_read(cpu, fd, c.arg(1), c.arg(2))); return true;
    case 3: c.ret((uint32_t)kernel_file_write(cpu, fd, c.arg(1), c.arg(2))); return true;
    case 4: c.ret((uint32_t)kernel_file_close(cpu, fd)); return true;
    default: return false;
  }
}

// Answers the file and console numbers of the B0 table and passes the remaining ones to
// kernel_b0_sio_call, whose result tells whether the call was answered.
bool kernel_b0_io_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  if (c.fn >= 0x32 && c.fn <= 0x36) return kernel_file_call(c, 0x32);
  switch (c.fn) {
    case 0x3B: case 0x3D: c.ret(kernel_putchar(c.arg(0))); return true;  // putc(ch, fd), putchar(ch)
    case 0x3C: c.ret(0xFFFFFFFFu); return true;                           // getchar: no console input
    case 0x3F: c.ret(kernel_puts(c.arg(0))); return true;
    case 0x42: c.ret(kernel_file_firstfile(cpu, c.arg(0), c.arg(1))); return true;
    case 0x43: c.ret(kernel_file_nextfile(cpu, c.arg(0))); return true;
    case 0x45: c.ret((uint32_t)kernel_file_erase(cpu, c.arg(0))); return true;
    default: return kernel_b0_sio_call(c);
  }
}
