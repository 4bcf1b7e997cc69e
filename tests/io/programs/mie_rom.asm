; Our 2 KB MIE ROM: lets the SH-4 hold the MIE (interrupt enable bit 6),
; then waits for the uploaded program's start flag in shared RAM and jumps
; to it at 0x8000.
flag:           equ 0xBFFF
                org 0
                di
                ld sp,0x7FF0            ; top of the internal RAM
                ld a,0x40               ; the SH-4 may hold the MIE
                out (0x30),a
                ld a,0xFF               ; port D: nothing held, 31 kHz; latched first,
                out (0x03),a            ; as turning it to an output drives its latch
                ld a,0xD7               ; ports 3 and 5 outputs
                out (0x08),a
wait:           ld a,(flag)
                cp 0x5A
                jr nz,wait
                jp 0x8000
                ds 2048-$,0xFF
