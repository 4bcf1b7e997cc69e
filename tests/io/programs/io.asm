; Port instructions: the 16-bit port each puts on the bus.
in_a_n:         in a,(0x34)
                halt
out_n_a:        out (0xff),a
                halt
in_d_c:         in d,(c)
                halt
in_f_c:         in f,(c)                ; flags only
                halt
out_c_0:        out (c),0
                halt
out_c_e:        out (c),e
                halt
