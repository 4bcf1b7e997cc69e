; Our drive board program: the timer's NMI (every 256 x 16 x 16 = 65,536
; cycles) reads the wheel's position over the serial input and answers
; with a centring force (the torque is the position negated), and copies
; the command byte to the lamps on port 0x29. Between NMIs the board waits
; in a loop that writes one RAM byte and puts it back.
nmis:           equ 0xE000              ; 16-bit count of NMIs
spot:           equ 0xE010
wheel:          equ 0xE002              ; the last position read
                org 0
start:          di
                ld sp,0x0000            ; the stack at the top of the RAM
                ld a,0x07               ; channel 0: timer, prescaler 16, constant follows
                out (0x10),a
                xor a                   ; 256
                out (0x10),a
                ld a,0x47               ; channel 1: counter, constant follows
                out (0x11),a
                ld a,0x10               ; 16
                out (0x11),a
                ld a,0xFE               ; the amplifier on
                out (0x2E),a
idle:           ld hl,spot
                inc (hl)
                dec (hl)
                jr idle

; A wait that writes eight RAM bytes, each back as it was: skipped.
eight:          xor a
                ld (0xE020),a
                ld (0xE021),a
                ld (0xE022),a
                ld (0xE023),a
                ld (0xE024),a
                ld (0xE025),a
                ld (0xE026),a
                ld (0xE027),a
                jr eight
; The same with a ninth byte: never skipped.
nine:           xor a
                ld (0xE020),a
                ld (0xE021),a
                ld (0xE022),a
                ld (0xE023),a
                ld (0xE024),a
                ld (0xE025),a
                ld (0xE026),a
                ld (0xE027),a
                ld (0xE028),a
                jr nine
; A wait that reads a port: never skipped.
polling:        in a,(0x28)
                jr polling

                ds 0x66-$,0xFF
nmi:            push af
                push bc
                push hl
                ld hl,(nmis)
                inc hl
                ld (nmis),hl
                out (0x25),a            ; the wheel's position, most significant bit first
                ld b,8
                ld c,0
nextbit:        in a,(0x24)
                rra
                rl c
                djnz nextbit
                ld a,c
                ld (wheel),a
                neg
                out (0x2A),a
                in a,(0x28)
                out (0x29),a
                pop hl
                pop bc
                pop af
                retn
