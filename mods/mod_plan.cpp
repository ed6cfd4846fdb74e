// The canonical plan text and the write-overlap rules (mod_plan.h).
#include "mods/mod_plan.h"

#include <algorithm>
#include <cstdio>

#include "mods/mod_rules.h"

namespace KelvaneV4 {

namespace {

const char* target_name(ModPatchTarget t) {
  const char* name = mod_enum_name(k_mod_patch_target_names, t);
  return name ? name : "main_exe";
}

// Sixteen digits are the most a 64-bit value needs, so the 24-byte buffer always holds the text
// and its terminator. Zero gives "0", and there is no prefix or padding.
std::string hex_number(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// Control bytes and the escape byte itself as %XX; nothing else changes.
void put_text(std::string& out, const std::string& text) {
  // Escaping '%' as well keeps the text reversible: a line feed becomes "%0A", while a literal
  // "%0A" in the input becomes "%250A", so the two can't collide. The loop reads unsigned bytes
  // because a signed char would make bytes from 0x80 up negative and pass them through the `<
  // 0x20` test.
  static const char k_hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (c < 0x20 || c == '%') {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    } else {
      out += char(c);
    }
  }
}

const ModSelection* find_or_null(const std::map<std::string, ModSelection>& m, const std::string& id) {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

// Writes disabled features and their options too, so changing an option of a switched-off feature
// still changes the plan text. `sel` may be null; each feature and option then shows its default.
void package_lines(std::string& t, const ModPackage& p, const ModSelection* sel) {
  t += p.id + "@";
  put_text(t, p.version);
  t += '\n';
  for (const ModFeature& f : p.features) {
    bool enabled = f.default_enabled;
    const std::map<std::string, std::string>* values = nullptr;
    // A legacy feature has no entry of its own here: it takes the package's switch and the
    // package-level values.
    if (sel && f.legacy) {
      enabled = sel->enabled;
      values = &sel->values;
    } else if (sel) {
      if (auto it = sel->features.find(f.id); it != sel->features.end()) {
        // The stored switch counts only when it was set explicitly. With default_enabled true and
        // a stored false that is not explicit, the line says "=enabled", yet the stored option
        // values still apply.
        if (it->second.enabled_explicit) enabled = it->second.enabled;
        values = &it->second.values;
      }
    }
    t += "feature:" + f.id + (enabled ? "=enabled\n" : "=disabled\n");
    for (const ModOption& o : p.options) {
      if (o.feature != f.id) continue;
      const std::string* value = &o.default_value;
      if (values)
        if (auto v = values->find(o.id); v != values->end()) value = &v->second;
      t += "feature:" + f.id + ":" + o.id + "=";
      put_text(t, *value);
      t += '\n';
    }
  }
}

void write_line(std::string& t, const ModResolution::Write& w) {
  if (w.fields.empty()) {
    t += std::string(target_name(w.target)) + "@" + hex_number(uint64_t(w.offset)) + ":" + hex_bytes(w.expected) + ">" +
         hex_bytes(w.replace);
  } else {
    t += std::string("sparse_") + target_name(w.target) + "@" + hex_number(uint64_t(w.offset)) +
         ":guard=" + hex_bytes(w.expected) + ":owned=";
    // Every field ends with a comma, the last one included; field offsets are written relative to
    // the write's own offset, not as addresses.
    for (const ModResolution::Write::Field& f : w.fields) t += hex_number(uint64_t(f.offset)) + "=" + hex_bytes(f.bytes) + ",";
  }
  t += ":" + w.package + ":" + w.feature + "\n";
}

// The guard byte of `w` at address x, when x lies inside its guard.
bool guard_at(const ModResolution::Write& w, uint64_t x, uint8_t& out) {
  const uint64_t start = uint64_t(w.offset);
  // Testing `x < start` first keeps the unsigned subtraction from wrapping. A guard of 4 bytes at
  // 0x100 covers 0x100 to 0x103.
  if (x < start || x - start >= w.expected.size()) return false;
  out = w.expected[x - start];
  return true;
}

}  // namespace

std::string canonical_resolution(const std::vector<const ModPackage*>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& disc_sha256) {
  // The fingerprint depends on this exact text, so reordering the sections, or the entries within
  // a list, gives a different fingerprint for the same decisions.
  std::string t = "source_disc=";
  put_text(t, disc_sha256);
  t += '\n';
  for (const ModPackage* p : packages) package_lines(t, *p, find_or_null(selections, p->id));
  for (const ModResolution::Write& w : writes) write_line(t, w);
  for (const ModResolution::Overlay& o : overlays)
    t += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay@" : "disc_user_overlay@") +
         hex_number(uint64_t(o.offset)) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature +
         "\n";
  for (const ModResolution::DerivedDisc& d : derived_discs)
    t += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(uint64_t(d.output_size)) + ":" +
         d.output_sha256 + ":" + d.package + "\n";
  for (const ModResolution::Plugin& p : plugins) t += "plugin:" + p.id + ":" + p.package + ":" + p.feature + "\n";
  for (const ModResolution::Resource& r : resources) {
    t += "resource:" + r.package + ":" + r.feature + ":" + r.resource + "=";
    // With bytes in hand the line identifies the content by format, size and digest and leaves out
    // the path, so the same media stored in two places gives the same line.
    if (r.bytes) t += r.format + ":" + std::to_string(r.bytes->size()) + ":" + r.sha256;
    else put_text(t, r.path.native());
    t += '\n';
  }
  return t;
}

// The spans point into `w`'s own byte vectors, so a visitor must not keep them beyond the life of
// the write or across a change to it.
void for_each_owned_span(const ModResolution::Write& w, const std::function<void(const ModOwnedSpan&)>& visit) {
  if (w.fields.empty()) {
    visit({uint64_t(w.offset), w.replace.data(), w.replace.size()});
    return;
  }
  for (const ModResolution::Write::Field& f : w.fields)
    visit({uint64_t(w.offset) + uint64_t(f.offset), f.bytes.data(), f.bytes.size()});
}

bool writes_overlap(const ModResolution::Write& a, const ModResolution::Write& b) {
  if (a.target != b.target) return false;
  bool meet = false;
  for_each_owned_span(a, [&](const ModOwnedSpan& p) {
    for_each_owned_span(b, [&](const ModOwnedSpan& q) {
      // Ranges are half-open: [0x10, 0x14) and [0x14, 0x18) only touch and do not meet. The length
      // tests matter because an empty span strictly inside another would otherwise pass both
      // comparisons.
      meet = meet || (p.length && q.length && q.start < p.start + p.length && p.start < q.start + q.length);
    });
  });
  return meet;
}

// Targets are not compared here, so the answer means something only for two writes on the same
// target. `at` is left untouched when the result is false.
bool write_overlap_mismatch(const ModResolution::Write& a, const ModResolution::Write& b, uint64_t& at) {
  bool found = false;
  for_each_owned_span(a, [&](const ModOwnedSpan& p) {
    for_each_owned_span(b, [&](const ModOwnedSpan& q) {
      // The visitor has no way to stop the walk, so this flag turns the remaining visits into
      // no-ops and keeps the first address found.
      if (found) return;
      // Spans [0x100, 0x104) and [0x102, 0x106) give from 0x102 and to 0x104, and the first
      // comparison is p.bytes[2] with q.bytes[0]. Disjoint spans give from >= to, so the loop body
      // never runs.
      const uint64_t from = std::max(p.start, q.start), to = std::min(p.start + p.length, q.start + q.length);
      for (uint64_t x = from; x < to && !found; x++) {
        uint8_t ga = 0, gb = 0;
        const bool guarded = guard_at(a, x, ga) && guard_at(b, x, gb);
        if (!guarded || ga != gb || p.bytes[x - p.start] != q.bytes[x - q.start]) {
          at = x;
          found = true;
        }
      }
    });
  });
  return found;
}

// Names a single address as a half-open range: 0x1f gives ":0x1f-0x20" after the target name.
std::string overlap_resource(ModPatchTarget target, uint64_t address) {
  return std::string(target_name(target)) + ":0x" + hex_number(address) + "-0x" + hex_number(address + 1);
}

}  // namespace KelvaneV4
