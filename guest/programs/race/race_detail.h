/* The race program's side of the draw plugins (race_detail.c) and the
 * shared pieces of race.c it draws with. */
#ifndef RACE_DETAIL_H
#define RACE_DETAIL_H

/* race.c */
/* A world point as the scratchpad camera sees it: 1 with the screen
 * position and a marker size, 0 when it is behind the camera. */
int race_project(int x, int y, int z, int* sx, int* sy, int* size);
void race_wait_vblank(void);

/* race_detail.c */
void race_detail_init(void);
void race_detail_frame(void);
void race_detail_vsync(void);
/* A rectangle from the heap of the buffer being filled, linked in at an
 * ordering-table entry (the higher the entry, the earlier it is drawn). */
void race_rect(int entry, int x, int y, int w, int h, unsigned int colour);

/* The game's functions and call sites (race_detail.S). */
void race_fn_env(void);
void race_fn_closer(void);
void race_fn_hud_map(void);
void race_fn_hud_times(void);
void race_fn_hud_placed(void);
void race_fn_hud_done(void);
void race_fn_car_draw(volatile void* car, int index);
void race_fn_course(void);
void race_fn_xf_entry(int* record, int* position);
void race_fn_draw(unsigned int* last);
unsigned int race_fn_rand(void);
int race_fn_in_range(int distance, int limit);
void race_call_clear(unsigned int* ot, int entries);
void race_call_frame_start(void);
void race_call_loop_tail(void);
void race_world(void);
void race_fn_mirror_view(void);
void race_fn_mirror_draw(const unsigned int* list);
void race_hud_laps(void);
void race_hud_labels_of_current(void);
void race_call_vsync(unsigned int unused, unsigned int wait);
void race_call_pvs_lookup(unsigned int* view, unsigned int section);
void race_call_list_built(void);
void race_call_mirror_limit(void);
void race_call_mirror_list(void);
void race_call_set_trans(int* record_plus_24);
void race_call_lod_near(void);
void race_call_lod_far(void);
void race_call_rand_guard_a(void);
void race_call_rand_guard_b(void);

#endif
