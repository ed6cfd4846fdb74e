// What a debug command may touch on a client's word: guest memory, read the
// way that cannot disturb the machine, and files, written only inside the
// diagnostics folder. Every command goes through these two doors, so what a
// request can reach is decided here and nowhere else. The refusals are plain
// text without quotes, ready for a reply's "error". Emulation thread.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag/debug_server/debug_server.h"
#include "diag/diag_links.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"

namespace {

// Physical window of the device registers, whose reads can change the
// device (FIFOs pop, flags acknowledge).
constexpr uint32_t kDeviceLo = 0x1F801000, kDeviceHi = 0x1F802FFF;
// The folder inside the diagnostics folder that clients write into.
constexpr const char kClientFolder[] = "diag_out";

uint32_t physical(uint32_t addr) { return addr < 0xC0000000u ? addr & 0x1FFFFFFFu : addr; }

bool in_device_window(uint32_t addr) {
  uint32_t p = physical(addr);
  return p >= kDeviceLo && p <= kDeviceHi;
}

// Whether [lo, hi] meets the window under any address that folds onto it
// (every 512 MiB up to 0xBFFFFFFF).
bool span_touches_devices(uint32_t lo, uint32_t hi) {
  for (uint32_t base = 0; base < 0xC0000000u; base += 0x20000000u)
    if (lo <= base + kDeviceHi && hi >= base + kDeviceLo) return true;
  return false;
}

int refuse(char* err, size_t err_len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int refuse(char* err, size_t err_len, const char* fmt, ...) {
  if (err && err_len) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, err_len, fmt, ap);
    va_end(ap);
  }
  return -1;
}

}  // namespace

int debug_guest_is_device(uint32_t addr) { return in_device_window(addr) ? 1 : 0; }

int debug_guest_is_plain(uint32_t addr) {
  if (addr >= 0xC0000000u) return 0;
  const uint32_t p = addr & 0x1FFFFFFFu;
  return p < 0x00800000u || (p >= 0x1F800000u && p < 0x1F800400u);
}

int debug_guest_read(uint32_t addr, uint8_t* dst, uint32_t len, int device_reads, char* err, size_t err_len) {
  if (!len) return 0;
  if (!dst) return refuse(err, err_len, "no buffer");
  if (uint64_t(addr) + len - 1 > 0xFFFFFFFFull) return refuse(err, err_len, "range passes 0xFFFFFFFF");
  const uint32_t last = addr + (len - 1);
  if (!device_reads && span_touches_devices(addr, last))
    return refuse(err, err_len,
                  "0x%08X..0x%08X touches the device registers 0x1F801000-0x1F802FFF (ask with "
                  "device_reads 1 to read them as the guest would)",
                  unsigned(addr), unsigned(last));
  for (uint32_t i = 0; i < len;) {
    uint32_t a = addr + i;
    if (in_device_window(a)) {
      dst[i++] = psx_read_byte(a);
      continue;
    }
    // A side-effect-free word, of which the bytes in range are kept;
    // anything the peek does not serve reads as zero.
    uint32_t word = 0;
    psx_peek_word(a & ~3u, &word);
    for (uint32_t b = a & 3u; b < 4 && i < len; ++b) dst[i++] = uint8_t(word >> (8 * b));
  }
  return 0;
}

int debug_client_path(const char* request, const char* key, char* rel, size_t rel_size, char* err, size_t err_len) {
  size_t full = 0;
  if (!rel || rel_size < 2) return refuse(err, err_len, "no room for the path");
  if (!json_get_str_n(request, key, rel, rel_size, &full)) return refuse(err, err_len, "missing %s", key);
  if (full >= rel_size) return refuse(err, err_len, "%s too long", key);
  if (std::strlen(rel) != full) return refuse(err, err_len, "%s holds a NUL byte", key);
  if (!rel[0]) return refuse(err, err_len, "%s is empty", key);
  if (rel[0] == '/') return refuse(err, err_len, "%s must be relative to the diagnostics folder", key);
  for (const char* p = rel; *p; ++p)
    if (uint8_t(*p) < 0x20 || *p == 0x7F) return refuse(err, err_len, "%s holds a control byte", key);
  for (const char* part = rel;;) {
    const char* end = std::strchr(part, '/');
    size_t n = end ? size_t(end - part) : std::strlen(part);
    if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.'))
      return refuse(err, err_len, "%s parts may not be empty, . or ..", key);
    if (!end) break;
    part = end + 1;
  }
  return 0;
}

int debug_client_file_write(const char* rel, const void* data, size_t len, char* written, size_t written_size,
                            char* err, size_t err_len) {
  std::string inside = std::string(kClientFolder) + "/" + (rel ? rel : "");
  const char* base = plat_diag_dir();
  if (plat_file_replace_beneath(base, inside.c_str(), data, len, err, err_len) != 0) return -1;
  if (written && written_size) std::snprintf(written, written_size, "%s/%s", base, inside.c_str());
  return 0;
}

int debug_client_file_adopt(const char* made, const char* rel, char* written, size_t written_size, char* err,
                            size_t err_len) {
  std::string bytes;
  FILE* f = made ? std::fopen(made, "rb") : nullptr;
  if (!f) return refuse(err, err_len, "the writer made no file");
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  const bool read_ok = !std::ferror(f);
  std::fclose(f);
  std::remove(made);
  if (!read_ok) return refuse(err, err_len, "cannot read what the writer made");
  return debug_client_file_write(rel, bytes.data(), bytes.size(), written, written_size, err, err_len);
}

void debug_diag_file_path(const char* name, char* out, size_t out_size) {
  if (out && out_size) std::snprintf(out, out_size, "%s", plat_diag_path(name ? name : "").c_str());
}

int debug_client_dump_folder(const char* request, const char* key, char* dir, size_t dir_size, char* err,
                             size_t err_len) {
  char rel[400];
  if (debug_client_path(request, key, rel, sizeof rel, err, err_len) != 0) return -1;
  debug_diag_file_path((std::string("diag_out/") + rel).c_str(), dir, dir_size);
  if (std::strlen(dir) > 399) {
    std::snprintf(err, err_len, "the dump folder %s is longer than 399 characters", dir);
    return -1;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::snprintf(err, err_len, "cannot make %s: %s", dir, ec.message().c_str());
    return -1;
  }
  return 0;
}
