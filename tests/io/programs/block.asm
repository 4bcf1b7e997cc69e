; Block transfers, searches and I/O.
ldi_:           ld hl,ldi_src
                ld de,ldi_dst
                ld bc,2
                ldi
                halt
ldir_:          ld hl,ldir_src
                ld de,ldir_dst
                ld bc,3
ldir_at:        ldir
                halt
cpi_equal:      ld hl,cpi_data
                ld bc,1
                cpi
                halt
cpi_differ:     ld hl,cpi_data+1
                ld bc,2
                cpi
                halt
cpir_:          ld hl,cpir_data
                ld bc,4
cpir_at:        cpir
                halt
ini_:           ld hl,ini_dst
                ld bc,0x0210
                ini
                halt
outi_:          ld hl,outi_src
                ld bc,0x0120
                outi
                halt
otir_:          ld hl,otir_src
                ld bc,0x0230
                otir
                halt
inir_:          ld hl,inir_dst
                ld bc,0x0280
                inir
                halt

ldi_src:        db 0x0a
ldi_dst:        db 0
ldir_src:       db 1,2,3
ldir_dst:       db 0,0,0
cpi_data:       db 0x10,0x11
cpir_data:      db 1,2,0x33,4
ini_dst:        db 0
inir_dst:       db 0,0
                ; OUTI's flags take L after the increment: its source
                ; sits where that L is known (0x10 + 1).
                ds 0x0110-$
outi_src:       db 0xf0
otir_src:       db 0x01,0x80
