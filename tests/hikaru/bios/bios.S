/* The test BOOTROM: a small program of our own that boots both SH-4s of the
 * Hikaru board and exercises what the board wires between them.
 *
 * Both CPUs start at 0xA0000000. Each tells which it is by the first word of
 * its memory controller (0 on the master, all ones on the slave) and keeps
 * that word at offset 0x1000 of its own RAM.
 *
 * Master: sets ICR.IRLM, points VBR at the ROM, opens SR to interrupts,
 * writes a signature to backup RAM, asks the slave a question through the
 * box and waits for the answer, fills 16 words of its RAM and has its memory
 * controller's DMA copy them into the slave's RAM. The end-of-DMA status
 * (bit 12) raises IRL pin 1 (source 17): the handler at VBR + 0x600 keeps
 * INTEVT and the status it saw, clears the status and returns. Then the
 * master programs the main board's serial EEPROM through its port A (EWEN,
 * four byte WRITEs each followed by a wait for the chip's ready signal,
 * EWDS). Last it drives the GPU: it copies a command list (one opaque
 * triangle) into command RAM, starts the command processor there and waits
 * for the end of the list in the GPU's pending register, acknowledges it.
 * It copies the ARM7 program of sound_arm.S into sound board 0's wave RAM
 * through the memory controller's window 0x02 and releases the ARM7, which
 * plays a tone. Then it marks the box. From then on it draws a scene every video frame (see
 * "The scene" below): a texture sent once by IDMA, then one command list a
 * frame with a viewport over the whole screen, a clear colour, a red quad, a
 * green triangle and a textured quad.
 *
 * Slave: waits for the master's question in box word 0x08, answers in box
 * word 0x0C with the question plus one, and idles.
 *
 * Results, for the test to read back:
 *   master RAM 0x1000: the master's controller word (0)
 *   master RAM 0x1004: INTEVT seen by the handler (0x2A0)
 *   master RAM 0x1008: the controller status the handler saw (0x1000)
 *   master RAM 0x100C: handler entries
 *   slave RAM 0x1000: the slave's controller word (0xFFFFFFFF)
 *   slave RAM 0x100000-0x10003F: the 16 words that the DMA moved
 *   backup RAM 0: "VESK", then 0x12345678
 *   main EEPROM (128 bytes of 8 bits): the 16-bit words 0x5645 ("VE") at
 *     bytes 0-1 and 0x534B ("SK") at bytes 0x7E-0x7F, high byte first; the
 *     rest untouched
 *   master RAM 0x1010: the GPU's pending register when the list ended (0x84)
 *   the GPU's current display list: viewport 0 over the whole screen and
 *     one opaque mesh of one triangle with the vertices (0, 0, 1), (1, 0, 1),
 *     (0, 2, 1) in the colour 0x40, 0x80, 0xFF, alpha 255 (behind the eye:
 *     not seen); the frame's clear colour 0x80, 0x40, 0x20 (opaque), which
 *     the whole picture of that list shows
 *   box 0x0C: the slave's answer; box 0x10: 0xD0D0D0D0 when the master is done
 *   master RAM 0x1014: the scene lists drawn so far
 *   sound board 0's output: a sine of 1,378.125 Hz at amplitude 12,000 on
 *     both sides, from a few samples after the ARM7's release
 *   texture RAM bank 0, texels (0, 0)-(15, 15): the scene's texture
 */

/* Port A of the master for the main board's EEPROM: bit 0 (the slave's NMI
   line) high, plus chip select, clock and data in; data out comes in on
   bit 5. */
        .equ    EE_IDLE, 0x01
        .equ    EE_SELECT, 0x11
        .equ    EE_CLOCK, 0x08
        .equ    EE_DATA, 0x04
        .equ    EE_READY, 0x20

/* ---- Command-processor instructions, one macro each. Words are
   little-endian as the processor reads them; an instruction's length (1, 2,
   4 or 8 words) follows from bits 4-5 of its first word. ---- */

/* Viewport: clip Z (focal lengths across and up, near plane). */
        .macro  CP_CLIP_Z f, f2, n
        .long   0x021
        .float  \f, \f2, \n
        .endm
/* Viewport: the screen offset of the eye axis, then the clip rectangle as
   the viewport's clip values name it: word 2 holds left and bottom, word 3
   right and top (low half, high half). */
        .macro  CP_CLIP_XY left, right, bottom, top, ox, oy
        .long   0x221
        .short  \ox, \oy
        .short  \left, \bottom
        .short  \right, \top
        .endm
/* Viewport: depth function (word 3 bits 29-31) and range. */
        .macro  CP_DEPTH function, first, second
        .long   0x421
        .float  \first, \second
        .long   (\function) << 29
        .endm
/* Viewport: the clear colour (R in the low byte), bit 24 opaque. */
        .macro  CP_CLEAR_COLOUR rgb
        .long   0x991, (\rgb) | 0x01000000
        .endm
        .macro  CP_VIEWPORT_COMMIT index
        .long   0x004 | ((\index) << 16)
        .endm
        .macro  CP_VIEWPORT_RECALL index
        .long   0x003 | ((\index) << 16)
        .endm
/* Modelview vector v (0-2 the axes, 3 the translation). */
        .macro  CP_MODELVIEW v, x, y, z
        .long   0x261 | ((\v) << 16)
        .float  \x, \y, \z
        .endm
/* Material: diffuse colour (R in the low byte). */
        .macro  CP_MATERIAL_DIFFUSE rgb
        .long   0x091, \rgb
        .endm
/* Material: form 8, whose bit 19 (here bit 3 of the high half) textures the
   mesh; no lighting bits. */
        .macro  CP_MATERIAL_TEXTURED on
        .long   0x881 | ((\on) << 19)
        .endm
/* Texture head: bias word 0 (nearest, no mip maps), the size (16 << w by
   16 << h) and format, and the slot of texture RAM (bank, column, row in
   16-texel steps from 0x80 and 0xC0). */
        .macro  CP_TEXHEAD_BIAS
        .long   0x0C1
        .endm
        .macro  CP_TEXHEAD_FORMAT wexp, hexp, format
        .long   0x2C1 | ((\wexp) << 16) | ((\hexp) << 19) | ((\format) << 26)
        .endm
        .macro  CP_TEXHEAD_SLOT bank, column, row
        .long   0x4C1 | ((\bank) << 12) | ((\column) << 16) | ((\row) << 24)
        .endm
/* Polygon type (1 opaque) and the mesh's alpha. */
        .macro  CP_POLYTYPE type, alpha
        .long   0x103 | ((\type) << 9) | ((\alpha) << 24)
        .endm
/* A vertex with position, texture coordinates (sixteenths of a texel) and
   normal; bits as below. */
        .macro  CP_PUSH x, y, z, u, v, bits
        .long   0x1B8 | (\bits)
        .float  \x, \y, \z
        .short  \u, \v
        .float  0.0, 0.0, 1.0
        .endm
        .equ    V_OPEN, 0                       /* the strip's first two corners */
        .equ    V_TRI, (7 << 9) | (1 << 23)     /* completes a two-sided triangle */
        .equ    V_TRI_W, V_TRI | 1              /* ... with the winding flipped */
        .macro  CP_KILL
        .long   0x1C2
        .endm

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
        .asciz  "VESK TEST BOOTROM 1.0"

        .org    0x100
main:
        mov.l   .Lmemctl, r1
        mov.l   @r1, r2                 /* the controller's first word */
        mov.l   .Lram_mark, r3          /* 0xAC001000: own RAM, uncached */
        mov.l   r2, @r3
        tst     r2, r2
        bt      master
        bra     slave
        nop

master:
        /* ICR.IRLM: the IRL pins are four independent requests. ICR is
           written, never read: a read of it is not answered. */
        mov.l   .Licr, r1
        mov.w   .Lirlm, r0
        mov.w   r0, @r1
        /* VBR = the ROM; SR: privileged, bank 0, unblocked, mask 0. */
        mov.l   .Lrom, r0
        ldc     r0, vbr
        mov.l   .Lsr_open, r0
        ldc     r0, sr

        /* Signature in backup RAM. */
        mov.l   .Lbram, r1
        mov.l   .Lvesk, r0
        mov.l   r0, @r1
        mov.l   .Lpattern, r0
        mov.l   r0, @(4, r1)

        /* The question to the slave through box word 0x08. */
        mov.l   .Lbox_m, r1
        mov.l   .Lquestion, r0
        mov.l   r0, @(8, r1)
        mov.l   .Lquestion_plus, r2
1:      mov.l   @(12, r1), r0
        cmp/eq  r0, r2
        bf      1b

        /* 16 words in master RAM at 0x100000 ... */
        mov.l   .Ldata_m, r1
        mov.l   .Lpattern, r0
        mov     #16, r2
2:      mov.l   r0, @r1
        add     #4, r1
        add     #1, r0
        dt      r2
        bf      2b
        /* ... copied by the controller's DMA into slave RAM. */
        mov.l   .Lmemctl, r1
        mov.l   .Lbus_src, r0
        mov.l   r0, @(0x30, r1)
        mov.l   .Lbus_dst, r0
        mov.l   r0, @(0x34, r1)
        mov.l   .Ldma_go, r0
        mov.l   r0, @(0x38, r1)

        /* Wait for the handler. */
        mov.l   .Lresults, r1
3:      mov.l   @(12, r1), r0
        tst     r0, r0
        bt      3b

        /* The main board's EEPROM hangs on port A: chip select bit 4,
           clock bit 3, data in bit 2 as outputs, its data out on input bit
           5. Bit 0 is the slave's NMI line and stays high. */
        mov.l   .Lpctra, r1
        mov.l   .Lport_outputs, r0
        mov.l   r0, @r1
        mov.l   .Lpdtra, r8
        mov     #EE_IDLE, r0
        mov.w   r0, @r8
        mov.l   .Lee_ewen, r4
        bsr     ee_command
        mov     #10, r5
        mova    .Lee_writes, r0
        mov     r0, r10
        mov     #4, r11
5:      mov.l   @r10+, r4
        bsr     ee_command
        mov     #18, r5
        bsr     ee_wait_ready           /* the write programs for 4 ms */
        nop
        dt      r11
        bf      5b
        mov.l   .Lee_ewds, r4
        bsr     ee_command
        mov     #10, r5

        /* The command list into command RAM at 0x48010000 (the master sees
           command RAM at 0x14000000). */
        mova    .Lcp_list, r0
        mov     r0, r1
        mov.l   .Lcp_ram, r2
        mov     #(.Lcp_list_end - .Lcp_list) / 4, r3
9:      mov.l   @r1+, r0
        mov.l   r0, @r2
        dt      r3
        bf/s    9b
        add     #4, r2
        /* Start: PC, call stack, then 3 into the CP control register. */
        mov.l   .Lgpu_a, r1
        mov.l   .Lcp_start, r0
        mov.l   r0, @(0x70 - 0x40, r1)
        mov.l   .Lcp_stack, r0
        mov.l   r0, @(0x74 - 0x40, r1)
        mov     #0, r0
        mov.l   r0, @(0x78 - 0x40, r1)
        mov     #3, r0
        mov.l   r0, @(0x58 - 0x40, r1)
        /* The list's end raises pending bits 0x84 (masked: polled). */
        mov.l   .Lgpu_pending, r1
10:     mov.l   @r1, r0
        tst     #0x04, r0
        bt      10b
        mov.l   .Lresults, r2
        mov.l   r0, @(16, r2)
        /* Acknowledge: pending by AND, then the end-of-list source. */
        mov     #0, r0
        mov.l   r0, @r1
        mov.l   .Lgpu_b, r2
        mov     #1, r0
        mov.l   r0, @(0x10, r2)

        /* Sound: window 0x02 onto sound board 0 (bus bank 0x0C), the ARM7
           program copied to the start of its wave RAM (bus 0x0C800000),
           then the ARM7 released (AICA register 0x2C00 bit 0 cleared). */
        mov.l   .Lbank02, r1
        mov     #0x0C, r0
        mov.b   r0, @r1
        mov.l   .Larm_program, r1
        mov.l   .Lwave_m, r2
        mov.l   .Larm_words, r3
11:     mov.l   @r1+, r0
        mov.l   r0, @r2
        dt      r3
        bf/s    11b
        add     #4, r2
        mov.l   .Larm_reset, r1
        mov     #0, r0
        mov.w   r0, @r1

        mov.l   .Lbox_m, r1
        mov.l   .Ldone, r0
        mov.l   r0, @(16, r1)
        mov.l   .Lscene, r0
        jmp     @r0
        nop

/* One command: select rises, then r5 bits from the top of r4 are clocked in
   on rising edges (data set up with the clock low), then select falls, which
   starts the programming cycle of a write. Uses r0, r4, r5. */
ee_command:
        mov     #EE_SELECT, r0
        mov.w   r0, @r8
6:      mov     #EE_SELECT, r0
        shll    r4
        bf      7f
        or      #EE_DATA, r0
7:      mov.w   r0, @r8
        or      #EE_CLOCK, r0
        mov.w   r0, @r8
        xor     #EE_CLOCK, r0
        mov.w   r0, @r8
        dt      r5
        bf      6b
        mov     #EE_IDLE, r0
        mov.w   r0, @r8
        rts
        nop

/* With select high and no start bit, the chip's data out is 0 while it
   programs and 1 once it is ready. Uses r0. */
ee_wait_ready:
        mov     #EE_SELECT, r0
        mov.w   r0, @r8
8:      mov.w   @r8, r0
        tst     #EE_READY, r0
        bt      8b
        mov     #EE_IDLE, r0
        mov.w   r0, @r8
        rts
        nop

slave:
        mov.l   .Lbox_s, r1
4:      mov.l   @(8, r1), r0
        tst     r0, r0
        bt      4b
        add     #1, r0
        mov.l   r0, @(12, r1)
idle_s:
        bra     idle_s
        nop

        .align 2
.Lmemctl:       .long   0xA4000000
.Lram_mark:     .long   0xAC001000
.Licr:          .long   0xFFD00000
.Lrom:          .long   0xA0000000
.Lsr_open:      .long   0x40000000
.Lbram:         .long   0xA0C00000
.Lvesk:         .long   0x4B534556      /* "VESK" */
.Lpattern:      .long   0x12345678
.Lbox_m:        .long   0xB4000000
.Lbox_s:        .long   0xB0000000
.Lquestion:     .long   0x51515150
.Lquestion_plus: .long  0x51515151
.Ldata_m:       .long   0xAC100000
.Lbus_src:      .long   0x70100000
.Lbus_dst:      .long   0x40100000
.Ldma_go:       .long   0x01000010
.Lresults:      .long   0xAC001000
.Ldone:         .long   0xD0D0D0D0
.Lpctra:        .long   0xFF80002C
.Lpdtra:        .long   0xFF800030
.Lport_outputs: .long   0x00000151      /* pins 0, 2, 3 and 4 drive */
/* Commands of the chip organised as 128 bytes, start bit first, aligned to
   bit 31: EWEN 1 00 11xxxxx, EWDS 1 00 00xxxxx, WRITE 1 01 aaaaaaa dddddddd. */
.Lee_ewen:      .long   0x260 << 22
.Lee_ewds:      .long   0x200 << 22
.Lee_writes:
        .long   (0x28000 | (0x00 << 8) | 0x56) << 14   /* "VE" at 0 */
        .long   (0x28000 | (0x01 << 8) | 0x45) << 14
        .long   (0x28000 | (0x7E << 8) | 0x53) << 14   /* "SK" at 0x7E */
        .long   (0x28000 | (0x7F << 8) | 0x4B) << 14
.Lcp_ram:       .long   0xB4010000
.Lcp_start:     .long   0x48010000
.Lcp_stack:     .long   0x483FFFFC
.Lgpu_a:        .long   0xB5000040      /* block A + 0x40: displacements reach 0x40-0x7C */
.Lgpu_pending:  .long   0xB5000088
.Lgpu_b:        .long   0xBA000000
.Lscene:        .long   scene
.Lbank02:       .long   0xA400001A      /* bank register of window 0x02 */
.Lwave_m:       .long   0xA2800000      /* window 0x02 + 0x800000: wave RAM */
.Larm_reset:    .long   0xA2702C00      /* window 0x02 + 0x702C00: the ARM reset bit */
.Larm_program:  .long   arm_program
.Larm_words:    .long   (arm_program_end - arm_program) / 4
.Lirlm:         .short  0x0080
/* The command list: words little-endian as the processor reads them. */
        .align 2
.Lcp_list:
        /* The whole screen as viewport 0 (the triangle lies behind the
           eye: nothing of it is seen). */
        CP_CLIP_Z       320.0, 320.0, 1.0
        CP_CLIP_XY      0, 640, 0, 480, 320, 240
        CP_DEPTH        0, 1.0, 0.0
        CP_VIEWPORT_COMMIT 0
        CP_VIEWPORT_RECALL 0
        .long   0xFF000303                      /* polygon type 1 (opaque), alpha 255 */
        .long   0x00000091, 0x00FF8040          /* material diffuse 0x40 0x80 0xFF */
        .long   0xFF0001AC, 0x00000000, 0x00000000, 0x3F800000  /* push (0, 0, 1) */
        .long   0xFF0001AC, 0x3F800000, 0x00000000, 0x3F800000  /* push (1, 0, 1) */
        .long   0xFF000FAC, 0x00000000, 0x40000000, 0x3F800000  /* push (0, 2, 1), triangle */
        .long   0x00000191, 0x01204080          /* clear colour 0x80 0x40 0x20, opaque */
        .long   0x000001C2                      /* kill */
.Lcp_list_end:

        /* Interrupt handling: VBR + 0x600. */
        .org    0x600
interrupt:
        mov.l   .Lresults_i, r1
        mov.l   .Lintevt, r2
        mov.l   @r2, r0
        mov.l   r0, @(4, r1)
        mov.l   .Lmemctl_i, r2
        mov.w   @(4, r2), r0
        extu.w  r0, r0
        mov.l   r0, @(8, r1)
        mov.w   .Lended, r0
        mov.w   r0, @(4, r2)            /* write one to clear bit 12 */
        mov.l   @(12, r1), r0
        add     #1, r0
        mov.l   r0, @(12, r1)
        rte
        nop

        .align 2
.Lresults_i:    .long   0xAC001000
.Lintevt:       .long   0xFF000028
.Lmemctl_i:     .long   0xA4000000
.Lended:        .short  0x1000

/* ---- The scene: after its boot work the master draws a picture every
   frame for ever. ----

   Once, the scene block (the command list, the texture transfer's entry and
   its texels) is copied into command RAM at 0x48020000 and the texture is
   sent to texture RAM by IDMA. Then, every frame: wait for the video frame's
   end (the source at 0x1A00000C, the second of block B, mirrored in bit 1
   of the summary at 0x1A000018) and acknowledge it, start the command processor on the scene list and wait
   for the list's end (pending bit 0x04), acknowledge that, and count the
   frame in master RAM 0x1014. Starting a list ends the board's frame for the
   front end, so each video frame carries exactly one scene list. */

        .equ    SCENE_AT, 0x48020000    /* where the block lands in command RAM */
        .equ    SCENE_SH4, 0xB4020000   /* the same, as the master writes it */

        .align 2
scene:
        mov.l   .Ls_block, r1
        mov.l   .Ls_block_sh4, r2
        mov.l   .Ls_block_words, r3
1:      mov.l   @r1+, r0
        mov.l   r0, @r2
        dt      r3
        bf/s    1b
        add     #4, r2

        /* One IDMA entry: table address, count, then go; the transfer takes
           an entry a line and drops its busy bit at the end. */
        mov.l   .Ls_gpu_a0, r1
        mov.l   .Ls_idma_table, r0
        mov.l   r0, @(0x0C, r1)
        mov     #1, r0
        mov.l   r0, @(0x10, r1)
        mov.l   r0, @(0x14, r1)
2:      mov.l   @(0x14, r1), r0
        tst     #1, r0
        bf      2b
        /* Its end left pending bit 0: acknowledged by AND. */
        mov.l   .Ls_pending, r1
        mov     #-2, r0                 /* ~0x01 */
        mov.l   r0, @r1

        /* A frame end from before the scene is stale: drop it. */
        mov.l   .Ls_gpu_b, r8
        mov     #1, r0
        mov.l   r0, @(0x0C, r8)
        mov.l   .Ls_results, r9
        mov     #0, r0
        mov.l   r0, @(20, r9)

scene_frame:
        /* The video frame's end, then its acknowledge. */
        bsr     wait_summary
        mov     #0x02, r4
        mov     #1, r0
        mov.l   r0, @(0x0C, r8)
        /* Start: PC, call stack, start word, then 3 into the control register. */
        mov.l   .Ls_gpu_a, r1
        mov.l   .Ls_list, r0
        mov.l   r0, @(0x70 - 0x40, r1)
        mov.l   .Ls_stack, r0
        mov.l   r0, @(0x74 - 0x40, r1)
        mov     #0, r0
        mov.l   r0, @(0x78 - 0x40, r1)
        mov     #3, r0
        mov.l   r0, @(0x58 - 0x40, r1)
        /* The list's end: the source at 0x1A000010, mirrored in bit 2 of
           the summary, then pending bit 0x04 acknowledged by AND, then the
           source. */
        bsr     wait_summary
        mov     #0x04, r4
        mov.l   .Ls_pending, r1
        mov     #-5, r0                 /* ~0x04 */
        mov.l   r0, @r1
        mov     #1, r0
        mov.l   r0, @(0x10, r8)
        /* Count the frame. */
        mov.l   @(20, r9), r0
        add     #1, r0
        mov.l   r0, @(20, r9)
        bra     scene_frame
        nop

/* Waits until a bit of r4 is set in the GPU's summary (block B at r8). Each
   read of a device register is a trip through the board, so the program
   looks once every thousand or so cycles and counts down in registers in
   between, a loop that costs the emulation next to nothing. Uses r0, r2. */
wait_summary:
        mov.w   .Ls_spin, r2
5:      dt      r2
        bf      5b
        mov.l   @(0x18, r8), r0
        tst     r4, r0
        bt      wait_summary
        rts
        nop
.Ls_spin:       .short  500

        .align 2
.Ls_block:      .long   scene_block
.Ls_block_sh4:  .long   SCENE_SH4
.Ls_block_words: .long  (scene_block_end - scene_block) / 4
.Ls_gpu_a0:     .long   0xB5000000
.Ls_gpu_a:      .long   0xB5000040
.Ls_gpu_b:      .long   0xBA000000
.Ls_pending:    .long   0xB5000088
.Ls_results:    .long   0xAC001000
.Ls_idma_table: .long   SCENE_AT + (scene_idma - scene_block)
.Ls_list:       .long   SCENE_AT + (scene_list - scene_block)
.Ls_stack:      .long   0x483FFFFC

/* 1-5-5-5 texels, alpha in bit 15. */
        .equ    T_GREEN, 0x83E0
        .equ    T_BLUE, 0xFC00
        .equ    T_WHITE, 0xFFFF
        .equ    T_YELLOW, 0x83FF

/* The scene, for a 640 x 480 screen with the eye axis at (320, 240) and
   focal length 320: a point (x, y, z) with z < 0 lands at screen column
   320 + 320 x / -z and row 240 - 320 y / -z counted from the top. All shapes
   lie at z = -2, so one unit is 160 pixels.
     clear colour (0x20, 0x30, 0x40);
     a red quad, x -1.5 to -0.5, y -0.75 to 0.75: columns 80-240, rows 120-360;
     a green triangle (0, 0.5), (-0.25, -0.5), (0.25, -0.5): apex (320, 160),
       base from (280, 320) to (360, 320);
     a textured quad, x 0.5 to 1.5, y -0.75 to 0.75: columns 400-560, rows
       120-360, its texture's quadrants green, blue (top) and white, yellow
       (bottom). */
        .align 2
scene_block:
scene_list:
        CP_CLIP_Z       320.0, 320.0, 1.0
        CP_CLIP_XY      0, 640, 0, 480, 320, 240
        CP_DEPTH        0, 1.0, 0.0
        CP_CLEAR_COLOUR 0x403020
        CP_VIEWPORT_COMMIT 0
        CP_VIEWPORT_RECALL 0
        CP_MODELVIEW    0, 1.0, 0.0, 0.0
        CP_MODELVIEW    1, 0.0, 1.0, 0.0
        CP_MODELVIEW    2, 0.0, 0.0, 1.0
        CP_MODELVIEW    3, 0.0, 0.0, 0.0
        /* The red quad. */
        CP_MATERIAL_DIFFUSE 0x0000FF
        CP_MATERIAL_TEXTURED 0
        CP_POLYTYPE     1, 0xFF
        CP_PUSH         -1.5, 0.75, -2.0, 0, 0, V_OPEN
        CP_PUSH         -0.5, 0.75, -2.0, 0, 0, V_OPEN
        CP_PUSH         -1.5, -0.75, -2.0, 0, 0, V_TRI
        CP_PUSH         -0.5, -0.75, -2.0, 0, 0, V_TRI_W
        /* The green triangle. */
        CP_MATERIAL_DIFFUSE 0x00FF00
        CP_POLYTYPE     1, 0xFF
        CP_PUSH         0.0, 0.5, -2.0, 0, 0, V_OPEN
        CP_PUSH         -0.25, -0.5, -2.0, 0, 0, V_OPEN
        CP_PUSH         0.25, -0.5, -2.0, 0, 0, V_TRI
        /* The textured quad: 256 sixteenths is the texture's far edge. */
        CP_MATERIAL_DIFFUSE 0xFFFFFF
        CP_MATERIAL_TEXTURED 1
        CP_TEXHEAD_BIAS
        CP_TEXHEAD_FORMAT 0, 0, 0
        CP_TEXHEAD_SLOT 0, 0x80, 0xC0
        CP_POLYTYPE     1, 0xFF
        CP_PUSH         0.5, 0.75, -2.0, 0, 0, V_OPEN
        CP_PUSH         1.5, 0.75, -2.0, 256, 0, V_OPEN
        CP_PUSH         0.5, -0.75, -2.0, 0, 256, V_TRI
        CP_PUSH         1.5, -0.75, -2.0, 256, 256, V_TRI_W
        CP_KILL
/* The IDMA entry: source, bytes, texture head (column 0x80, row 0xC0,
   16 x 16, format 0: 1-5-5-5), bank 0. */
scene_idma:
        .long   SCENE_AT + (scene_texels - scene_block), 512, 0x80 | (0xC0 << 8), 0
/* The texture: 16 x 16 texels, row by row from the top. */
scene_texels:
        .rept   8
        .rept   8
        .short  T_GREEN
        .endr
        .rept   8
        .short  T_BLUE
        .endr
        .endr
        .rept   8
        .rept   8
        .short  T_WHITE
        .endr
        .rept   8
        .short  T_YELLOW
        .endr
        .endr
scene_block_end:

/* ---- The ARM7 program of sound board 0 (sound_arm.S). ---- */
        .align 2
arm_program:
        .incbin "sound_arm.bin"
        .align 2
arm_program_end:
