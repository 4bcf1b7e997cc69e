| A network-board program for the timer: acknowledges the timer bit set on
| release, sets the timer's offset from the word at 0x7000 and, when the word
| at 0x7002 is not 0, restarts the timer before it has fired; then spins.
        .text
        .org 0
        .long 0x8000, 0x100     | the object is not linked: the start as a number
        .org 0x100
start:  move.w  #0,0x40040
        move.w  0x7000,%d0
        move.w  %d0,0x400C0
        tst.w   0x7002
        beq.s   spin
        move.w  #0,0x400E0
spin:   bra.s   spin
