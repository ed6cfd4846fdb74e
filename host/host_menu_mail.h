// The mailbox between the in-game menu and the host frame. The menu calls
// the host's table (host_menus.h) from whatever thread draws it (the main
// thread, or the render or present thread with OpenGL); those calls only
// leave requests here, and the host frame takes them on the main thread:
// the pause the menu holds, an exit (quit, start a match, relaunch), a
// reload of the binding files, a disc swap, and the newest settings record
// the menu handed over. Every request is a word changed by atomic exchange
// except the settings record, which is copied under a lock; a request made
// between two host frames is taken exactly once.
//
// Also the netplay probe through which the menus and the disc tray ask
// whether a match runs (none installed: never).
#pragma once
#include <cstdint>

struct VantroCSettings;

// Forgets every request (a new boot).
void menu_mail_reset();

// The menu holds the game while this is set.
void menu_mail_set_pause(bool on);
bool menu_mail_pause_wanted();

// Exit kinds 0 (quit), 1 (start the agreed match) and 2 (relaunch) are
// stored as kind + 1, any other kind as 1; returns the word stored before
// (0: none).
int menu_mail_request_exit(int kind);
// The stored word, cleared (0 when none).
int menu_mail_take_exit();

// Asks for the binding files to be read again; returns the previous flag.
int menu_mail_request_reload();
bool menu_mail_take_reload();

// A swap to disc n (1-based) for the next host frame; a later request
// replaces an earlier one not yet taken.
void menu_mail_request_disc(int n);
// The disc asked for, cleared; 0 when none.
int menu_mail_take_disc();

// The newest settings record for the next host frame.
void menu_mail_post_settings(const VantroCSettings& settings);
// Copies the newest record into *out and clears it; false when none waits.
bool menu_mail_take_settings(VantroCSettings* out);

void menu_mail_set_netplay_probe(int (*probe)());
bool menu_mail_netplay_active();
