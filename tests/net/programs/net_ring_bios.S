/* A BOOTROM of our own for two linked cabinets: the master SH-4 opens its
 * memory controller's window 0x02 onto the network board (bus bank 0x0E),
 * copies the 68000 program of net_ring.s into the board's program RAM, puts
 * the 16 words at backup RAM 0x100 (the frame this cabinet sends, left there
 * by whoever wrote the backup RAM) at 68000 address 0x1000 and releases the
 * 68000. Then it copies the 68000's record (frames sent, frames received,
 * the last frame received) to backup RAM 0x200 over and over, a 16-bit word
 * each:
 *   backup RAM 0x000: "NETS" once the 68000 is released
 *   backup RAM 0x200: frames sent; 0x202: frames received
 *   backup RAM 0x210-0x22F: the last frame received
 * The slave SH-4 idles.
 */
        .section .text
        .global _start
_start:
        mov.l   .Lmain, r0
        jmp     @r0
        nop
        .align 2
.Lmain: .long   main

        /* The name of the BOOTROM that the board prints. */
        .org    0xD4
        .asciz  "VESK NETWORK TEST BOOTROM 1.0"

        .org    0x100
main:
        mov.l   .Lmemctl, r1
        mov.l   @r1, r2                 /* the controller's first word: 0 on the master */
        tst     r2, r2
        bf      idle

        /* Window 0x02 onto the network board. */
        mov.l   .Lbank02, r1
        mov     #0x0E, r0
        mov.b   r0, @r1

        /* The 68000 program, big-endian words, one every 4 window bytes. */
        mov.l   .Lprogram, r1
        mov.l   .Lprogram_words, r3
        mov.l   .Lnet_program, r2
1:      mov.b   @r1+, r0
        extu.b  r0, r0
        shll8   r0
        mov.b   @r1+, r4
        extu.b  r4, r4
        or      r4, r0
        mov.l   r0, @r2
        dt      r3
        bf/s    1b
        add     #4, r2

        /* The frame to send: 16 words from backup RAM 0x100 to 68000 0x1000. */
        mov.l   .Lframe, r1
        mov.l   .Lnet_frame, r2
        mov     #16, r3
2:      mov.w   @r1+, r0
        extu.w  r0, r0
        mov.l   r0, @r2
        dt      r3
        bf/s    2b
        add     #4, r2

        /* Release the 68000 (register 0xC0 non-zero). */
        mov.l   .Lnet_hold, r1
        mov     #1, r0
        mov.l   r0, @r1
        mov.l   .Lbram, r1
        mov.l   .Lnets, r0
        mov.l   r0, @r1

        /* Its record to backup RAM 0x200, then a pause, for ever. */
3:      mov.l   .Lnet_record, r1
        mov.l   .Lresult, r2
        mov     #24, r3
4:      mov.l   @r1, r0
        mov.w   r0, @r2
        add     #4, r1
        dt      r3
        bf/s    4b
        add     #2, r2
        mov.l   .Lpause, r3
5:      dt      r3
        bf      5b
        bra     3b
        nop

idle:
        bra     idle
        nop

        .align 2
.Lmemctl:       .long   0xA4000000
.Lbank02:       .long   0xA400001A      /* bank register of window 0x02 */
.Lnet_hold:     .long   0xA2010180      /* window + 0x10000 + 0xC0 * 2: hold/release */
.Lnet_program:  .long   0xA2020000      /* window + 0x20000: program RAM word 0 */
.Lnet_frame:    .long   0xA2022000      /* program RAM word 0x1000 */
.Lnet_record:   .long   0xA2024000      /* program RAM word 0x2000 */
.Lbram:         .long   0xA0C00000
.Lframe:        .long   0xA0C00100
.Lresult:       .long   0xA0C00200
.Lnets:         .long   0x5354454E      /* "NETS" */
.Lpause:        .long   20000
.Lprogram:      .long   net_program
.Lprogram_words: .long  (net_program_end - net_program) / 2

        .align 2
net_program:
        .incbin "net_ring.bin"
        .align 1
net_program_end:
