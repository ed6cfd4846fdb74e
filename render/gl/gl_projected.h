// Projective (homogeneous texture coordinate) triangles of the OpenGL
// renderer; the GPU core reaches them through its renderer table.
#pragma once

// 1 when projective triangles can be drawn now, else 0.
int gl_renderer_projective_supported();

// Each vertex: x and y with the drawing offset applied, w (homogeneous screen
// position), u, v, and red, green, blue divided by 255. `texpage` is the 9-bit
// texture page, `semi` the semi-transparency mode or -1 for opaque,
// `perspective` the perspective-correct texturing flag.
void gl_renderer_draw_projected_triangle(const double v[3][8], int texpage, int clut_x, int clut_y, int raw,
                                         int semi, int perspective);
