| A network-board program that polls RAM, then makes one register write:
| it acknowledges the timer bit set on release, opens its interrupts and
| waits until the SH-4 puts a non-zero word at 0x7000. Its first write after
| that loop is the one the word at 0x7002 picks: 0 starts a transmission of
| 16 bytes (done 144 units later), 1 sets the timer's offset to 0x2000 (an
| event 40,960 units after the release, well before the period's end). Then
| it counts turns in D7: the transmit-done handler (level 4) keeps D7 at
| 0x7010, the timer's (level 5) keeps it at 0x7014 the first time.
        .text
        .org 0
        .long 0x8000, 0x100     | the object is not linked: addresses as numbers
        .org 0x70
        .long 0x200, 0x240      | autovectors of levels 4 and 5
        .org 0x100
start:  lea     0xC0000,%a0
        move.b  #0x00,0x45(%a0) | transmit from bank offset 0x1000, 16 bytes
        move.b  #0x10,0x45(%a0)
        move.b  #16,0x47(%a0)
        move.b  #0,0x47(%a0)
        move.b  #0x80,0x1B(%a0)
        move.w  #0,0x40040      | the timer bit set on release
        move.w  0x7002,%d1
        moveq   #0,%d7
        move.w  #0x2000,%sr
poll:   tst.w   0x7000
        beq.s   poll
        tst.w   %d1
        bne.s   offset
        move.b  #0x8C,0x1D(%a0)
        bra.s   count
offset: move.w  #0x2000,0x400C0
count:  addq.l  #1,%d7
        bra.s   count

        .org 0x200
tx_done:
        move.l  %d7,0x7010
        move.b  #0,0x1D(%a0)
        rte

        .org 0x240
timer:  tst.l   0x7014
        bne.s   1f
        move.l  %d7,0x7014
1:      move.w  #0,0x40040
        rte
