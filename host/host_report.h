// Problems the player must act on: the same title and explanation in a
// message box (not in headless runs, when no display is there, or under a
// video driver that shows no windows) and on the terminal. Main thread.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

void host_report_problem(const char* title, const char* text, bool headless);
// The message box alone, for text that is on the terminal already. The
// text is broken into lines first (host_wrap_lines): the box keeps a long
// line whole and grows wider than the screen with its end cut off.
void host_show_message_box(const char* title, const char* text, bool headless);
// `text` with a space turned into a line break wherever a line would pass
// `width` characters; its own line breaks stay, and a word longer than a
// line keeps a line of its own.
std::string host_wrap_lines(const char* text, size_t width);
// One line for the end of a run: what the devices did during this boot
// (CD-ROM sectors delivered, GPU lists walked by DMA, SPU key-ons, bytes
// through the serial port, MDEC macroblocks), so a run shows what it used.
void host_report_devices(std::FILE* out);
