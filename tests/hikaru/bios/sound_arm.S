/* The sound program of the test BOOTROM: ARM7 code that the master SH-4
 * copies to offset 0 of sound board 0's wave RAM before it releases the
 * ARM7. It sets the master volume to 15 and plays channel 0: a looped
 * 32-sample sine of 16-bit PCM at amplitude 12,000 (below), at octave 0 and
 * frequency number 0 (one sample per output sample: 44,100 / 32 =
 * 1,378.125 Hz), attack at the top rate to full level, decay rates 0,
 * filter off, direct send 15 at pan 0 (both sides), no effect send. With
 * master volume 15 a full-level sample leaves the chip unchanged, so both
 * outputs carry the sine at amplitude 12,000. Then it waits for ever.
 */
        .arm
        .text
start:
        mov     r0, #0x00800000         /* the AICA's registers */
        add     r1, r0, #0x2800
        mov     r2, #15
        strh    r2, [r1]                /* master volume 15, 2 MB of wave RAM */
        adr     r2, sine                /* the samples' offset in wave RAM */
        strh    r2, [r0, #0x04]         /* start address, low 16 bits */
        mov     r3, #0
        strh    r3, [r0, #0x08]         /* loop start 0 */
        mov     r3, #32
        strh    r3, [r0, #0x0C]         /* loop end 32 */
        mov     r3, #31
        strh    r3, [r0, #0x10]         /* attack rate 31, decay rates 0 */
        mov     r3, #0x3C00
        strh    r3, [r0, #0x14]         /* no key rate scaling, decay level 0 */
        mov     r3, #0
        strh    r3, [r0, #0x18]         /* octave 0, frequency number 0 */
        strh    r3, [r0, #0x1C]         /* no LFO */
        strh    r3, [r0, #0x20]         /* no effect send */
        mov     r3, #0x0F00
        strh    r3, [r0, #0x24]         /* direct send 15, pan 0 */
        mov     r3, #0x20
        strh    r3, [r0, #0x28]         /* total level 0, filter off */
        mov     r3, #0xC200             /* key execute, key on, loop, 16-bit PCM */
        strh    r3, [r0, #0x00]
idle:
        b       idle

        .align  2
sine:
        .hword  0, 2341, 4592, 6667, 8485, 9978, 11087, 11769
        .hword  12000, 11769, 11087, 9978, 8485, 6667, 4592, 2341
        .hword  0, -2341, -4592, -6667, -8485, -9978, -11087, -11769
        .hword  -12000, -11769, -11087, -9978, -8485, -6667, -4592, -2341
