// The race HUD's drawing half (kx_race_hud_draw.cpp): what the layouts read
// from guest RAM, the course outlines, and seams for the tests that check
// the layouts on ImGui draw data without a GL backend.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ImDrawList;

// "-:--.---" for -1, else m:ss.mmm of the value taken as unsigned.
std::string lap_time(int32_t ms);

// One seat's numbers as the HUD shows them.
struct KXHudValues {
  int laps;            // N, 1..8
  int lap;             // l, 1..N
  int32_t times[8];    // lap times in ms (the current one running)
  int32_t best;        // smallest positive time of laps 1..l-1, -1 none
  int32_t record;      // course record, ms
  int speed;           // shown speed (MPH)
  int gear;
  int position, cars;  // position 1-based
  int32_t revs;
  bool wrong_way;
};
KXHudValues kx_hud_values(int seat);

struct KXTrackMap {
  std::string name;
  std::vector<std::pair<float, float>> points;  // world x, z
  float min_x, min_z, max_x, max_z;
};
// A layout file: whitespace-separated x z pairs up to the first that does
// not read; false (nothing kept) below 10 pairs or when it cannot be read.
bool kx_hud_read_outline(const std::string& path, const std::string& name, KXTrackMap* out);
// The same over the file's text (at most 16 MiB of a file is read).
bool kx_hud_parse_outline(const std::string& text, const std::string& name, KXTrackMap* out);

// The font the HUD loads: "assets/fonts/LatoLatin-Bold.ttf" under exe_dir,
// else the system's Lato Bold (system_font), else "" for ImGui's own.
std::string kx_hud_pick_font(const std::string& exe_dir, const std::string& system_font);

// Test seams. The layouts draw into the current ImGui context's foreground
// list (a context with a built font atlas, between NewFrame and Render);
// texts drawn are also appended to the log while one is set.
struct KXHudText {
  std::string text;
  float x, y, size;
  uint32_t colour;
};
void kx_hud_set_text_log(std::vector<KXHudText>* log);
void kx_hud_set_assets_dir(const char* dir);  // null: the program's folder
void draw_hud(int width);
void draw_hud_2p(int width, int height);
void kx_hud_set_scale(float s);
// The outline choice of one frame; the chosen map index (-1 none).
int kx_hud_choose_outline();
const std::vector<KXTrackMap>& kx_hud_maps();
void kx_hud_load_maps();
