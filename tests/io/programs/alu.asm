; 8-bit arithmetic and logic: each case runs from its label to its HALT with
; the registers the test table gives.
add_a_b:        add a,b
                halt
adc_a_n:        adc a,0x0f
                halt
sub_hl:         ld hl,sub_data
                sub (hl)
                halt
sbc_a_b:        sbc a,b
                halt
cp_n:           cp 0x28
                halt
and_n:          and 0x0f
                halt
xor_a:          xor a
                halt
or_c:           or c
                halt
inc_a:          inc a
                halt
dec_hl:         ld hl,dec_data
                dec (hl)
                halt
daa_add:        add a,b
                daa
                halt
daa_sub:        sub b
                daa
                halt
daa_over:       daa
                halt
cpl_a:          cpl
                halt
neg_80:         neg
                halt
neg_mirror:     db 0xed,0x4c            ; NEG's mirror
                halt

sub_data:       db 0x0b
dec_data:       db 0x00
