// Guest text translation: translation tables (TOML files in a
// "translations" folder beside game.toml) map the exact bytes of a guest
// Shift-JIS text record to a translated text. At every guest function
// dispatch the hook looks at a0-a3; where one points at a known record, the
// encoded translation is written into free stack memory 0x900 bytes below sp
// and the register is pointed at that copy. The same hook can keep an
// inventory of the records it sees (PSX_XLATE_CAPTURE=1), runs the in-place
// passes (glyph labels, messages, separators) every 512th call, and the
// GPU's uploads apply VRAM pixel patches. One module-wide state under one
// mutex; the counters are atomics. Hook: the thread that dispatches guest
// code; uploads: the GPU thread; report: the debug server.
#pragma once
#include <cstdint>
#include <string>

struct CPUState;

// Start-up: language (PSX_LANG overrides), folder <base_dir>/translations,
// capture switch, then one load.
void text_xlate_init(const char* base_dir, const char* default_lang);
// After the launcher: reloads when the language changed (PSX_LANG still
// overrides; null or "" switches translation off).
void text_xlate_set_language(const char* lang);
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);
// Where the dispatch hook goes (the host passes the function tracer's
// setter): handed text_xlate_on_dispatch while tables apply or capture is
// on, and null otherwise, at once and after every change, so a run without
// translation pays nothing per dispatch. Null stops publishing.
using TextXlateHookPublisher = void (*)(void (*hook)(CPUState*, uint32_t));
void text_xlate_set_hook_publisher(TextXlateHookPublisher publish);
// A CPU-to-VRAM upload of the rectangle, committed to the renderer.
void text_xlate_vram_upload(int x, int y, int w, int h);
// The report selected by `sub` (null: "stats") into buf; the whole report's
// length. Writes at most size - 1 characters and a NUL after them.
int text_xlate_debug_json(const char* sub, char* buf, int size);

// What the active translation does to guest RAM and registers, as the
// SHA-256 of its loaded tables, language and encoding switches (64 hex
// digits), or "none" while nothing applies. Peers whose digests differ
// would drift apart, so a netplay match compares it.
std::string text_xlate_digest();

// Back to the start state, the capture inventory and the once-read
// environment switches included (a new run in the same process: tests).
void text_xlate_reset();
