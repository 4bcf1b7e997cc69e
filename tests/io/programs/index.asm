; DD and FD: IX and IY in place of HL, (IX+d), the undocumented halves.
ld_ix_d:        ld ix,ix_data
                ld (ix+1),0x5a
                ld a,(ix+1)
                halt
inc_ixh:        db 0xdd,0x24            ; INC IXH
                halt
ld_h_ix:        ld h,(ix+2)             ; the real H
                halt
ld_ixl_a:       ld ixl,a
                halt
ld_iy_l:        ld (iy-1),l             ; the real L
                halt
rlc_ix_b:       db 0xdd,0xcb,0x01,0x00  ; RLC (IX+1) with the result copied to B
                halt
bit_ix:         bit 2,(ix-2)            ; X and Y from the high byte of IX-2
                halt
ex_de_hl:       db 0xdd                 ; EX DE,HL uses the real HL under DD
                ex de,hl
                halt
dd_ed:          db 0xdd                 ; DD before ED: 4 more, plain NEG
                neg
                halt
dd_nop:         db 0xfd                 ; FD before NOP: 4 more
                nop
                halt

ix_data:        db 0x11,0x81,0x99
