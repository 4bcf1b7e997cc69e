; Behaviours around interrupts, HALT, prefixes and the flag latch. Each case
; sets PC to its label; the handlers sit at the chip's fixed addresses.
                ds 0x38
im1_handler:    halt                    ; 0x0038
                ds 0x66-$
nmi_handler:    halt                    ; 0x0066
                ds 0x100-$

ei_delay:       ei
                nop
                nop
                halt
ld_a_i:         ld a,i
                nop
                halt
ld_a_r:         ld a,r
                nop
                halt
halt_:          halt
                nop
prefix_chain:   db 0xdd,0xdd,0xfd       ; DD DD FD 21 nn nn: LD IY,nn
                ld hl,0x1234
                halt
; SCF/CCF: X and Y from A alone right after an instruction whose flag logic
; wrote F, from A OR F otherwise (also after POP AF and EX AF,AF', which load
; F as a whole).
scf_plain:      scf
                halt
scf_after_cp:   cp 0x28
                scf
                halt
scf_after_nop:  cp 0x28
                nop
                scf
                halt
ccf_after_cp:   cp 0x28
                ccf
                halt
scf_after_pop:  pop af
                scf
                halt
scf_after_ex:   ex af,af'
                scf
                halt
ccf_after_pop:  pop af
                ccf
                halt
ccf_after_ex:   ex af,af'
                ccf
                halt
scf_after_dd_pop: db 0xdd               ; DD F1: POP AF under a prefix
                pop af
                scf
                halt
ccf_after_fd_ex: db 0xfd                ; FD 08: EX AF,AF' under a prefix
                ex af,af'
                ccf
                halt
inc_a:          inc a
                halt
load_a:         ld a,(0x1234)
                push bc
                halt
ldir_code:      ldir
