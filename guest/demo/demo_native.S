# The demo's routines that the program ships translated code for
# (guest/translations/demo.cpp): the frame's ordering-table linker, the vsync
# routine with its query mode, the frame checksum, the options' initialising
# store and the CD-ROM wait of the loader. They sit in their own section,
# which the linker script places right after crt0, and they reach data only
# through their arguments or the fixed words of demo_frame.h (0x80000F80..),
# so their bytes and addresses stay the same whatever else the program
# becomes; a changed byte here fails the build until the translation follows.
        .set noreorder
        .set noat
        .section .text.fixed, "ax"
        .balign 16

# unsigned demo_vsync(int mode)
# mode < 0 (query): the vblank counter, at once. mode >= 0: waits for the next
# vblank on I_STAT (interrupts are polled, not taken), acknowledges it,
# notes root counter 1, counts it and returns the new count. Both modes read
# GPUSTAT and root counter 1 through the two address words first, as the
# routine keeps the lines since the last vblank in s1 while it works.
        .globl demo_vsync
        .ent demo_vsync
demo_vsync:
        lui     $2, 0x8000
        lw      $2, 0x0FA4($2)          # GPUSTAT's address
        lui     $3, 0x8000
        lw      $3, 0x0FA8($3)          # root counter 1's address
        addiu   $29, $29, -32
        sw      $31, 24($29)
        sw      $17, 20($29)
        sw      $16, 16($29)
        lw      $16, 0($2)              # GPUSTAT
        lw      $2, 0($3)               # root counter 1
        lui     $3, 0x8000
        lw      $3, 0x0FAC($3)          # the counter's value at the last vblank
        nop
        subu    $2, $2, $3
        bgez    $4, 1f                  # a waiting call
        andi    $17, $2, 0xFFFF         # lines since the last vblank
        lui     $2, 0x8000
        lw      $2, 0x0FA0($2)          # the vblank count
        j       9f
        nop
1:      lui     $8, 0x1F80
2:      lw      $9, 0x1070($8)          # I_STAT
        nop
        andi    $9, $9, 1
        beqz    $9, 2b
        nop
        addiu   $9, $0, -2
        sw      $9, 0x1070($8)          # acknowledge line 0 only
        lw      $9, 0x1110($8)          # root counter 1 at this vblank
        lui     $1, 0x8000
        sw      $9, 0x0FAC($1)
        lw      $2, 0x0FA0($1)
        nop
        addiu   $2, $2, 1
        j       9f
        sw      $2, 0x0FA0($1)          # one more vblank
        .org    304                     # the common exit sits where the query expects it
9:      lw      $31, 24($29)
        lw      $17, 20($29)
        lw      $16, 16($29)
        addiu   $29, $29, 32
        jr      $31
        nop
        .end demo_vsync

# unsigned demo_link_frame(unsigned *ot, unsigned *pool, const DemoPacket *packets, unsigned n)
# Links the frame's n packets (200 bytes each: depth, word count, 48 words)
# into the ordering table, each copied into the pool behind a node word;
# returns the words of the pool in use.
        .globl demo_link_frame
        .ent demo_link_frame
demo_link_frame:
        move    $2, $5                  # the pool's start
        beqz    $7, 5f
        lui     $15, 0x00FF
        ori     $15, $15, 0xFFFF        # t7: a node's link bits
        lui     $14, 0x001F
        ori     $14, $14, 0xFFFF        # t6: RAM offset bits
1:      lw      $8, 0($6)               # depth
        lw      $9, 4($6)               # word count
        sll     $8, $8, 2
        addu    $8, $4, $8              # t0: its ordering-table entry
        addiu   $10, $6, 8              # t2: the packet's words
        addiu   $11, $5, 4              # t3: behind the node word
        beqz    $9, 3f
        move    $12, $9
2:      lw      $13, 0($10)
        addiu   $10, $10, 4
        addiu   $12, $12, -1
        sw      $13, 0($11)
        bnez    $12, 2b
        addiu   $11, $11, 4
3:      lw      $13, 0($8)
        sll     $24, $9, 24
        and     $25, $13, $15
        or      $24, $24, $25
        sw      $24, 0($5)              # node: count and the entry's old link
        srl     $13, $13, 24
        sll     $13, $13, 24
        and     $25, $5, $14
        or      $13, $13, $25
        sw      $13, 0($8)              # the entry now links the node
        move    $5, $11                 # the next node follows the words
        addiu   $7, $7, -1
        bnez    $7, 1b
        addiu   $6, $6, 200
5:      subu    $2, $5, $2
        jr      $31
        srl     $2, $2, 2
        .end demo_link_frame

# unsigned demo_frame_sum(const unsigned *words, unsigned n)
# A checksum of the frame's pool (rotate by 5, then xor each word), also kept
# in the status words for the host; the same pool gives the same sum, which
# makes it the program's data-shard entry.
        .globl demo_frame_sum
        .ent demo_frame_sum
demo_frame_sum:
        beqz    $5, 2f
        move    $2, $0
1:      lw      $8, 0($4)
        addiu   $4, $4, 4
        addiu   $5, $5, -1
        sll     $9, $2, 5
        srl     $2, $2, 27
        or      $2, $2, $9
        bnez    $5, 1b
        xor     $2, $2, $8
2:      lui     $1, 0x8000
        jr      $31
        sw      $2, 0x0F90($1)          # status word 4
        .end demo_frame_sum

# void demo_options_init(void)
# The options' initial values; the store below is the option's initialising
# store, which a remembered value may answer.
        .globl demo_options_init
        .ent demo_options_init
demo_options_init:
        lui     $1, 0x8000
        jr      $31
        sb      $0, 0x0FB0($1)          # the tune plays
        .end demo_options_init

# int demo_cd_poll(void)
# The loader's wait for the CD-ROM: polls the drive's interrupt flag and asks
# the vblank count on every poll, as a game's loader times its reads; gives
# up after 2,000,000 polls. Returns the flag (0: none came).
        .globl demo_cd_poll
        .ent demo_cd_poll
demo_cd_poll:
        addiu   $29, $29, -24
        sw      $31, 16($29)
        lui     $8, 0x1F80
        addiu   $9, $0, 1
        sb      $9, 0x1800($8)          # index 1: the interrupt flag
        lui     $10, 0x001E
        ori     $10, $10, 0x8480        # t2: polls left (2,000,000)
1:      jal     demo_vsync
        addiu   $4, $0, -1              # query mode
        .globl demo_cd_poll_site
demo_cd_poll_site:                      # the query's return address: the polling site
        lui     $8, 0x1F80
        lbu     $2, 0x1803($8)
        addiu   $10, $10, -1
        andi    $2, $2, 7
        bnez    $2, 3f
        nop
        bnez    $10, 1b
        nop
3:      lw      $31, 16($29)
        addiu   $29, $29, 24
        jr      $31
        nop
        .end demo_cd_poll
