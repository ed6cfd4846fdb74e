# The background engine's routines of ws_bg2d, with translated code in the
# program (guest/translations/bg2d.cpp). At the labelled sites the engine
# takes its start column, its column count and its quad cap from the 4:3
# screen, and the X of the column it streams at an edge while the camera
# pans; the translations hand those values to the streaming hooks, which
# widen them when the picture is widened. They reach data only through
# their arguments, and sit in the fixed section right after crt0.
        .set noreorder
        .set noat
        .section .text.fixed, "ax"
        .balign 16

# void bg_stream(layer *a0, u16 *ring a1)
# Writes the tile entries of the columns on screen into the ring (row r,
# column c at ring + r * 128 + (c & 63) * 2), from the layer's scroll X.
        .globl bg_stream
        .ent bg_stream
bg_stream:
        lh      $8, 10($4)              # scroll X
        nop
        sra     $9, $8, 4               # the first column on screen
        .globl bg_stream_startcol_site
bg_stream_startcol_site:
        andi    $9, $9, 0xFFFF
        .globl bg_stream_cols_site
bg_stream_cols_site:
        addiu   $10, $0, 21             # columns a 4:3 screen shows
1:      andi    $11, $9, 63
        sll     $11, $11, 1
        addu    $11, $5, $11            # the column's entry in row 0
        move    $12, $0
2:      sll     $13, $9, 2              # tile = 1 + ((c * 5 + r * 3 + (c >> 2)) & 7)
        addu    $13, $13, $9
        sll     $14, $12, 1
        addu    $14, $14, $12
        addu    $13, $13, $14
        sra     $14, $9, 2
        addu    $13, $13, $14
        andi    $13, $13, 7
        addiu   $13, $13, 1
        sh      $13, 0($11)
        addiu   $12, $12, 1
        slti    $14, $12, 15
        bnez    $14, 2b
        addiu   $11, $11, 128           # the next row
        addiu   $10, $10, -1
        bgtz    $10, 1b
        addiu   $9, $9, 1
        jr      $31
        nop
        .end bg_stream

# unsigned bg_draw(layer *a0, u16 *ring a1, u32 *palette a2)
# Draws the ring's columns on screen as 16 x 16 flat quads straight to GP0,
# at most as many as the cap allows; returns the quads drawn.
        .globl bg_draw
        .ent bg_draw
bg_draw:
        lh      $8, 10($4)              # scroll X
        nop
        sra     $9, $8, 4
        .globl bg_draw_startcol_site
bg_draw_startcol_site:
        andi    $9, $9, 0xFFFF
        .globl bg_draw_cols_site
bg_draw_cols_site:
        addiu   $10, $0, 21
        move    $3, $0                  # quads sent
        lui     $15, 0x1F80
1:      andi    $11, $9, 63
        sll     $11, $11, 1
        addu    $11, $5, $11
        sll     $24, $9, 4
        subu    $24, $24, $8            # the column's X on screen
        move    $12, $0
        .globl bg_draw_cap_site
bg_draw_cap_site:
2:      slti    $14, $3, 320            # under the cap
        beqz    $14, 9f
        nop
        lhu     $13, 0($11)             # tile 1..8
        nop
        sll     $13, $13, 2
        addu    $13, $6, $13
        lw      $13, -4($13)            # its quad command
        sll     $14, $12, 20            # Y in the high half
        sw      $13, 0x1810($15)
        andi    $25, $24, 0x7FF
        or      $25, $25, $14
        sw      $25, 0x1810($15)        # top left
        addiu   $25, $25, 16
        sw      $25, 0x1810($15)        # top right
        lui     $1, 0x0010
        addu    $25, $25, $1
        addiu   $25, $25, -16
        sw      $25, 0x1810($15)        # bottom left
        addiu   $25, $25, 16
        sw      $25, 0x1810($15)        # bottom right
        addiu   $3, $3, 1
        addiu   $12, $12, 1
        slti    $14, $12, 15
        bnez    $14, 2b
        addiu   $11, $11, 128
        addiu   $10, $10, -1
        bgtz    $10, 1b
        addiu   $9, $9, 1
9:      jr      $31
        move    $2, $3
        .end bg_draw

# void bg_edge(layer *a0, u16 *ring a1, int dir a2)
# Streams one column into the ring as the camera pans: the column at the
# right screen edge (dir > 0), at the left edge (dir < 0), or the camera's
# start column (dir 0), each from the layer's scroll X.
        .globl bg_edge
        .ent bg_edge
bg_edge:
        lh      $8, 10($4)              # scroll X
        nop
        bgtz    $6, 2f
        nop
        bltz    $6, 1f
        nop
        .globl bg_edge_startx_site
bg_edge_startx_site:
        addiu   $8, $8, 0               # the start column's X
        b       3f
        nop
        .globl bg_edge_left_site
1:
bg_edge_left_site:
        addiu   $8, $8, 0               # the left edge's X
        b       3f
        nop
        .globl bg_edge_right_site
2:
bg_edge_right_site:
        addiu   $8, $8, 320             # the right edge's X on a 4:3 screen
3:      sra     $9, $8, 4               # the column
        andi    $11, $9, 63
        sll     $11, $11, 1
        addu    $11, $5, $11            # its entry in row 0
        move    $12, $0
4:      sll     $13, $9, 2              # tile = 1 + ((c * 5 + r * 3 + (c >> 2)) & 7)
        addu    $13, $13, $9
        sll     $14, $12, 1
        addu    $14, $14, $12
        addu    $13, $13, $14
        sra     $14, $9, 2
        addu    $13, $13, $14
        andi    $13, $13, 7
        addiu   $13, $13, 1
        sh      $13, 0($11)
        addiu   $12, $12, 1
        slti    $14, $12, 15
        bnez    $14, 4b
        addiu   $11, $11, 128           # the next row
        jr      $31
        nop
        .end bg_edge

# void bg_fill(layer *a0, u16 *ring a1)
# The engine's fill at a stage's start: every column on screen from the
# camera's start X, as many as the packet cap lets it stream. The second
# engine style of the two the streaming hooks know.
        .balign 16
        .globl bg_fill
        .ent bg_fill
bg_fill:
        lh      $8, 10($4)              # scroll X
        .globl bg_fill_stage_site
bg_fill_stage_site:
        nop                             # the stage's start
        .globl bg_fill_startx_site
bg_fill_startx_site:
        addiu   $8, $8, 0               # the start X
        .globl bg_fill_bufbase_site
bg_fill_bufbase_site:
        addu    $5, $5, $0              # the ring's base
        sra     $9, $8, 4               # the first column
        .globl bg_fill_cols_site
bg_fill_cols_site:
        addiu   $10, $0, 21             # columns a 4:3 screen shows
        move    $3, $0                  # columns streamed
        .globl bg_fill_cap_site
1:
bg_fill_cap_site:
        slti    $14, $3, 1000           # under the cap
        beqz    $14, 9f
        nop
        andi    $11, $9, 63
        sll     $11, $11, 1
        addu    $11, $5, $11            # the column's entry in row 0
        move    $12, $0
2:      sll     $13, $9, 2              # tile = 1 + ((c * 5 + r * 3 + (c >> 2)) & 7)
        addu    $13, $13, $9
        sll     $14, $12, 1
        addu    $14, $14, $12
        addu    $13, $13, $14
        sra     $14, $9, 2
        addu    $13, $13, $14
        andi    $13, $13, 7
        addiu   $13, $13, 1
        sh      $13, 0($11)
        addiu   $12, $12, 1
        slti    $14, $12, 15
        bnez    $14, 2b
        addiu   $11, $11, 128           # the next row
        addiu   $3, $3, 1
        addiu   $10, $10, -1
        bgtz    $10, 1b
        addiu   $9, $9, 1
9:      jr      $31
        nop
        .end bg_fill

# void bg_redge(layer *a0, u16 *ring a1, int dir a2)
# The second engine style's edge streaming: the column at the right screen
# edge (dir >= 0) or at the left edge (dir < 0), from the layer's scroll X.
        .balign 16
        .globl bg_redge
        .ent bg_redge
bg_redge:
        lh      $8, 10($4)              # scroll X
        nop
        bltz    $6, 1f
        nop
        .globl bg_redge_right_site
bg_redge_right_site:
        addiu   $8, $8, 320             # the right edge's X on a 4:3 screen
        b       2f
        nop
        .globl bg_redge_left_site
1:
bg_redge_left_site:
        addiu   $8, $8, 0               # the left edge's X
2:      sra     $9, $8, 4               # the column
        andi    $11, $9, 63
        sll     $11, $11, 1
        addu    $11, $5, $11            # its entry in row 0
        move    $12, $0
3:      sll     $13, $9, 2              # tile = 1 + ((c * 5 + r * 3 + (c >> 2)) & 7)
        addu    $13, $13, $9
        sll     $14, $12, 1
        addu    $14, $14, $12
        addu    $13, $13, $14
        sra     $14, $9, 2
        addu    $13, $13, $14
        andi    $13, $13, 7
        addiu   $13, $13, 1
        sh      $13, 0($11)
        addiu   $12, $12, 1
        slti    $14, $12, 15
        bnez    $14, 3b
        addiu   $11, $11, 128           # the next row
        jr      $31
        nop
        .end bg_redge

# void bg_view_init(i16 *camera a0, i16 *min a1, i16 *max a2, u8 *active a3)
# The engine's start-up of its view: where its camera X, the camera's
# bounds and the view's switch live, and that layers may follow their
# parents' scroll. Nothing the 4:3 picture needs.
        .balign 16
        .globl bg_view_init
        .ent bg_view_init
bg_view_init:
        .globl bg_view_anchor_site
bg_view_anchor_site:
        nop                             # the view's anchor
        .globl bg_view_links_site
bg_view_links_site:
        addiu   $2, $0, 1               # layers follow their parents
        jr      $31
        nop
        .end bg_view_init

# void bg_view_begin(u32 *list a0)
# Opens layer 0's packet list at a0 for the frame.
        .balign 16
        .globl bg_view_begin
        .ent bg_view_begin
bg_view_begin:
        .globl bg_view_begin_site
bg_view_begin_site:
        nop                             # layer 0's packets start here
        jr      $31
        nop
        .end bg_view_begin

# unsigned bg_pdraw(layer *a0, u16 *ring a1, u32 *palette a2, u32 *list a3)
# Writes the ring's columns on screen as 16 x 16 flat quads into a linked
# packet list at a3 (a link word, then the quad's five words), ends the list
# and closes layer 0's packets; the caller sends it by DMA. The columns run
# as far as the layer's view reveals on each side (0 on a 4:3 screen), at
# most 500 quads; returns the quads written.
        .balign 16
        .globl bg_pdraw
        .ent bg_pdraw
bg_pdraw:
        lh      $8, 10($4)              # scroll X
        move    $3, $0                  # quads written
        .globl bg_pdraw_view_site
bg_pdraw_view_site:
        move    $9, $0                  # the layer's view: left reveal
        move    $10, $0                 # right reveal
        subu    $24, $8, $9             # the leftmost X shown
        sra     $24, $24, 4             # its column
        addiu   $9, $9, 15
        sra     $9, $9, 4
        addiu   $10, $10, 15
        sra     $10, $10, 4
        addu    $10, $10, $9
        addiu   $10, $10, 21            # columns: a 4:3 screen's and the reveals'
        move    $9, $24
        lui     $15, 0x00FF
        ori     $15, $15, 0xFFFF        # a link's address bits; alone, the list's end
1:      andi    $11, $9, 63
        sll     $11, $11, 1
        addu    $11, $5, $11            # the column's entry in row 0
        sll     $24, $9, 4
        subu    $24, $24, $8            # the column's X on screen
        move    $12, $0
2:      slti    $14, $3, 500            # room in the list
        beqz    $14, 9f
        nop
        lhu     $13, 0($11)             # tile 1..8
        nop
        sll     $13, $13, 2
        addu    $13, $6, $13
        lw      $13, -4($13)            # its quad command
        addiu   $25, $7, 24             # the next packet
        and     $25, $25, $15
        lui     $1, 0x0500
        or      $25, $25, $1            # five words follow
        sw      $25, 0($7)
        sw      $13, 4($7)
        sll     $14, $12, 20            # Y in the high half
        andi    $25, $24, 0x7FF
        or      $25, $25, $14
        sw      $25, 8($7)              # top left
        addiu   $25, $25, 16
        sw      $25, 12($7)             # top right
        lui     $1, 0x0010
        addu    $25, $25, $1
        addiu   $25, $25, -16
        sw      $25, 16($7)             # bottom left
        addiu   $25, $25, 16
        sw      $25, 20($7)             # bottom right
        addiu   $7, $7, 24
        addiu   $3, $3, 1
        addiu   $12, $12, 1
        slti    $14, $12, 15
        bnez    $14, 2b
        addiu   $11, $11, 128
        addiu   $10, $10, -1
        bgtz    $10, 1b
        addiu   $9, $9, 1
9:      sw      $15, 0($7)              # the list's end
        .globl bg_pdraw_end_site
bg_pdraw_end_site:
        nop                             # layer 0's packets end here
        jr      $31
        move    $2, $3
        .end bg_pdraw

# void bg_arena_init(u32 *arena a0, unsigned bytes a1)
# The engine's start-up of its host-driven layer: the packet slots it
# writes live at a0.
        .balign 16
        .globl bg_arena_init
        .ent bg_arena_init
bg_arena_init:
        .globl bg_arena_site
bg_arena_site:
        nop                             # the host packets' arena
        jr      $31
        nop
        .end bg_arena_init

# unsigned bg_hdraw(layer *a0, u32 *palette a1, u32 *slots a2)
# The host-driven layer's draw: the map's tiles on screen, straight from the
# tile rule, as 16 x 16 flat rectangles in 32-byte host packet slots at a2
# (link word, the rectangle's two words, a spare word, the position, left
# and right paddings, the host packet's mark), linked as a list for DMA. A
# rectangle's X is its screen's (256 pixels wide) and its slot's position
# the scroll within that screen, less the layer's view shift; the columns
# run as far as the layer's view reveals (0 on a 4:3 screen), at most 500
# packets. Ends the list, closes layer 0's packets, returns the packets.
        .balign 16
        .globl bg_hdraw
        .ent bg_hdraw
bg_hdraw:
        lh      $8, 10($4)              # scroll X
        move    $3, $0                  # packets written
        .globl bg_hdraw_view_site
bg_hdraw_view_site:
        move    $9, $0                  # the layer's view: left reveal
        move    $10, $0                 # right reveal
        move    $7, $0                  # its shift
        andi    $24, $8, 255            # the scroll within its screen
        subu    $7, $7, $24             # the slots' position
        subu    $24, $8, $24            # the screen's X
        subu    $15, $8, $9             # the leftmost X shown
        sra     $15, $15, 4             # its column
        addiu   $9, $9, 15
        sra     $9, $9, 4
        addiu   $10, $10, 15
        sra     $10, $10, 4
        addu    $10, $10, $9
        addiu   $10, $10, 21            # columns: a 4:3 screen's and the reveals'
        move    $9, $15
1:      sll     $25, $9, 4
        subu    $25, $25, $24           # the column's X in its screen
        andi    $25, $25, 0xFFFF
        move    $12, $0
2:      slti    $14, $3, 500            # room in the arena
        beqz    $14, 9f
        nop
        sll     $13, $9, 2              # tile = 1 + ((c * 5 + r * 3 + (c >> 2)) & 7)
        addu    $13, $13, $9
        sll     $14, $12, 1
        addu    $14, $14, $12
        addu    $13, $13, $14
        sra     $14, $9, 2
        addu    $13, $13, $14
        andi    $13, $13, 7
        sll     $13, $13, 2
        addu    $13, $5, $13
        lw      $13, 0($13)             # its quad command
        addiu   $11, $6, 32             # the next slot
        lui     $1, 0x00FF
        ori     $1, $1, 0xFFFF
        and     $11, $11, $1
        lui     $1, 0x0200
        or      $11, $11, $1            # two words follow
        sw      $11, 0($6)
        lui     $1, 0x00FF
        ori     $1, $1, 0xFFFF
        and     $13, $13, $1            # the colour
        lui     $1, 0x7800
        or      $13, $13, $1            # as a 16 x 16 rectangle
        sw      $13, 4($6)
        sll     $14, $12, 20            # Y in the high half
        or      $14, $14, $25
        sw      $14, 8($6)
        sw      $0, 12($6)
        sw      $7, 16($6)              # the position
        sw      $0, 20($6)              # no paddings
        sw      $0, 24($6)
        lui     $1, 0x5137
        ori     $1, $1, 0x4247
        sw      $1, 28($6)              # the host packet's mark
        addiu   $6, $6, 32
        addiu   $3, $3, 1
        addiu   $12, $12, 1
        slti    $14, $12, 15
        bnez    $14, 2b
        nop
        addiu   $10, $10, -1
        bgtz    $10, 1b
        addiu   $9, $9, 1
9:      lui     $1, 0x00FF
        ori     $1, $1, 0xFFFF
        sw      $1, 0($6)               # the list's end
        .globl bg_hdraw_end_site
bg_hdraw_end_site:
        nop                             # layer 0's packets end here
        jr      $31
        move    $2, $3
        .end bg_hdraw

# void bg_refresh(void)
# The second engine style's per-frame step, before anything is streamed.
        .balign 16
        .globl bg_refresh
        .ent bg_refresh
bg_refresh:
        .globl bg_refresh_site
bg_refresh_site:
        nop                             # the frame's refill
        jr      $31
        nop
        .end bg_refresh

# void bg_rcol(layer *a0, u16 *ring a1)
# The second engine style's refresh while the camera rests: streams again
# the ring column of the first column on screen, and the map column that
# ring column holds, from the layer's scroll X.
        .balign 16
        .globl bg_rcol
        .ent bg_rcol
bg_rcol:
        lh      $8, 10($4)              # scroll X
        nop
        sra     $9, $8, 4               # the first column on screen
        .globl bg_rcol_startcol_site
bg_rcol_startcol_site:
        andi    $10, $9, 63             # its ring column
        subu    $11, $9, $10
        andi    $11, $11, 63            # how far left of it the ring column's is
        subu    $9, $9, $11             # the map column it holds
        sll     $11, $10, 1
        addu    $11, $5, $11            # its entry in row 0
        move    $12, $0
1:      sll     $13, $9, 2              # tile = 1 + ((c * 5 + r * 3 + (c >> 2)) & 7)
        addu    $13, $13, $9
        sll     $14, $12, 1
        addu    $14, $14, $12
        addu    $13, $13, $14
        sra     $14, $9, 2
        addu    $13, $13, $14
        andi    $13, $13, 7
        addiu   $13, $13, 1
        sh      $13, 0($11)
        addiu   $12, $12, 1
        slti    $14, $12, 15
        bnez    $14, 1b
        addiu   $11, $11, 128           # the next row
        jr      $31
        nop
        .end bg_rcol
