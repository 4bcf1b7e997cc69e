! Single instructions and short sequences whose results and T bits the
! driver (ops.c) prints for many operands. Arguments in r4-r7, result in r0;
! where a T bit comes out too it is stored at the address in the last
! argument.
	.text
	.align	2

! T from bit 0 of a register: shlr shifts it into T.
	.macro	t_from reg
	mov	\reg, r1
	shlr	r1
	.endm

	.global	op_addc		! (a, b, t, &t) -> a + b + t
op_addc:
	t_from	r6
	addc	r5, r4
	movt	r1
	mov.l	r1, @r7
	rts
	mov	r4, r0

	.global	op_subc
op_subc:
	t_from	r6
	subc	r5, r4
	movt	r1
	mov.l	r1, @r7
	rts
	mov	r4, r0

	.global	op_negc		! (a, t, &t)
op_negc:
	t_from	r5
	negc	r4, r0
	movt	r1
	rts
	mov.l	r1, @r6

	.global	op_addv		! (a, b, &t)
op_addv:
	addv	r5, r4
	movt	r1
	mov.l	r1, @r6
	rts
	mov	r4, r0

	.global	op_subv
op_subv:
	subv	r5, r4
	movt	r1
	mov.l	r1, @r6
	rts
	mov	r4, r0

	.global	op_rotcl	! (a, t, &t)
op_rotcl:
	t_from	r5
	rotcl	r4
	movt	r1
	mov.l	r1, @r6
	rts
	mov	r4, r0

	.global	op_rotcr
op_rotcr:
	t_from	r5
	rotcr	r4
	movt	r1
	mov.l	r1, @r6
	rts
	mov	r4, r0

	.global	op_rotl		! (a, &t)
op_rotl:
	rotl	r4
	movt	r1
	mov.l	r1, @r5
	rts
	mov	r4, r0

	.global	op_rotr
op_rotr:
	rotr	r4
	movt	r1
	mov.l	r1, @r5
	rts
	mov	r4, r0

	.global	op_shar
op_shar:
	shar	r4
	movt	r1
	mov.l	r1, @r5
	rts
	mov	r4, r0

	.global	op_cmpstr	! (a, b) -> T
op_cmpstr:
	cmp/str	r5, r4
	rts
	movt	r0

	.global	op_xtrct
op_xtrct:
	xtrct	r5, r4
	rts
	mov	r4, r0

	.global	op_swapb
op_swapb:
	rts
	swap.b	r4, r0

	.global	op_swapw
op_swapw:
	rts
	swap.w	r4, r0

	.global	op_shad
op_shad:
	shad	r5, r4
	rts
	mov	r4, r0

	.global	op_shld
op_shld:
	shld	r5, r4
	rts
	mov	r4, r0

	.global	op_dmuls	! (a, b, &high) -> low
op_dmuls:
	dmuls.l	r5, r4
	sts	mach, r1
	mov.l	r1, @r6
	rts
	sts	macl, r0

	.global	op_dmulu
op_dmulu:
	dmulu.l	r5, r4
	sts	mach, r1
	mov.l	r1, @r6
	rts
	sts	macl, r0

	.global	op_mulsw
op_mulsw:
	muls.w	r5, r4
	rts
	sts	macl, r0

	.global	op_muluw
op_muluw:
	mulu.w	r5, r4
	rts
	sts	macl, r0

	.global	op_mull
op_mull:
	mul.l	r5, r4
	rts
	sts	macl, r0

! Unsigned 32/32 division by 32 DIV1 steps: (dividend, divisor) -> quotient
	.global	op_udiv
op_udiv:
	mov	#0, r1
	div0u
	.rept	32
	rotcl	r4
	div1	r5, r1
	.endr
	rotcl	r4
	rts
	mov	r4, r0

! MAC.W over n word pairs with S as given: (p, q, n, s) -> MACL, MACH in mach_out
	.global	op_macw
op_macw:
	clrmac
	tst	r7, r7
	bt	1f
	sets
	bra	2f
	nop
1:	clrs
2:	mac.w	@r4+, @r5+
	dt	r6
	bf	2b
	clrs
	sts	mach, r1
	mov.l	mach_out_address, r2
	mov.l	r1, @r2
	rts
	sts	macl, r0

! MAC.L over n long pairs: (p, q, n) -> MACL, MACH in mach_out
	.global	op_macl
op_macl:
	clrmac
	clrs
1:	mac.l	@r4+, @r5+
	dt	r6
	bf	1b
	sts	mach, r1
	mov.l	mach_out_address, r2
	mov.l	r1, @r2
	rts
	sts	macl, r0

! MAC.W @R4+,@R4+: two consecutive words, R4 advanced by 4: (p) -> MACL + new r4 - p
	.global	op_macw_same
op_macw_same:
	clrmac
	mov	r4, r5
	mac.w	@r4+, @r4+
	sts	macl, r0
	sub	r5, r4
	shll16	r4
	rts
	or	r4, r0

	.align	2
mach_out_address:
	.long	mach_out

! TAS.B @Rn: (pointer) -> T, the byte set to bit 7
	.global	op_tas
op_tas:
	tas.b	@r4
	rts
	movt	r0

! The byte forms on @(R0,GBR): (pointer, and, or) -> bytes after AND.B, OR.B,
! XOR.B, and the TST.B result in bit 24
	.global	op_gbr_bytes
op_gbr_bytes:
	stc	gbr, r3
	ldc	r4, gbr
	mov	#0, r0
	and.b	#0x5A, @(r0, gbr)
	mov	#1, r0
	or.b	#0x81, @(r0, gbr)
	mov	#2, r0
	xor.b	#0xFF, @(r0, gbr)
	mov	#3, r0
	tst.b	#0x80, @(r0, gbr)
	movt	r1
	mov.l	@r4, r0
	shll16	r1
	shll8	r1
	ldc	r3, gbr
	mov.l	r0, @r4
	rts
	mov	r1, r0

! MOV.L @Rm+,Rn with n = m, and MOV.L Rm,@-Rn with n = m: (pointer) -> r0
! loaded through @r4+ into r4; the old r4 stored below the stack
	.global	op_same_register
op_same_register:
	mov	r4, r1
	mov.l	@r4+, r4	! r4 = the long at p, not advanced
	mov	r15, r2
	mov.l	r2, @-r2	! stores the old r2 at r2 - 4
	mov.l	@r2, r3
	sub	r3, r2		! 0 when the old value was stored at the new r2... -4
	add	r2, r4
	rts
	mov	r4, r0

! Delayed branches: BT/S and BF/S taken and not taken, BSRF, BRAF, JSR.
! (t) -> a value built from which slots ran
	.global	op_delayed
op_delayed:
	mov	#0, r0
	t_from	r4
	bt/s	1f
	add	#1, r0		! runs either way
	add	#16, r0		! only when not taken
1:	bf/s	2f
	add	#2, r0
	add	#32, r0		! only when T was 1
2:	mova	3f, r0
	mov	r0, r3
	mov	#0, r0
	sts	pr, r2
	bsr	4f
	add	#4, r0		! the slot of BSR
	lds	r2, pr
	rts
	nop
4:	add	#64, r0
	rts
	add	#8, r0
	.align	2
3:	.long	0

! A DT counting loop: (n) -> n * 3 + the count of turns
	.global	op_dt_loop
op_dt_loop:
	mov	r4, r0
	mov	#0, r1
1:	add	#1, r1
	dt	r4
	bf	1b
	add	r0, r1
	add	r0, r1
	add	r0, r1
	rts
	mov	r1, r0

! The fused form: DT directly followed by BF back to it.
	.global	op_dt_tight
op_dt_tight:
	mov	r4, r0
1:	dt	r4
	bf	1b
	rts
	add	r4, r0

! Word and byte loads with sign extension and the PC-relative forms.
	.global	op_loads
op_loads:
	mov.w	word_value, r0
	mov.l	long_value, r1
	add	r1, r0
	mov.b	@r4+, r1
	add	r1, r0
	mov.b	@r4+, r1
	add	r1, r0
	mov.w	@r4+, r1
	add	r1, r0
	mova	long_value, r0
	mov.l	@r0, r0
	rts
	add	r1, r0
	.align	2
word_value:
	.word	-12345
	.word	0
long_value:
	.long	0x12345678
