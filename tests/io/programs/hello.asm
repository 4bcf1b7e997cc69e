; A CP/M-style program for z80run: both console calls, then a jump to 0.
                org 0x100
                ld de,message
                ld c,9
                call 5
                ld e,'!'
                ld c,2
                call 5
                jp 0
message:        db 'hello, Z80$'
