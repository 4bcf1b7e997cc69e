; 16-bit arithmetic.
add_hl_de:      add hl,de
                halt
add_hl_hl:      add hl,hl
                halt
adc_hl_bc:      adc hl,bc
                halt
sbc_hl_de:      sbc hl,de
                halt
add_ix_sp:      add ix,sp
                halt
inc_bc:         inc bc
                halt
