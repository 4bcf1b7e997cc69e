#!/usr/bin/env python3
"""Random instruction-level test programs for the SH-4, compared against qemu-sh4.

Each program holds many cases. A case loads a random register state (R0-R15,
T, Q/M, S, MACH, MACL, PR, FPUL, FPSCR with its PR/SZ/FR modes, both
floating-point banks with special values: zeros, denormals, infinities, NaNs,
max/min) and a random 256-byte memory window, runs a random sequence of
instruction forms, then writes the window and every register that a user-mode
program can read through write() (trapa #0x13, r3 = 4) as one 476-byte record.
The programs are freestanding assembly built with sh4-linux-gnu-gcc -nostdlib
-static; run_compare.py runs them under qemu-sh4 and under sh4run and compares.

Only forms and cases for which qemu-sh4 (7.2) is a reference are generated;
QEMU_NOT_A_REFERENCE below lists the rest with the reason, and the unit tests
of the floating-point unit check those against the hardware's own rules.

Record layout (little-endian words): window[64], R0-R15, T, MACH, MACL, PR,
GBR, FPUL, FPSCR, FR0-FR15 (the bank selected at the end), XF0-XF15.
"""

import random
import re
import struct

# Forms and cases where qemu-sh4 7.2 does not behave as the SH-4 does (or as
# this emulator deliberately does), so the harness never generates them.
QEMU_NOT_A_REFERENCE = {
    "FSCA FPUL,DRn": "qemu 7.2 has no FSCA: illegal instruction",
    "FSRRA FRn": "qemu 7.2 has no FSRRA: illegal instruction",
    "FIPR FVm,FVn": "qemu aborts FIPR unless PR=1; the SH-4 computes it with PR=0 and does nothing with PR=1",
    "FTRV XMTRX,FVn": "qemu aborts FTRV unless PR=1; same as FIPR",
    "NaN payloads": "qemu returns its default NaN 0x7FBFFFFF / 0x7FF7FFFFFFFFFFFF for every NaN result; the "
                    "SH-4 here keeps the operand's NaN (quieted) and uses 0xFFC00000 / 0xFFF8000000000000 for "
                    "invalid operations: arithmetic cases compare NaN against NaN without the payload, and NaN "
                    "bits are never moved from an arithmetic result into integer registers or memory",
    "FTRC out of range": "qemu saturates positive overflow and NaN to 0x7FFFFFFF; the SH-4 gives 0x80000000: "
                         "FTRC, FCNVDS and FLDS only end arithmetic cases and FPUL 0x7FFFFFFF (qemu) against "
                         "0x80000000 is accepted there",
    "FPSCR flag and cause bits": "qemu sets them on arithmetic; the SH-4 emulation never does: bits 2-17 of the "
                                 "final FPSCR are not compared, and arithmetic cases never read FPSCR themselves",
    "FPSCR RM, DN and enable bits": "qemu honours them (round to zero, denormals flushed, SIGFPE); the emulation "
                                    "keeps them without effect: arithmetic cases run with RM=0, DN=0, no enables",
    "64-bit FMOV with memory": "qemu puts the word at address+4 into the even register; the SH-4 puts the word "
                               "at the lower address there: with SZ=1 only register-to-register FMOV is generated",
    "FRCHG and FSCHG with PR=1": "qemu raises illegal instruction; FSCHG stops the emulation too",
    "FLDI0, FLDI1, FMAC with PR=1": "refused (the emulation stops the program)",
    "FNEG, FABS on an odd register with PR=1": "qemu raises illegal instruction",
    "MAC.W and MAC.L with S=1": "qemu's MAC.W saturation differs from the SH-4's (MACH is left alone); MAC.L "
                                "with S=1 stops the emulation",
    "ADDV and SUBV with Rm != Rn": "qemu 7.2 writes the result into Rm instead of Rn: they are generated "
                                   "with one register for both",
    "ROTL and ROTR's T": "qemu 7.2 always clears T (the SH-4 puts the bit rotated out there): the rotated "
                         "value is compared, T is set again by CLRT or SETT right after",
    "DIV1 with Rm=0": "qemu computes T and Q wrongly when the divisor is 0: DIV1 is generated only after its "
                      "divisor register was loaded with a non-zero value",
    "OCBI after MOVCA.L": "qemu undoes the MOVCA.L store when OCBI invalidates the line; the emulation treats "
                          "OCBI as NOP: OCBI is not generated",
    "misaligned accesses": "qemu raises an address error (SIGBUS); the emulation has none",
    "privileged forms": "qemu-user runs in user mode (SR.MD=0): LDC/STC SR, VBR, SSR, SPC, SGR, DBR, banks, "
                        "LDTLB, SLEEP, RTE",
    "TRAPA": "the system call of the programs themselves",
    "Q, M and S": "SR cannot be read in user mode: these bits are seen only through the forms that use them",
}


def shape(line):
    """The form of one instruction line: mnemonic and operand kinds ("mov.l @(#,r),r"); None for labels and data."""
    line = line.strip()
    if not line or line.endswith(":") or line.startswith("."):
        return None
    mnemonic, _, operands = line.partition(" ")
    operands = re.sub(r"\b(fr|dr|xd|r)\d+\b", lambda m: m.group(1), operands.replace(" ", ""))
    operands = re.sub(r"#-?\d+", "#", operands)
    operands = re.sub(r"\(\d+,", "(#,", operands)
    operands = re.sub(r"\.L\d+_\d+", "L", operands)
    return (mnemonic + " " + operands).strip()

# Every instruction form the generator makes, as shape() writes it; the CI run
# (seed 1, 3000 cases) must meet each of them at least once.
EXPECTED_SHAPES = frozenset([
    "add #,r", "add r,r", "addc r,r", "addv r,r", "and #,r", "and r,r", "and.b #,@(r,gbr)", "bf L", "bf/s L",
    "bra L", "braf r", "bsr L", "bsrf r", "bt L", "bt/s L", "clrmac", "clrs", "clrt", "cmp/eq #,r",
    "cmp/eq r,r", "cmp/ge r,r", "cmp/gt r,r", "cmp/hi r,r", "cmp/hs r,r", "cmp/pl r", "cmp/pz r",
    "cmp/str r,r", "div0s r,r", "div0u", "div1 r,r", "dmuls.l r,r", "dmulu.l r,r", "dt r", "exts.b r,r",
    "exts.w r,r", "extu.b r,r", "extu.w r,r", "fabs dr", "fabs fr", "fadd dr,dr", "fadd fr,fr",
    "fcmp/eq dr,dr", "fcmp/eq fr,fr", "fcmp/gt dr,dr", "fcmp/gt fr,fr", "fcnvds dr,fpul", "fcnvsd fpul,dr",
    "fdiv dr,dr", "fdiv fr,fr", "fldi0 fr", "fldi1 fr", "flds fr,fpul", "float fpul,dr", "float fpul,fr",
    "fmac fr,fr,fr", "fmov dr,dr", "fmov dr,xd", "fmov fr,fr", "fmov xd,dr", "fmov xd,xd", "fmov.s @(r,r),fr",
    "fmov.s @r+,fr", "fmov.s @r,fr", "fmov.s fr,@(r,r)", "fmov.s fr,@-r", "fmov.s fr,@r", "fmul dr,dr",
    "fmul fr,fr", "fneg dr", "fneg fr", "frchg", "fschg", "fsqrt dr", "fsqrt fr", "fsts fpul,fr",
    "fsub dr,dr", "fsub fr,fr", "ftrc dr,fpul", "ftrc fr,fpul", "jmp @r", "jsr @r", "ldc r,gbr",
    "ldc.l @r+,gbr", "lds r,fpscr", "lds r,fpul", "lds r,mach", "lds r,macl", "lds r,pr", "lds.l @r+,fpscr",
    "lds.l @r+,fpul", "lds.l @r+,mach", "lds.l @r+,macl", "lds.l @r+,pr", "mac.l @r+,@r+", "mac.w @r+,@r+",
    "mov #,r", "mov r,r", "mov.b @(#,gbr),r", "mov.b @(#,r),r", "mov.b @(r,r),r", "mov.b @r+,r", "mov.b @r,r",
    "mov.b r,@(#,gbr)", "mov.b r,@(#,r)", "mov.b r,@(r,r)", "mov.b r,@-r", "mov.b r,@r", "mov.l @(#,gbr),r",
    "mov.l @(#,r),r", "mov.l @(r,r),r", "mov.l @r+,r", "mov.l @r,r", "mov.l L,r", "mov.l r,@(#,gbr)",
    "mov.l r,@(#,r)", "mov.l r,@(r,r)", "mov.l r,@-r", "mov.l r,@r", "mov.w @(#,gbr),r", "mov.w @(#,r),r",
    "mov.w @(r,r),r", "mov.w @r+,r", "mov.w @r,r", "mov.w L,r", "mov.w r,@(#,gbr)", "mov.w r,@(#,r)",
    "mov.w r,@(r,r)", "mov.w r,@-r", "mov.w r,@r", "mova L,r", "movca.l r,@r", "movt r", "mul.l r,r",
    "muls.w r,r", "mulu.w r,r", "neg r,r", "negc r,r", "nop", "not r,r", "ocbp @r", "ocbwb @r", "or #,r",
    "or r,r", "or.b #,@(r,gbr)", "pref @r", "rotcl r", "rotcr r", "rotl r", "rotr r", "rts", "sets", "sett",
    "shad r,r", "shal r", "shar r", "shld r,r", "shll r", "shll16 r", "shll2 r", "shll8 r", "shlr r",
    "shlr16 r", "shlr2 r", "shlr8 r", "stc gbr,r", "stc.l gbr,@-r", "sts fpscr,r", "sts fpul,r", "sts mach,r",
    "sts macl,r", "sts pr,r", "sts.l fpscr,@-r", "sts.l fpul,@-r", "sts.l mach,@-r", "sts.l macl,@-r",
    "sts.l pr,@-r", "sub r,r", "subc r,r", "subv r,r", "swap.b r,r", "swap.w r,r", "tas.b @r", "tst #,r",
    "tst r,r", "tst.b #,@(r,gbr)", "xor #,r", "xor r,r", "xor.b #,@(r,gbr)", "xtrct r,r",
])

RECORD_WORDS = 64 + 16 + 7 + 32
RECORD_BYTES = RECORD_WORDS * 4  # 476

FPSCR_PR = 1 << 19
FPSCR_SZ = 1 << 20
FPSCR_FR = 1 << 21


def f32(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def f64(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


SINGLE_SPECIALS = [
    0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF, 0x00800000, 0x80800000,
    0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FBFFFFF,
    0x3F800000, 0xBF800000, 0x3F800001, 0x3F7FFFFF, 0x3F7FFFFE, 0x40000000, 0x3F000000, 0x40490FDB,
    f32(2147483520.0), f32(2147483648.0), f32(-2147483648.0), f32(-2147483904.0), f32(3.0e9),
    f32(-3.0e9), f32(-1.5), f32(16777217.0), 0x34000000, 0x33800000, 0x0C000000, 0x5F800000,
]

DOUBLE_SPECIALS = [
    0, 0x8000000000000000, 1, 0x8000000000000001, 0x000FFFFFFFFFFFFF, 0x0010000000000000,
    0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0x7FF0000000000001, f64(1.0), f64(-1.0), f64(0.5), f64(3.0),
    f64(2147483647.5), f64(2147483648.0), f64(-2147483648.5), f64(-2147483649.0), f64(-3.0e9),
    f64(1.0 + 2.0 ** -52), f64(2.0 ** -1022), f64(2.0 ** 1000), f64(3.0e38), f64(1.0e-40),
]

INT_SPECIALS = [0, 1, 2, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x0000FFFF, 0x00008000, 0xFFFF8000,
                0x000000FF, 0x00000080, 0xFFFFFF80, 0x7FFF, 0x10000, 31, 32, 0xFFFFFFE0, 0xFFFFFFE1]


class Case:
    """One case: its kind, its initial state and its instruction lines."""

    def __init__(self, index, kind, rng):
        self.index = index
        self.kind = kind  # "int", "fmove", "farith_s" or "farith_d"
        self.rng = rng
        self.lines = []
        self.label = 0
        self.s_bit = rng.random() < 0.3 and kind == "int"
        self.initial_s = self.s_bit
        pr = FPSCR_PR if kind == "farith_d" else 0
        sz = FPSCR_SZ if (kind == "fmove" and rng.random() < 0.5) else 0
        fr = FPSCR_FR if rng.random() < 0.5 else 0
        self.fpscr = pr | sz | fr
        self.ended = False  # an FPUL-leaking form closed an arithmetic case

    # ---- values ----
    def int_value(self):
        r = self.rng.random()
        if r < 0.35:
            return self.rng.getrandbits(32)
        if r < 0.6:
            return self.rng.choice(INT_SPECIALS)
        if r < 0.85:
            return self.rng.randint(-40, 40) & 0xFFFFFFFF
        return (1 << self.rng.randint(0, 31)) ^ (self.rng.getrandbits(1) * 0xFFFFFFFF)

    def single_value(self):
        r = self.rng.random()
        if r < 0.3:
            return self.rng.choice(SINGLE_SPECIALS)
        if r < 0.45:
            return self.rng.getrandbits(32)
        if r < 0.9:
            return f32(self.rng.choice([1, -1]) * self.rng.uniform(0.0, 10.0) ** self.rng.randint(-3, 6))
        return f32(float(self.rng.randint(-100, 100)))

    def double_value(self):
        r = self.rng.random()
        if r < 0.3:
            return self.rng.choice(DOUBLE_SPECIALS)
        if r < 0.45:
            return self.rng.getrandbits(64)
        if r < 0.9:
            return f64(self.rng.choice([1, -1]) * self.rng.uniform(0.0, 10.0) ** self.rng.randint(-3, 12))
        return f64(float(self.rng.randint(-100000, 100000)))

    def bank(self):
        if self.kind == "farith_d":
            words = []
            for _ in range(8):
                v = self.double_value()
                words += [v >> 32, v & 0xFFFFFFFF]
            return words
        if self.kind == "fmove":
            return [self.rng.getrandbits(32) if self.rng.random() < 0.5 else self.single_value() for _ in range(16)]
        return [self.single_value() for _ in range(16)]

    def initial_data(self):
        """The words the init code reads, in its order."""
        rng = self.rng
        window = [rng.getrandbits(32) for _ in range(64)]
        stage1 = self.fpscr & FPSCR_FR
        fr_bank, xf_bank = self.bank(), self.bank()
        fpul = self.int_value() if rng.random() < 0.7 else self.single_value()
        mach, macl, pr = self.int_value(), self.int_value(), self.int_value()
        qm = [rng.getrandbits(32), rng.getrandbits(32)]
        t = rng.getrandbits(1)
        regs = [self.int_value() for _ in range(16)]
        return window + [stage1] + fr_bank + xf_bank + [self.fpscr, fpul, mach, macl, pr] + qm + [t] + regs

    # ---- emission helpers ----
    def new_label(self):
        self.label += 1
        return ".L%d_%d" % (self.index, self.label)

    def emit(self, *lines):
        self.lines.extend(lines)

    def load_const(self, reg, value):
        """reg = value, through an inline literal (MOV.L @(disp,PC) or MOV.W)."""
        lit, skip = self.new_label(), self.new_label()
        if self.rng.random() < 0.3 and (value < 0x8000 or value >= 0xFFFF8000):
            self.emit("mov.w %s, r%d" % (lit, reg), "bra %s" % skip, "nop",
                      "%s: .word %d" % (lit, value & 0xFFFF), "%s:" % skip)
        else:
            self.emit("mov.l %s, r%d" % (lit, reg), "bra %s" % skip, "nop", ".align 2",
                      "%s: .long 0x%08X" % (lit, value), "%s:" % skip)

    def window_ptr(self, reg, offset):
        """reg = window + 128 + offset (GBR holds window + 128)."""
        self.emit("stc gbr, r%d" % reg)
        if offset:
            self.emit("add #%d, r%d" % (offset, reg))

    def reg(self, exclude=()):
        return self.rng.choice([r for r in range(16) if r not in exclude])

    # ---- integer forms ----
    def simple_int(self, avoid=()):
        """One single-instruction integer form without memory or PC use: delay-slot safe."""
        rng = self.rng
        n, m = self.reg(avoid), self.reg(avoid)
        two = ["mov", "swap.b", "swap.w", "xtrct", "add", "addc", "addv", "cmp/eq", "cmp/hs", "cmp/ge",
               "cmp/hi", "cmp/gt", "cmp/str", "div0s", "dmuls.l", "dmulu.l", "exts.b", "exts.w", "extu.b",
               "extu.w", "mul.l", "muls.w", "mulu.w", "neg", "negc", "sub", "subc", "subv", "and", "not",
               "or", "tst", "xor", "shad", "shld"]
        one = ["movt", "cmp/pz", "cmp/pl", "dt", "rotcl", "rotcr", "shal", "shar", "shll",
               "shlr", "shll2", "shlr2", "shll8", "shlr8", "shll16", "shlr16"]
        r = rng.random()
        if r < 0.55:
            form = rng.choice(two)
            if form in ("addv", "subv"):
                m = n  # see QEMU_NOT_A_REFERENCE
            return "%s r%d, r%d" % (form, m, n)
        if r < 0.8:
            return "%s r%d" % (rng.choice(one), n)
        if r < 0.9:
            imm = rng.randint(-128, 127)
            if 0 in avoid:
                return "%s #%d, r%d" % (rng.choice(["mov", "add"]), imm, n)
            return rng.choice(["mov #%d, r%d" % (imm, n), "add #%d, r%d" % (imm, n), "cmp/eq #%d, r0" % imm,
                               "and #%d, r0" % (imm & 0xFF), "or #%d, r0" % (imm & 0xFF),
                               "xor #%d, r0" % (imm & 0xFF), "tst #%d, r0" % (imm & 0xFF)])
        others = ["clrt", "sett", "clrmac", "nop", "div0u", "lds r%d, mach" % m, "lds r%d, macl" % m,
                  "sts mach, r%d" % n, "sts macl, r%d" % n, "stc gbr, r%d" % n, "sts pr, r%d" % n]
        return rng.choice(others)

    def int_memory(self):
        rng = self.rng
        size = rng.choice([1, 2, 4])
        sfx = {1: "b", 2: "w", 4: "l"}[size]
        # An address in the window, aligned to the size: GBR + off, -128 <= off <= 128 - size.
        off = rng.randrange(-128, 129 - size, size)
        b = self.reg((0,))
        v = self.reg()
        form = rng.randrange(12)
        if form == 0:
            self.window_ptr(b, off)
            self.emit("mov.%s r%d, @r%d" % (sfx, v, b))
        elif form == 1:
            self.window_ptr(b, off)
            self.emit("mov.%s @r%d, r%d" % (sfx, b, v))
        elif form == 2:
            if off + size > 127:
                off -= size
            self.window_ptr(b, off + size)
            self.emit("mov.%s r%d, @-r%d" % (sfx, v, b))  # v may equal b
        elif form == 3:
            self.window_ptr(b, off)
            self.emit("mov.%s @r%d+, r%d" % (sfx, b, v))  # v may equal b
        elif form == 4:
            self.window_ptr(b, 0)
            self.emit("mov #%d, r0" % off)
            v = self.reg((0, b)) if rng.random() < 0.8 else 0
            self.emit(rng.choice(["mov.%s r%d, @(r0,r%d)" % (sfx, v, b), "mov.%s @(r0,r%d), r%d" % (sfx, b, v)]))
        elif form == 5:
            disp = rng.randrange(0, 129 - size, size)
            if rng.random() < 0.5:
                self.emit("mov.%s r0, @(%d,gbr)" % (sfx, disp))
            else:
                self.emit("mov.%s @(%d,gbr), r0" % (sfx, disp))
        elif form == 6:
            disp = rng.randrange(0, 16) * size
            self.window_ptr(b, -128)
            if size == 4:
                self.emit(rng.choice(["mov.l r%d, @(%d,r%d)" % (v, disp, b), "mov.l @(%d,r%d), r%d" % (disp, b, v)]))
            else:
                self.emit(rng.choice(["mov.%s r0, @(%d,r%d)" % (sfx, disp, b), "mov.%s @(%d,r%d), r0" % (sfx, disp, b)]))
        elif form == 7:
            self.emit("mov #%d, r0" % rng.randint(-128, 127))
            self.emit("%s.b #%d, @(r0,gbr)" % (rng.choice(["and", "or", "xor", "tst"]), rng.randint(0, 255)))
        elif form == 8:
            self.window_ptr(b, rng.randint(-128, 127))
            self.emit("tas.b @r%d" % b)
        elif form == 9:
            self.window_ptr(b, rng.randrange(-128, 125, 4))
            self.emit(rng.choice(["movca.l r0, @r%d" % b, "pref @r%d" % b, "ocbp @r%d" % b, "ocbwb @r%d" % b]))
        elif form == 10:
            self.window_ptr(b, rng.randrange(-124, 125, 4))
            self.emit(rng.choice(["lds.l @r%d+, mach" % b, "lds.l @r%d+, macl" % b, "lds.l @r%d+, pr" % b,
                                  "sts.l mach, @-r%d" % b, "sts.l macl, @-r%d" % b, "sts.l pr, @-r%d" % b,
                                  "stc.l gbr, @-r%d" % b]))
        else:
            # LDC.L @Rm+,GBR with the value GBR already has: GBR must keep
            # pointing at the window.
            x = self.reg((0, b))
            self.emit("stc gbr, r%d" % x)
            self.window_ptr(b, rng.randrange(-128, 125, 4))
            self.emit("mov.l r%d, @r%d" % (x, b), "ldc.l @r%d+, gbr" % b)

    def int_special(self):
        rng = self.rng
        kind = rng.randrange(13)
        if kind == 0 and not self.s_bit:
            a = self.reg((0,))
            b = self.reg((0, a))
            self.window_ptr(a, rng.randrange(-128, 64, 4))
            self.window_ptr(b, rng.randrange(-128, 64, 4))
            self.emit("%s @r%d+, @r%d+" % (rng.choice(["mac.w", "mac.l"]), a, b))
        elif kind == 1:
            # DIV1 with a non-zero divisor, as a division loop does it.
            d, n = self.reg(), self.reg()
            while n == d:
                n = self.reg()
            value = self.int_value() or 1
            self.load_const(d, value)
            self.emit(rng.choice(["div0u", "div0s r%d, r%d" % (d, n)]))
            for _ in range(rng.randint(1, 6)):
                self.emit("div1 r%d, r%d" % (d, n))
        elif kind == 2:
            self.emit("sets")
            self.s_bit = True
        elif kind == 3:
            self.emit("clrs")
            self.s_bit = False
        elif kind == 4:
            skip = self.new_label()
            self.emit("%s %s" % (rng.choice(["bt", "bf"]), skip))
            for _ in range(rng.randint(0, 3)):
                self.emit(self.simple_int())
            self.emit("%s:" % skip)
        elif kind == 5:
            skip = self.new_label()
            self.emit("%s %s" % (rng.choice(["bt/s", "bf/s", "bra", "bsr"]), skip), self.simple_int())
            for _ in range(rng.randint(0, 3)):
                self.emit(self.simple_int())
            self.emit("%s:" % skip)
        elif kind == 6:
            # BRAF/BSRF/JMP/JSR through a register; the slot leaves it alone.
            x = self.reg()
            skip, after = self.new_label(), self.new_label()
            form = rng.choice(["braf", "bsrf", "jmp", "jsr"])
            if form in ("braf", "bsrf"):
                lit, over = self.new_label(), self.new_label()
                self.emit("mov.l %s, r%d" % (lit, x), "bra %s" % over, "nop", ".align 2",
                          "%s: .long %s - %s" % (lit, skip, after), "%s:" % over)
                self.emit("%s r%d" % (form, x), self.simple_int((x,)), "%s:" % after)
            else:
                lit, over = self.new_label(), self.new_label()
                self.emit("mov.l %s, r%d" % (lit, x), "bra %s" % over, "nop", ".align 2",
                          "%s: .long %s" % (lit, skip), "%s:" % over)
                self.emit("%s @r%d" % (form, x), self.simple_int((x,)))
            for _ in range(rng.randint(0, 2)):
                self.emit(self.simple_int())
            self.emit("%s:" % skip)
        elif kind == 7:
            # RTS to a label through PR.
            x = self.reg()
            lit, over, skip = self.new_label(), self.new_label(), self.new_label()
            self.emit("mov.l %s, r%d" % (lit, x), "bra %s" % over, "nop", ".align 2",
                      "%s: .long %s" % (lit, skip), "%s:" % over, "lds r%d, pr" % x, "rts")
            slot = self.simple_int()
            while "pr" in slot:
                slot = self.simple_int()
            self.emit(slot)
            self.emit("%s:" % skip)
        elif kind == 8:
            # A DT/BF counting loop.
            c = self.reg()
            top = self.new_label()
            self.emit("mov #%d, r%d" % (rng.randint(1, 5), c), "%s:" % top, self.simple_int((c,)),
                      "dt r%d" % c, "bf %s" % top)
        elif kind == 9:
            self.load_const(self.reg(), self.int_value())
        elif kind == 10:
            lab = self.new_label()
            self.emit("mova %s, r0" % lab, "bra %s" % lab, "nop", ".align 2", "%s:" % lab)
        elif kind == 11:
            self.emit("lds r%d, pr" % self.reg())
        else:
            # LDC Rm,GBR with the window address again.
            x = self.reg()
            self.emit("stc gbr, r%d" % x, self.simple_int((x,)), "ldc r%d, gbr" % x)

    # ---- floating-point forms ----
    def fp_move(self):
        rng = self.rng
        n, m = rng.randrange(16), rng.randrange(16)
        wide = bool(self.fpscr & FPSCR_SZ)
        r = rng.random()
        if r < 0.2:
            if wide:
                name = lambda k: ("xd%d" if k & 1 else "dr%d") % (k & 0xE)
                self.emit("fmov %s, %s" % (name(m), name(n)))
            else:
                self.emit("fmov fr%d, fr%d" % (m, n))
        elif r < 0.45 and not wide:
            b = self.reg((0,))
            form = rng.randrange(6)
            off = rng.randrange(-120, 120, 4)
            if form == 0:
                self.window_ptr(b, off)
                self.emit("fmov.s @r%d, fr%d" % (b, n))
            elif form == 1:
                self.window_ptr(b, off)
                self.emit("fmov.s @r%d+, fr%d" % (b, n))
            elif form == 2:
                self.window_ptr(b, off)
                self.emit("fmov.s fr%d, @r%d" % (m, b))
            elif form == 3:
                self.window_ptr(b, off)
                self.emit("fmov.s fr%d, @-r%d" % (m, b))
            else:
                self.window_ptr(b, 0)
                self.emit("mov #%d, r0" % off)
                self.emit("fmov.s @(r0,r%d), fr%d" % (b, n) if form == 4 else "fmov.s fr%d, @(r0,r%d)" % (m, b))
        elif r < 0.6:
            self.emit(rng.choice(["flds fr%d, fpul" % m, "fsts fpul, fr%d" % n, "fneg fr%d" % n,
                                  "fabs fr%d" % n, "fldi0 fr%d" % n, "fldi1 fr%d" % n]))
        elif r < 0.75:
            x = self.reg()
            self.emit(rng.choice(["lds r%d, fpul" % x, "sts fpul, r%d" % x, "sts fpscr, r%d" % x]))
        elif r < 0.85:
            b = self.reg((0,))
            self.window_ptr(b, rng.randrange(-120, 124, 4))
            self.emit(rng.choice(["lds.l @r%d+, fpul" % b, "sts.l fpul, @-r%d" % b, "sts.l fpscr, @-r%d" % b]))
        else:
            self.fpscr_change()

    def fpscr_change(self):
        """FSCHG, FRCHG (PR is always clear in move cases) or a load of FPSCR."""
        rng = self.rng
        r = rng.random()
        if r < 0.35:
            self.emit("fschg")
            self.fpscr ^= FPSCR_SZ
        elif r < 0.7:
            self.emit("frchg")
            self.fpscr ^= FPSCR_FR
        else:
            # Any bits but PR; SZ and FR at random; bits above 21 are dropped.
            value = rng.getrandbits(32) & ~FPSCR_PR
            self.fpscr = value & (FPSCR_SZ | FPSCR_FR)
            x = self.reg()
            self.load_const(x, value)
            if rng.random() < 0.5:
                self.emit("lds r%d, fpscr" % x)
            else:
                b = self.reg((0, x))
                self.window_ptr(b, rng.randrange(-128, 124, 4))
                self.emit("mov.l r%d, @r%d" % (x, b), "lds.l @r%d+, fpscr" % b)

    def fp_arith(self):
        rng = self.rng
        double = bool(self.fpscr & FPSCR_PR)
        n, m = rng.randrange(16), rng.randrange(16)
        if double:
            n, m = n & 0xE, m & 0xE
            reg = lambda k: "dr%d" % k
        else:
            reg = lambda k: "fr%d" % k
        r = rng.random()
        if r < 0.55:
            form = rng.choice(["fadd", "fsub", "fmul", "fdiv", "fcmp/eq", "fcmp/gt"] + ([] if double else ["fmac"]))
            if form == "fmac":
                self.emit("fmac fr0, fr%d, fr%d" % (m, n))
            else:
                self.emit("%s %s, %s" % (form, reg(m), reg(n)))
        elif r < 0.65:
            self.emit("fsqrt %s" % reg(n))
        elif r < 0.75:
            self.emit(rng.choice(["fneg %s" % reg(n), "fabs %s" % reg(n)]))
        elif r < 0.85:
            # FPUL from an integer, then a conversion into a register.
            x = self.reg()
            self.emit("lds r%d, fpul" % x)
            if double:
                self.emit(rng.choice(["float fpul, dr%d" % n, "fcnvsd fpul, dr%d" % n]))
            else:
                self.emit("float fpul, fr%d" % n)
        elif r < 0.92 and not double:
            self.emit(rng.choice(["fldi0 fr%d" % n, "fldi1 fr%d" % n, "fmov fr%d, fr%d" % (m, n),
                                  "fsts fpul, fr%d" % n]))
        else:
            self.emit(self.simple_int())

    def fp_tail(self):
        """The forms that move an arithmetic result into FPUL: only at the end."""
        rng = self.rng
        double = bool(self.fpscr & FPSCR_PR)
        n = rng.randrange(16)
        if double:
            self.emit(rng.choice(["ftrc dr%d, fpul" % (n & 0xE), "fcnvds dr%d, fpul" % (n & 0xE)]))
        else:
            self.emit(rng.choice(["ftrc fr%d, fpul" % n, "flds fr%d, fpul" % n]))

    def generate(self):
        rng = self.rng
        count = rng.randint(6, 24)
        for _ in range(count):
            if self.kind == "int":
                r = rng.random()
                if r < 0.05:
                    # ROTL/ROTR, with T set again before anything reads it (see QEMU_NOT_A_REFERENCE).
                    self.emit("%s r%d" % (rng.choice(["rotl", "rotr"]), self.reg()), rng.choice(["clrt", "sett"]))
                elif r < 0.55:
                    self.emit(self.simple_int())
                elif r < 0.8:
                    self.int_memory()
                else:
                    self.int_special()
            elif self.kind == "fmove":
                if rng.random() < 0.75:
                    self.fp_move()
                else:
                    self.emit(self.simple_int())
            else:
                self.fp_arith()
        if self.kind.startswith("farith") and rng.random() < 0.5:
            self.fp_tail()
        return self


def init_lines(case):
    """Loads the case's initial state from its data table (label .Ldata<i>)."""
    i = case.index
    lines = []
    lines += ["mov.l .Lt%d, r14" % i, "mov.l .Lg%d, r0" % i, "bra .Li%d" % i, "nop", ".align 2",
              ".Lt%d: .long .Ldata%d" % (i, i), ".Lg%d: .long window + 128" % i, ".Li%d:" % i,
              "ldc r0, gbr"]
    # The window: 64 words.
    lines += ["stc gbr, r1", "add #-128, r1", "mov #64, r2", ".Lw%d:" % i, "mov.l @r14+, r3", "mov.l r3, @r1",
              "add #4, r1", "dt r2", "bf .Lw%d" % i]
    # Both banks with 32-bit moves: FR first, then the other bank.
    lines += ["lds.l @r14+, fpscr"]
    lines += ["fmov.s @r14+, fr%d" % k for k in range(16)]
    lines += ["frchg"] + ["fmov.s @r14+, fr%d" % k for k in range(16)] + ["frchg"]
    lines += ["lds.l @r14+, fpscr", "lds.l @r14+, fpul", "lds.l @r14+, mach", "lds.l @r14+, macl",
              "lds.l @r14+, pr", "mov.l @r14+, r1", "mov.l @r14+, r2", "div0s r1, r2",
              "mov.l @r14+, r0", "shlr r0", "sets" if case.initial_s else "clrs"]
    lines += ["mov.l @r14+, r%d" % k for k in range(14)] + ["mov.l @r14+, r15", "mov.l @r14, r14"]
    return lines


def dump_lines(case):
    """Writes the record: R0 first through GBR, the rest through R0."""
    i = case.index
    lines = ["mov.l r0, @(128,gbr)", "stc gbr, r0", "add #127, r0", "add #1, r0"]
    lines += ["mov.l r%d, @(%d,r0)" % (k, 4 * k) for k in range(1, 16)]
    lines += ["add #64, r0", "movt r1", "mov.l r1, @r0", "sts mach, r1", "mov.l r1, @(4,r0)", "sts macl, r1",
              "mov.l r1, @(8,r0)", "sts pr, r1", "mov.l r1, @(12,r0)", "stc gbr, r1", "mov.l r1, @(16,r0)",
              "sts fpul, r1", "mov.l r1, @(20,r0)", "sts fpscr, r1", "mov.l r1, @(24,r0)"]
    # 32-bit single moves for the dump: clear SZ and PR, keep FR.
    lines += ["mov.l .Lm%d, r2" % i, "bra .Ln%d" % i, "nop", ".align 2", ".Lm%d: .long 0xFFE7FFFF" % i,
              ".Ln%d:" % i, "and r2, r1", "lds r1, fpscr", "add #92, r0"]
    lines += ["fmov.s fr%d, @-r0" % k for k in range(15, -1, -1)]
    lines += ["frchg", "add #127, r0", "add #1, r0"]
    lines += ["fmov.s fr%d, @-r0" % k for k in range(15, -1, -1)]
    # write(1, window, record) through the program's one system-call site.
    lines += ["mov #4, r3", "mov #1, r4", "stc gbr, r5", "add #-128, r5", "mov.l .Ll%d, r6" % i,
              "mov.l .Ls%d, r1" % i, "bra .Lx%d" % i, "nop", ".align 2", ".Ll%d: .long %d" % (i, RECORD_BYTES),
              ".Ls%d: .long system_call" % i, ".Lx%d:" % i, "jsr @r1", "nop"]
    return lines


KINDS = [("int", 40), ("fmove", 20), ("farith_s", 25), ("farith_d", 15)]


def make_program(seed, first_index, count):
    """Returns (assembly text, list of cases) for `count` cases from one seed."""
    rng = random.Random(seed)
    cases, text, data = [], [], []
    text += ["\t.text", "\t.globl _start", "_start:"]
    names = [k for k, _ in KINDS]
    weights = [w for _, w in KINDS]
    for j in range(count):
        i = first_index + j
        case = Case(i, rng.choices(names, weights)[0], rng)
        words = case.initial_data()  # drawn before the code so that both use one stream in order
        case.generate()
        cases.append(case)
        text += ["! case %d (%s)" % (i, case.kind)]
        text += ["\t" + l for l in init_lines(case)]
        text += ["! sequence"]
        text += ["\t" + l for l in case.lines]
        text += ["! dump"]
        text += ["\t" + l for l in dump_lines(case)]
        data += ["\t.align 2", ".Ldata%d:" % i] + ["\t.long 0x%08X" % w for w in words]
    text += ["\tmov #1, r3", "\tmov #0, r4", "\tbsr system_call", "\tnop"]
    text += ["\t.align 2", "system_call:", "\ttrapa #0x13", "\trts", "\tnop"]
    text += ["\t.data", "\t.align 4", "window:", "\t.space %d" % RECORD_BYTES] + data
    return "\n".join(text) + "\n", cases


if __name__ == "__main__":
    import sys
    asm, _ = make_program(int(sys.argv[1]) if len(sys.argv) > 1 else 1, 0, int(sys.argv[2]) if len(sys.argv) > 2 else 4)
    sys.stdout.write(asm)
