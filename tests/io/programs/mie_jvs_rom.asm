; A 2 KB MIE ROM for whole-core tests: it sets port D as our MIE ROM does,
; copies the MIE program (assembled on its own, at 0x8000) into the shared
; RAM as the SH-4 would upload it, marks the place of its replies with "JVS!"
; at 0x90FC and runs it.
                org 0
                di
                ld sp,0x7FF0
                ld a,0xFF
                out (0x03),a
                ld a,0xD7
                out (0x08),a
                ld hl,program
                ld de,0x8000
                ld bc,program_end-program
                ldir
                ld hl,marker
                ld de,0x90FC
                ld bc,4
                ldir
                jp 0x8000
marker:         db 'JVS!'
program:        incbin 'mie_program.bin'
program_end:
                ds 2048-$,0xFF
