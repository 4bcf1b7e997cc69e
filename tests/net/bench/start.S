| The entry of the benchmark program: main's status goes to exit_group.
    .text
    .globl _start
_start:
    jsr main
    move.l %d0,%d1
    move.l #247,%d0
    trap #0

    .globl write_out
| write_out(buffer, length): write(1, buffer, length)
write_out:
    movem.l %d2-%d3,-(%sp)
    moveq #4,%d0
    moveq #1,%d1
    move.l 12(%sp),%d2
    move.l 16(%sp),%d3
    trap #0
    movem.l (%sp)+,%d2-%d3
    rts
    .section .note.GNU-stack,"",@progbits
