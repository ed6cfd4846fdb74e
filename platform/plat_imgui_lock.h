// One process-wide lock around every span that uses Dear ImGui's current
// context. The library keeps that context in one process-wide pointer, and
// the race HUD draws on the presenting thread while the launcher and the
// menus draw on theirs: each NewFrame-to-Render span (with its context
// switch and atlas work) holds this lock and puts the previous context back
// before letting go. Recursive, so a span may nest inside one of the same
// thread.
#pragma once

void plat_imgui_lock();
void plat_imgui_unlock();
