; A mixed Z80 workload for the benchmark (and z80run): table arithmetic
; with rotates, block moves, indexed bit operations with calls, and 16-bit
; arithmetic, 64 rounds, then a jump to 0.
                org 0x100
                ld b,64
round:          push bc
                ; fill the table: x(n+1) = x(n) * 5 + 1
                ld hl,table
                ld b,0
                xor a
fill:           ld (hl),a
                ld c,a
                add a,a
                add a,a
                add a,c
                inc a
                inc hl
                djnz fill
                ; a checksum over it with ADC, RLCA and XOR
                ld hl,table
                ld bc,256
                ld de,0
sum:            ld a,(hl)
                add a,e
                ld e,a
                ld a,d
                adc a,0
                rlca
                xor e
                ld d,a
                inc hl
                dec bc
                ld a,b
                or c
                jr nz,sum
                ; a block move and a search
                ld hl,table
                ld de,buffer
                ld bc,256
                ldir
                ld hl,buffer
                ld bc,256
                ld a,0x55
                cpir
                ; indexed bit operations and calls
                ld ix,buffer
                ld b,64
indexed:        ld a,(ix+0)
                rl (ix+1)
                bit 3,(ix+2)
                jr z,clear
                set 7,(ix+3)
clear:          inc ix
                call swap
                djnz indexed
                ; 16-bit arithmetic
                ld hl,0x1234
                ld de,0x0101
                ld b,100
wide:           add hl,de
                sbc hl,bc
                adc hl,hl
                inc de
                djnz wide
                pop bc
                dec b
                jp nz,round
                jp 0
swap:           push hl
                ex de,hl
                ex (sp),hl
                pop hl
                ret
table:          ds 256
buffer:         ds 260
