// The client files of the debug server's commands (see debug_files.h).
#include "diag/debug_files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag/debug_json.h"
#include "platform/plat_file.h"
#include "platform/plat_paths.h"

namespace {

// The folder inside the diagnostics folder that clients write into.
constexpr const char kClientFolder[] = "diag_out";


}  // namespace

int debug_client_path(const char* request, const char* key, char* rel, size_t rel_size, char* err, size_t err_len) {
  size_t full = 0;
  if (!rel || rel_size < 2) return debug_refuse(err, err_len, "no room for the path");
  // Null comes back when the key is absent or the request is not an object; a key holding ""
  // passes here and is caught by the empty check below.
  if (!json_get_str_n(request, key, rel, rel_size, &full)) return debug_refuse(err, err_len, "missing %s", key);
  // full counts the whole decoded value even when rel got only part of it, so a cut name is
  // refused instead of naming another file. With a 400-byte rel, 399 bytes is the longest name
  // accepted.
  if (full >= rel_size) return debug_refuse(err, err_len, "%s too long", key);
  if (std::strlen(rel) != full) return debug_refuse(err, err_len, "%s holds a NUL byte", key);
  if (!rel[0]) return debug_refuse(err, err_len, "%s is empty", key);
  if (rel[0] == '/') return debug_refuse(err, err_len, "%s must be relative to the diagnostics folder", key);
  for (const char* p = rel; *p; ++p)
    if (uint8_t(*p) < 0x20 || *p == 0x7F) return debug_refuse(err, err_len, "%s holds a control byte", key);
  // Each part between slashes is checked on its own, so "a//b" and "a/" are refused for an empty
  // part and "a/../b" for its middle one, while "..." and ".hidden" pass as ordinary names.
  for (const char* part = rel;;) {
    const char* end = std::strchr(part, '/');
    size_t n = end ? size_t(end - part) : std::strlen(part);
    if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.'))
      return debug_refuse(err, err_len, "%s parts may not be empty, . or ..", key);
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
  // The path is reported only once the file is in place; after a failed write, written keeps what
  // it held.
  if (written && written_size) std::snprintf(written, written_size, "%s/%s", base, inside.c_str());
  return 0;
}

int debug_client_file_adopt(const char* made, const char* rel, char* written, size_t written_size, char* err,
                            size_t err_len) {
  std::string bytes;
  FILE* f = made ? std::fopen(made, "rb") : nullptr;
  if (!f) return debug_refuse(err, err_len, "the writer made no file");
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  // fread returns 0 both at the end and on an error, so the stream has to be asked before fclose
  // ends it.
  const bool read_ok = !std::ferror(f);
  std::fclose(f);
  // Removal comes before the read result is looked at, so a failed read leaves no private file
  // behind either.
  std::remove(made);
  if (!read_ok) return debug_refuse(err, err_len, "cannot read what the writer made");
  return debug_client_file_write(rel, bytes.data(), bytes.size(), written, written_size, err, err_len);
}

void debug_diag_file_path(const char* name, char* out, size_t out_size) {
  if (out && out_size) std::snprintf(out, out_size, "%s", plat_diag_path(name ? name : "").c_str());
}

int debug_client_dump_folder(const char* request, const char* key, char* dir, size_t dir_size, char* err,
                             size_t err_len) {
  char rel[400];
  if (debug_client_path(request, key, rel, sizeof rel, err, err_len) != 0) return -1;
  // This prefix has to stay equal to kClientFolder, or dumps and written files would land in
  // different folders.
  debug_diag_file_path((std::string("diag_out/") + rel).c_str(), dir, dir_size);
  // The length is measured on what already fits in dir, so a caller needs a dir_size above 400 for
  // a longer path to show up here.
  if (std::strlen(dir) > 399) {
    std::snprintf(err, err_len, "the dump folder %s is longer than 399 characters", dir);
    return -1;
  }
  std::error_code ec;
  // A folder that already exists is no error: the call then returns false with ec clear, which is
  // why ec is tested and not the result.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::snprintf(err, err_len, "cannot make %s: %s", dir, ec.message().c_str());
    return -1;
  }
  return 0;
}

int debug_refuse(char* err, size_t err_len, const char* fmt, ...) {
  if (err && err_len) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, err_len, fmt, ap);
    va_end(ap);
  }
  return -1;
}
