// Quality tiers and the host probe (see quality_tier.h). The tier rules read
// lower-case text and match substrings in a fixed order, the first rule that
// matches deciding: a name that says "llvmpipe" is software rendering even
// when it also names a vendor. The classification then caps a capable guess
// by the processor count and the memory; a weak guess is Low whatever the
// caps. Texts are the host's, so every copy is bounded and terminated.
#include "render/enhance/quality_tier.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Start value and multiplier of the 64-bit FNV-1a hash. The fingerprint is compared with one kept
// from an earlier run, so another value here would make unchanged hardware look new.
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the running hash, so calls can be chained over several strings. The terminator is not
// mixed in, so the fingerprint code adds its own separator between fields.
uint64_t fnv1a(uint64_t h, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    h ^= *p;
    h *= kFnvPrime;
  }
  return h;
}

bool has(const char* text, const char* needle) { return std::strstr(text, needle) != nullptr; }

bool has_any(const char* text, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (has(text, n)) return true;
  return false;
}

// A terminator is written in every case, so size must be at least 1; a null source gives an empty
// string. The cast matters because std::tolower is undefined for negative char values.
void lower_copy(char* dst, size_t size, const char* src) {
  size_t i = 0;
  for (; src && src[i] && i + 1 < size; i++) dst[i] = char(std::tolower(static_cast<unsigned char>(src[i])));
  dst[i] = '\0';
}

// Apple silicon: "apple m" and a generation number. -2 when the text names
// no generation, so the other rules go on.
int apple_tier(const char* t) {
  const char* p = std::strstr(t, "apple m");
  if (!p) return -2;
  p += 7;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return -2;
  // The loop stops once n reaches 1000, so a long run of digits cannot overflow it.
  long n = 0;
  while (std::isdigit(static_cast<unsigned char>(*p)) && n < 1000) n = n * 10 + (*p++ - '0');
  if (n <= 0) return -2;
  // For "apple m2 pro" the rest is " pro", which gives 3; a plain "apple m2" gives 0 and a plain
  // "apple m3" gives 3.
  return (has_any(p, {"max", "ultra", "pro"}) || n >= 3) ? 3 : 0;
}

// "radeon" (or "radeon(tm)"), spaces, then a mobile part number: three
// digits, the first not 0, and the letter m (780m).
bool radeon_mobile_number(const char* t) {
  // Goes on to later occurrences, because the first "radeon" may not be the one followed by a part
  // number.
  for (const char* p = std::strstr(t, "radeon"); p; p = std::strstr(p + 1, "radeon")) {
    const char* q = p + 6;
    if (std::strncmp(q, "(tm)", 4) == 0) q += 4;
    while (*q == ' ') q++;
    // The tests run left to right and fail at the terminator, so a short text is not read past its
    // end. "radeon 780m" passes; "radeon 8060s" fails because its fourth character is 0, not m.
    if (q[0] >= '1' && q[0] <= '9' && std::isdigit(static_cast<unsigned char>(q[1])) &&
        std::isdigit(static_cast<unsigned char>(q[2])) && q[3] == 'm')
      return true;
  }
  return false;
}

// Tier from the PCI ids when there is no adapter text; -1 for other ids.
int pci_tier(const char* pci_id, const char** label) {
  unsigned vendor = 0, device = 0;
  // Both numbers must parse: "1002:163f" is usable, "1002" alone or an empty string is not.
  if (!pci_id || std::sscanf(pci_id, "%x:%x", &vendor, &device) != 2) return -1;
  if (vendor == 0x1002 && (device == 0x163F || device == 0x1435)) {
    *label = "Steam Deck GPU (PCI id)";
    return 0;
  }
  if (vendor == 0x8086) {
    // 0x56A0 >> 8 is 0x56, and clearing the low four bits accepts 0xE200 to 0xE20F. The vendor's
    // other ids count as integrated.
    const bool arc = (device >> 8) == 0x56 || (device & ~0xFu) == 0xE200;
    *label = arc ? "Intel Arc GPU (PCI id)" : "Intel integrated GPU (PCI id)";
    return arc ? 3 : 0;
  }
  if (vendor == 0x10DE) {
    *label = "NVIDIA GPU (PCI id)";
    return 3;
  }
  return -1;
}

}  // namespace

const char* psx_quality_name(int level) { return level >= 0 && level <= 4 ? kNames[level] : nullptr; }

int psx_quality_from_name(const char* text) {
  if (!text) return -1;
  for (int i = 0; i < 5; i++) {
    const char* n = kNames[i];
    size_t k = 0;
    while (n[k] && text[k] && std::tolower(static_cast<unsigned char>(text[k])) == n[k]) k++;
    // Both strings must end together: "HIGH" matches "high", while "hig" and "highest" match
    // nothing.
    if (!n[k] && !text[k]) return i;
  }
  return -1;
}

// Leaves label untouched when it returns -1, so a caller that prints it must supply its own text
// then.
int gpu_tier(const char* t, const char** label) {
  const char* dummy = nullptr;
  // A null label is pointed at a local, so the rules below can write it without a test.
  if (!label) label = &dummy;
  if (!t) return -1;
  if (int apple = apple_tier(t); apple != -2) {
    *label = "Apple silicon";
    return apple;
  }
  if (has_any(t, {"llvmpipe", "softpipe", "swiftshader", "lavapipe", "basic render", "gdi generic", "software"})) {
    *label = "software rendering";
    return 0;
  }
  if (has_any(t, {"vangogh", "van gogh", "custom gpu 0405", "custom gpu 0932"})) {
    *label = "Steam Deck GPU";
    return 0;
  }
  if (has_any(t, {"mali", "adreno", "powervr", "videocore", "tegra"})) {
    *label = "mobile GPU";
    return 0;
  }
  if (has_any(t, {"nvidia", "geforce", "quadro", "rtx"})) {
    *label = "NVIDIA GPU";
    // "geforce gt 1030" contains "gt " and "geforce mx450" contains " mx", so both are weak;
    // "geforce gtx 1060" contains none of these and is capable.
    return has_any(t, {" mx", "gt ", "gt1", "gt7", "gt6"}) ? 0 : 3;
  }
  if (has(t, "intel")) {
    // "arc" alone is not enough: "intel(r) arc(tm) a770 graphics" has " a7" and is capable, while
    // a text without a listed model number falls through to integrated.
    if (has(t, "arc") && has_any(t, {" a3", " a5", " a7", " b5", " b7"})) {
      *label = "Intel Arc GPU";
      return 3;
    }
    *label = "Intel integrated GPU";
    return 0;
  }
  // The space in "ati " keeps the "ati" inside "corporation" from counting as a vendor name.
  if (!has_any(t, {"radeon", "amd", "ati "})) return -1;
  if (has_any(t, {"8060s", "8050s"})) {
    *label = "AMD Strix Halo";
    return 3;
  }
  // "radeon vega 8 graphics" is an integrated part. The two excluded names are cards, even when
  // "graphics" follows.
  const bool apu_vega = has(t, "vega") && has(t, "graphics") && !has(t, "vega 56") && !has(t, "vega 64");
  if (apu_vega || has_any(t, {"radeon(tm) graphics", "radeon graphics"}) || radeon_mobile_number(t) ||
      has_any(t, {"r5 graphics", "r7 graphics"})) {
    *label = "AMD integrated GPU";
    return 0;
  }
  *label = "AMD Radeon GPU";
  return 3;
}

// Asks the sources in order: handheld flag or processor name, adapter text, PCI ids, processor
// name again, then the caps. High is never returned, only Low, Medium or Ultra.
PsxQualityLevel psx_quality_classify(const PsxHostInfo* info, char* reason, size_t size) {
  char scratch[2];
  // A null or zero-sized reason is redirected to the scratch buffer, so every later snprintf has a
  // valid target.
  if (!reason || size == 0) {
    reason = scratch;
    size = sizeof scratch;
  }
  if (!info) {
    std::snprintf(reason, size, "%s: %s", "unknown GPU", kLabels[1]);
    return PSX_QUALITY_MEDIUM;
  }
  char gpu[160], cpu[160];
  lower_copy(gpu, sizeof gpu, info->gpu_name);
  lower_copy(cpu, sizeof cpu, info->cpu_name);
  if (info->steam_deck || has_any(cpu, {"custom apu 0405", "custom apu 0932"})) {
    std::snprintf(reason, size, "%s: %s", "Steam Deck", kLabels[0]);
    return PSX_QUALITY_LOW;
  }
  const char* label = nullptr;
  int tier = gpu[0] ? gpu_tier(gpu, &label) : -1;
  // The PCI ids serve only when there is no adapter text. A text that gpu_tier does not know goes
  // straight to the processor name.
  if (tier < 0 && !gpu[0]) tier = pci_tier(info->pci_id, &label);
  // Some processor names carry their graphics: "amd ryzen 7 7840u w/ radeon 780m graphics" gives 0
  // through the mobile number rule.
  if (tier < 0) tier = gpu_tier(cpu, &label);
  // The label may still be null here, and printing a null pointer with %s is undefined.
  if (tier < 0) label = "unknown GPU";
  if (tier == 0) {
    std::snprintf(reason, size, "%s: %s", label, kLabels[0]);
    return PSX_QUALITY_LOW;
  }
  const char* cap = nullptr;
  // Unknown values (0 or less for processors, 0 for memory) impose no cap. The first match names
  // the reason: 2 threads with 4096 MiB reports the threads only. 6144 MiB is not capped.
  if (info->logical_cpus >= 1 && info->logical_cpus <= 3)
    cap = "fewer than 4 CPU threads";
  else if (info->logical_cpus == 4)
    cap = "4 CPU threads";
  else if (info->memory_mib >= 1 && info->memory_mib <= 6143)
    cap = "under 6 GB of memory";
  if (cap) {
    std::snprintf(reason, size, "%s, capped by %s: %s", label, cap, kLabels[0]);
    return PSX_QUALITY_LOW;
  }
  // Only tiers 3 and -1 get this far, so an unknown GPU that passes the caps becomes Medium.
  const int level = tier == 3 ? PSX_QUALITY_ULTRA : PSX_QUALITY_MEDIUM;
  std::snprintf(reason, size, "%s: %s", label, kLabels[level]);
  return level;
}

int psx_quality_pick_offered(int level, unsigned mask) {
  // Each row is the search order for one wanted level: itself, then weaker presets going down,
  // then stronger ones. Level 2 with mask 9 (presets 0 and 3) tries 2, 1, 0 and returns 0.
  static const int order[4][4] = {{0, 1, 2, 3}, {1, 0, 2, 3}, {2, 1, 0, 3}, {3, 2, 1, 0}};
  if ((mask & 0xFu) == 0) return -1;
  // Out-of-range levels are clamped to index the table: custom (4) searches as ultra, -1 as low.
  const int wanted = level < 0 ? 0 : level > 3 ? 3 : level;
  for (int candidate : order[wanted])
    if (mask & (1u << candidate)) return candidate;
  return -1;
}

void psx_quality_fingerprint(const PsxHostInfo* info, char out[17]) {
  static const PsxHostInfo empty{};
  if (!info) info = &empty;
  uint64_t h = fnv1a(kFnvBasis, info->cpu_name);
  // The PCI ids stand in only while there is no adapter text, so filling gpu_name changes the
  // fingerprint of the same machine.
  const char* adapter = info->gpu_name[0] ? info->gpu_name : info->pci_id;
  // The 0xFF byte separates the fields, so moving characters from one name to the other changes
  // the hash.
  if (adapter[0]) h = fnv1a(h ^ 0xFF, adapter) ^ 0xFF;
  char tail[64];
  // Memory is rounded to the nearest GiB, so small changes in the reported size do not look like
  // new hardware: 15900 and 16000 MiB both give 16.
  std::snprintf(tail, sizeof tail, "%d/%llu/%d", int(info->logical_cpus),
                (unsigned long long)((info->memory_mib + 512) / 1024), int(info->steam_deck));
  h = fnv1a(h, tail) ^ 0xFF;
  std::snprintf(out, 17, "%016llx", (unsigned long long)h);
}

void psx_quality_summary(const PsxHostInfo* info, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  static const PsxHostInfo empty{};
  if (!info) info = &empty;
  char memory[48] = "";
  if (info->memory_mib)
    std::snprintf(memory, sizeof memory, " \xC2\xB7 %llu GB", (unsigned long long)((info->memory_mib + 512) / 1024));
  const char* cpu = info->cpu_name[0] ? info->cpu_name : "Unknown CPU";
  const char* prefix = info->steam_deck ? "Steam Deck \xC2\xB7 " : "";
  // When the adapter and the processor have the same name, it is shown once.
  if (info->gpu_name[0] && std::strcmp(info->gpu_name, cpu) != 0)
    std::snprintf(buffer, size, "%s%s \xC2\xB7 %s \xC2\xB7 %d threads%s", prefix, info->gpu_name, cpu,
                  int(info->logical_cpus), memory);
  else
    std::snprintf(buffer, size, "%s%s \xC2\xB7 %d threads%s", prefix, cpu, int(info->logical_cpus), memory);
}

void psx_quality_trim_copy(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  // Terminated before the source is checked, so a null source leaves an empty string.
  dst[0] = '\0';
  if (!src) return;
  while (*src == ' ' || *src == '\t') src++;
  size_t n = std::strlen(src);
  while (n > 0 && (src[n - 1] == ' ' || src[n - 1] == '\r' || src[n - 1] == '\n')) n--;
  // The cut comes after the trimming, so trailing blanks do not use up room. One byte stays free
  // for the terminator.
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The first "model name" line of /proc/cpuinfo (x86 and most others).
static void probe_cpu_name(char* out, size_t size) {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  // Without the file the output stays as it was; psx_quality_probe_host has zeroed it by then.
  if (!f) return;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "model name", 10) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (colon) psx_quality_trim_copy(out, size, colon + 1);
    // One line is enough, since the file repeats it for each processor.
    break;
  }
  std::fclose(f);
}

static bool read_hex_file(const fs::path& p, unsigned* out) {
  std::FILE* f = std::fopen(p.c_str(), "r");
  if (!f) return false;
  // %x accepts the "0x" prefix that sysfs writes, and a bare "1" as in boot_vga.
  const bool ok = std::fscanf(f, "%x", out) == 1;
  std::fclose(f);
  return ok;
}

// The PCI ids of the display adapter the machine booted with (boot_vga 1),
// else of the first card (by name) that has ids.
static void probe_pci_id(char* out, size_t size) {
  std::error_code ec;
  std::vector<fs::path> cards;
  // With the error code a missing directory gives an empty loop instead of an exception.
  for (const fs::directory_entry& e : fs::directory_iterator("/sys/class/drm", ec)) {
    const std::string name = e.path().filename().string();
    // Keeps "card0" and drops connectors such as "card0-HDMI-A-1".
    if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) cards.push_back(e.path());
  }
  // Directory order is unspecified; sorting makes the fallback card the same from run to run.
  std::sort(cards.begin(), cards.end());
  std::string first, boot;
  for (const fs::path& card : cards) {
    const fs::path dev = card / "device";
    unsigned vendor = 0, device = 0, boot_vga = 0;
    if (!read_hex_file(dev / "vendor", &vendor) || !read_hex_file(dev / "device", &device)) continue;
    char id[32];
    std::snprintf(id, sizeof id, "%04x:%04x", vendor, device);
    if (first.empty()) first = id;
    if (read_hex_file(dev / "boot_vga", &boot_vga) && boot_vga == 1) {
      boot = id;
      break;
    }
  }
  psx_quality_trim_copy(out, size, boot.empty() ? first.c_str() : boot.c_str());
}

void psx_quality_probe_host(PsxHostInfo* info) {
  if (!info) return;
  // Zero and empty mean unknown in these fields, so a probe that finds nothing needs no further
  // handling.
  std::memset(info, 0, sizeof *info);
  info->logical_cpus = SDL_GetCPUCount();
  const int ram = SDL_GetSystemRAM();
  info->memory_mib = ram > 0 ? uint64_t(ram) : 0;
  probe_cpu_name(info->cpu_name, sizeof info->cpu_name);
  probe_pci_id(info->pci_id, sizeof info->pci_id);
  const char* deck = std::getenv("SteamDeck");
  info->steam_deck = deck && std::strcmp(deck, "1") == 0;
}

int psx_quality_probe_gl_renderer(char* buffer, size_t size) {
  // A zero size leaves nothing to terminate: the buffer is not touched.
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  // Creating a window needs the video subsystem; the buffer is already an empty string at this
  // point.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
  // The probe's attributes must not leak into the window made after it.
  int major = 0, minor = 0, profile = 0;
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  int ok = 0;
  SDL_Window* window = SDL_CreateWindow("kelvane gpu probe", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (context && SDL_GL_MakeCurrent(window, context) == 0) {
    typedef const unsigned char* (*GetStringFn)(unsigned);
    // The function is looked up at run time, so nothing here links against OpenGL.
    auto get_string = reinterpret_cast<GetStringFn>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned kGlRenderer = 0x1F01;
    const unsigned char* renderer = get_string ? get_string(kGlRenderer) : nullptr;
    if (renderer) {
      // Copied while the context is alive, because the string belongs to the OpenGL
      // implementation.
      psx_quality_trim_copy(buffer, size, reinterpret_cast<const char*>(renderer));
      ok = buffer[0] != '\0';
    }
  }
  if (context) {
    // The context is released before it is deleted, and the window goes last because the context
    // was made for it.
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
  }
  if (window) SDL_DestroyWindow(window);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, profile);
  return ok;
}

int psx_game_mode_detect(const PsxGameModeEnv* env, const char** reason) {
  const char* dummy = nullptr;
  if (!reason) reason = &dummy;
  if (!env) {
    *reason = "no environment";
    return 0;
  }
  // The command line outranks the environment; a value other than 0 and 1 falls through to the
  // variables.
  if (env->cli == 1 || env->cli == 0) {
    *reason = env->cli ? "--game-mode" : "--no-game-mode";
    return env->cli;
  }
  if (env->psx_game_mode && env->psx_game_mode[0]) {
    *reason = "PSX_GAME_MODE";
    // Only the exact text "0" turns the mode off; other non-empty text, even "false", turns it on.
    // An empty variable counts as unset.
    return std::strcmp(env->psx_game_mode, "0") == 0 ? 0 : 1;
  }
  // A substring test, because XDG_CURRENT_DESKTOP can hold several names separated by colons.
  if ((env->xdg_current_desktop && has(env->xdg_current_desktop, "gamescope")) ||
      (env->gamescope_wayland_display && env->gamescope_wayland_display[0])) {
    *reason = "gamescope session";
    return 1;
  }
  if (env->steam_gamepad_ui && std::strcmp(env->steam_gamepad_ui, "1") == 0) {
    *reason = "Steam gamepad session";
    return 1;
  }
  *reason = "desktop";
  return 0;
}
