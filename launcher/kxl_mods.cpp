// The mod catalogue over the host's provider (see kxl_mods.h) and the mod
// archive check.
//
// The archive check reads the central directory first: its end record lies
// in the last 64 KiB + 22 bytes of the file, and it names every entry, also
// those whose local headers carry no sizes (streamed archives, flag bit 3,
// which a walk over local headers cannot step over). When the directory
// cannot be found or read, the local headers are walked from the start.
#include "launcher/kxl_mods.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kxl {
namespace {

// Calls provider->op(user_data, args...) when the provider offers op, else
// answers `absent`.
#define KXL_MOD_CALL(absent, op, ...) \
  (provider && provider->op ? provider->op(provider->user_data, __VA_ARGS__) : (absent))

// N is deduced from the array, so the bound handed on is the field's real size and a plain pointer
// does not compile. Null is stored as empty text.
template <size_t N>
void set_text(char (&field)[N], const char* text) {
  // The text may be the field itself (a caller passing the current value).
  std::string copy(text ? text : "");
  vantro_text_copy(field, N, copy.c_str());
}

template <class T>
T zeroed() {
  // Only for plain C records, since memset would wreck a type with constructors. Fields the
  // provider does not fill in then read as zero or empty text.
  T record;
  std::memset(&record, 0, sizeof record);
  return record;
}

}  // namespace

// ---- lookups and feature edits ---------------------------------------------------

ModFeature* ModCatalog::find(const char* package_id, const char* feature_id) {
  // The result points into `features`, which refresh() clears and refills, so it must not be kept
  // across a refresh. Both ids have to match exactly.
  if (!package_id || !feature_id) return nullptr;
  for (ModFeature& f : features)
    if (std::strcmp(f.info.package_id, package_id) == 0 && std::strcmp(f.info.id, feature_id) == 0) return &f;
  return nullptr;
}

// When the hook answers false the change did not take effect live, and the feature is noted as
// "package/feature" in restart_keys. A null `option_id` means the feature's own on/off switch
// rather than one of its options.
void ModCatalog::apply_live(const ModFeature& feature, const char* option_id, const char* value) {
  if (!live_apply(feature.info.package_id, feature.info.id, option_id, value))
    restart_keys.insert(std::string(feature.info.package_id) + "/" + feature.info.id);
}

bool ModCatalog::set_enabled(ModFeature& feature, bool on) {
  // With a live hook the provider is not asked: the record changes, and the result is true even if
  // the hook declines, which only adds a restart key. Without one the provider must accept first,
  // and a refusal leaves the record and `dirty` as they were.
  if (live_apply) {
    feature.info.enabled = on;
    dirty = true;
    apply_live(feature, nullptr, on ? "true" : "false");
    return true;
  }
  if (!KXL_MOD_CALL(0, feature_enable, feature.info.package_id, feature.info.id, on ? 1 : 0)) return false;
  feature.info.enabled = on;
  dirty = true;
  return true;
}

bool ModCatalog::set_option(ModFeature& feature, const ModOption& option, const char* value) {
  const std::string option_id = option.info.id;  // `option` may be one of the entries updated below
  // Copied up front because `value` may point into the very field that the loop below rewrites,
  // and the text is needed again for the live hook.
  const std::string text = value ? value : "";
  if (!live_apply &&
      !KXL_MOD_CALL(0, feature_set_option, feature.info.package_id, feature.info.id, option_id.c_str(), text.c_str()))
    return false;
  // Matched by id, so `option` may be a copy held elsewhere and the catalogue's own entry is still
  // updated.
  for (ModOption& o : feature.options)
    if (option_id == o.info.id) set_text(o.info.value, text.c_str());
  dirty = true;
  if (live_apply) apply_live(feature, option_id.c_str(), text.c_str());
  return true;
}

// Counts only features that were on and did go off. One that the provider refuses stays on, and
// the loop carries on with the rest.
int ModCatalog::disable_all() {
  int turned_off = 0;
  for (ModFeature& f : features)
    if (f.info.enabled && set_enabled(f, false)) ++turned_off;
  return turned_off;
}

// ---- package edits ------------------------------------------------------------

bool ModCatalog::select_version(const VantroCModPackage& package, const char* version) {
  if (!KXL_MOD_CALL(0, select, package.id, version ? version : "")) return false;
  // Only the provider's selection has changed; the records in `packages` and `views` keep their
  // old contents until the next refresh().
  dirty = true;
  return true;
}

bool ModCatalog::set_package_enabled(ModPackageView& view, bool on) {
  if (!KXL_MOD_CALL(0, enable, view.info.id, on ? 1 : 0)) return false;
  view.info.feature_enabled = on;
  dirty = true;
  return true;
}

// Writes straight into the `option` it is given, so that must be the view's own entry and not a
// copy. Package edits go through the provider even when a live hook is set.
bool ModCatalog::set_package_option(ModPackageView& view, ModOption& option, const char* value) {
  const std::string text = value ? value : "";
  if (!KXL_MOD_CALL(0, set_option, view.info.id, option.info.id, text.c_str())) return false;
  set_text(option.info.value, text.c_str());
  dirty = true;
  return true;
}

bool ModCatalog::set_resource(ModFeature& feature, const VantroCModResource& resource, const char* path) {
  // Both texts are copied first, as `resource` and `path` may belong to the entry updated below.
  // Unlike options, resource paths go to the provider with or without a live hook.
  const std::string resource_id = resource.id;
  const std::string text = path ? path : "";
  if (!KXL_MOD_CALL(0, feature_resource_set_path, feature.info.package_id, feature.info.id, resource_id.c_str(),
                    text.c_str()))
    return false;
  for (VantroCModResource& r : feature.resources)
    if (resource_id == r.id) set_text(r.path, text.c_str());
  dirty = true;
  return true;
}

// ---- commit, install, remove -------------------------------------------------------

std::string ModCatalog::last_error() const {
  // An empty result means that there is no provider, no error call or no message; install() and
  // remove() then put in a text of their own. The copy frees callers from how long the provider
  // keeps its text.
  if (!provider || !provider->error) return std::string();
  const char* e = provider->error(provider->user_data);
  return e ? std::string(e) : std::string();
}

bool ModCatalog::commit(const char* disc_path, std::string* error, Progress progress, void* ctx) {
  // A provider without any commit call has nothing to carry out, so this counts as success;
  // `dirty` and `revision` stay untouched.
  if (!provider || (!provider->commit && !provider->commit_progress)) return true;
  const char* disc = disc_path ? disc_path : "";
  // Nothing changed since the last commit and the provider's plan is the one
  // committed then: the provider can put it back in place without resolving.
  if (provider->commit_live && provider->live_commit_supported && !dirty && provider->generation &&
      int64_t(provider->generation(provider->user_data)) == revision &&
      provider->commit_live(provider->user_data, disc) > 0)
    return true;
  // The reporting call is used when the caller wants progress or when it is the only one offered.
  // As at least one of the two exists by now, the plain call below is not null when chosen.
  const bool watched = provider->commit_progress && (progress || !provider->commit);
  const bool ok = watched ? provider->commit_progress(provider->user_data, disc, progress, ctx) != 0
                          : provider->commit(provider->user_data, disc) != 0;
  // `dirty` and `revision` keep their values on failure, so pending edits still rule out the
  // shortcut above on the next try.
  if (!ok) {
    if (error) *error = last_error();
    return false;
  }
  dirty = false;
  // Read after the commit, so that a generation the commit itself moved on is the one remembered.
  // Without a generation call `revision` stays as it was, and the shortcut, which needs that call,
  // is not taken.
  if (provider->generation) revision = int64_t(provider->generation(provider->user_data));
  return true;
}

bool ModCatalog::install(const char* archive_path, std::string* error) {
  if (!provider || !provider->install) {
    if (error) *error = "This build cannot install mods";
    return false;
  }
  const std::string path = archive_path ? archive_path : "";
  // The archive is checked before the provider sees it, and the check fills in *error itself. The
  // provider may still refuse a file that passes.
  if (!zip_has_manifest(path, error)) return false;
  if (provider->install(provider->user_data, path.c_str())) {
    // The lists are not reloaded here; the new package shows up after a refresh().
    dirty = true;
    return true;
  }
  std::string why = last_error();
  if (error) *error = why.empty() ? "The mod was rejected" : why;
  return false;
}

bool ModCatalog::remove(const VantroCModPackage& package, std::string* error) {
  // A missing provider, a missing remove call and a package not marked removable all give the same
  // message.
  if (!provider || !provider->remove || !package.removable) {
    if (error) *error = "Bundled mods cannot be removed";
    return false;
  }
  if (provider->remove(provider->user_data, package.id, package.version)) {
    dirty = true;
    return true;
  }
  std::string why = last_error();
  if (error) *error = why.empty() ? "Could not remove the mod" : why;
  return false;
}

std::string ModCatalog::archive_patterns() const {
  std::string ext = provider && provider->archive_patterns && *provider->archive_patterns
                        ? std::string(provider->archive_patterns)
                        : std::string(".psxmod");
  // Drops the leading dot and adds "zip" unless that is already the whole text: ".psxmod" becomes
  // "psxmod;zip", ".zip" becomes "zip".
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext == "zip" ? ext : ext + ";zip";
}

// ---- refresh ------------------------------------------------------------------------

void ModCatalog::refresh(bool show_developer) {
  // Every pointer or reference into these lists ends here, along with the indices kept in
  // `groups`. `dirty`, `revision` and `restart_keys` are left alone, so a refresh does not lose
  // track of uncommitted edits.
  features.clear();
  groups.clear();
  packages.clear();
  if (!provider) return;
  void* ud = provider->user_data;

  if (provider->package_count && provider->package_get) {
    const int n = provider->package_count(ud);
    for (int i = 0; i < n; ++i) {
      auto rec = zeroed<VantroCModPackage>();
      // A record the provider declines is skipped, so a position in `packages` need not equal the
      // provider's own index.
      if (provider->package_get(ud, i, &rec)) packages.push_back(rec);
    }
  }

  views.clear();
  diagnostics.clear();
  for (const VantroCModPackage& pkg : packages) {
    ModPackageView view;
    view.info = pkg;
    if (provider->version_count && provider->version_get) {
      const int n = provider->version_count(ud, pkg.id);
      for (int i = 0; i < n; ++i) {
        auto v = zeroed<VantroCModVersion>();
        if (provider->version_get(ud, pkg.id, i, &v)) view.versions.push_back(v);
      }
    }
    // Testing the call in the loop condition means that a provider without it yields no options.
    // The bound comes from the package record, so that has to be read first.
    for (int i = 0; provider->option_get && i < pkg.option_count; ++i) {
      ModOption opt;
      opt.info = zeroed<VantroCModOption>();
      if (!provider->option_get(ud, pkg.id, i, &opt.info)) continue;
      for (int c = 0; provider->choice_get && c < opt.info.choice_count; ++c) {
        auto choice = zeroed<VantroCModChoice>();
        // Choices are looked up by the option's id, which is known only once option_get has filled
        // the record.
        if (provider->choice_get(ud, pkg.id, opt.info.id, c, &choice)) opt.choices.push_back(choice);
      }
      view.options.push_back(std::move(opt));
    }
    views.push_back(std::move(view));
  }

  if (provider->global_diagnostic_count && provider->global_diagnostic_get) {
    const int n = provider->global_diagnostic_count(ud);
    for (int i = 0; i < n; ++i) {
      auto d = zeroed<VantroCModDiagnostic>();
      if (provider->global_diagnostic_get(ud, i, &d)) diagnostics.push_back(d);
    }
  }

  // Packages whose every feature is a developer one are left out of the
  // package list as their features are left out of the feature list.
  std::set<std::string> developer_only, listed;
  if (provider->feature_count && provider->feature_get) {
    const int n = provider->feature_count(ud);
    for (int i = 0; i < n; ++i) {
      ModFeature f;
      f.info = zeroed<VantroCModFeature>();
      if (!provider->feature_get(ud, i, &f.info)) continue;
      // Dropped before either set is touched, so a package with nothing but hidden features lands
      // in neither and keeps its place in `views`.
      if (f.info.hidden && provider->hide_hidden_features) continue;
      // Channel 2 marks a developer feature. Its package is only a candidate for hiding at this
      // point, as a later feature may still be listed.
      if (f.info.channel == 2 && !show_developer) {
        developer_only.insert(f.info.package_id);
        continue;
      }
      listed.insert(f.info.package_id);
      // Both are read from f's record, so `f` may be moved into the list only after the last call
      // that uses them.
      const char* pkg = f.info.package_id;
      const char* id = f.info.id;
      for (int o = 0; provider->feature_option_get && o < f.info.option_count; ++o) {
        ModOption opt;
        opt.info = zeroed<VantroCModOption>();
        if (!provider->feature_option_get(ud, pkg, id, o, &opt.info)) continue;
        for (int c = 0; provider->feature_choice_get && c < opt.info.choice_count; ++c) {
          auto choice = zeroed<VantroCModChoice>();
          if (provider->feature_choice_get(ud, pkg, id, opt.info.id, c, &choice)) opt.choices.push_back(choice);
        }
        f.options.push_back(std::move(opt));
      }
      if (provider->diagnostic_count && provider->diagnostic_get) {
        const int nd = provider->diagnostic_count(ud, pkg, id);
        for (int d = 0; d < nd; ++d) {
          auto rec = zeroed<VantroCModDiagnostic>();
          if (provider->diagnostic_get(ud, pkg, id, d, &rec)) f.diagnostics.push_back(rec);
        }
      }
      if (provider->feature_resource_count && provider->feature_resource_get) {
        const int nr = provider->feature_resource_count(ud, pkg, id);
        for (int r = 0; r < nr; ++r) {
          auto rec = zeroed<VantroCModResource>();
          if (provider->feature_resource_get(ud, pkg, id, r, &rec)) f.resources.push_back(rec);
        }
      }
      features.push_back(std::move(f));
    }
  }

  // A package with one developer and one ordinary feature is in both sets; erasing it here keeps
  // it in the list.
  for (const std::string& id : listed) developer_only.erase(id);
  views.erase(std::remove_if(views.begin(), views.end(),
                             [&](const ModPackageView& v) {
                               // An enabled package stays visible even if all its features are
                               // developer ones, so that it can still be turned off. Only `views`
                               // is filtered; `packages` keeps the full set.
                               return developer_only.count(v.info.id) && !v.info.feature_enabled;
                             }),
              views.end());

  for (size_t i = 0; i < features.size(); ++i) {
    const char* g = features[i].info.group;
    // Features without a group share "General" with those that name it. Groups stand in order of
    // first appearance: "A", "", "A" gives A with indices 0 and 2, then General with 1.
    const std::string name = *g ? std::string(g) : std::string("General");
    ModGroup* group = nullptr;
    for (ModGroup& existing : groups)
      if (existing.name == name) group = &existing;
    if (!group) {
      groups.push_back(ModGroup{name, {}});
      // Taken after the push_back, which may move the existing groups. The pointer is looked up
      // anew for each feature for the same reason.
      group = &groups.back();
    }
    group->feature_indices.push_back(int(i));
  }
}

// ---- the archive check ------------------------------------------------------------------

namespace {

// The signatures are the bytes "PK" and two more, read as little-endian numbers: 50 4B 03 04 gives
// 0x04034B50.
constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
constexpr uint32_t kEndRecord = 0x06054B50;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kMaxCommentBytes = 65535;

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters. The casts
// come before the shifts because a top byte of 0x80 or more, shifted by 24 as an int, would reach
// the sign bit.
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Matches at any folder depth, by exact bytes: "mod/manifest.toml" does, "xmanifest.toml" lacks
// the slash and does not. A bare "/manifest.toml" has no folder name and fails the size test.
bool is_manifest(std::string_view name) {
  constexpr std::string_view kName = "manifest.toml", kInFolder = "/manifest.toml";
  return name == kName || (name.size() > kInFolder.size() && name.substr(name.size() - kInFolder.size()) == kInFolder);
}

// 1 found, 0 not in the directory, -1 no directory that reads.
int central_directory_has_manifest(const ZipSource& src) {
  // Also keeps the unsigned subtraction of the record size below from wrapping.
  if (src.size < kEndRecordBytes) return -1;
  const uint64_t tail_len = std::min<uint64_t>(src.size, kMaxCommentBytes + kEndRecordBytes);
  const uint64_t tail_at = src.size - tail_len;
  std::vector<uint8_t> tail(tail_len);
  if (!src.read(src.ctx, tail_at, tail.data(), tail.size())) return -1;
  // The last end record whose comment fits in the file.
  const uint8_t* end = nullptr;
  // The decrement sits in the test so that offset 0 is tried too without the unsigned counter
  // running below it. With a 22-byte tail the body runs once, at p = 0.
  for (uint64_t p = tail_len - kEndRecordBytes + 1; p-- > 0;) {
    const uint8_t* e = tail.data() + p;
    if (u32(e) == kEndRecord && p + kEndRecordBytes + u16(e + 20) <= tail_len) {
      end = e;
      break;
    }
  }
  if (!end) return -1;
  const uint64_t end_at = tail_at + uint64_t(end - tail.data());
  const uint32_t entries = u16(end + 10);
  // Held in 64 bits so that the sum of two 32-bit fields cannot wrap in the check below.
  const uint64_t dir_size = u32(end + 12), dir_at = u32(end + 16);
  if (dir_at + dir_size > end_at) return -1;  // also every ZIP64 archive, whose fields read 0xFFFFFFFF
  const uint64_t dir_end = dir_at + dir_size;
  uint64_t pos = dir_at;
  std::string name;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t h[46];
    // Every entry must lie inside the directory and carry its signature. Anything else gives -1
    // rather than 0, because the entries not reached might have named the manifest.
    if (pos + sizeof h > dir_end || !src.read(src.ctx, pos, h, sizeof h) || u32(h) != kCentralHeader) return -1;
    const uint16_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    if (pos + sizeof h + name_len > dir_end) return -1;
    name.resize(name_len);
    if (name_len && !src.read(src.ctx, pos + sizeof h, name.data(), name_len)) return -1;
    if (is_manifest(name)) return 1;
    // The extra field and comment are skipped unread; if their lengths lead past the directory,
    // the next entry's bounds check catches it.
    pos += sizeof h + name_len + extra_len + comment_len;
  }
  return 0;
}

bool local_headers_have_manifest(const ZipSource& src) {
  uint64_t pos = 0;
  std::string name;
  for (;;) {
    uint8_t h[30];
    // The walk has no bound of its own and relies on read() failing past the end. In an ordinary
    // archive it stops at the first central header, whose signature differs.
    if (!src.read(src.ctx, pos, h, sizeof h) || u32(h) != kLocalHeader) return false;
    const uint16_t flags = u16(h + 6), name_len = u16(h + 26), extra_len = u16(h + 28);
    const uint32_t compressed = u32(h + 18);
    name.resize(name_len);
    if (name_len && !src.read(src.ctx, pos + sizeof h, name.data(), name_len)) return false;
    if (is_manifest(name)) return true;
    // Tested after the name, which is valid even when the sizes are not, so a streamed manifest is
    // still found if the walk gets to it.
    if (flags & 0x0008) return false;  // sizes follow the data: the next header cannot be found
    // Steps over header, name, extra field and data: 30 + 13 + 0 + 120 puts the next header 163
    // bytes on. Each step is at least 30 bytes, so the loop cannot stand still.
    pos += sizeof h + name_len + uint64_t(extra_len) + compressed;
  }
}

// Carries the open file through the `void*` context of ZipSource. It does not own the file;
// zip_has_manifest() closes it.
struct FileSource {
  std::FILE* f;
};

// "300.1 MiB", "10.0 GiB": a size as the player reads it, rounded up so that
// a size just over a limit never reads as the limit.
std::string size_text(uint64_t bytes) {
  char text[32];
  const bool gib = bytes >= (1ull << 30);
  const uint64_t unit = gib ? 1ull << 30 : 1ull << 20;
  // Counts tenths of a unit, rounded up: 256 MiB plus one byte gives 2561 tenths and reads "256.1
  // MiB".
  const uint64_t tenths = (bytes * 10 + unit - 1) / unit;
  std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10), gib ? "GiB" : "MiB");
  return text;
}

// Seeks on every call, so the checks may read in any order. A short read counts as failure, which
// is how reading past the end is noticed.
bool file_read(void* ctx, uint64_t offset, void* out, size_t n) {
  std::FILE* f = static_cast<FileSource*>(ctx)->f;
  return fseeko(f, off_t(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

}  // namespace

int zip_find_manifest(const ZipSource& src) {
  uint8_t sig[4];
  if (src.size < sizeof sig || !src.read(src.ctx, 0, sig, sizeof sig) || u32(sig) != kLocalHeader) return -1;
  int in_directory = central_directory_has_manifest(src);
  // Both 0 and -1 go on to the local headers, so a manifest found there counts even if a readable
  // directory does not list it.
  if (in_directory == 1) return 1;
  return local_headers_have_manifest(src) ? 1 : 0;
}

bool zip_has_manifest(const std::string& path, std::string* error) {
  // Only a regular file: a FIFO or device named as an archive would block
  // the open or never end.
  std::error_code ec;
  std::FILE* f = std::filesystem::is_regular_file(path, ec) ? std::fopen(path.c_str(), "rb") : nullptr;
  if (!f) {
    if (error) *error = "Cannot open " + path;
    return false;
  }
  // A failed seek or tell gives -1, which passes the size limit and ends below as "Not a mod
  // archive".
  const off_t size = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : -1;
  if (size > off_t(VANTRO_MOD_ARCHIVE_MAX_BYTES)) {
    std::fclose(f);
    if (error) *error = "The archive is " + size_text(uint64_t(size)) + "; a mod archive may be at most 256 MiB";
    return false;
  }
  FileSource fs{f};
  const int found = size < 0 ? -1 : zip_find_manifest(ZipSource{uint64_t(size), file_read, &fs});
  // The source is used only during the call above, so the file can be closed before the result is
  // looked at.
  std::fclose(f);
  if (found == 1) return true;
  if (error)
    *error = found < 0 ? "Not a mod archive (expected a .zip / .psxmod file)" : "The archive has no manifest.toml";
  return false;
}

#undef KXL_MOD_CALL

}  // namespace kxl
