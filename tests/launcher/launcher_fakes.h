// Hosts for the launcher model's tests: game information whose callbacks
// count their calls and answer as the test says, a mod provider whose
// operations can be taken away one by one, and a netplay table for the
// launch hand-off. The callbacks without a context find the newest host
// through a global.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "launcher/kxl_mods.h"
#include "launcher/kxl_paths.h"
#include "launcher/api/vantro_c_api.h"
#include "launcher/api/vantro_mod_api.h"
#include "launcher/api/vantro_netplay_api.h"

// ---- the host's game information ------------------------------------------------

struct FakeHost {
  // Zeroed by the constructor and then filled with callbacks, so a callback this host does not set
  // stays null. The model under test is handed this record, and the counters below show what it
  // called.
  VantroCGameInfo info;
  VantroCSettings settings;
  // Backing storage for `info.discs`, whose paths point in turn into `roster_paths`. Both must
  // stay unchanged while `info` is in use, so change them only through set_roster.
  std::vector<VantroCDisc> roster;
  std::vector<std::string> roster_paths;

  // Disc check: images whose path contains "bad" are unusable (level 3).
  int disc_checks = 0;
  std::vector<std::string> checked_discs;
  // BIOS checks: plain and with the primary disc.
  int bios_checks = 0, bios_disc_checks = 0;
  std::string bios_checked_with_disc;
  // Persist callbacks.
  int write_disc_calls = 0, write_disc_set_calls = 0;
  // Returned by both write callbacks. Their counters and the written values are updated even when
  // this is 0, so a test can check what a refused write was given.
  int write_answer = 1;
  std::vector<std::string> written_discs;
  std::string written_bios;
  // Preset apply.
  int apply_calls = 0;

  // Returns a reference so the constructor and destructor can assign through it. The static inside
  // an inline member function is one object for the whole program, whichever source files include
  // this header.
  static FakeHost*& current() {
    static FakeHost* host = nullptr;
    return host;
  }

  // The initialiser list saves the outer host before the body replaces it. Reversing that order
  // would make the host remember itself and never restore the earlier one.
  FakeHost() : previous_(current()) {
    std::memset(&info, 0, sizeof info);
    std::memset(&settings, 0, sizeof settings);
    settings.version = VANTRO_SETTINGS_VERSION;
    current() = this;
    // This callback receives no context and a lambda with a capture cannot become a C function
    // pointer, so it looks the host up when called. A FakeHost must therefore be alive at that
    // moment.
    info.disc_verify = [](const char* path, VantroCDiscVerify* out) {
      FakeHost* h = current();
      ++h->disc_checks;
      h->checked_discs.push_back(path);
      // The match covers the whole path and is case-sensitive: "bad/one.bin" gets level 3,
      // "Bad.bin" gets 1. The callback returns 1 in both cases, so the verdict is only in `level`.
      out->level = std::strstr(path, "bad") ? 3 : 1;
      VANTRO_TEXT_SET(out->serial, "SLUS-09999");
      return 1;
    };
    info.bios_verify = [](const char* path, VantroCBiosVerify* out) {
      ++current()->bios_checks;
      out->ready = std::strstr(path, "bad") == nullptr;
      return 1;
    };
    info.write_disc = [](void* ctx, const char* disc, const char* bios) {
      FakeHost* h = static_cast<FakeHost*>(ctx);
      ++h->write_disc_calls;
      // Replaces the list, so only the latest write is kept. Both texts become std::string copies
      // that outlive the call, which means neither pointer may be null.
      h->written_discs = {disc};
      h->written_bios = bios;
      return h->write_answer;
    };
    info.write_disc_set = [](void* ctx, const char* const* discs, int count, const char* bios) {
      FakeHost* h = static_cast<FakeHost*>(ctx);
      ++h->write_disc_set_calls;
      // Copies `count` C strings into owned ones; no entry may be null. A count of 0 leaves the
      // list empty.
      h->written_discs.assign(discs, discs + count);
      h->written_bios = bios;
      return h->write_answer;
    };
    info.disc_writer_ctx = this;
  }
  // Restores the host that was current before this one, which is right only when hosts die in
  // reverse order of creation, as nested locals do. With A then B, ending B brings back A, and
  // ending A brings back null.
  ~FakeHost() { current() = previous_; }
  // `info` holds this object's address and pointers into its vectors, so a copy would keep
  // referring to the original.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Adds the check that also takes a disc. The plain `bios_verify` stays set, so the two counters
  // tell which one the caller chose.
  void use_bios_check_for_disc() {
    info.bios_verify_ctx = this;
    info.bios_verify_for_disc = [](void* ctx, const char* bios, const char* disc, VantroCBiosVerify* out) {
      FakeHost* h = static_cast<FakeHost*>(ctx);
      ++h->bios_disc_checks;
      h->bios_checked_with_disc = disc;
      out->ready = std::strstr(bios, "bad") == nullptr;
      return 1;
    };
  }

  // A roster of `paths.size()` discs; a null entry is a disc without a path.
  void set_roster(const std::vector<const char*>& paths) {
    roster_paths.clear();
    // All strings are stored before any c_str() is taken below. A growing vector moves its
    // strings, and the text of a short string moves with it, so pointers taken inside this loop
    // could dangle. The "" for a null entry keeps both lists on the same indexes.
    for (const char* p : paths) roster_paths.push_back(p ? p : "");
    roster.assign(paths.size(), VantroCDisc{});
    for (size_t i = 0; i < paths.size(); ++i) {
      // Numbers start at 1 and count entries without a path too: {"a", null, "c"} gives discs 1, 2
      // and 3, with disc 2's path null.
      roster[i].number = int32_t(i + 1);
      roster[i].path = paths[i] ? roster_paths[i].c_str() : nullptr;
    }
    info.discs = roster.data();
    info.disc_count = int32_t(roster.size());
  }

 private:
  FakeHost* previous_;
};

// This system's host preset apply: fourteen video fields, with values that
// depend only on the preset.
inline void fake_quality_apply(int preset, VantroCSettings* s) {
  // Counted before the checks below, so a call with null settings or a preset outside 1 to 4 still
  // shows up. Without a live host the fields are filled but nothing is counted.
  if (FakeHost* h = FakeHost::current()) ++h->apply_calls;
  if (!s || preset < 1 || preset > 4) return;
  s->internal_resolution = 240 * preset;
  s->supersampling = preset;
  s->smooth_scaling = preset > 1;
  s->texture_filter = preset - 1;
  s->frame_interp = preset > 2;
  s->frame_interp_fps = 60;
  s->geometry_correction = preset > 1;
  s->perspective_textures = preset > 2;
  // Presets 1, 2, 3 and 4 give 2, 3, 4 and 1, so each preset has its own value although they do
  // not rise in order.
  s->fmv_filter = 1 + preset % 4;
  s->dynres = preset < 3;
  s->dynres_min = 240;
  s->render_thread = 1;
  s->present_thread = preset > 3;
  s->frame_generation = 0;
}

// ---- the mod provider --------------------------------------------------------------

// Packages, features and their options as plain lists; every operation of
// `table` answers from them and counts its calls. Tests null a slot of
// `table` to take the operation away.
struct FakeMods {
  struct Feature {
    VantroCModFeature rec;
    std::vector<VantroCModOption> options;
    std::vector<std::vector<VantroCModChoice>> choices;
    std::vector<VantroCModDiagnostic> diagnostics;
    std::vector<VantroCModResource> resources;
    bool refuse = false;  // feature_enable answers 0
  };
  struct Package {
    VantroCModPackage rec;
    std::vector<VantroCModVersion> versions;
    std::vector<VantroCModOption> options;
    // Makes package_get answer 0 for this package while package_count still includes it, so a
    // caller meets a gap in the middle of the list.
    bool get_fails = false;
  };
  std::vector<Package> packages;
  std::vector<Feature> features;
  std::vector<VantroCModDiagnostic> global;
  VantroCModProvider table;
  std::string error;
  int commit_answer = 1, install_answer = 1, remove_answer = 1, netplay_answer = 1, live_answer = 1;
  uint64_t gen = 7;
  int commits = 0, live_commits = 0, installs = 0, removes = 0, enables = 0, selects = 0, netplay_commits = 0;
  std::string last_disc, last_value;

  static FakeMods* of(void* ud) { return static_cast<FakeMods*>(ud); }
  // A getter's answer: entry i of the list, or 0 past its end.
  template <class R>
  static int entry(const std::vector<R>& list, int i, R* out) {
    // With three entries, index 2 is copied out and answers 1; index 3 or -1 answers 0 and leaves
    // `*out` as the caller had it.
    if (i < 0 || size_t(i) >= list.size()) return 0;
    *out = list[size_t(i)];
    return 1;
  }

  FakeMods();
  // The reference points into `features`, and the next add_feature may reallocate that vector.
  // Finish filling one feature before adding another; add_package has the same rule for
  // `packages`.
  Feature& add_feature(const char* package, const char* id, const char* group, int channel = 0, bool hidden = false) {
    Feature f;
    // Clears only the plain C record. The vectors beside it in Feature are already constructed and
    // must not be overwritten with zero bytes.
    std::memset(&f.rec, 0, sizeof f.rec);
    VANTRO_TEXT_SET(f.rec.package_id, package);
    VANTRO_TEXT_SET(f.rec.id, id);
    VANTRO_TEXT_SET(f.rec.group, group);
    f.rec.channel = channel;
    f.rec.hidden = hidden;
    features.push_back(f);
    return features.back();
  }
  Package& add_package(const char* id, const char* version, bool removable = false) {
    Package p;
    std::memset(&p.rec, 0, sizeof p.rec);
    VANTRO_TEXT_SET(p.rec.id, id);
    VANTRO_TEXT_SET(p.rec.version, version);
    p.rec.removable = removable;
    packages.push_back(p);
    return packages.back();
  }
  // `choices` is only a number to report. No list has to back it, because the choice getters make
  // up a value for whatever index they are asked for.
  static VantroCModOption option(const char* id, const char* value, int choices = 0) {
    VantroCModOption o;
    std::memset(&o, 0, sizeof o);
    VANTRO_TEXT_SET(o.id, id);
    VANTRO_TEXT_SET(o.value, value);
    o.choice_count = choices;
    return o;
  }
  // Both ids must match, and the first match wins among duplicates. The table's callbacks turn a
  // null result into an answer of 0.
  Feature* feature(const char* package, const char* id) {
    for (Feature& f : features)
      if (!std::strcmp(f.rec.package_id, package) && !std::strcmp(f.rec.id, id)) return &f;
    return nullptr;
  }
  Package* package(const char* id) {
    for (Package& p : packages)
      if (!std::strcmp(p.rec.id, id)) return &p;
    return nullptr;
  }
};

inline FakeMods::FakeMods() {
  std::memset(&table, 0, sizeof table);
  // Every stateful callback gets back to the lists through this pointer, so the object has to stay
  // where it was constructed while the table is in use.
  table.user_data = this;
  table.package_count = [](void* ud) { return int(of(ud)->packages.size()); };
  table.package_get = [](void* ud, int i, VantroCModPackage* out) {
    auto& ps = of(ud)->packages;
    if (i < 0 || size_t(i) >= ps.size() || ps[size_t(i)].get_fails) return 0;
    *out = ps[size_t(i)].rec;
    return 1;
  };
  table.option_get = [](void* ud, const char* pkg, int i, VantroCModOption* out) {
    Package* p = of(ud)->package(pkg);
    return p ? entry(p->options, i, out) : 0;
  };
  table.choice_get = [](void*, const char*, const char* opt, int i, VantroCModChoice* out) {
    // Option "size" at index 2 gives "size-2". Neither the package nor the index is checked, so a
    // caller has to stop at the option's choice_count.
    std::string v = std::string(opt) + "-" + std::to_string(i);
    VANTRO_TEXT_SET(out->value, v.c_str());
    return 1;
  };
  table.version_count = [](void* ud, const char* pkg) {
    Package* p = of(ud)->package(pkg);
    return p ? int(p->versions.size()) : 0;
  };
  table.version_get = [](void* ud, const char* pkg, int i, VantroCModVersion* out) {
    Package* p = of(ud)->package(pkg);
    return p ? entry(p->versions, i, out) : 0;
  };
  table.install = [](void* ud, const char*) {
    ++of(ud)->installs;
    return of(ud)->install_answer;
  };
  table.remove = [](void* ud, const char*, const char*) {
    ++of(ud)->removes;
    return of(ud)->remove_answer;
  };
  table.enable = [](void* ud, const char* pkg, int on) {
    // Shared with feature_enable, and counted before the lookup, so attempts on unknown ids are
    // included.
    ++of(ud)->enables;
    Package* p = of(ud)->package(pkg);
    if (!p) return 0;
    p->rec.feature_enabled = on;
    return 1;
  };
  table.select = [](void* ud, const char* pkg, const char*) {
    ++of(ud)->selects;
    return of(ud)->package(pkg) ? 1 : 0;
  };
  table.set_option = [](void* ud, const char* pkg, const char*, const char* value) {
    // Only records the text; the option keeps its value, and a later option_get returns the old
    // one. `last_value` is also written by feature_set_option and feature_resource_set_path, so it
    // holds the latest of the three.
    of(ud)->last_value = value;
    return of(ud)->package(pkg) ? 1 : 0;
  };
  table.commit = [](void* ud, const char* disc) {
    FakeMods* m = of(ud);
    ++m->commits;
    m->last_disc = disc;
    // Success clears the message. Failure keeps the text the test placed in `error` beforehand,
    // which the `error` callback then returns.
    m->error = m->commit_answer ? "" : m->error;
    return m->commit_answer;
  };
  table.error = [](void* ud) { return of(ud)->error.c_str(); };
  table.feature_count = [](void* ud) { return int(of(ud)->features.size()); };
  table.feature_get = [](void* ud, int i, VantroCModFeature* out) {
    auto& fs = of(ud)->features;
    if (i < 0 || size_t(i) >= fs.size()) return 0;
    *out = fs[size_t(i)].rec;
    // Overrides the record's own count with the real list size, so a test only has to push options
    // for them to be reported.
    out->option_count = int32_t(fs[size_t(i)].options.size());
    return 1;
  };
  table.feature_option_get = [](void* ud, const char* pkg, const char* id, int i, VantroCModOption* out) {
    Feature* f = of(ud)->feature(pkg, id);
    return f ? entry(f->options, i, out) : 0;
  };
  table.feature_choice_get = [](void*, const char*, const char*, const char* opt, int i, VantroCModChoice* out) {
    std::string v = std::string(opt) + "-" + std::to_string(i);
    VANTRO_TEXT_SET(out->value, v.c_str());
    return 1;
  };
  table.feature_enable = [](void* ud, const char* pkg, const char* id, int on) {
    ++of(ud)->enables;
    Feature* f = of(ud)->feature(pkg, id);
    // A refusal looks to the caller like an unknown feature: the answer is 0 and `enabled` keeps
    // its old state.
    if (!f || f->refuse) return 0;
    f->rec.enabled = on;
    return 1;
  };
  table.feature_set_option = [](void* ud, const char* pkg, const char* id, const char*, const char* value) {
    of(ud)->last_value = value;
    return of(ud)->feature(pkg, id) ? 1 : 0;
  };
  table.diagnostic_count = [](void* ud, const char* pkg, const char* id) {
    Feature* f = of(ud)->feature(pkg, id);
    return f ? int(f->diagnostics.size()) : 0;
  };
  table.diagnostic_get = [](void* ud, const char* pkg, const char* id, int i, VantroCModDiagnostic* out) {
    Feature* f = of(ud)->feature(pkg, id);
    return f ? entry(f->diagnostics, i, out) : 0;
  };
  // Has its own counter but shares `last_disc` with commit. Unlike commit, it leaves `error` alone
  // whatever it answers.
  table.commit_netplay = [](void* ud, const char* disc) {
    ++of(ud)->netplay_commits;
    of(ud)->last_disc = disc;
    return of(ud)->netplay_answer;
  };
  table.feature_resource_count = [](void* ud, const char* pkg, const char* id) {
    Feature* f = of(ud)->feature(pkg, id);
    return f ? int(f->resources.size()) : 0;
  };
  table.feature_resource_get = [](void* ud, const char* pkg, const char* id, int i, VantroCModResource* out) {
    Feature* f = of(ud)->feature(pkg, id);
    return f ? entry(f->resources, i, out) : 0;
  };
  table.feature_resource_set_path = [](void* ud, const char* pkg, const char* id, const char*, const char* path) {
    of(ud)->last_value = path;
    return of(ud)->feature(pkg, id) ? 1 : 0;
  };
  table.global_diagnostic_count = [](void* ud) { return int(of(ud)->global.size()); };
  table.global_diagnostic_get = [](void* ud, int i, VantroCModDiagnostic* out) {
    return entry(of(ud)->global, i, out);
  };
}

// ---- the netplay table -----------------------------------------------------------

// The entries the launch hand-off and the player name use; each counts its
// calls. `ingest_why` is the reason an ingest refusal writes.
struct FakeNetplay {
  VantroCNetplayCallbacks table;
  // `fill_answer` 0 makes fill_launch return 0 with the output untouched. `fill_enabled` 0 is a
  // successful answer whose `enabled` is 0, with the session and peer still filled in.
  int ingest_answer = 1, fill_answer = 1, fill_enabled = 1;
  std::string ingest_why, received, name = "Racer";
  int ingests = 0, fills = 0, clears = 0;

  static FakeNetplay* of(void* ctx) { return static_cast<FakeNetplay*>(ctx); }

  FakeNetplay() {
    std::memset(&table, 0, sizeof table);
    table.ctx = this;
    table.ingest_launch = [](void* ctx, const char* record, char* error, size_t size) {
      FakeNetplay* n = of(ctx);
      ++n->ingests;
      // Kept before the answer is decided, so a refused record can be inspected as well.
      n->received = record;
      // The error buffer is written only on refusal; on success it keeps what the caller had in
      // it.
      if (!n->ingest_answer) vantro_text_copy(error, size, n->ingest_why.c_str());
      return n->ingest_answer;
    };
    table.fill_launch = [](void* ctx, VantroCNetplayLaunch* out) {
      FakeNetplay* n = of(ctx);
      ++n->fills;
      if (!n->fill_answer) return 0;
      out->enabled = n->fill_enabled;
      out->session_id = 77;
      VANTRO_TEXT_SET(out->peer, "10.0.0.2:7000");
      return 1;
    };
    // Only counts the call. A later fill_launch still answers as before.
    table.clear_launch_pending = [](void* ctx) { ++of(ctx)->clears; };
    // The pointer refers to `name`'s own storage, so changing `name` can invalidate a pointer
    // handed out earlier.
    table.player_name = [](void* ctx) { return of(ctx)->name.c_str(); };
  }
};
