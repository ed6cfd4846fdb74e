/* The drawing pass of draw_scene.S as it stands, for the disc program:
   its one-frame main is renamed so that scene_disc.c's loop is the
   program's main, and every other label keeps its name. */
#define main dc_scene_once
#include "draw_scene.S"
