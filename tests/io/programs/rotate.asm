; Rotates, shifts, RLD/RRD and BIT.
rlca_:          rlca
                halt
rra_:           rra
                halt
rl_c:           rl c
                halt
sra_hl:         ld hl,sra_data
                sra (hl)
                halt
sll_a:          sli a                   ; SLL: shifts a 1 in
                halt
rld_:           ld hl,rld_data
                rld
                halt
rrd_:           ld hl,rrd_data
                rrd
                halt
bit7_a:         bit 7,a
                halt
bit0_b:         bit 0,b
                halt
; BIT n,(HL) shows the high byte of MEMPTR in X and Y.
bit_memptr_28:  ld a,(0x2800)           ; MEMPTR = 0x2801
                ld hl,bit_data
                bit 1,(hl)
                halt
bit_memptr_08:  ld a,(0x0800)           ; MEMPTR = 0x0801
                ld hl,bit_data
                bit 0,(hl)
                halt

sra_data:       db 0x81
rld_data:       db 0x34
rrd_data:       db 0x20
bit_data:       db 0x02
