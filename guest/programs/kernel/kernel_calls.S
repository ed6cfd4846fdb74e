# C-callable stubs for the kernel's A0, B0 and C0 calls as a program built
# against the console's kernel makes them: the table vector in t2, the
# function number in t1 (set in the jump's delay slot), arguments in a0..a3
# and on the stack. Also the two system calls and the entry of the custom
# exit from exception.
        .set noreorder
        .text

#define CALL(vec, name, n) \
        .globl name; .ent name; name: li $t2, vec; jr $t2; li $t1, n; .end name

#define A0(name, n) CALL(0xA0, name, n)
#define B0(name, n) CALL(0xB0, name, n)
#define C0(name, n) CALL(0xC0, name, n)

A0(k_open_a0, 0x00)
A0(k_strtol, 0x0D)
A0(k_atoi, 0x10)
A0(k_setjmp, 0x13)
A0(k_longjmp, 0x14)
A0(k_strcmp, 0x17)
A0(k_strncmp, 0x18)
A0(k_strcpy, 0x19)
A0(k_strlen, 0x1B)
A0(k_strchr, 0x1E)
A0(k_toupper, 0x25)
A0(k_tolower, 0x26)
A0(k_bzero, 0x28)
A0(k_memcpy, 0x2A)
A0(k_memset, 0x2B)
A0(k_memmove, 0x2C)
A0(k_rand, 0x2F)
A0(k_srand, 0x30)
A0(k_malloc, 0x33)
A0(k_free, 0x34)
A0(k_calloc, 0x37)
A0(k_InitHeap, 0x39)
A0(k_putchar, 0x3C)
A0(k_puts, 0x3E)
A0(k_printf, 0x3F)
A0(k_FlushCache, 0x44)
A0(k_GPU_dw, 0x46)
A0(k_gpu_send_dma, 0x47)
A0(k_SendGP1Command, 0x48)
A0(k_GPU_cw, 0x49)
A0(k_GPU_cwp, 0x4A)
A0(k_GetGPUStatus, 0x4D)
A0(k_96_init, 0x71)
A0(k_96_remove, 0x72)
A0(k_SetMemSize, 0x9F)
A0(k_CdGetLbn, 0xA4)
A0(k_CdReadSector, 0xA5)
A0(k_card_info, 0xAB)
A0(k_card_load, 0xAC)

B0(k_SetRCnt, 0x02)
B0(k_GetRCnt, 0x03)
B0(k_StartRCnt, 0x04)
B0(k_StopRCnt, 0x05)
B0(k_ResetRCnt, 0x06)
B0(k_DeliverEvent, 0x07)
B0(k_OpenEvent, 0x08)
B0(k_CloseEvent, 0x09)
B0(k_WaitEvent, 0x0A)
B0(k_TestEvent, 0x0B)
B0(k_EnableEvent, 0x0C)
B0(k_DisableEvent, 0x0D)
B0(k_OpenTh, 0x0E)
B0(k_CloseTh, 0x0F)
B0(k_ChangeTh, 0x10)
B0(k_InitPAD, 0x12)
B0(k_StartPAD, 0x13)
B0(k_StopPAD, 0x14)
B0(k_ReturnFromException, 0x17)
B0(k_ResetEntryInt, 0x18)
B0(k_HookEntryInt, 0x19)
B0(k_UnDeliverEvent, 0x20)
B0(k_open, 0x32)
B0(k_lseek, 0x33)
B0(k_read, 0x34)
B0(k_write, 0x35)
B0(k_close, 0x36)
B0(k_b0_putchar, 0x3D)
B0(k_firstfile, 0x42)
B0(k_nextfile, 0x43)
B0(k_erase, 0x45)
B0(k_InitCard, 0x4A)
B0(k_StartCard, 0x4B)
B0(k_StopCard, 0x4C)
B0(k_card_write, 0x4E)
B0(k_card_read, 0x4F)
B0(k_new_card, 0x50)
B0(k_GetC0Table, 0x56)
B0(k_GetB0Table, 0x57)
B0(k_unknown_b0, 0x5A)
B0(k_ChangeClearPad, 0x5B)

C0(k_SysEnqIntRP, 0x02)
C0(k_SysDeqIntRP, 0x03)
C0(k_ChangeClearRCnt, 0x0A)

        .globl k_EnterCriticalSection
        .ent k_EnterCriticalSection
k_EnterCriticalSection:
        li      $a0, 1
        syscall
        jr      $ra
        nop
        .end k_EnterCriticalSection

        .globl k_ExitCriticalSection
        .ent k_ExitCriticalSection
k_ExitCriticalSection:
        li      $a0, 2
        syscall
        jr      $ra
        nop
        .end k_ExitCriticalSection

# Where the kernel's custom exit lands (HookEntryInt's buffer names it, with
# the interrupt stack): the program's handler, then ReturnFromException.
        .globl k_irq_entry
        .ent k_irq_entry
k_irq_entry:
        jal     irq_body
        nop
        j       k_ReturnFromException
        nop
        .end k_irq_entry
