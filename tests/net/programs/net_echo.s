| A network-board program: sends 16 bytes (0x40-0x4F) from bank offset
| 0x1000, then (when the word at 0x7000 is not 0) waits until the SH-4 puts
| 1 in mailbox A before it arms its receiver for 16 bytes at 0x2000. When the
| frame is in, it puts 0xBEEF in mailbox B, hands its bank to the SH-4 and
| spins.
        .text
        .org 0
        .long 0x8000, 0x100     | the object is not linked: the start as a number
        .org 0x100
start:  lea     0xC0000,%a0
        move.b  #0x00,0x45(%a0)
        move.b  #0x10,0x45(%a0)
        move.b  #16,0x47(%a0)
        move.b  #0,0x47(%a0)
        move.b  #0x00,0x41(%a0)
        move.b  #0x20,0x41(%a0)
        move.b  #16,0x43(%a0)
        move.b  #0,0x43(%a0)
        lea     0x81000,%a1
        moveq   #15,%d0
fill:   move.b  %d0,%d1
        add.b   #0x40,%d1
        move.b  %d1,(%a1,%d0.w)
        dbra    %d0,fill
        move.b  #0x80,0x1B(%a0)
        move.b  #0x8C,0x1D(%a0)
        tst.w   0x7000
        beq.s   arm
mail:   cmp.b   #1,0x89(%a0)
        bne.s   mail
arm:    move.b  #0x80,0x15(%a0)
        move.b  #0x8C,0x17(%a0)
        lea     0x82000,%a2
wait:   cmp.b   #0x4F,15(%a2)
        bne.s   wait
        move.w  #0xBEEF,0x8A(%a0)
        move.w  #1,0x40000
done:   bra.s   done
