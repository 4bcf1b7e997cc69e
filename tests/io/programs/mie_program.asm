; A MIE program that the SH-4 uploads into the shared RAM at 0x8000. It
; resets the JVS chain, gives the I/O board address 1, then asks it for its
; switches and coins again and again, leaving each reply (unescaped, from the
; node on) at 0x9100 and a count of the replies at 0x9200.
                org 0x8000
                ld a,0x80               ; divisor latch
                out (0x13),a
                ld a,1                  ; divisor 1: a byte every 100,000 line units
                out (0x10),a
                xor a
                out (0x11),a
                ld a,0x03               ; 8 bits, no parity
                out (0x13),a
                ld hl,reset_packet
                ld b,reset_end-reset_packet
                call send
                ld hl,address_packet
                ld b,address_end-address_packet
                call send
                ld de,0x9000
                call receive
poll:           ld hl,poll_packet
                ld b,poll_end-poll_packet
                call send
                ld de,0x9100
                call receive
                ld hl,0x9200
                inc (hl)
                jr poll

; Sends B bytes from HL as one transmission and ends it once the last byte
; has left the line.
send:           ld a,1
                out (0x90),a
send_byte:      ld a,(hl)
                out (0x10),a
                inc hl
                djnz send_byte
send_wait:      in a,(0x15)
                and 0x40
                jr z,send_wait
                xor a
                out (0x90),a
                ret

; Receives one reply into DE: skips to the sync byte, then stores node,
; length and the length's bytes (data and checksum), unescaped.
receive:        call get
                cp 0xE0
                jr nz,receive
                call get_plain
                ld (de),a               ; node
                inc de
                call get_plain
                ld (de),a               ; length
                inc de
                ld b,a
receive_byte:   call get_plain
                ld (de),a
                inc de
                djnz receive_byte
                ret
get_plain:      call get
                cp 0xD0
                ret nz
                call get
                inc a
                ret
get:            in a,(0x15)
                and 1
                jr z,get
                in a,(0x10)
                ret

reset_packet:   db 0xE0,0xFF,0x03,0xF0,0xD9,0xCB
reset_end:
address_packet: db 0xE0,0xFF,0x03,0xF1,0x01,0xF4
address_end:
; node 1: switches of 2 players, 2 bytes each; coins of 2 slots
poll_packet:    db 0xE0,0x01,0x06,0x20,0x02,0x02,0x21,0x02,0x4E
poll_end:
