// The built-in kernel's CD-ROM driver: commands through the controller's
// four ports, each answer taken by polling its interrupt flag (and
// acknowledged), sectors streamed with Setloc/ReadN and moved by DMA channel
// 3 into RAM, the disc's lead-out from the TOC, the ISO9660 directory walk
// over those reads, and the A0 table's CD calls.
//
// The driver polls, so it works the same with interrupts off (the boot) and
// on; while it waits with interrupts on, the waiting call can be interrupted
// (its resume address re-enters the call). Waits are bounded in guest time:
// a drive that does not answer is a read error naming the sector, never a
// hang. Guest cycles only; main thread.
#include <cctype>
#include <cstdio>

#include "runtime/core/psx_kernel_internal.h"

namespace {

enum : uint32_t {
  CD_INDEX = 0x1F801800u,
  CD_PORT1 = 0x1F801801u,
  CD_PORT2 = 0x1F801802u,
  CD_PORT3 = 0x1F801803u,
  I_STAT = 0x1F801070u,
  DPCR = 0x1F8010F0u,
  D3_MADR = 0x1F8010B0u,
  D3_BCR = 0x1F8010B4u,
  D3_CHCR = 0x1F8010B8u,
  SECTOR = 2048,
  ANSWER_BUDGET = 33868800u * 4,  // four seconds of guest time per answer
  DMA_BUDGET = 33868800u,
  ISO_PVD_LBA = 16,
};

enum : uint8_t {
  CMD_GETSTAT = 0x01,
  CMD_SETLOC = 0x02,
  CMD_READN = 0x06,
  CMD_PAUSE = 0x09,
  CMD_INIT = 0x0A,
  CMD_SETMODE = 0x0E,
  CMD_GETTD = 0x14,
  MODE_DOUBLE_SPEED = 0x80,
};

struct Answer {
  int irq = 0;  // 1..5, 0 none in time
  uint8_t resp[16] = {};
  int n = 0;
};

bool irq_armed(void*) {
  kernel_wr8(CD_INDEX, 1);
  return (kernel_rd8(CD_PORT3) & 7) != 0;
}

// The next answer: waits for the flag, acknowledges it (and its line in
// I_STAT, which the kernel owns while it polls) and drains the response.
Answer wait_answer(CPUState* cpu, uint32_t resume) {
  Answer a;
  if (!kernel_wait_until(cpu, irq_armed, nullptr, ANSWER_BUDGET, resume)) return a;
  kernel_wr8(CD_INDEX, 1);
  a.irq = kernel_rd8(CD_PORT3) & 7;
  kernel_wr8(CD_PORT3, 0x1F);
  kernel_wr32(I_STAT, ~4u);
  kernel_wr8(CD_INDEX, 0);
  while ((kernel_rd8(CD_INDEX) & 0x20) && a.n < 16) a.resp[a.n++] = kernel_rd8(CD_PORT1);
  return a;
}

void send(uint8_t cmd, const uint8_t* params, int n) {
  kernel_wr8(CD_INDEX, 0);
  for (int i = 0; i < n; ++i) kernel_wr8(CD_PORT2, params[i]);
  kernel_wr8(CD_PORT1, cmd);
}

// Acknowledges answers nobody waits for any more (a sector that arrived
// after the last one wanted), so the next command runs at once.
void drain_stale() {
  for (int i = 0; i < 8 && irq_armed(nullptr); ++i) {
    kernel_wr8(CD_PORT3, 0x1F);
    kernel_wr32(I_STAT, ~4u);
    kernel_wr8(CD_INDEX, 0);
    for (int n = 0; n < 16 && (kernel_rd8(CD_INDEX) & 0x20); ++n) kernel_rd8(CD_PORT1);
  }
}

// The next answer to a command: data-ready and data-end answers of a stream
// that is still running are passed over.
Answer command_answer(CPUState* cpu, uint32_t resume) {
  Answer a;
  for (int i = 0; i < 8; ++i) {
    a = wait_answer(cpu, resume);
    if (a.irq != 1 && a.irq != 4) break;
  }
  return a;
}

// A command and its first answer (and its second for the commands that
// have one); the last answer is returned.
Answer command(CPUState* cpu, uint8_t cmd, const uint8_t* params, int n, bool second, uint32_t resume) {
  drain_stale();
  send(cmd, params, n);
  kernel_charge(60);
  Answer a = command_answer(cpu, resume);
  if (second && a.irq == 3) a = command_answer(cpu, resume);
  return a;
}

uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }
uint32_t from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

int fail(char* err, size_t len, const char* fmt, uint32_t a, uint32_t b = 0) {
  if (err && len) std::snprintf(err, len, fmt, a, b);
  return -1;
}

bool dma_done(void*) { return (kernel_rd32(D3_CHCR) & 0x01000000u) == 0; }

int ensure_ready(CPUState* cpu, uint32_t resume, char* err, size_t len) {
  if (kernel_var(K_KV_CD_READY)) return 0;
  kernel_wr32(DPCR, kernel_rd32(DPCR) | 0x8000u);  // channel 3 on
  Answer a = command(cpu, CMD_INIT, nullptr, 0, true, resume);
  if (a.irq != 2) return fail(err, len, "the CD-ROM drive did not answer its Init command (answer %u)", (uint32_t)a.irq);
  const uint8_t mode = MODE_DOUBLE_SPEED;
  a = command(cpu, CMD_SETMODE, &mode, 1, false, resume);
  if (a.irq != 3) return fail(err, len, "the CD-ROM drive refused Setmode (answer %u)", (uint32_t)a.irq);
  kernel_var_set(K_KV_CD_READY, 1);
  return 0;
}

int read_sectors(CPUState* cpu, uint32_t lba, uint32_t count, uint32_t dest, uint32_t resume, char* err,
                 size_t len) {
  if (!count) return 0;
  if (ensure_ready(cpu, resume, err, len) != 0) return -1;
  const uint32_t at = lba + 150;
  const uint8_t loc[3] = {bcd(at / 4500), bcd(at / 75 % 60), bcd(at % 75)};
  Answer a = command(cpu, CMD_SETLOC, loc, 3, false, resume);
  if (a.irq != 3) return fail(err, len, "reading sector %u failed: the drive refused Setloc (answer %u)", lba, (uint32_t)a.irq);
  a = command(cpu, CMD_READN, nullptr, 0, false, resume);
  if (a.irq != 3)
    return fail(err, len, "reading sector %u failed: the drive refused to read (answer %u; no disc?)", lba,
                (uint32_t)a.irq);
  int rc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    a = wait_answer(cpu, resume);
    if (a.irq != 1) {
      rc = a.irq == 0 ? fail(err, len, "reading sector %u failed: no data arrived from the drive", lba + i)
                      : fail(err, len, "reading sector %u failed: the drive reported an error (answer %u)", lba + i,
                             (uint32_t)a.irq);
      break;
    }
    kernel_wr8(CD_INDEX, 0);
    kernel_wr8(CD_PORT3, 0x80);  // want data
    kernel_wr32(D3_MADR, (dest + i * SECTOR) & 0xFFFFFCu);
    kernel_wr32(D3_BCR, 0x00010200u);  // one block of 512 words
    kernel_wr32(D3_CHCR, 0x11000000u);
    const bool moved = kernel_wait_until(cpu, dma_done, nullptr, DMA_BUDGET, 0);
    kernel_wr8(CD_INDEX, 0);
    kernel_wr8(CD_PORT3, 0x00);
    if (!moved) {
      rc = fail(err, len, "reading sector %u failed: the DMA transfer did not finish", lba + i);
      break;
    }
    g_kernel_stats.cd_sectors++;
  }
  // Pause stops the stream at once (its first answer); its second answer
  // comes more than a frame later and is only acknowledged, so the kernel
  // does not wait for it: the next command takes it or cancels it.
  command(cpu, CMD_PAUSE, nullptr, 0, false, resume);
  return rc;
}

// ---- ISO9660 ------------------------------------------------------------------------

uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int read_scratch(CPUState* cpu, uint32_t lba, uint8_t* out, uint32_t resume, char* err, size_t len) {
  if (read_sectors(cpu, lba, 1, K_SCRATCH_SECTOR, resume, err, len) != 0) return -1;
  std::memcpy(out, memory_get_ram_ptr() + K_SCRATCH_SECTOR, SECTOR);
  return 0;
}

// Name comparison as the console's file system does it: no case, and a
// version (";1") on only one side is ignored.
bool same_name(const char* want, size_t wlen, const uint8_t* name, size_t nlen) {
  auto base_len = [](const auto* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (s[i] == ';') return i;
    return n;
  };
  const size_t wb = base_len(want, wlen), nb = base_len(name, nlen);
  if (wb != nb) return false;
  for (size_t i = 0; i < wb; ++i)
    if (std::toupper((unsigned char)want[i]) != std::toupper(name[i])) return false;
  if (wb == wlen || nb == nlen) return true;
  return wlen == nlen && std::memcmp(want + wb, name + nb, wlen - wb) == 0;
}

int find(CPUState* cpu, const char* path, uint32_t* lba_out, uint32_t* size_out, uint32_t resume, char* err,
         size_t len, bool want_dir = false) {
  uint8_t sec[SECTOR];
  if (read_scratch(cpu, ISO_PVD_LBA, sec, resume, err, len) != 0) return -1;
  if (sec[0] != 1 || std::memcmp(sec + 1, "CD001", 5) != 0) {
    fail(err, len, "the disc has no ISO9660 file system (sector %u is not a volume descriptor)", ISO_PVD_LBA);
    return -1;
  }
  uint32_t dir_lba = le32(sec + 156 + 2), dir_size = le32(sec + 156 + 10);
  const char* p = path;
  while (*p == '\\' || *p == '/') ++p;
  while (*p) {
    const char* end = p;
    while (*end && *end != '\\' && *end != '/') ++end;
    const size_t wlen = (size_t)(end - p);
    const bool last = *end == 0;
    bool found = false;
    for (uint32_t s = 0; s * SECTOR < dir_size && s < 512 && !found; ++s) {
      if (read_scratch(cpu, dir_lba + s, sec, resume, err, len) != 0) return -1;
      for (uint32_t off = 0; off < SECTOR;) {
        const uint8_t rec = sec[off];
        if (rec == 0 || off + rec > SECTOR || rec < 34) break;
        const uint8_t nlen = sec[off + 32];
        const bool is_dir = (sec[off + 25] & 2) != 0;
        if (33u + nlen <= rec && same_name(p, wlen, sec + off + 33, nlen) && is_dir == (!last || want_dir)) {
          dir_lba = le32(sec + off + 2);
          dir_size = le32(sec + off + 10);
          found = true;
          break;
        }
        off += rec;
      }
    }
    if (!found) return 0;
    p = *end ? end + 1 : end;
  }
  *lba_out = dir_lba;
  *size_out = dir_size;
  return 1;
}

// "cdrom:\PATH" and friends to "\PATH".
const char* strip_device(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

}  // namespace

int psx_kernel_cd_init(CPUState* cpu, char* err, size_t err_len) {
  kernel_var_set(K_KV_CD_READY, 0);
  return ensure_ready(cpu, 0, err, err_len);
}

int psx_kernel_cd_read(CPUState* cpu, uint32_t lba, uint32_t count, uint32_t dest, char* err, size_t err_len) {
  return read_sectors(cpu, lba, count, dest, 0, err, err_len);
}

int kernel_cd_read_resumable(CPUState* cpu, uint32_t lba, uint32_t count, uint32_t dest, uint32_t resume) {
  char err[160];
  if (read_sectors(cpu, lba, count, dest, resume, err, sizeof err) == 0) return 0;
  std::fprintf(stderr, "kelvane: kernel CD read: %s\n", err);
  return -1;
}

int kernel_cd_find_resumable(CPUState* cpu, const char* path, uint32_t* lba, uint32_t* size, uint32_t resume) {
  char err[160];
  const int r = find(cpu, strip_device(path), lba, size, resume, err, sizeof err);
  if (r < 0) std::fprintf(stderr, "kelvane: kernel CD lookup of %s: %s\n", path, err);
  return r;
}

int kernel_cd_dir_entry(CPUState* cpu, const char* folder, uint32_t index, char* name, size_t cap, uint32_t* lba,
                        uint32_t* size, int* is_dir) {
  char err[160];
  uint32_t dir_lba = 0, dir_size = 0;
  const int r = find(cpu, folder, &dir_lba, &dir_size, 0, err, sizeof err, true);
  if (r <= 0) return r;
  uint8_t sec[SECTOR];
  uint32_t seen = 0;
  for (uint32_t s = 0; s * SECTOR < dir_size && s < 512; ++s) {
    if (read_scratch(cpu, dir_lba + s, sec, 0, err, sizeof err) != 0) return -1;
    for (uint32_t off = 0; off < SECTOR;) {
      const uint8_t rec = sec[off];
      if (rec == 0 || off + rec > SECTOR || rec < 34) break;
      const uint8_t nlen = sec[off + 32];
      const bool dot = nlen == 1 && (sec[off + 33] == 0 || sec[off + 33] == 1);
      if (!dot && 33u + nlen <= rec && seen++ == index) {
        const size_t n = nlen < cap ? nlen : cap - 1;
        std::memcpy(name, sec + off + 33, n);
        name[n] = 0;
        *lba = le32(sec + off + 2);
        *size = le32(sec + off + 10);
        *is_dir = (sec[off + 25] & 2) != 0;
        return 1;
      }
      off += rec;
    }
  }
  return 0;
}

uint32_t psx_kernel_cd_leadout(CPUState* cpu) {
  if (ensure_ready(cpu, 0, nullptr, 0) != 0) return 0;
  const uint8_t track = 0;
  Answer a = command(cpu, CMD_GETTD, &track, 1, false, 0);
  if (a.irq != 3 || a.n < 3) return 0;
  const uint32_t frames = (from_bcd(a.resp[1]) * 60 + from_bcd(a.resp[2])) * 75;
  return frames > 150 ? frames - 150 : 0;
}

int psx_kernel_cd_find(CPUState* cpu, const char* path, uint32_t* lba, uint32_t* size, char* err, size_t err_len) {
  return find(cpu, strip_device(path), lba, size, 0, err, err_len);
}

bool kernel_a0_cd_call(KernelCall& c) {
  CPUState* cpu = c.cpu;
  switch (c.fn) {
    case 0x54: case 0x71: case 0x95: {  // _96_init (CdInit), CdInitSubFunc
      kernel_var_set(K_KV_CD_READY, 0);
      char err[160];
      const int r = ensure_ready(cpu, c.again, err, sizeof err);
      if (r) std::fprintf(stderr, "kelvane: kernel CdInit: %s\n", err);
      c.ret(r == 0 ? 1 : 0);
      return true;
    }
    case 0x56: case 0x72: c.ret(0); return true;  // _96_remove: nothing to take down
    case 0xA4: {  // CdGetLbn(name) -> the file's first sector, -1 when absent
      char name[128];
      kernel_guest_string(c.arg(0), name, sizeof name);
      uint32_t lba = 0, size = 0;
      c.ret(kernel_cd_find_resumable(cpu, name, &lba, &size, c.again) == 1 ? lba : 0xFFFFFFFFu);
      return true;
    }
    case 0xA5: {  // CdReadSector(count, sector, buffer) -> count, -1 on error
      const uint32_t count = c.arg(0), lba = c.arg(1), buf = c.arg(2);
      c.ret(kernel_cd_read_resumable(cpu, lba, count, buf, c.again) == 0 ? count : 0xFFFFFFFFu);
      return true;
    }
    case 0xA6: {  // CdGetStatus -> the drive's status byte
      if (ensure_ready(cpu, c.again, nullptr, 0) != 0) {
        c.ret(0xFFFFFFFFu);
        return true;
      }
      Answer a = command(cpu, CMD_GETSTAT, nullptr, 0, false, c.again);
      c.ret(a.irq == 3 && a.n ? a.resp[0] : 0xFFFFFFFFu);
      return true;
    }
    default: return false;
  }
}
