// Problems the player must act on: the same title and explanation in a
// message box (not in headless runs, or when no display is there) and on
// the terminal. Main thread.
#pragma once
#include <cstdio>

void host_report_problem(const char* title, const char* text, bool headless);
// The message box alone, for text that is on the terminal already.
void host_show_message_box(const char* title, const char* text, bool headless);
// One line for the end of a run: what the devices did during this boot
// (CD-ROM sectors delivered, GPU lists walked by DMA, SPU key-ons, bytes
// through the serial port, MDEC macroblocks), so a run shows what it used.
void host_report_devices(std::FILE* out);
