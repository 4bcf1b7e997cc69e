; Jumps, calls, returns and the stack: taken and not-taken timing and MEMPTR.
jr_nz:          jr nz,jr_nz_to
jr_nz_to:       halt
djnz_:          ld b,3
djnz_at:        djnz djnz_at
                halt
call_z:         call z,return
                halt
jp_c:           jp c,jp_c_to
                halt
jp_c_to:        halt
ret_nc:         ld hl,ret_nc_to
                push hl
                ret nc
                halt
ret_nc_to:      halt
ex_sp_hl:       ld sp,stack
                ex (sp),hl
                halt
push_pop:       push bc
                pop af
                halt
return:         ret

stack:          db 0x34,0x12
