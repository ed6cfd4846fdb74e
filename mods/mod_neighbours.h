// What the mod runtime's guest side calls in subsystems above or beside it
// (render passes, projection scale, netplay); weak stand-ins answer for the
// ones not built yet (mod_hooks_standins.cpp).
#pragma once

// 1 while guest code runs inside a local-view render pass.
int psx_mod_local_view_scope();
// Clears every registered projection-scale session.
void psx_projection_reset_session();
// Non-zero while a netplay session exists.
int psx_netplay_active();
