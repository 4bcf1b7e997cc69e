/* A test program for the Gaelco board, run by both SH-4s from address 0.
 *
 * The master (it finds the flag word at 0x3FC clear) makes the slave's copy
 * of this page (revision 010131 only: the slave's page 0 is the master's
 * 0x10000000), writes one byte of flash (0x5A at 0x100010 of the NOR flash;
 * on revision 020419 0x5A in every chip at page 0x40, column 0x10), sets the
 * flag there, arms the slave release on port A (pins 15-12 = 0111 and pin 8
 * high), releases the slave with control bit 2 and switches the display on
 * with bit 0, and then feeds the sound block from its level-10 interrupt: a
 * square wave
 * of +-8000 on the main pair, its sign turned every fourth interrupt (16
 * samples), so 32 samples a period. Each interrupt also collects the port's
 * input lines ever pulled low (a closed switch of byte 0) in the master's
 * SDRAM word 0x100.
 *
 * The slave (flag set) copies a pmx1 program into video RAM at 0x100000,
 * starts thread 0 there (gate bit 2 of 0xA4 low, start - 4 into 0x40 and
 * 0x44, gate high), unmasks the scene interrupt (bit 7 of 0x74) and counts
 * the pmx1 interrupts in its SDRAM word 0x0C000000, keeping the last status
 * at 0x0C000004; it clears each through 0x70.
 *
 * Built with SCENE, the slave first lays a scene out in video RAM at
 * 0x200000, as the TA leaves one (strip parameters, one object list, a
 * region array of one tile), and sets 3D registers 0x020 (parameter base)
 * and 0x02C (region array) with WAR writes of implicit registers 260 and
 * 261 in pair mode; the pmx1 thread's write of register 0x14 then draws it:
 * a flat-shaded quad over the whole 640 x 480 screen and a flat-shaded
 * triangle on it, both opaque, without fog, depth compare "always". The
 * pmx1 thread then writes register 0x14 again about once a frame.
 */
#ifdef NOR
#define CONTROL 0xB0000400
#define SOUND 0xB0000440
#define SLAVE_PAGE 0xB0000000
#else
#define CONTROL 0xA0020000
#define SOUND 0xA0020040
#define SLAVE_PAGE 0xA0000000
#endif

	.text
	.global _start
_start:
	mov.l	flag_address, r1
	mov.l	@r1, r0
	tst	r0, r0
	bf	slave_main

master_main:
#ifdef NOR
	mov.l	image_start, r1
	mov.l	slave_page, r2
	mov	#1, r3
	shll8	r3
1:	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	1b
	add	#4, r2
#endif
#ifdef NOR
	/* Program one byte: 0xAA at 0x5555, 0x55 at 0xAAAA, 0xA0 at 0x5555. */
	mov.l	nor_5555, r1
	mov.l	nor_aaaa, r2
	mov	#-86, r0
	mov.b	r0, @r1
	mov	#0x55, r0
	mov.b	r0, @r2
	mov	#-96, r0
	mov.b	r0, @r1
	mov.l	nor_target, r1
	mov	#0x5A, r0
	mov.b	r0, @r1
#else
	/* Page program on all four chips: 0x80, column, three row bytes, the
	 * byte, then 0x10. */
	mov.l	nand_command, r1
	mov.l	nand_address, r2
	mov.l	nand_data, r3
	mov.l	lanes_80, r0
	mov.l	r0, @r1
	mov.l	lanes_10, r0
	mov.l	r0, @r2
	mov.l	lanes_40, r0
	mov.l	r0, @r2
	mov	#0, r0
	mov.l	r0, @r2
	mov.l	r0, @r2
	mov.l	lanes_5a, r0
	mov.l	r0, @r3
	mov.l	lanes_10, r0
	mov.l	r0, @r1
#endif
	mov.l	slave_flag, r2
	mov	#1, r0
	mov.l	r0, @r2
	/* Pins 15 and 11 outputs driven low (11 chooses switch byte 0); the
	 * input pins read high. */
	mov.l	pctra, r1
	mov.l	pctra_value, r0
	mov.l	r0, @r1
	mov.l	pdtra, r1
	mov.l	pdtra_value, r0
	mov.w	r0, @r1
	mov.l	control, r1
	mov	#5, r0
	mov.l	r0, @r1
	mov	#0, r7
	mov.l	master_vbr, r0
	ldc	r0, vbr
	mov.l	sr_value, r0
	ldc	r0, sr
2:	bra	2b
	nop

	.align 2
master_handler:
	/* Port A's input lines, low while a switch of byte 0 is closed: every
	 * line ever pulled low collects in r7 and in SDRAM word 0x100. */
	mov.l	pdtra, r4
	mov.w	@r4, r0
	not	r0, r0
	or	r0, r7
	mov.l	pressed, r4
	mov.l	r7, @r4
	add	#1, r1
	mov	r1, r0
	tst	#4, r0
	mov.l	level_high, r3
	bt	3f
	mov.l	level_low, r3
3:	mov.l	sound_block, r4
	mov	#8, r5
	mov	#0, r6
4:	mov.l	r6, @r4
	mov.l	r3, @(4,r4)
	dt	r5
	bf/s	4b
	add	#8, r4
	rte
	nop

slave_main:
	mova	pmx1_program, r0
	mov	r0, r1
	mov.l	program_vram, r2
	mov	#(pmx1_end - pmx1_program) / 4, r3
5:	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	5b
	add	#4, r2
#ifdef SCENE
	mova	scene_data, r0
	mov	r0, r1
	mov.l	scene_vram, r2
	mov	#(scene_end - scene_data) / 4, r3
7:	mov.l	@r1+, r0
	mov.l	r0, @r2
	dt	r3
	bf/s	7b
	add	#4, r2
	mova	war_words, r0
	mov	r0, r1
	mov.l	window_c0, r2
	mov	#(war_end - war_words) / 4, r3
8:	mov.l	@r1+, r0
	dt	r3
	bf/s	8b
	mov.l	r0, @r2
#endif
	mov.l	window_a4, r1
	mov.l	gate_off, r0
	mov.l	r0, @r1
	mov.l	window_40, r2
	mov.l	start_low, r0
	mov.l	r0, @r2
	mov.l	start_high, r0
	mov.l	r0, @(4,r2)
	mov.l	window_74, r2
	mov.l	mask_value, r0
	mov.l	r0, @r2
	mov.l	slave_vbr, r0
	ldc	r0, vbr
	/* The reset SR has RB set: from here on bank 0 is in use. */
	mov.l	sr_value, r0
	ldc	r0, sr
	mov.l	window_a4, r1
	mov.l	gate_on, r0
	mov.l	r0, @r1
6:	bra	6b
	nop

	.align 2
slave_handler:
	mov.l	window_70, r4
	mov.l	@r4, r0
	mov.l	r0, @r4
	mov.l	counter, r5
	mov.l	@r5, r1
	add	#1, r1
	mov.l	r1, @r5
	mov.l	r0, @(4,r5)
	rte
	nop

	.align 2
flag_address:	.long	0xA00003FC
image_start:	.long	0xA0000000
slave_page:	.long	SLAVE_PAGE
slave_flag:	.long	SLAVE_PAGE + 0x3FC
pctra:		.long	0xFF80002C
pctra_value:	.long	(1 << 30) | (1 << 22)
pdtra:		.long	0xFF800030
pdtra_value:	.long	0x7100
control:	.long	CONTROL
master_vbr:	.long	master_handler - 0x600
slave_vbr:	.long	slave_handler - 0x600
sr_value:	.long	0x40000000
level_high:	.long	(8000 << 16) | 8000
level_low:	.long	((-8000 & 0xFFFF) << 16) | (-8000 & 0xFFFF)
sound_block:	.long	SOUND
program_vram:	.long	0xB8100000
window_a4:	.long	0xB40000A4
window_40:	.long	0xB4000040
window_74:	.long	0xB4000074
window_70:	.long	0xB4000070
gate_off:	.long	0x7FFB
gate_on:	.long	0x7FFF
start_low:	.long	0xFFFC
start_high:	.long	0x000F
mask_value:	.long	0x7F7F
counter:	.long	0xAC000000
pressed:	.long	0xAC000100
#ifdef SCENE
scene_vram:	.long	0xB8200000
window_c0:	.long	0xB40000C0
#endif
#ifdef NOR
nor_5555:	.long	0xB4005555
nor_aaaa:	.long	0xB400AAAA
nor_target:	.long	0xB4100010
#else
nand_command:	.long	0xB4100000
nand_address:	.long	0xB4200000
nand_data:	.long	0xB4000000
lanes_80:	.long	0x80808080
lanes_10:	.long	0x10101010
lanes_40:	.long	0x40404040
lanes_5a:	.long	0x5A5A5A5A
#endif

/* pmx1 thread 0: implicit 260 = 0x14 (the 3D register index), implicit 261
 * = 0 (its data: 3D register 0x14 is written and a scene made), then a
 * loop that counts in bank-1 register 2 forever. */
	.align 2
pmx1_program:
	.long	0x02020825	/* r1.0 = 0x4104 << 16 */
	.long	0x320000A0	/* r1.0 |= 0x14 */
	.long	0xA5000020	/* implicit access r1.0: write 260 */
	.long	0x020A082D	/* r1.1 = 0x4105 << 16 */
	.long	0xA5004020	/* implicit access r1.1: write 261 */
#ifdef SCENE
	/* The scene again about every frame: r1.2 counts 200,000 down (a
	 * frame's ops are about 1.7 M at three words a turn), then 261 is
	 * written again (260 still selects 0x14). */
	.long	0x0210001D	/* r1.2 = 0x0003 << 16 */
	.long	0x32106A00	/* r1.2 |= 0x0D40 */
	.long	0x1A100008	/* r1.2 -= 1, flags */
	.long	0xF007FF64	/* back to it while not zero, four delay slots */
	.long	0xF1000000
	.long	0xF1000000
	.long	0xF1000000
	.long	0xF1000000
	.long	0xA5004020	/* implicit access r1.1: write 261 */
	.long	0xF007FE60	/* back to the count, four delay slots */
	.long	0xF1000000
	.long	0xF1000000
	.long	0xF1000000
	.long	0xF1000000
#else
	.long	0x02100008	/* r1.2 += 1 */
	.long	0xF007FF60	/* branch back to it, four delay slots */
	.long	0xF1000000
	.long	0xF1000000
	.long	0xF1000000
	.long	0xF1000000
#endif
pmx1_end:

#ifdef SCENE
/* WAR writes: 01 in bits 31-30, the implicit register in bits 25-16, the
 * value in bits 15-0. Index 0x8020 (pair mode) then 0x0000, 0x0020 puts
 * 0x00200000 in register 0x020; likewise 0x00200094 in register 0x02C. */
	.align 2
war_words:
	.long	0x41048020, 0x41050000, 0x41050020
	.long	0x4104802C, 0x41050094, 0x41050020
war_end:

/* Video RAM from 0x200000 (parameter base, strip index = word offset). */
	.align 2
scene_data:
	/* Strip 0 (0x200000): polygon word: depth compare 7 (always), flat,
	 * untextured; shading word: fog code 2 (none); texture word 0. Four
	 * vertices x, y, 1/W, colour (0xAARRGGBB): triangles 0-1-2 and 1-2-3,
	 * each taking its third corner's colour, 0xFF3060A0. */
	.long	0xE0000000, 0x00800000, 0
	.float	0.0, 0.0, 0.5
	.long	0xFFFF00FF
	.float	640.0, 0.0, 0.5
	.long	0xFF00FFFF
	.float	0.0, 480.0, 0.5
	.long	0xFF3060A0
	.float	640.0, 480.0, 0.5
	.long	0xFF3060A0
	/* Strip 19 (0x20004C): one triangle, flat, its third corner's colour
	 * 0xFFE0C020. */
	.long	0xE0000000, 0x00800000, 0
	.float	100.25, 60.25, 1.0
	.long	0xFFFF0000
	.float	520.25, 140.25, 1.0
	.long	0xFF00FF00
	.float	260.25, 420.25, 1.0
	.long	0xFFE0C020
	/* Opaque object list (0x200088): strip 0 with triangles 0 and 1, strip
	 * 19 with triangle 0, both vertices four words (skip 1); end. */
	.long	0x60200000, 0x40200013, 0xF0000000
	/* Region array (0x200094): one tile, the last, opaque list only. */
	.long	0x80000000, 0x00200088, 0x80000000, 0x80000000, 0x80000000
scene_end:
#endif
