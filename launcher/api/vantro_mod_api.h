/* The records the launcher lists and edits mods through, and the provider
 * table that fills them.
 *
 * The launcher never links the mod system's classes: the host's mod
 * runtime offers one `VantroCModProvider` (reached through the game
 * information's `mods`), whose getters copy one item at a time into the
 * flat records below. Every getter zero-fills its record, fills it and
 * returns 1; it returns 0, leaving the record alone, for a null record, a
 * negative or out-of-range index or an unknown package or feature. Texts
 * are cut to their array (vantro_text_copy); a "link" is a label and a URL,
 * at most VANTRO_MOD_LINKS_MAX of them per record. Every callback takes the
 * table's `user_data` first; a null slot is absent, a zero integer slot off.
 * C11 and C++20. */
#ifndef KELVANE_LAUNCHER_API_VANTRO_MOD_API_H
#define KELVANE_LAUNCHER_API_VANTRO_MOD_API_H

#include "launcher/api/vantro_c_base.h"

VANTRO_EXTERN_C_BEGIN

#define VANTRO_MOD_LINKS_MAX 8
/* The largest archive the provider's install takes, in bytes (256 MiB). */
#define VANTRO_MOD_ARCHIVE_MAX_BYTES 268435456u

typedef struct VantroCModProvider VantroCModProvider;

typedef struct VantroCModLink {
  char link_label[64]; /* may be empty: the launcher then shows the URL */
  char link_url[256];
} VantroCModLink;

#define VANTRO_MOD_LINK_LAYOUT(F, T) \
  F(T, link_label, 0, 64) F(T, link_url, 64, 256)
VANTRO_PIN_RECORD(VantroCModLink, 320, VANTRO_MOD_LINK_LAYOUT)

/* One installed package in its selected version. */
typedef struct VantroCModPackage {
  char id[96];
  char version[32]; /* the selected version */
  char name[128];
  char author[96];
  VantroCModLink links[VANTRO_MOD_LINKS_MAX]; /* the author's links */
  int32_t link_count;                         /* 0..8 */
  char description[512];
  char license[64];
  char source_name[128];
  char source_url[256];
  char notice[256];        /* shown under the description when not empty */
  int32_t feature_enabled; /* the player enabled at least one feature */
  int32_t option_count;    /* package-level options; 0 offers a whole-package switch */
  int32_t removable;       /* installed by the player, and no feature in use */
  int32_t notice_ok;       /* the notice is informational, not a warning */
} VantroCModPackage;

#define VANTRO_MOD_PACKAGE_LAYOUT(F, T) \
  F(T, id, 0, 96) F(T, version, 96, 32) F(T, name, 128, 128) \
  F(T, author, 256, 96) F(T, links, 352, 2560) F(T, link_count, 2912, 4) \
  F(T, description, 2916, 512) F(T, license, 3428, 64) F(T, source_name, 3492, 128) \
  F(T, source_url, 3620, 256) F(T, notice, 3876, 256) F(T, feature_enabled, 4132, 4) \
  F(T, option_count, 4136, 4) F(T, removable, 4140, 4) F(T, notice_ok, 4144, 4)
VANTRO_PIN_RECORD(VantroCModPackage, 4148, VANTRO_MOD_PACKAGE_LAYOUT)

/* One feature of an installed package; features are numbered across all
 * packages in package order. */
typedef struct VantroCModFeature {
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char name[128];  /* the label of its switch */
  char group[96];  /* the feature's group, else the package's author */
  VantroCModLink links[VANTRO_MOD_LINKS_MAX]; /* the package's author links */
  int32_t link_count;
  char description[512];
  char source_name[128];
  char source_url[256];
  char extra[96];   /* a further text of the feature; not shown */
  char notice[256]; /* the first conflict or requirement involving it */
  int32_t enabled;
  int32_t option_count;
  int32_t has_notice;
  char reserved[4];
  int32_t hidden;   /* dropped when the provider asks to hide hidden features */
  int32_t channel;  /* 0 stable, 1 experimental, 2 developer */
} VantroCModFeature;

#define VANTRO_MOD_FEATURE_LAYOUT(F, T) \
  F(T, id, 0, 96) F(T, package_id, 96, 96) F(T, package_version, 192, 32) \
  F(T, package_name, 224, 128) F(T, name, 352, 128) F(T, group, 480, 96) \
  F(T, links, 576, 2560) F(T, link_count, 3136, 4) F(T, description, 3140, 512) \
  F(T, source_name, 3652, 128) F(T, source_url, 3780, 256) F(T, extra, 4036, 96) \
  F(T, notice, 4132, 256) F(T, enabled, 4388, 4) F(T, option_count, 4392, 4) \
  F(T, has_notice, 4396, 4) F(T, reserved, 4400, 4) F(T, hidden, 4404, 4) \
  F(T, channel, 4408, 4)
VANTRO_PIN_RECORD(VantroCModFeature, 4412, VANTRO_MOD_FEATURE_LAYOUT)

enum { VANTRO_MOD_OPTION_BOOL = 0, VANTRO_MOD_OPTION_CHOICE = 1, VANTRO_MOD_OPTION_INT = 2 };

/* An option of a package or of a feature. */
typedef struct VantroCModOption {
  char id[96];
  char label[128];
  char description[512];
  char feature_id[96]; /* empty for a package-level option */
  char value[128];     /* "true"/"false", the choice's value, or a decimal integer */
  char default_value[128];
  int32_t type;        /* VANTRO_MOD_OPTION_* */
  int64_t min;         /* integer bounds and step; the slider uses the low 32 bits */
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t disabled;    /* switched off by another boolean option of its feature */
} VantroCModOption;

#define VANTRO_MOD_OPTION_LAYOUT(F, T) \
  F(T, id, 0, 96) F(T, label, 96, 128) F(T, description, 224, 512) \
  F(T, feature_id, 736, 96) F(T, value, 832, 128) F(T, default_value, 960, 128) \
  F(T, type, 1088, 4) F(T, min, 1096, 8) F(T, max, 1104, 8) \
  F(T, step, 1112, 8) F(T, choice_count, 1120, 4) F(T, disabled, 1124, 4)
VANTRO_PIN_RECORD(VantroCModOption, 1128, VANTRO_MOD_OPTION_LAYOUT)

typedef struct VantroCModChoice {
  char value[128];
  char label[128]; /* empty: the value is shown */
} VantroCModChoice;

#define VANTRO_MOD_CHOICE_LAYOUT(F, T) \
  F(T, value, 0, 128) F(T, label, 128, 128)
VANTRO_PIN_RECORD(VantroCModChoice, 256, VANTRO_MOD_CHOICE_LAYOUT)

/* A file or folder a feature needs. */
typedef struct VantroCModResource {
  char id[96];
  char label[128]; /* empty: the id is shown */
  char description[512];
  char path[1024]; /* the effective path; empty shows "Not set" */
  char status[256]; /* "Selected", "Selected path is missing" or "Not selected" */
  char text_a[128]; /* further texts of the host; not shown */
  char text_b[128];
  int32_t required;
  int32_t present;  /* the effective path exists */
  char text_c[64];
} VantroCModResource;

#define VANTRO_MOD_RESOURCE_LAYOUT(F, T) \
  F(T, id, 0, 96) F(T, label, 96, 128) F(T, description, 224, 512) \
  F(T, path, 736, 1024) F(T, status, 1760, 256) F(T, text_a, 2016, 128) \
  F(T, text_b, 2144, 128) F(T, required, 2272, 4) F(T, present, 2276, 4) \
  F(T, text_c, 2280, 64)
VANTRO_PIN_RECORD(VantroCModResource, 2344, VANTRO_MOD_RESOURCE_LAYOUT)

typedef struct VantroCModVersion {
  char version[32];
  int32_t selected;  /* the package's selected version */
  int32_t removable; /* installed by the player, and not the selected version in use */
} VantroCModVersion;

#define VANTRO_MOD_VERSION_LAYOUT(F, T) \
  F(T, version, 0, 32) F(T, selected, 32, 4) F(T, removable, 36, 4)
VANTRO_PIN_RECORD(VantroCModVersion, 40, VANTRO_MOD_VERSION_LAYOUT)

/* One problem of a feature. */
typedef struct VantroCModDiagnostic {
  int32_t severity; /* 2 for every problem this host reports */
  char kind[192];
  char message[512];
  char other_package[96]; /* the other side of the conflict or requirement */
  char other_feature[96];
} VantroCModDiagnostic;

#define VANTRO_MOD_DIAGNOSTIC_LAYOUT(F, T) \
  F(T, severity, 0, 4) F(T, kind, 4, 192) F(T, message, 196, 512) \
  F(T, other_package, 708, 96) F(T, other_feature, 804, 96)
VANTRO_PIN_RECORD(VantroCModDiagnostic, 900, VANTRO_MOD_DIAGNOSTIC_LAYOUT)

/* The provider table, 34 slots. Texts in and out are UTF-8. Slot 23 is
 * empty in this host, as are the live-commit slots 32-34. Slot 24 commits
 * with the preparation's progress: `progress` gets each step's text and the
 * share of it done (0..1, or below 0 when it cannot be told) and answers 0
 * to cancel; the commit then fails with "Preparation canceled." as its
 * error. The launcher uses it when present, else `commit`. */
struct VantroCModProvider {
  void* user_data;
  int (*package_count)(void* ud);
  int (*package_get)(void* ud, int index, VantroCModPackage* out);
  int (*option_get)(void* ud, const char* package_id, int index, VantroCModOption* out);
  int (*choice_get)(void* ud, const char* package_id, const char* option_id, int index, VantroCModChoice* out);
  int (*version_count)(void* ud, const char* package_id);
  int (*version_get)(void* ud, const char* package_id, int index, VantroCModVersion* out);
  int (*install)(void* ud, const char* archive_path);
  int (*remove)(void* ud, const char* package_id, const char* version);
  int (*enable)(void* ud, const char* package_id, int enabled);
  int (*select)(void* ud, const char* package_id, const char* version);
  int (*set_option)(void* ud, const char* package_id, const char* option_id, const char* value);
  int (*commit)(void* ud, const char* disc_path);
  const char* (*error)(void* ud);
  int (*feature_count)(void* ud);
  int (*feature_get)(void* ud, int index, VantroCModFeature* out);
  int (*feature_option_get)(void* ud, const char* package_id, const char* feature_id, int index,
                            VantroCModOption* out);
  int (*feature_choice_get)(void* ud, const char* package_id, const char* feature_id, const char* option_id,
                            int index, VantroCModChoice* out);
  int (*feature_enable)(void* ud, const char* package_id, const char* feature_id, int enabled);
  int (*feature_set_option)(void* ud, const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);
  int (*diagnostic_count)(void* ud, const char* package_id, const char* feature_id);
  int (*diagnostic_get)(void* ud, const char* package_id, const char* feature_id, int index,
                        VantroCModDiagnostic* out);
  const char* archive_patterns; /* null: the launcher's own archive patterns */
  int (*commit_progress)(void* ud, const char* disc_path,
                         int (*progress)(void* ctx, float fraction, const char* text), void* ctx);
  int (*commit_netplay)(void* ud, const char* disc_path); /* non-zero on success */
  int (*feature_resource_count)(void* ud, const char* package_id, const char* feature_id);
  int (*feature_resource_get)(void* ud, const char* package_id, const char* feature_id, int index,
                              VantroCModResource* out);
  int (*feature_resource_set_path)(void* ud, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* path);
  int (*global_diagnostic_count)(void* ud);
  int (*global_diagnostic_get)(void* ud, int index, VantroCModDiagnostic* out);
  int32_t hide_hidden_features; /* non-zero: leave out features whose `hidden` is set */
  int32_t live_commit_supported;
  int (*commit_live)(void* ud, const char* disc_path); /* above 0: committed */
  uint64_t (*generation)(void* ud);
};

#define VANTRO_MOD_PROVIDER_LAYOUT(F, T) \
  F(T, user_data, 0, 8) F(T, package_count, 8, 8) F(T, package_get, 16, 8) \
  F(T, option_get, 24, 8) F(T, choice_get, 32, 8) F(T, version_count, 40, 8) \
  F(T, version_get, 48, 8) F(T, install, 56, 8) F(T, remove, 64, 8) \
  F(T, enable, 72, 8) F(T, select, 80, 8) F(T, set_option, 88, 8) \
  F(T, commit, 96, 8) F(T, error, 104, 8) F(T, feature_count, 112, 8) \
  F(T, feature_get, 120, 8) F(T, feature_option_get, 128, 8) F(T, feature_choice_get, 136, 8) \
  F(T, feature_enable, 144, 8) F(T, feature_set_option, 152, 8) F(T, diagnostic_count, 160, 8) \
  F(T, diagnostic_get, 168, 8) F(T, archive_patterns, 176, 8) F(T, commit_progress, 184, 8) \
  F(T, commit_netplay, 192, 8) F(T, feature_resource_count, 200, 8) F(T, feature_resource_get, 208, 8) \
  F(T, feature_resource_set_path, 216, 8) F(T, global_diagnostic_count, 224, 8) F(T, global_diagnostic_get, 232, 8) \
  F(T, hide_hidden_features, 240, 4) F(T, live_commit_supported, 244, 4) F(T, commit_live, 248, 8) \
  F(T, generation, 256, 8)
VANTRO_PIN_RECORD(VantroCModProvider, 264, VANTRO_MOD_PROVIDER_LAYOUT)

/* Appends one link to a record's link list; a list already holding
 * VANTRO_MOD_LINKS_MAX links stays as it is (returns 0), so a package with
 * more links reports its first eight. */
static inline int vantro_mod_link_add(VantroCModLink* links, int32_t* link_count, const char* label,
                                      const char* url) {
  if (!links || !link_count || *link_count < 0 || *link_count >= VANTRO_MOD_LINKS_MAX) return 0;
  VantroCModLink* l = &links[*link_count];
  VANTRO_TEXT_SET(l->link_label, label);
  VANTRO_TEXT_SET(l->link_url, url);
  ++*link_count;
  return 1;
}

/* The host's look-up of one package by id over the mod runtime's provider:
 * walks package_count and package_get, each into a zero-filled record, and
 * copies the first whose id equals `id` into `out`. 1 when found; 0, with
 * `out` untouched, when not found, for a null or empty id or record, or
 * when the provider or either getter is missing. */
int ae_mod_package_get_by_id(const char* id, VantroCModPackage* out);

VANTRO_EXTERN_C_END

#endif
