// Reads out of resident packs, the guest range check, the event ring of
// served reads and the two JSON documents of the debug server.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/diag_marks.h"
#include "mods/mod_resident.h"
#include "mods/mod_resident_internal.h"
#include "mods/psx_mod_plugin.h"
#include "runtime/devices/psx_hash.h"

uint64_t psx_get_cycle_count();

namespace {

struct ResidentEvent {
  uint64_t seq, frame, cycle;
  char op[32];  // a copy: a caller's text need not outlive the event
  int32_t file;
  uint32_t lba, bytes, served;
};

ResidentEvent g_events[RESIDENT_EVENT_CAPACITY];
uint64_t g_event_total = 0;

void json_string(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else {
      out += char(c);
    }
  }
  out += '"';
}

// printf into the text. Numbers are written by hand or with integer
// conversions, so the locale's decimal mark never reaches the documents;
// the one double (ms) is formatted in the C form explicitly.
template <typename... A>
void appendf(std::string& out, const char* fmt, A... args) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n > 0) out.append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
}

std::string c_locale_ms(double ms) {
  // %.1f in the C locale: integer arithmetic on tenths.
  if (!(ms >= 0)) ms = 0;
  const unsigned long long tenths = (unsigned long long)(ms * 10.0 + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%llu", tenths / 10, tenths % 10);
  return buf;
}

int deliver(const std::string& text, char* dst, uint32_t size) {
  if (!dst || text.size() >= size) return 0;
  std::memcpy(dst, text.c_str(), text.size() + 1);
  return 1;
}

// The store's bytes from `offset`. A pack of empty files holds an empty
// store whose data() may be null: the caller still gets a valid pointer to
// an empty span, since null means "no such file".
const uint8_t* store_at(const PSXResidentPack* pack, uint64_t offset) {
  static const uint8_t k_empty[1] = {0};
  return pack->data.empty() ? k_empty : pack->data.data() + offset;
}

}  // namespace

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* stored) {
  if (!pack || index >= pack->files.size()) return nullptr;
  const ResidentFileRec& f = pack->files[index];
  if (size) *size = f.size;
  if (stored) *stored = f.stored;
  return store_at(pack, pack->blobs[f.blob].offset);
}

uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified_files : 0; }

const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file) {
  if (!pack || pack->lba_index.empty()) return nullptr;
  const uint32_t* keys = pack->lba_keys.data();
  size_t n = pack->lba_keys.size();
  if (n != pack->lba_index.size() || lba < keys[0]) return nullptr;
  uint32_t index;
  if (const size_t direct = pack->lba_direct.size()) {
    // Past the table every LBA falls to the last file.
    const size_t at = lba - keys[0];
    index = at < direct ? pack->lba_direct[at] : pack->lba_index[n - 1];
  } else {
    // Upper bound over the sorted LBAs, branch-free: the candidate is the
    // last position whose LBA is not above the one asked for.
    size_t base = 0;
    while (n > 1) {
      const size_t half = n / 2;
      base = keys[base + half] <= lba ? base + half : base;
      n -= half;
    }
    index = pack->lba_index[base];
  }
  const ResidentFileRec& f = pack->files[index];
  const uint64_t offset = uint64_t(lba - f.lba) * 2048;
  if (offset > f.stored || f.stored - offset < bytes) return nullptr;
  if (file) *file = index;
  return store_at(pack, pack->blobs[f.blob].offset + offset);
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) {
  return pack ? uint32_t(pack->derived.size()) : 0;
}

const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* tag,
                                    uint8_t* params, uint32_t* size) {
  if (!pack || index >= pack->derived.size()) return nullptr;
  const ResidentDerivedRec& d = pack->derived[index];
  const ResidentBlob& b = pack->blobs[d.blob];
  if (file) *file = d.file;
  if (tag) *tag = d.tag;
  if (params) std::memcpy(params, d.params, 16);
  if (size) *size = b.size;
  return store_at(pack, b.offset);
}

int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* hex) {
  if (!count || !ranges || !hex) return 0;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  uint8_t chunk[256];
  for (uint32_t r = 0; r < count; ++r) {
    const uint32_t start = ranges[r].start, end = ranges[r].end;
    if (end < start) return 0;
    for (uint64_t at = start; at < end;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(sizeof chunk, end - at));
      for (uint32_t i = 0; i < n; ++i) chunk[i] = psx_mod_read_byte(uint32_t(at + i));
      psx_sha256_update(&ctx, chunk, n);
      at += n;
    }
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  char got[65];
  psx_sha256_hex(digest, got);
  return std::strlen(hex) == 64 && std::memcmp(got, hex, 64) == 0;
}

int psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
  const uint64_t seq = g_event_total++;
  ResidentEvent& e = g_events[seq % RESIDENT_EVENT_CAPACITY];
  e.seq = seq;
  e.frame = s_frame_count;
  e.cycle = psx_get_cycle_count();
  const char* text = op && *op ? op : "?";
  std::snprintf(e.op, sizeof e.op, "%s", text);
  e.file = file;
  e.lba = lba;
  e.bytes = bytes;
  e.served = served ? 1 : 0;
  return served;
}

int psx_resident_status_json(char* dst, uint32_t size) {
  std::string out = "[";
  bool first = true;
  for (const ResidentRecord& r : resident_records()) {
    if (!first) out += ',';
    first = false;
    out += "{\"title\":";
    json_string(out, r.title);
    out += ",\"format\":";
    json_string(out, r.format);
    out += ",\"state\":";
    json_string(out, r.state);
    out += ",\"error\":";
    json_string(out, r.error);
    out += ",\"path\":";
    json_string(out, r.path);
    const PSXResidentPack* p = r.pack.get();
    appendf(out, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":",
            p ? unsigned(p->files.size()) : 0u, p ? p->modified_files : 0u, p ? unsigned(p->derived.size()) : 0u,
            p ? unsigned(p->blobs.size()) : 0u, p ? (unsigned long long)p->data.size() : 0ull);
    out += c_locale_ms(r.ms);
    out += '}';
  }
  out += ']';
  return deliver(out, dst, size);
}

int psx_resident_events_json(char* dst, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max) {
  const uint64_t held = std::min<uint64_t>(g_event_total, RESIDENT_EVENT_CAPACITY);
  // Newest first until `max` are chosen, then listed oldest first.
  std::vector<const ResidentEvent*> chosen;
  for (uint64_t k = 0; k < held && chosen.size() < max; ++k) {
    const ResidentEvent& e = g_events[(g_event_total - 1 - k) % RESIDENT_EVENT_CAPACITY];
    if (e.frame >= frame_lo && e.frame <= frame_hi) chosen.push_back(&e);
  }
  std::string out;
  appendf(out, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)g_event_total,
          unsigned(RESIDENT_EVENT_CAPACITY));
  for (size_t i = chosen.size(); i-- > 0;) {
    const ResidentEvent& e = *chosen[i];
    appendf(out, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", (unsigned long long)e.seq,
            (unsigned long long)e.frame, (unsigned long long)e.cycle);
    json_string(out, e.op);
    appendf(out, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", int(e.file), e.lba, e.bytes, e.served,
            i ? "," : "");
  }
  out += "]}";
  return deliver(out, dst, size);
}

}  // extern "C"

void resident_reset_for_tests() {
  resident_records().clear();
  g_event_total = 0;
}
