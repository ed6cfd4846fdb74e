// The title netplay profile: one record a title's own plugin registers at
// start-up (kept by pointer for the run), the active flag the netplay commit
// sets, the current display aspect, and the options identity of the match's
// shared settings. From them come the session id (FNV-1a over the version
// and aspect) and the content identity (SHA-256 over every term a peer must
// share). No locks: registration runs before main, the rest on the main
// thread.
#include "mods/mod_netplay.h"

#include <cctype>
#include <cstring>

#include "runtime/devices/psx_hash.h"

namespace {

// Domain separation of the content identity: exactly 30 ASCII characters.
// Every copy of the program that plays in one match must hash this same
// value; changing it splits old and new builds into separate matches.
constexpr char kContentTag[] = "kelvane.title-netplay.content1";
static_assert(sizeof kContentTag == 31, "the content tag is 30 characters and a NUL");

const PSXModNetplayProfile* s_profile = nullptr;
uint32_t s_aspect = 0;
int s_active = 0;
char s_options_identity[65] = "";

bool given(const char* s) { return s && s[0]; }

bool is_hex_text(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A 64-digit text copied lowercase into out (65 bytes).
void lower_copy(const char* s, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) out[i] = char(std::tolower(static_cast<unsigned char>(s[i])));
  out[n] = 0;
}

bool profile_valid(const PSXModNetplayProfile* p) {
  if (!given(p->simulation_plugin) || !given(p->version)) return false;
  if (std::strlen(p->version) >= 64 || p->aspects > 7) return false;
  if (p->renderer_plugin && !p->renderer_plugin[0]) return false;
  const bool package = p->settings_package != nullptr, feature = p->settings_feature != nullptr;
  if (package != feature || (package && (!p->settings_package[0] || !p->settings_feature[0]))) return false;
  const bool option = p->renderer_option != nullptr, value = p->renderer_option_value != nullptr;
  if (option != value) return false;
  if (option && (!p->renderer_option[0] || !p->renderer_option_value[0] || !p->renderer_plugin || !package))
    return false;
  return true;
}

void hash_text(PsxSha256Ctx* ctx, const char* s) {
  if (s) psx_sha256_update(ctx, s, std::strlen(s));
  psx_sha256_update(ctx, "", 1);
}

}  // namespace

extern "C" int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile) {
  if (!profile || !profile_valid(profile)) return 0;
  if (s_profile) return s_profile == profile ? 1 : 0;
  s_profile = profile;
  const uint32_t a = profile->aspects;
  s_aspect = (a == 0 || (a & 1u)) ? 0 : (a & 2u) ? 1 : 2;
  return 1;
}

const PSXModNetplayProfile* psx_mod_netplay_profile() { return s_profile; }

const char* psx_mod_netplay_version(const char* fallback) { return s_profile ? s_profile->version : fallback; }

int psx_mod_netplay_rollback_supported() { return s_profile ? (s_profile->rollback != 0) : 1; }

int psx_mod_netplay_savestates_supported() {
  if (!s_profile || !s_active) return 1;
  return s_profile->savestates != 0;
}

void psx_mod_netplay_set_active(int on) { s_active = on && s_profile ? 1 : 0; }
int psx_mod_netplay_is_active() { return s_active; }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
  if (!s_profile) return base;
  uint32_t h = 2166136261u;
  for (const char* c = s_profile->version; *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
  if (s_profile->aspects) h = (h ^ s_aspect) * 16777619u;
  return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* text) {
  if (!text) return 0;
  if (!text[0]) {
    s_options_identity[0] = 0;
    return 1;
  }
  const size_t n = strnlen(text, 65);
  if (n != 64 || !is_hex_text(text, n) || !s_profile || !s_profile->settings_package) return 0;
  lower_copy(text, n, s_options_identity);
  return 1;
}

int psx_mod_netplay_content_identity(const char* base, char* out, unsigned long out_size) {
  if (!out || out_size < 65) return 0;
  char lower[65] = "";
  if (base) {
    const size_t n = strnlen(base, 65);
    if ((n != 0 && n != 64) || !is_hex_text(base, n)) return 0;
    lower_copy(base, n, lower);
  }
  if (!s_profile) {
    std::memcpy(out, lower, sizeof lower);
    return 1;
  }
  const PSXModNetplayProfile& p = *s_profile;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, kContentTag, sizeof kContentTag);
  hash_text(&ctx, lower);
  hash_text(&ctx, p.simulation_plugin);
  hash_text(&ctx, p.version);
  const uint8_t aspects = uint8_t(p.aspects & 0xFFu);
  const uint8_t terms[6] = {aspects,
                            uint8_t(aspects ? s_aspect : 0),
                            uint8_t(p.rollback != 0),
                            uint8_t(p.savestates != 0),
                            uint8_t(p.bios_plan != 0),
                            uint8_t(p.requires_texture_banks != 0)};
  psx_sha256_update(&ctx, terms, sizeof terms);
  hash_text(&ctx, s_aspect ? p.renderer_plugin : nullptr);
  if (p.settings_package) {
    hash_text(&ctx, p.settings_package);
    hash_text(&ctx, p.settings_feature);
    hash_text(&ctx, s_options_identity);
    hash_text(&ctx, p.renderer_plugin);
    hash_text(&ctx, p.renderer_option);
    hash_text(&ctx, p.renderer_option_value);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  psx_sha256_hex(digest, out);
  return 1;
}

int psx_mod_netplay_set_aspect(uint32_t aspect) {
  if (aspect > 2 || !s_profile || !(s_profile->aspects >> aspect & 1u)) return 0;
  s_aspect = aspect;
  return 1;
}

uint32_t psx_mod_netplay_aspect() { return s_aspect; }

int psx_mod_netplay_has_state_digest() { return s_active && s_profile && s_profile->state_digest ? 1 : 0; }

uint32_t psx_mod_netplay_state_digest() {
  return psx_mod_netplay_has_state_digest() ? s_profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks() { return s_profile && s_profile->requires_texture_banks ? 1 : 0; }

int psx_mod_netplay_renderer_allowed(int renderer_kind) {
  if (!s_profile || !s_profile->requires_texture_banks) return 1;
  return renderer_kind == 1 ? 1 : 0;
}

void psx_mod_netplay_reset_for_tests() {
  s_profile = nullptr;
  s_aspect = 0;
  s_active = 0;
  s_options_identity[0] = 0;
}
