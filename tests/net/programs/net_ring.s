| A network-board program for a ring of cabinets: it sends the 32 bytes that
| the SH-4 left at program RAM 0x1000 as one frame about every 6 ms, and
| keeps its receiver armed for up to 64 bytes at bank offset 0x2000. Each
| frame that comes in (its last word, cleared before arming, is no longer 0)
| is copied to program RAM 0x2010 and counted. Program RAM 0x2000 counts
| the frames sent, 0x2002 the frames received; the SH-4 reads them back.
        .text
        .org 0
        .long 0x8000, 0x100     | the object is not linked: the start as a number
        .org 0x100
start:  lea     0xC0000,%a0     | the network chip
        move.b  #0x00,0x45(%a0) | transmit buffer: bank 0x1000, 32 bytes
        move.b  #0x10,0x45(%a0)
        move.b  #32,0x47(%a0)
        move.b  #0,0x47(%a0)
        move.b  #0x00,0x41(%a0) | receive buffer: bank 0x2000, 64 bytes
        move.b  #0x20,0x41(%a0)
        move.b  #64,0x43(%a0)
        move.b  #0,0x43(%a0)
        lea     0x1000,%a1
        lea     0x81000,%a2
        moveq   #15,%d0
copy:   move.w  (%a1)+,(%a2)+
        dbra    %d0,copy
        lea     0x2000,%a3      | the record
        clr.w   (%a3)
        clr.w   2(%a3)
        lea     0x82000,%a4     | the receive buffer
        bsr.s   arm
send:   move.b  #0x80,0x1B(%a0)
        move.b  #0x8C,0x1D(%a0)
        addq.w  #1,(%a3)
        move.w  #2000,%d2
wait:   tst.w   30(%a4)
        bne.s   got
        dbra    %d2,wait
        bra.s   send
got:    lea     0x2010,%a1
        move.l  %a4,%a2
        moveq   #15,%d0
keep:   move.w  (%a2)+,(%a1)+
        dbra    %d0,keep
        addq.w  #1,2(%a3)
        bsr.s   arm
        bra.s   wait
arm:    clr.w   30(%a4)
        move.b  #0x80,0x15(%a0)
        move.b  #0x8C,0x17(%a0)
        rts
