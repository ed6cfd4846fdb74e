// The overlay family of debug commands (overlay_debug.cpp): the loader's
// switches, dumps, probe and status, the capture dump and the background
// compiler's status and run. The debug server's table lists them; they
// answer through diag's reply helpers.
#pragma once

void handle_overlay_loader_status(int id, const char* request);
void handle_overlay_candidates(int id, const char* request);
void handle_overlay_native_ring(int id, const char* request);
void handle_overlay_irq_suppress_on(int id, const char* request);
void handle_overlay_irq_suppress_off(int id, const char* request);
void handle_overlay_irq_ratelimit(int id, const char* request);
void handle_overlay_diff_on(int id, const char* request);
void handle_overlay_diff_off(int id, const char* request);
void handle_overlay_shadow_dump(int id, const char* request);
void handle_overlay_shadow_detail(int id, const char* request);
void handle_overlay_fp_dump(int id, const char* request);
void handle_overlay_native_on(int id, const char* request);
void handle_overlay_native_off(int id, const char* request);
void handle_overlay_native_block(int id, const char* request);
void handle_overlay_cps_probe(int id, const char* request);
void handle_overlay_rescan(int id, const char* request);
void handle_overlay_capture_dump(int id, const char* request);
void handle_autocompile_status(int id, const char* request);
void handle_autocompile_run(int id, const char* request);
