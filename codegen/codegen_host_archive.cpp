// The pack archive's listing, checked in the process before GNU tar
// extracts anything: a pack holds files, folders and links that stay inside
// it. Reads ustar headers with the GNU long-name ('L', 'K') and pax ('x')
// extensions; anything else that could write outside the staging folder or
// make a device is refused by name.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codegen/codegen_host_install.h"

// Loops because a reader may hand back less than was asked for; an end or error before `len` bytes
// is a failure, while a zero length succeeds without reading. Headers, extension bodies and
// skipped contents all pass through here, so host_tar_check stays in step with the 512-byte blocks
// of the stream: one header, then its data rounded up to whole blocks, then the next header.
static bool read_full(HostTarReadFn read, void* ctx, void* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    long n = read(ctx, static_cast<char*>(buf) + got, len - got);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

static bool skip(HostTarReadFn read, void* ctx, uint64_t len) {
  char buf[4096];
  while (len) {
    size_t n = len > sizeof buf ? sizeof buf : size_t(len);
    if (!read_full(read, ctx, buf, n)) return false;
    len -= n;
  }
  return true;
}

// A header field that fills its whole width has no terminator, so the length is bounded by `n` as
// well as by the first zero byte.
static std::string field(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) len++;
  return std::string(p, len);
}

// Octal, or the base-256 form GNU tar writes for large sizes.
static bool parse_size(const unsigned char* p, size_t n, uint64_t* out) {
  uint64_t v = 0;
  // The top bit of the first byte marks the base-256 form. Only 0x80 itself is accepted there,
  // which leaves out negative numbers and values reaching into that byte.
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return false;
    for (size_t i = 1; i < n; i++) {
      if (v >> 55) return false;
      v = (v << 8) | p[i];
    }
    *out = v;
    return true;
  }
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == 0)) i++;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; i++) {
    // Both overflow guards keep the result below 2^63, so the caller can add 511 when rounding up
    // without wrapping.
    if (v >> 60) return false;
    v = v * 8 + unsigned(p[i] - '0');
  }
  *out = v;
  return true;
}

// Depth of a relative path after "." and ".." parts; -1 when it climbs
// above its start.
static int depth_of(const std::string& path, int start) {
  int depth = start;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // Fails at the moment the path climbs too far, not on the final depth: from 0, "../a" would
      // end at 0 but is refused, while "a/../b" ends at 1.
      if (--depth < 0) return -1;
    } else if (!part.empty() && part != ".") {
      depth++;
    }
    i = j + 1;
  }
  return depth;
}

// Matches whole path parts only, so "a..b" passes. This is stricter than depth_of: an entry named
// "a/../b" is refused although it stays inside, whereas a link target may use "..".
static bool has_dotdot(const std::string& name) {
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find('/', i);
    if (j == std::string::npos) j = name.size();
    if (name.compare(i, j - i, "..") == 0 && j - i == 2) return true;
    i = j + 1;
  }
  return false;
}

// "path=" and "linkpath=" of a pax header body ("<len> key=value\n"...).
static void pax_values(const std::string& body, std::string* path, std::string* link) {
  size_t i = 0;
  while (i < body.size()) {
    size_t sp = body.find(' ', i);
    if (sp == std::string::npos) return;
    // The length counts its own digits, the space and the newline. For "14 path=a/b/c\n" it is 14,
    // the blank is at 2, and the 11 characters after it are kept, less the newline. A record that
    // is zero long or runs past the body ends the parse, which also keeps the loop moving forward.
    unsigned long len = std::strtoul(body.c_str() + i, nullptr, 10);
    if (len == 0 || i + len > body.size() || sp >= i + len) return;
    std::string kv = body.substr(sp + 1, i + len - sp - 1);
    if (!kv.empty() && kv.back() == '\n') kv.pop_back();
    size_t eq = kv.find('=');
    if (eq != std::string::npos) {
      std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "path") *path = v;
      else if (k == "linkpath") *link = v;
    }
    i += len;
  }
}

// Returns 0 so that a caller can set the problem and fail in one statement.
static int refuse(std::string* problem, const std::string& name, const char* why) {
  *problem = (name.empty() ? std::string("(unnamed entry)") : name) + ": " + why;
  return 0;
}

int host_tar_check(HostTarReadFn read, void* ctx, std::string* problem) {
  unsigned char h[512];
  std::string long_name, long_link;
  bool any = false;
  for (int entries = 0;; entries++) {
    if (entries > 1000000) return refuse(problem, "archive", "too many entries");
    if (!read_full(read, ctx, h, 512)) {
      if (any) return 1;  // some writers end without the zero blocks
      *problem = "not a tar archive or damaged";
      return 0;
    }
    bool zero = true;
    for (unsigned char b : h) zero = zero && b == 0;
    if (zero) return any ? 1 : (*problem = "empty archive", 0);
    unsigned sum = 0, want = 0;
    // The checksum was computed with its own eight bytes taken as spaces, so they count as spaces
    // here too.
    for (int i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    uint64_t want64 = 0;
    // An unreadable checksum becomes a value that cannot survive the cast to unsigned, so the
    // comparison of `want64` with `want` below fails for it as it does for an oversized one.
    if (!parse_size(h + 148, 8, &want64)) want64 = ~0ull;
    want = unsigned(want64);
    if (want64 != want || sum != want) {
      *problem = "not a tar archive or damaged (bad header checksum)";
      return 0;
    }
    any = true;
    uint64_t size = 0;
    std::string name = field((const char*)h, 100);
    if (!std::memcmp(h + 257, "ustar", 5)) {
      std::string prefix = field((const char*)h + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (!parse_size(h + 124, 12, &size)) return refuse(problem, name, "bad size");
    char type = char(h[156]);
    std::string link = field((const char*)h + 157, 100);
    // Data fills whole 512-byte blocks: a size of 513 gives 1024, 512 stays 512 and 0 stays 0.
    uint64_t padded = (size + 511) & ~uint64_t(511);
    if (type == 'L' || type == 'K' || type == 'x') {
      // The body is held in memory, so its size is capped at 1 MiB before anything is allocated.
      if (size > (1u << 20)) return refuse(problem, name, "extended header too large");
      std::string body(size_t(padded), '\0');
      if (!read_full(read, ctx, &body[0], body.size())) return refuse(problem, name, "archive ends early");
      body.resize(size_t(size));
      if (type == 'L') long_name = field(body.data(), body.size());
      else if (type == 'K') long_link = field(body.data(), body.size());
      else pax_values(body, &long_name, &long_link);
      continue;
    }
    if (type == 'g') {  // global pax values: nothing we act on
      if (!skip(read, ctx, padded)) return refuse(problem, name, "archive ends early");
      continue;
    }
    // Long names collected from earlier extension entries belong to the next real entry. They are
    // cleared right after use, or the entry following it would inherit them.
    if (!long_name.empty()) name = long_name;
    if (!long_link.empty()) link = long_link;
    long_name.clear();
    long_link.clear();
    if (name.empty()) return refuse(problem, name, "entry without a name");
    if (name[0] == '/') return refuse(problem, name, "absolute path");
    if (has_dotdot(name)) return refuse(problem, name, "path with \"..\"");
    switch (type) {
      case '0': case '\0': case '7': case '5':
        break;
      case '1':
        return refuse(problem, name, "hard link");
      case '2': {
        if (link.empty() || link[0] == '/') return refuse(problem, name, "link leaves the pack");
        // The link's folder is the entry's depth less one.
        int here = depth_of(name, 0) - 1;
        // For "bin/ld.lld" the depth is 2, so its folder is at 1: target "lld" reaches 2 and
        // passes, "../../x" goes 0 then -1 and is refused. A name such as "." has depth 0, which
        // makes `here` negative.
        if (here < 0 || depth_of(link, here) < 0) return refuse(problem, name, "link leaves the pack");
        break;
      }
      case '3': case '4': case '6':
        return refuse(problem, name, "device or FIFO");
      default:
        return refuse(problem, name, "unknown entry kind");
    }
    if (type == '5' || type == '2') padded = 0;
    if (!skip(read, ctx, padded)) return refuse(problem, name, "archive ends early");
  }
}

// gzread takes an unsigned length and returns an int, so a request is cut to 1 GiB; read_full asks
// again for the remainder.
static long gz_read(void* ctx, void* buf, size_t len) {
  int n = gzread(static_cast<gzFile>(ctx), buf, unsigned(len > (1u << 30) ? (1u << 30) : len));
  return n < 0 ? -1 : n;
}

int host_tar_gz_check_file(const char* path, std::string* problem) {
  gzFile gz = gzopen(path, "rb");
  if (!gz) {
    *problem = "cannot open";
    return 0;
  }
  // zlib passes input without a gzip header through unchanged, so a plain tar file is checked in
  // the same way.
  int ok = host_tar_check(gz_read, gz, problem);
  if (ok) {
    // The rest must decompress too: a damaged tail would fail extraction.
    char buf[8192];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) {
    }
    int errnum = 0;
    const char* e = gzerror(gz, &errnum);
    if (n < 0 || errnum < 0) {
      *problem = std::string("damaged gzip data (") + (e ? e : "read error") + ")";
      ok = 0;
    }
  } else if (problem->rfind("not a tar", 0) == 0) {
    // Damaged compression first shows up as an unreadable header, so zlib's own error replaces
    // that message when there is one. The prefix tested above must stay the start of both "not a
    // tar" messages in host_tar_check.
    int errnum = 0;
    const char* e = gzerror(gz, &errnum);
    if (errnum < 0) *problem = std::string("damaged gzip data (") + (e ? e : "read error") + ")";
  }
  gzclose(gz);
  return ok;
}
