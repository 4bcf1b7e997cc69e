; A MIE program that talks to the card reader on the second serial port:
; it sends the frame stored at 0x8000 (its length first) and an ENQ byte by
; byte, then gathers every byte the reader has for it into 0x8100 (their
; count at 0x80FF) and sets 0x80FE to 0x5A.
                org 0
                di
                ld sp,0x7FF0            ; top of the internal RAM
                ld hl,0x8000
                ld b,(hl)
                inc hl
send:           ld a,(hl)
                call put
                inc hl
                djnz send
                ld a,0x05               ; ENQ
                call put
                ld de,0x8100
                ld c,0
gather:         ld a,0x80               ; does a byte wait?
                out (0x0A),a
                out (0x09),a
                call wait
                in a,(0x0C)
                cp 0x40
                jr nz,done
                ld a,0x81               ; take it
                out (0x0A),a
                out (0x09),a
                call wait
                in a,(0x0C)
                ld (de),a
                inc de
                inc c
                jr gather
done:           ld a,c
                ld (0x80FF),a
                ld a,0x5A
                ld (0x80FE),a
stop:           jr stop
; Sends A (control 0x01), then waits for the operation's end (status bit 3).
put:            out (0x0A),a
                ld a,0x01
                out (0x09),a
wait:           in a,(0x0D)
                bit 3,a
                jr z,wait
                ret
