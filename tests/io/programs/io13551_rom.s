; A homebrew program for the 837-13551's TMP90PH44 (16 KB at 0x0000): a JVS
; I/O board with one node. It takes the line's bytes by interrupt into a
; ring, and answers reset (F0), address (F1), switches (20: system byte and
; two players of two bytes) and coins (21: two slots) from its input pins.
; Coins are counted on the falling edges of port 1 bit 6 and port 4 bit 6.
;
; RAM: 0xFE00 receive ring (64), 0xFE40 packet, 0xFE80 reply; direct page
; 0xFF00 ring head, 0xFF01 tail, 0xFF02 transmitter done, 0xFF03 address,
; 0xFF04/05 last coin pins, 0xFF06/08 coin counts (low byte first),
; 0xFF0A reply wanted.
        .area CODE (ABS)
        .org 0x0000
        jp start
        .org 0x0060             ; byte received
        jp rx_isr
        .org 0x0068             ; byte sent
        ld (0xff02),#1
        reti

        .org 0x0100
start:  ld sp,#0xffa0
        ld (0xffd2),#0          ; watchdog off
        ld (0xff00),#0
        ld (0xff01),#0
        ld (0xff03),#0
        ld (0xff04),#0x40
        ld (0xff05),#0x40
        ldw (0xff06),#0
        ldw (0xff08),#0
        ld (0xffe9),#2          ; the serial mode the line uses
        ld (0xffe6),#0x29       ; receiver on
        ld (0xffc6),#0x04       ; sense high, line driver on (bit 4 low)
        ld (0xffc7),#0x14       ; port 3 bits 2 and 4 outputs
        ld (0xfff5),#0x48       ; serial interrupts
        ld (0xfff4),#0x0c
        ei

main:   call get
        cp a,#0xe0
        jr nz,main
        ld iy,#0xfe40
        call getp
        ld (iy),a               ; node
        call getp
        ld 1(iy),a              ; length: data and checksum
        or a,a
        jr z,main
        ld b,a
        ld ix,#0xfe42
m1:     call getp
        ld (ix),a
        inc ix
        djnz m1
        ld a,(iy)
        cp a,#0xff
        jr z,m2
        ld c,a
        ld a,(0xff03)
        cp a,c
        jr nz,main              ; another node's packet
m2:     ld a,1(iy)
        dec a
        ld b,a                  ; data bytes
        ld ix,#0xfe42
        ld iy,#0xfe83           ; the reports
        ld (0xff0a),#0
cmd:    ld a,b
        or a,a
        jp z,done
        ld a,(ix)
        cp a,#0xf0
        jr z,c_reset
        cp a,#0xf1
        jr z,c_addr
        cp a,#0x20
        jr z,c_sw
        cp a,#0x21
        jr z,c_coin
        ld (iy),#2              ; unknown command
        inc iy
        ld (0xff0a),#1
        jr done
c_reset: ld (0xff03),#0
        ld (0xffc6),#0x04       ; sense high
        inc ix
        inc ix
        dec b
        dec b
        jr cmd
c_addr: ld a,1(ix)
        ld (0xff03),a
        ld (0xffc6),#0x00       ; sense low: addressed
        ld (iy),#1
        inc iy
        ld (0xff0a),#1
        inc ix
        inc ix
        dec b
        dec b
        jr cmd
c_sw:   ld (iy),#1
        inc iy
        ld hl,#t_sys
        call build
        ld (iy),a
        inc iy
        ld hl,#t_p1a
        call build
        ld (iy),a
        inc iy
        ld hl,#t_p1b
        call build
        ld (iy),a
        inc iy
        ld hl,#t_p2a
        call build
        ld (iy),a
        inc iy
        ld hl,#t_p2b
        call build
        ld (iy),a
        inc iy
        ld (0xff0a),#1
        inc ix
        inc ix
        inc ix
        dec b
        dec b
        dec b
        jr cmd
c_coin: ld (iy),#1
        inc iy
        ld a,(0xff07)
        ld (iy),a
        inc iy
        ld a,(0xff06)
        ld (iy),a
        inc iy
        ld a,(0xff09)
        ld (iy),a
        inc iy
        ld a,(0xff08)
        ld (iy),a
        inc iy
        ld (0xff0a),#1
        inc ix
        inc ix
        dec b
        dec b
        jp cmd

; The reply: node 0, length, status 1, the reports, the checksum.
done:   ld a,(0xff0a)
        or a,a
        jp z,main
        ld hl,#0xfe80
        ld (hl),#0
        ld hl,#0xfe82
        ld (hl),#1
        push iy
        pop de
        ld a,e
        sub a,#0x81
        ld hl,#0xfe81
        ld (hl),a
        ld a,#0xe0
        call put_raw
        ld a,e
        sub a,#0x80
        ld b,a                  ; node, length and the data
        ld hl,#0xfe80
        ld c,#0
s1:     ld a,(hl)
        ld e,a
        add a,c
        ld c,a
        ld a,e
        call put
        inc hl
        djnz s1
        ld a,c
        call put
        jp main

; Sends A, escaping 0xE0 and 0xD0.
put:    cp a,#0xe0
        jr z,pe
        cp a,#0xd0
        jr nz,put_raw
pe:     push af
        ld a,#0xd0
        call put_raw
        pop af
        dec a
put_raw: ld (0xff02),#0
        ld (0xffe8),a
pw:     ld a,(0xff02)
        or a,a
        jr z,pw
        ret

; The next byte of the line in A, coins counted while waiting.
get:    call coins
        ld a,(0xff01)
        cp a,(0xff00)
        jr z,get
        push hl
        ld l,a
        ld h,#0xfe
        inc a
        and a,#0x3f
        ld (0xff01),a
        ld a,(hl)
        pop hl
        ret
; The same with the escape undone.
getp:   call get
        cp a,#0xd0
        ret nz
        call get
        inc a
        ret

coins:  push hl
        push bc
        ld a,(0xffc2)
        and a,#0x40
        ld c,a
        ld a,(0xff04)
        cp a,c
        jr z,k1
        ld a,c
        ld (0xff04),a
        or a,a
        jr nz,k1
        ld hl,(0xff06)
        inc hl
        ld (0xff06),hl
k1:     ld a,(0xffc8)
        and a,#0x40
        ld c,a
        ld a,(0xff05)
        cp a,c
        jr z,k2
        ld a,c
        ld (0xff05),a
        or a,a
        jr nz,k2
        ld hl,(0xff08)
        inc hl
        ld (0xff08),hl
k2:     pop bc
        pop hl
        ret

rx_isr: push af
        push hl
        ld a,(0xffe8)
        ld l,(0xff00)
        ld h,#0xfe
        ld (hl),a
        ld a,l
        inc a
        and a,#0x3f
        ld (0xff00),a
        pop hl
        pop af
        reti

; One byte from the pins: HL points at 8 (port address, mask) pairs, most
; significant bit first; a pressed switch reads low. A mask of 0 is a bit
; that is always 0.
build:  push bc
        push de
        ld c,#0
        ld b,#8
b1:     sla c
        ld e,(hl)
        inc hl
        ld a,(hl)
        inc hl
        or a,a
        jr z,b3
        ld d,#0xff
        push hl
        ld l,e
        ld h,d
        and a,(hl)
        pop hl
        jr nz,b3
        inc c
b3:     djnz b1
        ld a,c
        pop de
        pop bc
        ret

t_sys:  .db 0xc2,0x20, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0, 0,0
t_p1a:  .db 0xc4,0x01, 0xc2,0x10, 0xc4,0x08, 0xc4,0x10, 0xc4,0x04, 0xc4,0x02, 0xc4,0x20, 0xc4,0x40
t_p1b:  .db 0xc4,0x80, 0xc2,0x01, 0xc2,0x02, 0xc2,0x04, 0xc2,0x08, 0,0, 0,0, 0,0
t_p2a:  .db 0xc0,0x01, 0xc8,0x10, 0xc0,0x08, 0xc0,0x10, 0xc0,0x04, 0xc0,0x02, 0xc0,0x20, 0xc0,0x40
t_p2b:  .db 0xc0,0x80, 0xc8,0x01, 0xc8,0x02, 0xc8,0x04, 0xc8,0x08, 0,0, 0,0, 0,0
