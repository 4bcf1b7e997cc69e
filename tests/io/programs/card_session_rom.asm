; A 2 KB MIE ROM for the card reader through the whole core. It enables the
; reader, then, by the ROM's last byte (`mode`): 0 reads the player's card
; (all three tracks as stored, a read that waits for the card), pauses, and
; writes track 2; 1 pauses, issues a card from the stock and writes its
; track 3. Both then eject the card and ask the reader's status until the
; slot is empty. What it sees is kept in the shared RAM from 0x9000, behind
; the marker "CRD!", where a saved state shows it:
;   +4 stage: 1 enabling, 2 waiting for the card, 3 read, 4 written,
;      5 ejected (the card at the slot), 6 the slot empty
;   +5 the "4" answers (no card yet) while the read waited, 16 bits
;   +8 the read's B and C, +10 its data count, +0x10 its data (207 bytes)
;   +0xE0 B and C of the write, +0xE2 of the eject, +0xE4 of the issue,
;   +0xE6 of the enable; +0xE8 the last status byte, +0xE9 the status
;   answers with the card at the slot, 16 bits
; The last reply (command, status, B, C, data, ETX, BCC) is at 0x9400.
; The track written holds the 69 bytes (k * 37 + 0x11) mod 256, k = 0 to 68.
mode:           equ 0x07FF
results:        equ 0x9000
stage:          equ results+4
waits:          equ results+5
read_bc:        equ results+8
read_count:     equ results+10
read_data:      equ results+0x10
write_bc:       equ results+0xE0
eject_bc:       equ results+0xE2
issue_bc:       equ results+0xE4
enable_bc:      equ results+0xE6
last_status:    equ results+0xE8
slot_polls:     equ results+0xE9
reply:          equ 0x9400
reply_len:      equ 0x7800
frame:          equ 0x7900
                org 0
                di
                ld sp,0x7FF0            ; top of the internal RAM
                ld a,0xFF               ; port D: nothing held
                out (0x03),a
                ld a,0xD7               ; ports 3 and 5 outputs
                out (0x08),a
                ld hl,marker
                ld de,results
                ld bc,4
                ldir
                ld a,1
                ld (stage),a
                ld hl,enable
                ld b,enable_end-enable
                call command
                ld hl,enable_bc
                call keep_bc
                ld a,(mode)
                or a
                jr nz,issue
; The player's card: the read answers "4" until a card is in.
                ld a,2
                ld (stage),a
                ld hl,read
                ld b,read_end-read
                call command
wait_card:      ld a,(reply+3)
                cp '4'
                jr nz,card_read
                ld hl,(waits)
                inc hl
                ld (waits),hl
                call enquire
                jr wait_card
card_read:      ld hl,read_bc
                call keep_bc
                ld a,(reply_len)
                sub 6
                ld (read_count),a
                or a
                jr z,no_data
                ld c,a
                ld b,0
                ld hl,reply+4
                ld de,read_data
                ldir
no_data:        ld a,3
                ld (stage),a
                call pause
                jr write_track
issue:          call pause
                ld hl,issue_cmd
                ld b,issue_end-issue_cmd
                call command
                ld hl,issue_bc
                call keep_bc
; Track 2 of the player's card, track 3 of an issued one: the frame's track
; code is '1' + mode, in a copy in the internal RAM.
write_track:    ld hl,write
                ld de,frame
                ld bc,write_end-write
                ldir
                ld a,(mode)
                add a,'1'
                ld (frame+6),a
                ld hl,frame
                ld b,write_end-write
                call command
                ld hl,write_bc
                call keep_bc
                ld a,4
                ld (stage),a
                ld hl,eject
                ld b,eject_end-eject
                call command
                ld hl,eject_bc
                call keep_bc
                ld a,5
                ld (stage),a
; The card waits at the slot until the player takes it.
slot:           ld hl,status_cmd
                ld b,status_end-status_cmd
                call command
                ld a,(reply+1)
                ld (last_status),a
                and 0x1F                ; the mechanism's sensors
                jr z,slot_empty
                ld hl,(slot_polls)
                inc hl
                ld (slot_polls),hl
                jr slot
slot_empty:     ld a,6
                ld (stage),a
stop:           jr stop

; B and C of the last reply to (HL), (HL+1).
keep_bc:        ld a,(reply+2)
                ld (hl),a
                inc hl
                ld a,(reply+3)
                ld (hl),a
                ret
; Sends the frame body at HL (command, three bytes, parameters; B bytes),
; takes its ACK, then enquires.
command:        ld a,0x02               ; STX
                call put
                ld a,b
                add a,2                 ; LEN counts itself through ETX
                ld c,a                  ; the BCC so far
                call put
body:           ld a,(hl)
                xor c
                ld c,a
                ld a,(hl)
                call put
                inc hl
                djnz body
                ld a,c
                xor 0x03
                ld c,a
                ld a,0x03               ; ETX
                call put
                ld a,c                  ; BCC
                call put
                call get                ; ACK
; Sends ENQ and takes the reply frame into `reply` (LEN at reply_len).
enquire:        ld a,0x05
                call put
                call get                ; STX
                call get                ; LEN
                ld (reply_len),a
                ld b,a
                ld hl,reply
take:           call get
                ld (hl),a
                inc hl
                djnz take
                ret
; Sends A (control 0x01) and waits for the end of the operation (status bit 3).
put:            out (0x0A),a
                ld a,0x01
                out (0x09),a
wait:           in a,(0x0D)
                bit 3,a
                jr z,wait
                ret
; The next byte from the reader, waited for.
get:            ld a,0x80               ; does a byte wait?
                out (0x0A),a
                out (0x09),a
                call wait
                in a,(0x0C)
                cp 0x40
                jr nz,get
                ld a,0x81               ; take it
                out (0x0A),a
                out (0x09),a
                call wait
                in a,(0x0C)
                ret
; About 3.4 million cycles of the MIE's 16 MHz: 13 frames.
pause:          ld d,2
pause_outer:    ld bc,0
pause_inner:    dec bc
                ld a,b
                or c
                jr nz,pause_inner
                dec d
                jr nz,pause_outer
                ret

marker:         db 'CRD!'
enable:         db 0xD0,0,0,0,'1'
enable_end:
read:           db 0x33,0,0,0,'0','1','6' ; mode 0, as stored, tracks 1-3
read_end:
issue_cmd:      db 0xB0,0,0,0
issue_end:
write:          db 0x53,0,0,0,'0','1','1' ; fixed length, as given, track 2 (or 3)
                db 0x11,0x36,0x5B,0x80,0xA5,0xCA,0xEF,0x14,0x39,0x5E,0x83,0xA8
                db 0xCD,0xF2,0x17,0x3C,0x61,0x86,0xAB,0xD0,0xF5,0x1A,0x3F,0x64
                db 0x89,0xAE,0xD3,0xF8,0x1D,0x42,0x67,0x8C,0xB1,0xD6,0xFB,0x20
                db 0x45,0x6A,0x8F,0xB4,0xD9,0xFE,0x23,0x48,0x6D,0x92,0xB7,0xDC
                db 0x01,0x26,0x4B,0x70,0x95,0xBA,0xDF,0x04,0x29,0x4E,0x73,0x98
                db 0xBD,0xE2,0x07,0x2C,0x51,0x76,0x9B,0xC0,0xE5
write_end:
eject:          db 0x10,0,0,0,'1'
eject_end:
status_cmd:     db 0x20,0,0,0
status_end:
                ds 0x07FF-$,0xFF
                db 0                    ; mode
