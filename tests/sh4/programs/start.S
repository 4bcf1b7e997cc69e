! Entry of the freestanding test programs: call main, then exit with its
! result. The stack and registers are as Linux sets them for a new program.
	.text
	.global	_start
_start:
	mov	r15, r4		! argc, argv and the rest sit at the stack pointer
	mov.l	main_address, r0
	jsr	@r0
	nop
	mov	r0, r4
	mov.l	exit_address, r0
	jsr	@r0
	nop
1:	bra	1b
	nop
	.align	2
main_address:
	.long	main
exit_address:
	.long	rt_exit
