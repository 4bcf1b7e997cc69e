; Our program for the 837-13741's controller: its D71054 ticks every 4,096
; cycles (counter 0 by 16 in mode 2, counter 2 by 256 in mode 3); on each
; tick it counts coins from port 0 and answers the JVS frames its UART has
; received: reset (F0), address (F1), switches (20) and coins (21).
rxbuf:          equ 0x8000              ; node, length, data, checksum
rxlen:          equ 0x8100
esc:            equ 0x8101
ticks:          equ 0x8102              ; 16-bit count of timer interrupts
tick:           equ 0x8104
address:        equ 0x8105
coins1:         equ 0x8106              ; high byte first, as JVS sends them
coins2:         equ 0x8108
last0:          equ 0x810A
insync:         equ 0x810B
txbuf:          equ 0x8200              ; E0 00 LEN status reports... checksum
                org 0
                di
                ld sp,0
                jp start
                ds 0x38-$,0xFF
timer:          push af
                push hl
                ld hl,(ticks)
                inc hl
                ld (ticks),hl
                ld a,1
                ld (tick),a
                pop hl
                pop af
                ei
                reti
start:          ld a,0xFF
                ld (address),a
                ld a,0xF3
                ld (last0),a
                ld a,0x80               ; divisor 1, 8 bits
                out (0x13),a
                ld a,1
                out (0x10),a
                xor a
                out (0x11),a
                ld a,0x03
                out (0x13),a
                ld a,0x34               ; counter 0: mode 2, by 16
                out (0xA3),a
                ld a,0x10
                out (0xA0),a
                xor a
                out (0xA0),a
                ld a,0xB6               ; counter 2: mode 3, by 256
                out (0xA3),a
                xor a
                out (0xA2),a
                ld a,0x01
                out (0xA2),a
                ld a,0x80               ; the timer's interrupt
                out (0x30),a
                im 1
                ei
main:           ld a,(tick)
                or a
                jr z,main
                xor a
                ld (tick),a
                call coins
drain:          in a,(0x15)
                and 1
                jr z,main
                in a,(0x10)
                call take
                jr drain

; A falling edge of port 0 bit 4 (slot 1) or bit 5 (slot 2) is a coin.
coins:          in a,(0x00)
                ld b,a
                ld a,(last0)
                ld c,a
                ld a,b
                ld (last0),a
                cpl
                and c
                ld d,a
                bit 4,d
                jr z,slot2
                ld hl,coins1+1
                inc (hl)
                jr nz,slot2
                dec hl
                inc (hl)
slot2:          bit 5,d
                ret z
                ld hl,coins2+1
                inc (hl)
                ret nz
                dec hl
                inc (hl)
                ret

; One received byte in A: E0 starts a frame, D0 escapes the next byte.
take:           cp 0xE0
                jr nz,notsync
                xor a
                ld (rxlen),a
                ld (esc),a
                inc a
                ld (insync),a
                ret
notsync:        ld c,a
                ld a,(insync)
                or a
                ret z
                ld a,c
                cp 0xD0
                jr nz,noesc
                ld a,1
                ld (esc),a
                ret
noesc:          ld a,(esc)
                or a
                jr z,plain
                xor a
                ld (esc),a
                inc c
plain:          ld a,(rxlen)
                ld e,a
                ld d,0
                ld hl,rxbuf
                add hl,de
                ld (hl),c
                inc a
                ld (rxlen),a
                cp 2
                ret c
                ld b,a
                ld a,(rxbuf+1)
                add a,2
                cp b
                ret nz
                xor a
                ld (insync),a
; A whole frame: for us (or all), with a right checksum.
frame:          ld a,(rxbuf)
                cp 0xFF
                jr z,forus
                ld b,a
                ld a,(address)
                cp b
                ret nz
forus:          ld a,(rxbuf+1)
                ld b,a
                inc b
                ld hl,rxbuf
                xor a
sum:            add a,(hl)
                inc hl
                djnz sum
                cp (hl)
                ret nz
                ld ix,txbuf+3
                ld (ix+0),1             ; status: good
                inc ix
                ld hl,rxbuf+2
                ld a,(rxbuf+1)
                dec a
                ld b,a
cmd:            ld a,(hl)
                cp 0xF0
                jr z,c_reset
                cp 0xF1
                jr z,c_address
                cp 0x20
                jr z,c_switches
                cp 0x21
                jr z,c_coins
                ld (ix+0),2             ; unknown command
                inc ix
                jp reply
c_reset:        ld a,0xFF
                ld (address),a
                ret
c_address:      inc hl
                ld a,(hl)
                ld (address),a
                inc hl
                ld (ix+0),1
                inc ix
                ld a,b
                sub 2
                ld b,a
                jr next
c_switches:     inc hl
                inc hl
                inc hl
                ld (ix+0),1
                inc ix
                in a,(0x00)             ; system: test = NOT bit 6
                cpl
                and 0x40
                rlca
                ld (ix+0),a
                in a,(0x01)
                call reverse
                ld (ix+1),a
                in a,(0x06)
                call reverse
                and 0xF0
                ld (ix+2),a
                in a,(0x02)
                call reverse
                ld (ix+3),a
                in a,(0x06)
                call reverse
                and 0x0F
                rlca
                rlca
                rlca
                rlca
                ld (ix+4),a
                ld de,5
                add ix,de
                ld a,b
                sub 3
                ld b,a
                jr next
c_coins:        inc hl
                inc hl
                ld (ix+0),1
                ld a,(coins1)
                ld (ix+1),a
                ld a,(coins1+1)
                ld (ix+2),a
                ld a,(coins2)
                ld (ix+3),a
                ld a,(coins2+1)
                ld (ix+4),a
                ld de,5
                add ix,de
                ld a,b
                sub 2
                ld b,a
next:           ld a,b
                or a
                jr z,reply
                jp m,reply
                jp cmd
; E0 00 LEN, the reports from txbuf+3 up to IX, the checksum; E0 and D0
; after the sync byte go as D0 and the byte less one.
reply:          push ix
                pop de
                ld a,e
                sub 2
                ld (txbuf+2),a
                xor a
                ld (txbuf+1),a
                ld hl,txbuf+1
                ld a,e
                dec a
                ld b,a
                xor a
csum:           add a,(hl)
                inc hl
                djnz csum
                ld (hl),a
                ld a,0xE0
                call put
                ld hl,txbuf+1
                ld b,e
tx:             ld a,(hl)
                cp 0xE0
                jr z,escape
                cp 0xD0
                jr nz,raw
escape:         ld a,0xD0
                call put
                ld a,(hl)
                dec a
raw:            call put
                inc hl
                djnz tx
                ret
put:            push af
putwait:        in a,(0x15)
                and 0x20
                jr z,putwait
                pop af
                out (0x10),a
                ret
; A, inverted, with its bits in the other order.
reverse:        cpl
                ld c,a
                ld d,8
rev:            rr c
                rla
                dec d
                jr nz,rev
                ret
