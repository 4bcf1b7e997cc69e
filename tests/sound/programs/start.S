@ Entry of the freestanding ARM test programs: main(argc, argv), then exit
@ with its result; and the one place that enters the kernel (SWI 0 with the
@ call number in r7, as the EABI asks).
	.syntax unified
	.arm
	.text
	.global	_start
_start:
	ldr	r0, [sp]
	add	r1, sp, #4
	bl	main
	mov	r7, #1
	swi	0
1:	b	1b

	.global	arm_syscall
@ long arm_syscall(long number, long a, long b, long c)
arm_syscall:
	push	{r7, lr}
	mov	r7, r0
	mov	r0, r1
	mov	r1, r2
	mov	r2, r3
	swi	0
	pop	{r7, lr}
	bx	lr
